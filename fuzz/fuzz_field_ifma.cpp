// libFuzzer target: the 4-way radix-2^51 IFMA field (ifma/field.hpp) over the intrinsics model, against the Residue reference, lane by lane.
//
// Built with KESTRUNE_IFMA_MODEL and tests/ifma_model on the include path, so
// the backend's own inline field code runs here in plain C++ on any x86-64
// (tests/ifma_model/test_model_vs_hardware.cpp holds the model to the real
// instructions where the CPU has them). Four independent elements, one per
// lane; each operation is checked in all four.
//
// An input builds a ready operand yr, a wide one yw and the accumulator x
// (limbs steered to each class's cap and neighbours, a ready limb also to
// where carry() stops, to 2^51 - 1 and 2^51, or an edge value split into
// radix-2^51 limbs). Then kSteps octets each pick an operation on x, as the
// ladder chains them:
//   add, sub     carry(x + yw), carry((x + 2^10 p) - yw) -> ready; the
//                difference must never borrow
//   mul, sqr     x (carried first if wide) times yr or itself -> wide
//   mul_add      x yr + yr -> wide
//   carry        x, or fresh limbs of any 64 bits -> ready
//   invert       x carried, then z^(p-2) -> ready (0 for 0); at most once per
//                input, it costs about 265 products on the model
// Operands come from the header's classes, ready < 2^51 + 2^17.25 and wide
// < 2^60.1. A ready result (every one comes out of carry()) must meet the
// bounds the interval run proved for carry, limb 0 <= 2^51 - 1 + 19 (2^13 - 1)
// and limbs 1..4 <= 2^51 - 1 + (2^13 - 1), both reached from all-ones limbs;
// a wide result must stay in its class.
// The vector field has no encoding of its own: octets enter and leave through
// the radix-2^51 field (ifma/backend.cpp), which fuzz_field_portable covers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "field_fuzz.hpp"
#include "support/fermat.hpp"
#include "x25519/ifma/field.hpp"

namespace {

using kestrune::fuzz::Input;
using kestrune::fuzz::Residue;
namespace ifma = kestrune::x25519::ifma;
using ifma::IfmaField;

constexpr int kSteps = 8;
constexpr std::uint64_t kOnes = ~std::uint64_t{0};
constexpr std::uint64_t kReadyMax = (std::uint64_t{1} << 51) + 155871;  // largest limb below 2^51 + 2^17.25
constexpr std::uint64_t kWideMax = 1235670673025033254u;                // largest limb below 2^60.1
constexpr std::uint64_t kCarried0 = (std::uint64_t{1} << 51) - 1 + 19 * 8191;  // carry()'s limb 0: 2^51 + 155628
constexpr std::uint64_t kCarriedI = (std::uint64_t{1} << 51) - 1 + 8191;       // carry()'s limbs 1..4: 2^51 + 8190

// 155871 is the largest integer below 2^17.25 = 2^(69/4).
__extension__ typedef unsigned __int128 u128;
constexpr u128 pow4(u128 x) { return x * x * x * x; }
static_assert(pow4(155871) < (u128{1} << 69) && (u128{1} << 69) <= pow4(155872), "kReadyMax");
static_assert(kCarriedI < kCarried0 && kCarried0 < kReadyMax && kReadyMax < (std::uint64_t{1} << 52),
              "carry's bounds lie inside ready, and ready inside a multiplicand");

std::uint64_t carried(int i) { return i == 0 ? kCarried0 : kCarriedI; }

// What element() draws limb i from: below cap[i], steered also to edge[i] (0: none).
struct Draw {
    std::uint64_t cap[5], edge[5];
};
constexpr Draw kReadyDraw = {{kReadyMax, kReadyMax, kReadyMax, kReadyMax, kReadyMax},
                             {kCarried0, kCarriedI, kCarriedI, kCarriedI, kCarriedI}};
constexpr Draw kWideDraw = {{kWideMax, kWideMax, kWideMax, kWideMax, kWideMax}, {}};
constexpr Draw kAnyDraw = {{kOnes, kOnes, kOnes, kOnes, kOnes}, {}};

struct Lanes {
    std::uint64_t limb[5][4];
};

// The tests' Fermat chain over ready limbs: every product carried back to ready.
struct Ready {
    IfmaField f;
};
Ready mul(const Ready& a, const Ready& b) { return {ifma::carry(ifma::mul(a.f, b.f))}; }
Ready sqr(const Ready& a) { return {ifma::carry(ifma::sqr(a.f))}; }
void wipe(Ready&) {}  // fuzz inputs are not secrets

Lanes lanes(const IfmaField& f) {
    Lanes a;
    for (int i = 0; i < 5; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.limb[i]), f.v[i]);
    return a;
}

IfmaField field(const Lanes& a) {
    IfmaField f;
    for (int i = 0; i < 5; ++i) f.v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.limb[i]));
    return f;
}

Residue lane_value(const Lanes& a, int lane) {
    const std::uint64_t l[5] = {a.limb[0][lane], a.limb[1][lane], a.limb[2][lane], a.limb[3][lane], a.limb[4][lane]};
    return Residue::from_limbs(l, 5, 51);
}

Lanes element(Input& in, const Draw& d) {
    Lanes a{};
    for (int lane = 0; lane < 4; ++lane) {
        if (in.byte() % 3 != 0) {
            for (int i = 0; i < 5; ++i) a.limb[i][lane] = kestrune::fuzz::steered_limb(in, d.cap[i], 51, d.edge[i]);
        } else {
            const kestrune::fuzz::U256 v = kestrune::fuzz::edge_value(in);
            for (int i = 0; i < 5; ++i) {
                const std::uint64_t l = v.bits(51 * i, i == 4 ? 64 : 51);
                a.limb[i][lane] = l > d.cap[i] ? d.cap[i] : l;
            }
        }
    }
    return a;
}

enum class Class { ready, wide };

class Program {
public:
    explicit Program(Input& in) : in_(in) {}

    void run() {
        yr_ = element(in_, kReadyDraw);
        yw_ = element(in_, kWideDraw);
        x_class_ = (in_.byte() & 1) ? Class::ready : Class::wide;
        x_ = element(in_, x_class_ == Class::ready ? kReadyDraw : kWideDraw);
        for (int l = 0; l < 4; ++l) {
            ryr_[l] = lane_value(yr_, l);
            ryw_[l] = lane_value(yw_, l);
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
            case 0: {
                trace_.add("carry(x+yw)");
                Lanes sum;
                for (int i = 0; i < 5; ++i) {
                    for (int l = 0; l < 4; ++l) sum.limb[i][l] = x_.limb[i][l] + yw_.limb[i][l];
                }
                x_ = lanes(ifma::carry(field(sum)));
                for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] + ryw_[l];
                return check(Class::ready);
            }
            case 1: {
                trace_.add("carry((x+2^10p)-yw)");
                Lanes diff;
                for (int i = 0; i < 5; ++i) {
                    const std::uint64_t zero = i == 0 ? ifma::kZero0 : ifma::kZeroI;
                    for (int l = 0; l < 4; ++l) {
                        const std::uint64_t a = x_.limb[i][l] + zero;
                        if (a < yw_.limb[i][l]) fail("(wide + 2^10 p) - wide borrowed", i, l);
                        diff.limb[i][l] = a - yw_.limb[i][l];
                    }
                }
                x_ = lanes(ifma::carry(field(diff)));
                for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] - ryw_[l];
                return check(Class::ready);
            }
            case 2:
            case 3: {
                ready_x();
                const bool square = op % 8 == 3;
                trace_.add(square ? "sqr" : "mul(x,yr)");
                x_ = lanes(square ? ifma::sqr(field(x_)) : ifma::mul(field(x_), field(yr_)));
                for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] * (square ? rx_[l] : ryr_[l]);
                return check(Class::wide);
            }
            case 4:
                ready_x();
                trace_.add("mul_add(x,yr,yr)");
                x_ = lanes(ifma::mul_add(field(x_), field(yr_), field(yr_)));
                for (int l = 0; l < 4; ++l) rx_[l] = rx_[l] * ryr_[l] + ryr_[l];
                return check(Class::wide);
            case 5: {
                trace_.add("carry(any)");
                const Lanes in = element(in_, kAnyDraw);
                prev_ = in;
                x_ = lanes(ifma::carry(field(in)));
                for (int l = 0; l < 4; ++l) rx_[l] = lane_value(in, l);
                return check(Class::ready);
            }
            case 6:
                if (inverted_ || !flip) return ready_x();
                inverted_ = true;
                ready_x();
                trace_.add("invert");
                x_ = lanes(kestrune::x25519::invert_fermat(Ready{field(x_)}).f);
                for (int l = 0; l < 4; ++l) {
                    const Residue r = lane_value(x_, l);
                    if (rx_[l].is_zero() ? !r.is_zero() : r * rx_[l] != Residue(1)) fail("not the inverse", -1, l);
                    rx_[l] = r;
                }
                return check(Class::ready);
            default:
                return ready_x();
        }
    }

    // x as a multiplicand: carried when wide, as the ladder does.
    void ready_x() {
        if (x_class_ == Class::ready) return;
        trace_.add("carry(x)");
        x_ = lanes(ifma::carry(field(x_)));
        check(Class::ready);
    }

    void check(Class out) {
        x_class_ = out;
        for (int l = 0; l < 4; ++l) {
            for (int i = 0; i < 5; ++i) {
                if (x_.limb[i][l] > (out == Class::ready ? carried(i) : kWideMax)) {
                    fail(out == Class::ready ? "limb above carry's proved bound" : "limb above the wide bound", i, l);
                }
            }
            if (lane_value(x_, l) != rx_[l]) fail("lane differs from the reference", -1, l);
        }
    }

    [[noreturn]] void fail(const char* what, int limb, int lane) const {
        kestrune::fuzz::fail_lane<5, Lanes>("fuzz_field_ifma", what, limb, lane, trace_,
                                              {{"x before", prev_}, {"y ready", yr_}, {"y wide", yw_}, {"x after", x_}},
                                              lane_value(x_, lane), rx_[lane]);
    }

    Input& in_;
    kestrune::fuzz::Trace trace_;
    Lanes yr_{}, yw_{}, x_{}, prev_{};
    Residue ryr_[4], ryw_[4], rx_[4];
    Class x_class_ = Class::ready;
    bool inverted_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Program(in).run();
    return 0;
}
