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
#include "x25519/inline.hpp"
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
// public, with y + x and y - x traded when e < 0 (the first half of the
// negation). Returns all ones when e < 0: add_niels then makes the second half.
//
// Every entry of the row is read in full: a running index idx = 0, 1, 2, ...
// (the neutral point, then the multiples 1, 2, ...) is compared with |e| lane by
// lane, and each entry is ANDed with the all-ones/all-zeros result and ORed in.
// Exactly one entry survives. The entries are copied as raw octets, which is
// sound for a trivially copyable F, as the masks keep or clear whole words.
//
// The scan runs in pieces (start, then entries() over consecutive ranges, then
// finish) so that fixed_base can spread a row's scan between the products of
// the previous row's addition: the vector loads and masks then run in the
// gaps of the multiplications' carry chains instead of after them.
template <class F>
class RowScan {
    static_assert(std::is_trivially_copyable<Niels<F>>::value, "entries are copied as octets");
    static_assert(sizeof(Niels<F>) % sizeof(Lanes) == 0, "whole lanes");
    static constexpr int kLanes = sizeof(Niels<F>) / sizeof(Lanes);

    Lanes acc_[kLanes];
    Index4 want_, idx_;
    ct::Mask neg_;
    const Niels<F>* row_;

public:
    // Takes the neutral point (index 0) under its mask.
    KS_INLINE void start(const DecodedTable<F>& table, int row, std::int8_t e) {
        const std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
        neg_ = ct::mask_from_bit(v >> 63);
        // |e| in [0, 2^(W-1)]; the barrier keeps the optimiser from knowing its
        // range, so it cannot turn the masked sum back into an indexed load.
        const std::uint32_t abs = static_cast<std::uint32_t>(ct::barrier((v ^ neg_) - neg_));
        want_ = Index4{abs, abs, abs, abs};
        idx_ = Index4{0, 0, 0, 0};
        row_ = table.rows[row];
        const Lanes m = reinterpret_cast<Lanes>(idx_ == want_);
        const unsigned char* src = reinterpret_cast<const unsigned char*>(&table.identity);
        Lanes t;
        // Unrolled, so that acc stays in vector registers across the entries.
#pragma GCC unroll 16
        for (int i = 0; i < kLanes; ++i) {
            std::memcpy(&t, src + sizeof(Lanes) * i, sizeof(Lanes));
            acc_[i] = t & m;
        }
    }

    // Takes the multiples j0 + 1 .. j1 (entries j0 .. j1 - 1 of the row), in order.
    KS_INLINE void entries(int j0, int j1) {
        const Index4 one = {1, 1, 1, 1};
#pragma GCC unroll 32
        for (int j = j0; j < j1; ++j) {
            idx_ += one;
            const Lanes m = reinterpret_cast<Lanes>(idx_ == want_);
            const unsigned char* src = reinterpret_cast<const unsigned char*>(&row_[j]);
            Lanes t;
#pragma GCC unroll 16
            for (int i = 0; i < kLanes; ++i) {
                std::memcpy(&t, src + sizeof(Lanes) * i, sizeof(Lanes));
                acc_[i] |= t & m;
            }
        }
    }

    // After entries() covered 0 .. kMultiples: the entry with y + x and y - x
    // traded when e < 0 (see add_niels), and the sign mask. The trade is made
    // here, on the vector lanes when each coordinate fills whole lanes, so that
    // it stays off the additions' critical path.
    KS_INLINE ct::Mask finish(Niels<F>& out) {
        if constexpr (sizeof(F) % sizeof(Lanes) == 0) {  // then ymx starts where ypx ends
            constexpr int kPer = sizeof(F) / sizeof(Lanes);
            const Lanes m = {neg_, neg_};
#pragma GCC unroll 16
            for (int i = 0; i < kPer; ++i) {
                const Lanes t = (acc_[i] ^ acc_[kPer + i]) & m;
                acc_[i] ^= t;
                acc_[kPer + i] ^= t;
            }
            std::memcpy(&out, acc_, sizeof(out));
        } else {
            std::memcpy(&out, acc_, sizeof(out));
            cswap(neg_, out.ypx, out.ymx);
        }
        return neg_;
    }

    // Lines s/n .. (s+1)/n of the next row towards L1. Spread thin: a whole
    // row (24 lines) at once held up the scan's own loads (measured slower).
    KS_INLINE void prefetch_next(int s, int n) const {
        constexpr int kLines = static_cast<int>(sizeof(Niels<F>) * kMultiples / 64);
        const char* next = reinterpret_cast<const char*>(row_ + kMultiples);
        for (int l = kLines * s / n; l < kLines * (s + 1) / n; ++l) __builtin_prefetch(next + 64 * l);
    }

    void wipe() { ct::wipe(this, sizeof(*this)); }
};

// The whole scan of one row at once.
template <class F>
ct::Mask lookup(Niels<F>& out, const DecodedTable<F>& table, int row, std::int8_t e) {
    RowScan<F> scan;
    scan.start(table, row, e);
    scan.entries(0, kMultiples);
    const ct::Mask neg = scan.finish(out);
    scan.wipe();
    return neg;
}

// Nothing to run between the products.
struct NoInterleave {
    KS_INLINE void operator()(int) const {}
};

// p += q, q a table point as lookup() returns it: negated when neg is all ones,
// its y + x and y - x already traded then. 7 multiplications;
// between(s) runs after the s-th of them (s = 0 .. 6), for the caller's
// independent work. Only Y and Z are wanted from the last addition (with_xt
// false): X and T are left as they were, two multiplications fewer.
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
// changes sign, which exchanges F and G. The first trade is the lookup's
// (RowScan::finish), made on the entry while the previous addition runs; the
// second is a masked swap of F and G here. Making the first on Y1 - X1, Y1 + X1
// and then on A, B instead would put two more swaps on the chain from one
// addition to the next.
//
// Bounds, in the tight/loose terms of the field types: X1, Y1, Z1, T1 and the
// table elements come from mul or from_bytes (tight); every add/sub here takes
// two tight values, and mul takes add/sub results (loose) or tight values.
template <class F, class Between = NoInterleave>
KS_INLINE void add_niels(Extended<F>& p, const Niels<F>& q, ct::Mask neg, Between between = {},
                         bool with_xt = true) {
    const F ymx = sub(p.Y, p.X);
    const F ypx = add(p.Y, p.X);
    const F a = mul(ymx, q.ymx);
    between(0);
    const F b = mul(ypx, q.ypx);
    between(1);
    const F c = mul(p.T, q.xyd);
    between(2);
    const F e = sub(b, a);
    const F h = add(b, a);
    F f = sub(p.Z, c);
    F g = add(p.Z, c);
    cswap(neg, f, g);
    // with_xt is public: the caller's position in the sum.
    if (with_xt) p.X = mul(e, f);
    between(3);
    if (with_xt) p.T = mul(e, h);
    between(4);
    p.Y = mul(g, h);
    between(5);
    p.Z = mul(f, g);
    between(6);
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

    // Each row's scan is spread over the previous row's addition, a piece
    // after each of its products (RowScan): the core runs the two side by
    // side. With each piece comes a prefetch of a few lines of the row after
    // (public addresses): called once after other work, as from Python, the
    // 80 KB table is mostly out of L1 and L2, and the hardware prefetcher
    // stops at every 4 KB page. Against scanning three whole rows between
    // additions, this measured about 7% faster with the table in cache and
    // 12% with it only in L3. The prefetch's guard (public) also ends a basic
    // block after each piece, which keeps GCC's schedulers from gathering the
    // pieces back into one: without it, and with the pieces pinned by
    // volatile asm instead, the adx build measured 4-9% slower.
    constexpr int kProducts = 7;
    Extended<F> p = table.start;
    Niels<F> q;
    RowScan<F> scan;
    ct::Mask neg = lookup(q, table, 0, e[0]);
    for (int i = 1; i < kDigits; ++i) {
        scan.start(table, i, e[i]);
        add_niels(p, q, neg, [&scan, i](int s) {
            scan.entries(kMultiples * s / kProducts, kMultiples * (s + 1) / kProducts);
            if (i + 1 < kDigits) scan.prefetch_next(s, kProducts);
        });
        neg = scan.finish(q);
    }
    add_niels(p, q, neg, NoInterleave{}, false);

    // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); Z - Y != 0 (see the top of the
    // file). The denominator goes to to_bytes, which takes a sub result.
    F num = add(p.Z, p.Y);
    F den = sub(p.Z, p.Y);
    encode_quotient(out, num, den);

    ct::wipe(e, sizeof(e));
    ct::wipe(&q, sizeof(q));
    ct::wipe(&neg, sizeof(neg));
    scan.wipe();
    F* const state[] = {&p.X, &p.Y, &p.Z, &p.T, &num, &den};
    for (F* s : state) wipe(*s);
}

}  // namespace kestrune::x25519
