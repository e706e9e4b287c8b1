// X25519(k, 9) from a precomputed table of base-point multiples on the Edwards form, written once over any field type F.
//
// Why Edwards: the Montgomery curve of RFC 7748 section 4.1 is birationally
// equivalent to the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 with
// d = -121665/121666, by u = (1 + y) / (1 - y); its point with y = 4/5 (B below)
// maps to u = 9. Edwards addition is complete for this curve (a = -1 is a
// square, d is not), so a point can be added to any other point -- itself and
// the neutral element included -- with one formula and no exceptional case,
// which is what a secret-independent sequence of table additions needs.
//
// Method. The clamped scalar k (RFC 7748 section 5; k = 2^254 + 8m, m < 2^251,
// not reduced modulo the group order) is recoded into 64 signed radix-16 digits
// e_0..e_63 with e_i in [-8, 8), e_63 in [4, 8], k = sum e_i 16^i. Then
//     k B = 16 * sum_j e_{2j+1} 256^j B  +  sum_j e_{2j} 256^j B,
// and each e * 256^j B is read from row j of kBaseTable (|e| * 256^j B for
// |e| = 1..8, negated when e < 0). That is 64 mixed additions, 4 doublings
// and one inversion for the final u = (Z + Y) / (Z - Y).
//
// Constant time: the digits are computed with shifts and adds only; each table
// read touches all eight entries of its row and keeps one under a mask; the
// negation is a masked swap. Nothing branches on or indexes by the scalar.
//
// The group order L is prime, about 2^252; B has order L. k B cannot be the
// neutral point: k < 2^255 < 8L would need k = cL with 1 <= c <= 7, and k is a
// multiple of 8 while L is odd. So Z - Y (zero only for y = 1) is never zero,
// and the result equals the ladder's X25519(k, 9) for every 32-octet k.
#pragma once

#include <cstdint>
#include <cstring>

#include "x25519/ct.hpp"
#include "x25519/ladder.hpp"

namespace kestrune::x25519 {

namespace fixed_base_detail {

#include "x25519/base_table.inc"

constexpr int kRows = 32;
constexpr int kMultiples = 8;
constexpr int kEntryBytes = 96;  // three 32-octet field elements

static_assert(sizeof(kBaseTable) == kRows * kMultiples * kEntryBytes, "table shape");

// Extended coordinates: x = X/Z, y = Y/Z, T = XY/Z.
template <class F>
struct Extended {
    F X, Y, Z, T;
};

// A table point (x, y) as ((y + x) / 2, (y - x) / 2, d x y).
template <class F>
struct Niels {
    F ypx, ymx, xyd;
};

// Splits the clamped scalar into signed radix-16 digits, k = sum e[i] 16^i.
//
// Nibbles first: e[i] in [0, 15]. Then, low to high, a digit of 8 or more
// becomes e - 16 and passes 1 up: with the incoming carry e[i] is in [0, 16], so
// carry = (e[i] + 8) >> 4 is 0 or 1 and e[i] - 16 * carry is in [-8, 7]. The top
// nibble of a clamped scalar holds bits 252..255 with bit 254 set and bit 255
// clear, so it is in [4, 7]; with the last carry e[63] is in [4, 8]: all 255 bits
// are covered and nothing is carried out. Only adds and shifts of the secret.
inline void recode(std::int8_t e[64], const std::uint8_t k[32]) {
    for (int i = 0; i < 32; ++i) {
        e[2 * i] = static_cast<std::int8_t>(k[i] & 15);
        e[2 * i + 1] = static_cast<std::int8_t>(k[i] >> 4);
    }
    int carry = 0;
    for (int i = 0; i < 63; ++i) {
        const int v = e[i] + carry;  // [0, 16]
        carry = (v + 8) >> 4;        // v + 8 >= 8 > 0: a plain shift of a non-negative int
        e[i] = static_cast<std::int8_t>(v - (carry << 4));
    }
    e[63] = static_cast<std::int8_t>(e[63] + carry);
}

// Two 64-bit lanes (SSE2 on x86-64; GCC and clang vector extension): the table
// is read and masked 16 octets at a time, in registers.
typedef std::uint64_t Lanes __attribute__((vector_size(16)));
constexpr int kEntryLanes = kEntryBytes / 16;

// out = the three encoded elements of e * 256^row * B, for a secret digit e in
// [-8, 8]; row is public. Every entry of the row is read and the one with index
// |e| - 1 survives its mask (none for e = 0, which leaves the neutral point). A
// negative e swaps (y + x)/2 and (y - x)/2 here; the caller negates d x y
// through the returned mask. The masks are all-zero or all-one words, so the
// selection is the same whatever the octet order of a word.
inline ct::Mask lookup(std::uint8_t out[kEntryBytes], int row, std::int8_t e) {
    const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
    const ct::Mask neg = ct::mask_from_bit(v >> 63);
    const std::uint64_t abs = (v ^ neg) - neg;  // |e| in [0, 8]

    Lanes acc[kEntryLanes];
    Lanes t;
    const ct::Mask none = ct::is_zero(abs);
    const Lanes none2 = {none, none};
    for (int i = 0; i < kEntryLanes; ++i) {
        std::memcpy(&t, kBaseIdentity + 16 * i, 16);
        acc[i] = t & none2;
    }
    for (int j = 0; j < kMultiples; ++j) {
        const ct::Mask m = ct::equal(abs, static_cast<std::uint64_t>(j + 1));
        const Lanes m2 = {m, m};
        const std::uint8_t* entry = kBaseTable[row][j];
        for (int i = 0; i < kEntryLanes; ++i) {
            std::memcpy(&t, entry + 16 * i, 16);
            acc[i] |= t & m2;
        }
    }
    // Lanes 0-1 hold (y + x)/2, lanes 2-3 (y - x)/2.
    const Lanes neg2 = {neg, neg};
    for (int i = 0; i < 2; ++i) {
        t = (acc[i] ^ acc[2 + i]) & neg2;
        acc[i] ^= t;
        acc[2 + i] ^= t;
    }
    std::memcpy(out, acc, sizeof(acc));
    return neg;
}

// The table's encodings are canonical (< p, bit 255 clear): from_bytes takes
// them as they are.
template <class F>
Niels<F> to_niels(const std::uint8_t in[kEntryBytes]) {
    return {F::from_bytes(in), F::from_bytes(in + 32), F::from_bytes(in + 64)};
}

// p += q, q a table point, negated when neg is all ones. 7 multiplications.
//
// The unified extended-coordinate sum for a = -1 with Z2 = 1 is
//   A = (Y1 - X1)(y2 - x2), B = (Y1 + X1)(y2 + x2), C = 2d T1 x2 y2, D = 2 Z1,
//   E = B - A, F = D - C, G = D + C, H = B + A,
//   X3 = E F, Y3 = G H, T3 = E H, Z3 = F G.
// With the table's halved coordinates A, B, C come out halved, and D = 2 Z1
// becomes plain Z1; E, F, G, H are then half size, and X3, Y3, Z3, T3 a quarter
// -- the same projective point, and no doubling of Z1 is needed. Negating q
// negates C, which exchanges F and G: a masked swap.
//
// Bounds, in the tight/loose terms of the field types: X1, Y1, Z1, T1 and the
// table elements come from mul or from_bytes (tight); every add/sub here takes
// two tight values, and mul takes add/sub results (loose) or tight values.
template <class F>
void add_niels(Extended<F>& p, const Niels<F>& q, ct::Mask neg) {
    const F a = mul(sub(p.Y, p.X), q.ymx);
    const F b = mul(add(p.Y, p.X), q.ypx);
    const F c = mul(p.T, q.xyd);
    const F e = sub(b, a);
    const F h = add(b, a);
    F f = sub(p.Z, c);
    F g = add(p.Z, c);
    cswap(neg, f, g);
    p.X = mul(e, f);
    p.Y = mul(g, h);
    p.Z = mul(f, g);
    p.T = mul(e, h);
}

// p = 2p; T3 only when kWithT (a following doubling ignores T).
//
// Doubling for a = -1 (complete here like the sum):
//   E = 2XY, G = Y^2 - X^2, F = G - 2Z^2, H = -(X^2 + Y^2),
//   X3 = E F, Y3 = G H, T3 = E H, Z3 = F G.
// Written with F' = -F and H' = -H, which scales all four outputs by -1 (the
// same point), and with E, G and 2Z^2 as products, so that each add/sub takes
// tight operands: X^2 + Y^2 is a sum of squares, 2Z^2 = (Z + Z) Z, G = (Y - X)(Y + X).
template <bool kWithT, class F>
void dbl(Extended<F>& p) {
    const F xx = sqr(p.X);
    const F yy = sqr(p.Y);
    const F h = add(xx, yy);                      // -H
    const F e = mul(add(p.X, p.X), p.Y);          // E = 2XY
    const F g = mul(sub(p.Y, p.X), add(p.Y, p.X));  // G = Y^2 - X^2
    const F zz2 = mul(add(p.Z, p.Z), p.Z);        // 2Z^2
    const F f = sub(zz2, g);                      // -F
    p.X = mul(e, f);
    p.Y = mul(g, h);
    p.Z = mul(f, g);
    if (kWithT) p.T = mul(e, h);
}

}  // namespace fixed_base_detail

// out = X25519(scalar, 9) for any 32 octets; the same result as
// ladder<F>(out, scalar, {9}). Inputs are read only; out must not alias scalar.
template <class F>
void fixed_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    using namespace fixed_base_detail;

    // Clamp a private copy, as the ladder does (RFC 7748 section 5).
    std::uint8_t k[32];
    std::memcpy(k, scalar, sizeof(k));
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    std::int8_t e[64];
    recode(e, k);

    // The neutral point (0 : 1 : 1 : 0).
    Extended<F> p = {F::zero(), F::one(), F::one(), F::zero()};
    std::uint8_t entry[kEntryBytes];
    Niels<F> q;

    // Odd digits: sum_j e_{2j+1} 256^j B ...
    for (int j = 0; j < kRows; ++j) {
        const ct::Mask neg = lookup(entry, j, e[2 * j + 1]);
        q = to_niels<F>(entry);
        add_niels(p, q, neg);
    }
    // ... times 16 ...
    dbl<false>(p);
    dbl<false>(p);
    dbl<false>(p);
    dbl<true>(p);
    // ... plus the even digits.
    for (int j = 0; j < kRows; ++j) {
        const ct::Mask neg = lookup(entry, j, e[2 * j]);
        q = to_niels<F>(entry);
        add_niels(p, q, neg);
    }

    // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); Z - Y != 0 (see the top of the
    // file). invert only squares and multiplies its argument, so a sub result is
    // a valid input.
    F num = add(p.Z, p.Y);
    F den = sub(p.Z, p.Y);
    F den_inv = invert(den);
    F u = mul(num, den_inv);
    u.to_bytes(out);

    ct::wipe(k, sizeof(k));
    ct::wipe(e, sizeof(e));
    ct::wipe(entry, sizeof(entry));
    F* const state[] = {&p.X, &p.Y, &p.Z, &p.T, &q.ypx, &q.ymx, &q.xyd,
                        &num, &den, &den_inv, &u};
    for (F* s : state) wipe(*s);
}

}  // namespace kestrune::x25519
