// libFuzzer target: the radix-2^64 MULX/ADX field (adx/field.hpp) against the Residue reference, at its contract's edges.
//
// The program an input describes is scalar_field_fuzz.hpp's. The bounds are
// the header's, on the value of the four words: tight h < 2^255 + 2^23, loose
// any 256 bits, and from_bytes gives h < 2^255. The inline-assembly carry
// chains are what this target is for: no interval run can follow them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scalar_field_fuzz.hpp"
#include "x25519/adx/field.hpp"
#include "x25519/backends.hpp"

namespace {

using kestrune::fuzz::Input;
using kestrune::fuzz::kOnes;
using kestrune::fuzz::Residue;
using kestrune::x25519::adx::AdxField;

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kTightMaxLow = (std::uint64_t{1} << 23) - 1;  // 2^255 + 2^23 - 1 is the largest tight value

bool below_2_255(const AdxField& f) { return f.v[3] < kTop; }
bool tight_value(const AdxField& f) {
    return below_2_255(f) || (f.v[3] == kTop && f.v[2] == 0 && f.v[1] == 0 && f.v[0] <= kTightMaxLow);
}

struct AdxSpec {
    using F = AdxField;
    static constexpr const char* kName = "fuzz_field_adx";
    static constexpr int kLimbs = 4;

    static const std::uint64_t* limbs(const F& f) { return f.v; }
    static Residue value(const F& f) { return Residue::from_limbs(f.v, 4, 64); }
    static bool tight(const F& f) { return tight_value(f); }
    static bool loose(const F&) { return true; }
    static bool decoded(const F& f) { return below_2_255(f); }

    // Steered word by word (all ones, 2^63 and its neighbours, ...) or an edge
    // value; a tight one above the bound becomes the bound's largest value.
    static F element(Input& in, bool tight_bound) {
        F f{};
        if (in.byte() % 3 != 0) {
            for (std::uint64_t& w : f.v) w = kestrune::fuzz::steered_limb(in, kOnes, 63);
        } else {
            const kestrune::fuzz::U256 v = kestrune::fuzz::edge_value(in);
            for (int i = 0; i < 4; ++i) f.v[i] = v.w[i];
        }
        if (tight_bound && !tight_value(f)) f = {{kTightMaxLow, 0, 0, kTop}};
        return f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kestrune::x25519::adx_backend().supported()) {
        std::printf("fuzz_field_adx: skipped: this CPU lacks BMI2/ADX, which every adx field operation runs\n");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    kestrune::fuzz::ScalarFieldProgram<AdxSpec>(in).run();
    return 0;
}
