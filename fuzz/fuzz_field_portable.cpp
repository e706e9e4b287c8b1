// libFuzzer target: the radix-2^51 field (portable/field.hpp) against the Residue reference, at its contract's edges.
//
// The program an input describes is scalar_field_fuzz.hpp's. The bounds are
// the header's: tight = every limb < 2^52, loose = every limb < 2^54, and
// from_bytes gives limbs < 2^51.
#include <cstddef>
#include <cstdint>

#include "scalar_field_fuzz.hpp"
#include "x25519/portable/field.hpp"

namespace {

using kestrune::fuzz::Input;
using kestrune::fuzz::Residue;
using kestrune::x25519::portable::PortableField;

constexpr std::uint64_t kM51 = (std::uint64_t{1} << 51) - 1;
constexpr std::uint64_t kTightMax = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kLooseMax = (std::uint64_t{1} << 54) - 1;

bool limbs_at_most(const PortableField& f, std::uint64_t max) {
    bool ok = true;
    for (std::uint64_t l : f.limb) ok = ok && l <= max;
    return ok;
}

struct PortableSpec {
    using F = PortableField;
    static constexpr const char* kName = "fuzz_field_portable";
    static constexpr int kLimbs = 5;

    static const std::uint64_t* limbs(const F& f) { return f.limb; }
    static Residue value(const F& f) { return Residue::from_limbs(f.limb, 5, 51); }
    static bool tight(const F& f) { return limbs_at_most(f, kTightMax); }
    static bool loose(const F& f) { return limbs_at_most(f, kLooseMax); }
    static bool decoded(const F& f) { return limbs_at_most(f, kM51); }

    // Steered limb by limb; an edge value split into limbs (the top one takes
    // bits 204 and up); or m p spread evenly over the limbs (m = 1, 2 tight;
    // up to 8 loose), its low limb moved a little. Then capped at the bound.
    static F element(Input& in, bool tight_bound) {
        const std::uint64_t cap = tight_bound ? kTightMax : kLooseMax;
        F f{};
        switch (in.byte() % 4) {
            case 0:
            case 1:
                for (std::uint64_t& l : f.limb) l = kestrune::fuzz::steered_limb(in, cap, 51);
                break;
            case 2: {
                const kestrune::fuzz::U256 v = kestrune::fuzz::edge_value(in);
                for (int i = 0; i < 4; ++i) f.limb[i] = v.bits(51 * i, 51);
                f.limb[4] = v.bits(204, 64);
                break;
            }
            default: {
                const std::uint64_t m = 1 + in.byte() % (tight_bound ? 2 : 8);
                for (std::uint64_t& l : f.limb) l = m * kM51;
                f.limb[0] = m * (kM51 - 18) + (in.byte() % 8) - 4;
                break;
            }
        }
        for (std::uint64_t& l : f.limb) l = l > cap ? cap : l;
        return f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    kestrune::fuzz::ScalarFieldProgram<PortableSpec>(in).run();
    return 0;
}
