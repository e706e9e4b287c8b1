// One fuzz program for the scalar field types (radix 2^51, radix 2^64): chains of their operations against the Residue reference.
//
// An input is a program. It first builds three elements steered to the edges
// of the field's contract (field_fuzz.hpp): a second operand within the tight
// bound, one within the loose bound, and the accumulator x in either. Then, kSteps
// times, one octet picks an operation on x:
//   add, sub     x tight: x + y or y + x, x - y or y - x with y tight -> loose
//                (x loose: mul, sqr instead, as the contract allows only those)
//   mul, sqr     x times the tight or the loose operand, or x^2 -> tight
//   mul_a24      x * 121665 -> tight
//   decode       from_bytes of 32 steered octets (bit 255 set or not) -> x
//   encode       to_bytes(x) is the canonical encoding of x's residue
//   invert       x's canonical octets, or 32 steered octets read with all 256
//                bits, through safegcd::invert: y x = 1, or 0 for 0
// After each, x holds the reference's residue and lies within the bound the
// header promises for that operation; the first difference aborts with the
// operations so far and the values involved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "field_fuzz.hpp"
#include "x25519/safegcd.hpp"

namespace kestrune::fuzz {

// The field type's own free functions, found by argument-dependent lookup
// (names inside the program class would hide them).
namespace field_op {
template <class F> F add_(const F& a, const F& b) { return add(a, b); }
template <class F> F sub_(const F& a, const F& b) { return sub(a, b); }
template <class F> F mul_(const F& a, const F& b) { return mul(a, b); }
template <class F> F sqr_(const F& a) { return sqr(a); }
template <class F> F mul_a24_(const F& a) { return mul_a24(a); }
}  // namespace field_op

// Spec supplies: F; kName; kLimbs; limbs(F); value(F) -> Residue; tight(F),
// loose(F), decoded(F) (what from_bytes promises); element(Input&, bool tight).
template <class Spec>
class ScalarFieldProgram {
    using F = typename Spec::F;

public:
    static constexpr int kSteps = 12;

    explicit ScalarFieldProgram(Input& in) : in_(in) {}

    void run() {
        yt_ = Spec::element(in_, true);
        yl_ = Spec::element(in_, false);
        ryt_ = Spec::value(yt_);
        ryl_ = Spec::value(yl_);
        x_tight_ = (in_.byte() & 1) != 0;
        x_ = Spec::element(in_, x_tight_);
        rx_ = Spec::value(x_);
        // Every input runs all kSteps (zeros past its end): an execution is
        // always the same amount of work, and the rate counts real checks.
        for (int step = 0; step < kSteps; ++step) one(in_.byte());
    }

private:
    enum class Out { tight, loose, decoded };

    void one(std::uint8_t op) {
        const bool flip = (op & 0x80) != 0;
        prev_ = x_;
        switch (op % 8) {
            case 0:
                if (!x_tight_) return times(flip);
                trace_.add(flip ? "add(y,x)" : "add(x,y)");
                x_ = flip ? field_op::add_(yt_, x_) : field_op::add_(x_, yt_);
                rx_ = rx_ + ryt_;
                return check(Out::loose);
            case 1:
                if (!x_tight_) return square();
                trace_.add(flip ? "sub(y,x)" : "sub(x,y)");
                x_ = flip ? field_op::sub_(yt_, x_) : field_op::sub_(x_, yt_);
                rx_ = flip ? ryt_ - rx_ : rx_ - ryt_;
                return check(Out::loose);
            case 2: return times(flip);
            case 3: return square();
            case 4:
                trace_.add("mul_a24");
                x_ = field_op::mul_a24_(x_);
                rx_ = rx_ * Residue(121665);
                return check(Out::tight);
            case 5: {
                trace_.add("decode");
                std::uint8_t b[32];
                octets(b);
                x_ = F::from_bytes(b);
                b[31] &= 0x7f;  // RFC 7748: bit 255 is not part of u
                rx_ = Residue::from_octets(b);
                return check(Out::decoded);
            }
            case 6: {
                trace_.add("encode");
                std::uint8_t b[32];
                x_.to_bytes(b);
                if (std::memcmp(b, rx_.octets().data(), 32) != 0) {
                    std::fprintf(stderr, "  to_bytes gave %s\n", kestrune::test::hex_of(b, 32).c_str());
                    fail("to_bytes is not the canonical encoding", Residue::from_octets(b));
                }
                return;
            }
            default:
                return flip ? invert_octets() : invert_x();
        }
    }

    void times(bool loose_operand) {
        trace_.add(loose_operand ? "mul(x,loose)" : "mul(x,tight)");
        x_ = field_op::mul_(x_, loose_operand ? yl_ : yt_);
        rx_ = rx_ * (loose_operand ? ryl_ : ryt_);
        check(Out::tight);
    }
    void square() {
        trace_.add("sqr");
        x_ = field_op::sqr_(x_);
        rx_ = rx_ * rx_;
        check(Out::tight);
    }
    // 32 octets: an edge value of all 256 bits, or the input's own octets;
    // bit 255 then set or cleared.
    void octets(std::uint8_t b[32]) {
        const std::uint8_t how = in_.byte();
        if (how & 1) {
            edge_value(in_).to_octets(b);
        } else {
            for (int i = 0; i < 32; ++i) b[i] = in_.byte();
        }
        if (how & 2) b[31] ^= 0x80;
    }

    // x's canonical octets inverted; the result decoded is x's next value.
    void invert_x() {
        trace_.add("invert(x)");
        std::uint8_t b[32];
        x_.to_bytes(b);
        x25519::safegcd::invert(b, b);
        const Residue r = checked_inverse(b, rx_);
        x_ = F::from_bytes(b);
        rx_ = r;
        check(Out::decoded);
    }
    void invert_octets() {
        trace_.add("invert(octets)");
        std::uint8_t in[32], out[32];
        octets(in);
        x25519::safegcd::invert(out, in);
        checked_inverse(out, Residue::from_octets(in));
    }
    // out must be canonical and z's inverse (0 for z = 0).
    Residue checked_inverse(const std::uint8_t out[32], const Residue& z) {
        const Residue r = Residue::from_octets(out);
        if (std::memcmp(out, r.octets().data(), 32) != 0) {
            std::fprintf(stderr, "  invert gave %s\n", kestrune::test::hex_of(out, 32).c_str());
            fail("invert's output is not canonical", r);
        }
        const bool ok = z.is_zero() ? r.is_zero() : (r * z == Residue(1));
        if (!ok) fail("invert's output is not the inverse", r);
        return r;
    }

    void check(Out out) {
        x_tight_ = out != Out::loose;
        const bool within = out == Out::loose ? Spec::loose(x_) : out == Out::tight ? Spec::tight(x_) : Spec::decoded(x_);
        if (!within) fail(out == Out::loose ? "result outside the loose bound"
                          : out == Out::tight ? "result outside the tight bound" : "from_bytes result outside its bound",
                          rx_);
        const Residue got = Spec::value(x_);
        if (got != rx_) fail("result differs from the reference", got);
    }

    [[noreturn]] void fail(const char* what, const Residue& got) const {
        std::fprintf(stderr, "%s: %s\n", Spec::kName, what);
        trace_.print();
        print_limbs("x before", Spec::limbs(prev_), Spec::kLimbs);
        print_limbs("y tight", Spec::limbs(yt_), Spec::kLimbs);
        print_limbs("y loose", Spec::limbs(yl_), Spec::kLimbs);
        print_limbs("x after", Spec::limbs(x_), Spec::kLimbs);
        print_residue("got", got);
        print_residue("want", rx_);
        std::abort();
    }

    Input& in_;
    Trace trace_;
    F yt_{}, yl_{}, x_{}, prev_{};
    Residue ryt_, ryl_, rx_;
    bool x_tight_ = false;
};

}  // namespace kestrune::fuzz
