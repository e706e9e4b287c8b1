// libFuzzer target: the 4-way radix-2^25.5 AVX2 field (avx2/field.hpp, through avx2_probe) against the Residue reference, lane by lane.
//
// Four independent elements per vector, one per lane; every operation is
// checked in all four. An input builds, lane by lane, a tight operand yt, a
// loose one yl and the accumulator x (field_fuzz.hpp steers every limb to its
// class's cap and neighbours, to all ones in the limb's 26 or 25 bits, to 2^w;
// or splits an edge value such as p, 2p - 1 or 2^255 - 1 into limbs). Then
// kSteps octets each pick an operation on x:
//   add, sub     x tight: x + yt, x + 2p - yt or yt + 2p - x, limb by limb as
//                the ladder forms them -> must be loose (x loose: mul, sqr)
//   mul, sqr     x times yt or yl, x^2 -> tight
//   mul_pair     lanes 1, 3: x times yt or yl; lanes 0, 2: yt passed through
//   carry        fresh limbs below 2^63 (carry, or carry on pairs) -> tight
//   carry_once   fresh limbs below 2^47 -> loose
//   chains       1 to 4 dependent multiplications or squarings in registers
// The bounds are the header's, per limb i of width w = 26 (even) or 25 (odd):
// tight < 2^w + 2^17, loose < 3 2^w + 2^17.
//
// The vector field has no encoding or inversion of its own: octets enter and
// leave through the radix-2^51 field (avx2/backend.cpp) and the shared
// divsteps inversion, which fuzz_field_portable covers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "avx2_probe.hpp"
#include "field_fuzz.hpp"
#include "x25519/backends.hpp"

namespace {

using kestrune::fuzz::Input;
using kestrune::fuzz::Residue;
using kestrune::x25519::avx2::Lanes;
namespace probe = kestrune::x25519::avx2::probe;

constexpr int kLimbs = 10;
constexpr int kSteps = 8;
constexpr int kWeight[kLimbs] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};  // ceil(25.5 i)

constexpr int width(int i) { return (i & 1) ? 25 : 26; }
constexpr std::uint64_t tight_cap(int i) { return (std::uint64_t{1} << width(i)) + (std::uint64_t{1} << 17) - 1; }
constexpr std::uint64_t loose_cap(int i) { return 3 * (std::uint64_t{1} << width(i)) + (std::uint64_t{1} << 17) - 1; }
// 2p in this radix, as the ladder adds it before subtracting (avx2/field.hpp).
constexpr std::uint64_t two_p(int i) {
    return i == 0 ? (std::uint64_t{1} << 27) - 38 : (i & 1) ? (std::uint64_t{1} << 26) - 2 : (std::uint64_t{1} << 27) - 2;
}

enum class Class { tight, loose };

Residue lane_value(const Lanes& a, int lane) {
    std::uint64_t l[kLimbs];
    for (int i = 0; i < kLimbs; ++i) l[i] = a.limb[i][lane];
    return kestrune::fuzz::value_at(l, kWeight, kLimbs);
}

// One lane's limbs under cap(i): steered limb by limb, or an edge value split
// at the limb weights (the top limb takes bits 230 and up), capped.
void steer_lane(Input& in, Lanes& a, int lane, std::uint64_t (*cap)(int)) {
    if (in.byte() % 3 != 0) {
        for (int i = 0; i < kLimbs; ++i) a.limb[i][lane] = kestrune::fuzz::steered_limb(in, cap(i), width(i));
        return;
    }
    const kestrune::fuzz::U256 v = kestrune::fuzz::edge_value(in);
    for (int i = 0; i < kLimbs; ++i) {
        const std::uint64_t l = v.bits(kWeight[i], i == kLimbs - 1 ? 64 : width(i));
        a.limb[i][lane] = l > cap(i) ? cap(i) : l;
    }
}

Lanes element(Input& in, std::uint64_t (*cap)(int)) {
    Lanes a{};
    for (int lane = 0; lane < 4; ++lane) steer_lane(in, a, lane, cap);
    return a;
}

std::uint64_t cap_63(int) { return (std::uint64_t{1} << 63) - 1; }
std::uint64_t cap_47(int) { return (std::uint64_t{1} << 47) - 1; }

class Program {
public:
    explicit Program(Input& in) : in_(in) {}

    void run() {
        yt_ = element(in_, tight_cap);
        yl_ = element(in_, loose_cap);
        x_class_ = (in_.byte() & 1) ? Class::tight : Class::loose;
        x_ = element(in_, x_class_ == Class::tight ? tight_cap : loose_cap);
        for (int l = 0; l < 4; ++l) {
            ryt_[l] = lane_value(yt_, l);
            ryl_[l] = lane_value(yl_, l);
            rx_[l] = lane_value(x_, l);
        }
        // Every input runs all kSteps (zeros past its end): an execution is
        // always the same amount of work, and the rate counts real checks.
        for (int step = 0; step < kSteps; ++step) one(in_.byte());
    }

private:
    void one(std::uint8_t op) {
        const bool flip = (op & 0x80) != 0;
        prev_ = x_;
        switch (op % 8) {
            case 0:
                if (x_class_ != Class::tight) return times(flip);
                trace_.add("add");
                for (int i = 0; i < kLimbs; ++i) {
                    for (int l = 0; l < 4; ++l) x_.limb[i][l] += yt_.limb[i][l];
                }
                for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] + ryt_[l];
                return check(Class::loose);
            case 1:
                if (x_class_ != Class::tight) return square();
                trace_.add(flip ? "sub(y,x)" : "sub(x,y)");
                for (int i = 0; i < kLimbs; ++i) {
                    for (int l = 0; l < 4; ++l) {
                        const std::uint64_t a = flip ? yt_.limb[i][l] : x_.limb[i][l];
                        const std::uint64_t b = flip ? x_.limb[i][l] : yt_.limb[i][l];
                        // The contract: 2p's limbs exceed any tight limb, so no limb goes negative.
                        if (a + two_p(i) < b) fail("tight + 2p - tight went negative", i, l);
                        x_.limb[i][l] = a + two_p(i) - b;
                    }
                }
                for (int l = 0; l < 4; ++l) rx_[l] = flip ? ryt_[l] - rx_[l] : rx_[l] - ryt_[l];
                return check(Class::loose);
            case 2: return times(flip);
            case 3: return square();
            case 4: {
                trace_.add(flip ? "mul_pair(x,yl)" : "mul_pair(x,yt)");
                x_ = probe::mul_pair(x_, flip ? yl_ : yt_, yt_);
                for (int l = 0; l < 4; ++l) rx_[l] = l & 1 ? rx_[l] * (flip ? ryl_ : ryt_)[l] : ryt_[l];
                return check(Class::tight);
            }
            case 5: {
                trace_.add(flip ? "carry(pairs)" : "carry");
                const Lanes in = element(in_, cap_63);
                prev_ = in;
                x_ = flip ? probe::carry_pairs(in) : probe::carry(in);
                for (int l = 0; l < 4; ++l) rx_[l] = lane_value(in, l);
                return check(Class::tight);
            }
            case 6: {
                trace_.add("carry_once");
                const Lanes in = element(in_, cap_47);
                prev_ = in;
                x_ = probe::carry_once(in);
                for (int l = 0; l < 4; ++l) rx_[l] = lane_value(in, l);
                return check(Class::loose);
            }
            default: {
                const int n = 1 + (op >> 3) % 4;
                trace_.add(flip ? "sqr_chain" : "mul_chain(x,yl)");
                x_ = flip ? probe::sqr_chain(x_, n) : probe::mul_chain(x_, yl_, n);
                for (int k = 0; k < n; ++k) {
                    for (int l = 0; l < 4; ++l) rx_[l] = flip ? rx_[l] * rx_[l] : rx_[l] * ryl_[l];
                }
                return check(Class::tight);
            }
        }
    }

    void times(bool loose_operand) {
        trace_.add(loose_operand ? "mul(x,yl)" : "mul(x,yt)");
        x_ = probe::mul(x_, loose_operand ? yl_ : yt_);
        for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] * (loose_operand ? ryl_ : ryt_)[l];
        check(Class::tight);
    }
    void square() {
        trace_.add("sqr");
        x_ = probe::sqr(x_);
        for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] * rx_[l];
        check(Class::tight);
    }

    void check(Class out) {
        x_class_ = out;
        for (int l = 0; l < 4; ++l) {
            for (int i = 0; i < kLimbs; ++i) {
                const std::uint64_t cap = out == Class::tight ? tight_cap(i) : loose_cap(i);
                if (x_.limb[i][l] > cap) fail(out == Class::tight ? "limb above the tight bound" : "limb above the loose bound", i, l);
            }
            if (lane_value(x_, l) != rx_[l]) fail("lane differs from the reference", -1, l);
        }
    }

    [[noreturn]] void fail(const char* what, int limb, int lane) const {
        kestrune::fuzz::fail_lane<kLimbs, Lanes>("fuzz_field_avx2", what, limb, lane, trace_,
                                              {{"x before", prev_}, {"y tight", yt_}, {"y loose", yl_}, {"x after", x_}},
                                              lane_value(x_, lane), rx_[lane]);
    }

    Input& in_;
    kestrune::fuzz::Trace trace_;
    Lanes yt_{}, yl_{}, x_{}, prev_{};
    Residue ryt_[4], ryl_[4], rx_[4];
    Class x_class_ = Class::tight;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kestrune::x25519::avx2_backend().supported()) {
        std::printf("fuzz_field_avx2: skipped: this CPU (or its OS) lacks AVX2 with the YMM state saved\n");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Program(in).run();
    return 0;
}
