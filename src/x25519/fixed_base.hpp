// X25519(k, 9) from a precomputed table of base-point multiples on the Edwards form, written once over any field type F.
//
// Why Edwards: the Montgomery curve of RFC 7748 section 4.1 is birationally
// equivalent to the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 with
// d = -121665/121666, by u = (1 + y) / (1 - y); its point with y = 4/5 (B below)
// maps to u = 9, and the map is a group isomorphism, so u(k B) = X25519(k, 9).
// Edwards addition is complete for this curve (a = -1 is a square, d is not):
// one formula adds any two points, equal ones and the neutral element included,
// which is what a secret-independent sequence of table additions needs.
//
// Method. A clamped scalar (RFC 7748 section 5) is k = 2^254 + k' with k' a
// multiple of 8 below 2^254 -- not reduced modulo the group order. k' is recoded
// into kDigits signed digits e_i in radix 2^W (W = kWindowBits), |e_i| <= 2^(W-1),
// k' = sum e_i 2^(W i). Then
//     k B = 2^254 B + sum_i e_i 2^(W i) B,
// where 2^254 B is a constant (kBaseStart) and each e_i 2^(W i) B is read from row
// i of kBaseTable (|e_i| 2^(W i) B for |e_i| = 1..2^(W-1), negated when e_i < 0).
// That is kDigits mixed additions, no doublings, and one inversion for the final
// u = (Z + Y) / (Z - Y).
//
// Constant time: the digits are computed with shifts and adds only; each table
// read touches every entry of its row and keeps one under a mask; negation is a
// masked swap. Nothing branches on or indexes by the scalar.
//
// The group order L is prime, 2^252 < L < 2^253, and B has order L. k B cannot
// be the neutral point: 2^254 <= k < 2^255 < 8L would need k = cL with
// 4 <= c <= 7, but k is a multiple of 8 and L is odd. So Z - Y (zero only at
// y = 1) never vanishes, and the result equals the ladder's for every k.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "x25519/ct.hpp"
#include "x25519/ladder.hpp"
#include "x25519/scalar.hpp"

namespace kestrune::x25519 {

namespace fixed_base_detail {

#include "x25519/base_table.inc"

static_assert(sizeof(kBaseTable) == kDigits * kMultiples * 96, "table shape");
static_assert(kMultiples == 1 << (kWindowBits - 1), "signed digits in [-2^(W-1), 2^(W-1)]");
// The top digit holds the last 254 - W (kDigits - 1) bits of k' plus a carry,
// at most 2^(254 - W (kDigits - 1)); it must not exceed kMultiples.
static_assert(254 - kWindowBits * (kDigits - 1) <= kWindowBits - 1, "top digit in range");
static_assert(kWindowBits * (kDigits - 1) < 254, "no empty digit");

// Extended coordinates: x = X/Z, y = Y/Z, T = XY/Z.
template <class F>
struct Extended {
    F X, Y, Z, T;
};

// A table point (x, y) as ((y + x) / 2, (y - x) / 2, d x y). Aligned to 16 so
// that its size is a whole number of 16-octet lanes for lookup().
template <class F>
struct alignas(16) Niels {
    F ypx, ymx, xyd;
};

// The table in F's own representation, decoded once (base_table()), so that
// no call pays for from_bytes.
template <class F>
struct DecodedTable {
    Niels<F> identity;
    Niels<F> rows[kDigits][kMultiples];
    Extended<F> start;  // 2^254 B
};

// The table's encodings are canonical (< p, bit 255 clear): from_bytes takes
// them as they are, and returns what F calls tight.
template <class F>
Niels<F> decode_niels(const std::uint8_t in[96]) {
    return {F::from_bytes(in), F::from_bytes(in + 32), F::from_bytes(in + 64)};
}

template <class F>
void decode_table(DecodedTable<F>& t) {
    t.identity = decode_niels<F>(kBaseIdentity);
    for (int i = 0; i < kDigits; ++i) {
        for (int j = 0; j < kMultiples; ++j) t.rows[i][j] = decode_niels<F>(kBaseTable[i][j]);
    }
    t.start = {F::from_bytes(kBaseStart), F::from_bytes(kBaseStart + 32),
               F::from_bytes(kBaseStart + 64), F::from_bytes(kBaseStart + 96)};
}

template <class F>
const DecodedTable<F>& base_table() {
    // A function-local static: built on first use, thread-safely (C++11 static
    // initialisation), in static storage -- too large for the stack.
    struct Holder {
        DecodedTable<F> t;
        Holder() { decode_table(t); }
    };
    static const Holder holder;
    return holder.t;
}

// Octet b of k' = k - 2^254 (clamped k, bits 254 and 255 dropped), or 0 past its end.
inline unsigned octet(const std::uint8_t k[32], int b) { return b < 32 ? k[b] : 0u; }

// Splits k' into signed radix-2^W digits, k' = sum e[i] 2^(W i). k holds k' (bits
// 254 and 255 clear). The positions are public; only the values are secret.
//
// Digit i starts from the W bits at position W i, in [0, 2^W - 1]. Low to high,
// a digit of 2^(W-1) or more becomes e - 2^W and passes 1 up: with the incoming
// carry e is in [0, 2^W], so carry = (e + 2^(W-1)) >> W is 0 or 1 and e - carry
// 2^W is in [-2^(W-1), 2^(W-1) - 1]. The top digit keeps its carry instead of
// passing it on; by the static_asserts above it is at most 2^(W-1). Only adds,
// masks and shifts of the secret: no branch, no secret index.
inline void recode(std::int8_t e[kDigits], const std::uint8_t k[32]) {
    constexpr unsigned kMask = (1u << kWindowBits) - 1;
    constexpr int kHalf = 1 << (kWindowBits - 1);
    int carry = 0;
    for (int i = 0; i < kDigits; ++i) {
        const int bit = kWindowBits * i;
        // W <= 8 bits starting at bit & 7 lie within these two octets.
        const unsigned pair = octet(k, bit >> 3) | (octet(k, (bit >> 3) + 1) << 8);
        const int v = static_cast<int>((pair >> (bit & 7)) & kMask) + carry;  // [0, 2^W]
        if (i == kDigits - 1) {  // public: the loop position
            e[i] = static_cast<std::int8_t>(v);
        } else {
            carry = (v + kHalf) >> kWindowBits;  // a non-negative int: a plain shift
            e[i] = static_cast<std::int8_t>(v - (carry << kWindowBits));
        }
    }
}

// The digits of scalar as X25519 clamps it (scalar.hpp), k = 2^254 + k': the
// digits of k', for the sum that starts at the table's 2^254 B.
inline void scalar_digits(std::int8_t e[kDigits], const std::uint8_t scalar[32]) {
    std::uint8_t k[32];
    clamp_below_bit_254(k, scalar);
    recode(e, k);
    ct::wipe(k, sizeof(k));
}

// 16-octet vectors (SSE2 on x86-64; a GCC and clang vector extension, so the
// selection runs 16 octets at a time whatever the optimiser flags): two 64-bit
// lanes for the data, four 32-bit lanes for the index comparison.
typedef std::uint64_t Lanes __attribute__((vector_size(16)));
typedef std::uint32_t Index4 __attribute__((vector_size(16)));

// out = |e| * 2^(W row) B for a secret digit e in [-2^(W-1), 2^(W-1)]; row is
// public. Returns all ones when e < 0: add_niels then adds the negation.
//
// Every entry of the row is read in full: a running index idx = 0, 1, 2, ...
// (the neutral point, then the multiples 1, 2, ...) is compared with |e| lane by
// lane, and each entry is ANDed with the all-ones/all-zeros result and ORed in.
// Exactly one entry survives. The entries are copied as raw octets, which is
// sound for a trivially copyable F, as the masks keep or clear whole words.
template <class F>
ct::Mask lookup(Niels<F>& out, const DecodedTable<F>& table, int row, std::int8_t e) {
    static_assert(std::is_trivially_copyable<Niels<F>>::value, "entries are copied as octets");
    static_assert(sizeof(Niels<F>) % sizeof(Lanes) == 0, "whole lanes");
    constexpr int kLanes = sizeof(Niels<F>) / sizeof(Lanes);

    const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
    const ct::Mask neg = ct::mask_from_bit(v >> 63);
    // |e| in [0, 2^(W-1)]; the barrier keeps the optimiser from knowing its
    // range, so it cannot turn the masked sum back into an indexed load.
    const std::uint32_t abs = static_cast<std::uint32_t>(ct::barrier((v ^ neg) - neg));
    const Index4 want = {abs, abs, abs, abs};
    const Index4 one = {1, 1, 1, 1};
    Index4 idx = {0, 0, 0, 0};

    Lanes acc[kLanes];
    Lanes t;
    Lanes m = reinterpret_cast<Lanes>(idx == want);
    const unsigned char* src = reinterpret_cast<const unsigned char*>(&table.identity);
    // Unrolled, so that acc stays in vector registers across the entries.
#pragma GCC unroll 16
    for (int i = 0; i < kLanes; ++i) {
        std::memcpy(&t, src + sizeof(Lanes) * i, sizeof(Lanes));
        acc[i] = t & m;
    }
    for (int j = 0; j < kMultiples; ++j) {
        idx += one;
        m = reinterpret_cast<Lanes>(idx == want);
        src = reinterpret_cast<const unsigned char*>(&table.rows[row][j]);
#pragma GCC unroll 16
        for (int i = 0; i < kLanes; ++i) {
            std::memcpy(&t, src + sizeof(Lanes) * i, sizeof(Lanes));
            acc[i] |= t & m;
        }
    }
    std::memcpy(&out, acc, sizeof(out));
    return neg;
}

// p += q, q a table point, negated when neg is all ones. 7 multiplications.
//
// The unified extended-coordinate sum for a = -1 with Z2 = 1 is
//   A = (Y1 - X1)(y2 - x2), B = (Y1 + X1)(y2 + x2), C = 2d T1 x2 y2, D = 2 Z1,
//   E = B - A, F = D - C, G = D + C, H = B + A,
//   X3 = E F, Y3 = G H, T3 = E H, Z3 = F G.
// With the table's halved coordinates A, B, C come out halved, and D = 2 Z1
// becomes plain Z1; E, F, G, H are then half size, and X3, Y3, Z3, T3 a quarter
// -- the same projective point, and no doubling of Z1 is needed.
//
// Negating q = (x2, y2) gives (-x2, y2): y2 + x2 and y2 - x2 trade places, and C
// changes sign, which exchanges F and G. The first trade is made on the other
// factors, by masked swaps of values already in registers: swapping Y1 - X1 with
// Y1 + X1 before the products gives (Y1 + X1)(y2 - x2) and (Y1 - X1)(y2 + x2),
// which are B and A of -q, and swapping those back puts them in place.
//
// Bounds, in the tight/loose terms of the field types: X1, Y1, Z1, T1 and the
// table elements come from mul or from_bytes (tight); every add/sub here takes
// two tight values, and mul takes add/sub results (loose) or tight values.
template <class F>
void add_niels(Extended<F>& p, const Niels<F>& q, ct::Mask neg) {
    F ymx = sub(p.Y, p.X);
    F ypx = add(p.Y, p.X);
    cswap(neg, ymx, ypx);
    F a = mul(ymx, q.ymx);
    F b = mul(ypx, q.ypx);
    cswap(neg, a, b);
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

// Fills a vector backend's table from the octet tables, in whatever layout
// the backend's put functions write: put(entry, octets) for the neutral point
// and every row entry, put_start(lane, octets) for each coordinate of 2^254 B
// in the lanes (X, Y, T, Z) the vector additions keep.
template <class Table, class Put, class PutStart>
void fill_lane_table(Table& t, Put put, PutStart put_start) {
    put(t.identity, kBaseIdentity);
    for (int i = 0; i < kDigits; ++i) {
        for (int j = 0; j < kMultiples; ++j) put(t.rows[i][j], kBaseTable[i][j]);
    }
    // kBaseStart is (x, y, 1, x y).
    constexpr int kOrder[4] = {0, 1, 3, 2};
    for (int c = 0; c < 4; ++c) put_start(c, kBaseStart + 32 * kOrder[c]);
}

}  // namespace fixed_base_detail

// out = X25519(scalar, 9) for any 32 octets; the same result as
// ladder<F>(out, scalar, {9}). Inputs are read only; out must not alias scalar.
template <class F>
void fixed_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    using namespace fixed_base_detail;
    const DecodedTable<F>& table = base_table<F>();

    std::int8_t e[kDigits];
    scalar_digits(e, scalar);

    // The lookups run a few rows ahead of their additions: back to back, their
    // vector work overlaps instead of each addition (scalar multiplications)
    // waiting for its own lookup. Three at a time (51 = 17 * 3) measured about
    // 10% faster than one at a time, and no slower than 4, 6 or 10.
    constexpr int kAhead = 3;
    Extended<F> p = table.start;
    Niels<F> q[kAhead];
    ct::Mask neg[kAhead];
    for (int i0 = 0; i0 < kDigits; i0 += kAhead) {
        const int n = kDigits - i0 < kAhead ? kDigits - i0 : kAhead;  // public
        for (int i = 0; i < n; ++i) neg[i] = lookup(q[i], table, i0 + i, e[i0 + i]);
        for (int i = 0; i < n; ++i) add_niels(p, q[i], neg[i]);
    }

    // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); Z - Y != 0 (see the top of the
    // file). The denominator goes to to_bytes, which takes a sub result.
    F num = add(p.Z, p.Y);
    F den = sub(p.Z, p.Y);
    encode_quotient(out, num, den);

    ct::wipe(e, sizeof(e));
    ct::wipe(q, sizeof(q));
    ct::wipe(neg, sizeof(neg));
    F* const state[] = {&p.X, &p.Y, &p.Z, &p.T, &num, &den};
    for (F* s : state) wipe(*s);
}

}  // namespace kestrune::x25519
