// The divsteps inversion's steps, transition matrices and shared pieces, in a header beside safegcd.cpp so that tests can check them against a plain divstep.
#pragma once

#include <cstdint>

#include "x25519/bytes.hpp"
#include "x25519/ct.hpp"

namespace kestrune::x25519::safegcd::internal {

// 2^k (f', g') = T (f, g) after a run of divsteps, k fixed per function:
// f' = (u f + v g) / 2^k, g' = (q f + r g) / 2^k.
struct Matrix {
    std::int64_t u, v, q, r;
};

constexpr int kChunk = 20;  // steps per chunk: one packed run
constexpr int kBatch = 59;  // steps per batch, 20 + 20 + 19: 590 = 10 * 59

using u64 = std::uint64_t;
using i64 = std::int64_t;
__extension__ typedef __int128 i128;

// Why the parts stay apart. F holds f and minus its row, scaled:
//     F = f - 2^21 U - 2^42 V,  G = g - 2^21 Q - 2^42 R.
// f and g enter as their low n <= 20 bits, and divsteps never grow
// max(|f|, |g|), so |f|, |g| < 2^20 throughout. Every row of i steps has
// |u| + |v| <= 2^i, and no entry is -2^i, by induction on i: the row of f is
// twice a row of i - 1 steps; that of g is such a row, or the sum or
// difference of the two, and an entry of 2^i in magnitude there would leave
// both rows of i - 1 steps with a zero in the other column, a singular
// matrix, while every step's matrix has determinant 2 or -2. So the negated,
// scaled entries -U, -V, -Q, -R lie in [-2^n, 2^n): 21-bit two's complement
// fields for n = 20 (the top one has 22 bits), and |F| < 2^63. The halving
// is exact: g +- f is even, and the rows are multiples of 2^(n - i) >= 2.
// The low n - i bits of f and g after i steps are exact, and each step reads
// bit 0 only: n steps need the low n bits of the input.
constexpr int kUShift = 21;
constexpr int kVShift = 42;

// The divsteps carry delta doubled, D = 2 delta: delta is a half-integer, so
// D is odd, and both D and the packed word F (odd, as f is) negate by one xor
// with -2: for odd x, x ^ ~1 = ~x + 1 = -x. On the packed words a divstep is
//   g odd, D > 0:  D = 2 - D,  F = G,  G = (G - F) / 2
//   g odd, D < 0:  D = D + 2,          G = (G + F) / 2
//   g even:        D = D + 2,          G = G / 2
// that is, with s = -2 on a swap and 0 otherwise, and a = 0, F or -F:
//   G = (G + a) / 2,  D = (D ^ s) + 2,  F = G on a swap.

// The plain C++ form: masks only, no branch and no index on the data. It is
// what builds without x86-64 asm and the reference the asm form is tested
// against.
template <int N>
inline void divsteps_portable(u64& D, u64& F, u64& G) {
    static_assert(N >= 1, "at least one step");
    for (int i = 0; i < N; ++i) {
        const u64 odd = ct::barrier(0 - (G & 1));
        const u64 pos = ~static_cast<u64>(static_cast<i64>(D) >> 63);  // D > 0: D is odd, never 0
        const u64 swap = ct::barrier(odd & pos);
        const u64 s = swap & ~u64{1};
        const u64 a = (F & odd) ^ s;
        F ^= swap & (F ^ G);
        G = static_cast<u64>(static_cast<i64>(G + a) >> 1);
        D = (D ^ s) + 2;
    }
}

// The asm form builds for x86-64 only; KESTRUNE_SAFEGCD_NO_ASM leaves it out
// there too, so that the C++ form can be built and timed alone.
#if defined(__x86_64__) && !defined(KESTRUNE_SAFEGCD_NO_ASM)
#define KS_SAFEGCD_ASM 1
// The same N steps in x86-64 conditional moves. G's chain is the step's
// critical path, so it is kept to four instructions: G holds 2 g' (the sum
// before its halving) from one step to the next, and the parity of the next
// g is bit 1 of that sum, tested while the halving runs beside it: lea (sum),
// test, cmovz (a = 0 on even g), xor (a = +-F). A step is 13 instructions,
// 5 of them on the shift/cmov ports (0 and 6 on Intel cores since Haswell).
// The flags of each step's D + 2 serve as the next step's sign test. A cmov
// reads both operands and its flags whatever they hold: nothing branches
// and nothing is addressed by the data. Register operands only; clobbers the
// flags.
template <int N>
inline void divsteps_asm(u64& D, u64& F, u64& G) {
    static_assert(N >= 1, "at least one step");
    u64 s, a;
    const u64 minus2 = ~u64{1}, zero = 0;
    __asm__(
        "test %[D], %[D]\n\t"
        "mov %[m2], %[s]\n\t"
        "mov %[F], %[a]\n\t"
        "cmovs %[z], %[s]\n\t"   /* D < 0: no swap */
        "test $1, %[G]\n\t"
        "cmovz %[z], %[s]\n\t"   /* g even: no swap, */
        "cmovz %[z], %[a]\n\t"   /* and nothing added */
        "xor %[s], %[a]\n\t"     /* a = +-F or 0 */
        "xor %[s], %[D]\n\t"     /* swap: D = -D */
        "test %[s], %[s]\n\t"
        "cmovs %[G], %[F]\n\t"   /* swap: f = g */
        ".rept %c[more]\n\t"
        "sub %[m2], %[D]\n\t"    /* D + 2, and its sign for this step */
        "lea (%[G],%[a]), %[G]\n\t"
        "mov %[m2], %[s]\n\t"
        "cmovs %[z], %[s]\n\t"
        "mov %[F], %[a]\n\t"
        "test $2, %[G]\n\t"      /* the parity of g after the halving */
        "cmovz %[z], %[s]\n\t"
        "cmovz %[z], %[a]\n\t"
        "sar $1, %[G]\n\t"
        "xor %[s], %[a]\n\t"
        "xor %[s], %[D]\n\t"
        "test %[s], %[s]\n\t"
        "cmovs %[G], %[F]\n\t"
        ".endr\n\t"
        "sub %[m2], %[D]\n\t"
        "add %[a], %[G]\n\t"
        "sar $1, %[G]"
        : [D] "+&r"(D), [F] "+&r"(F), [G] "+&r"(G), [s] "=&r"(s), [a] "=&r"(a)
        : [more] "i"(N - 1), [m2] "r"(minus2), [z] "r"(zero)
        : "cc");
}
#else
#define KS_SAFEGCD_ASM 0
#endif

// Whether the inversion uses the asm steps: the build's default.
constexpr bool kAsm = KS_SAFEGCD_ASM != 0;

template <int N, bool Asm>
inline void divsteps(u64& D, u64& F, u64& G) {
#if KS_SAFEGCD_ASM
    if constexpr (Asm) {
        divsteps_asm<N>(D, F, G);
        return;
    }
#endif
    divsteps_portable<N>(D, F, G);
}

// The row (a, b), negated as the fields hold it, from a packed word
// W = x - 2^21 a - 2^42 b, |x| < 2^20, -a, -b in [-2^20, 2^20): biased by
// 2^20, x no longer borrows from the field above it, the middle field
// sign-extends from its 21 bits, and a further 2^41 leaves the top field alone
// above bit 42.
inline void unpack_row_negated(u64 W, i64& na, i64& nb) {
    W += u64{1} << (kUShift - 1);
    na = static_cast<i64>(W << (64 - kVShift)) >> (64 - kVShift + kUShift);
    nb = static_cast<i64>(W + (u64{1} << (kVShift - 1))) >> kVShift;
}

// n <= kChunk divsteps on the low bits of f and g; returns the chunk's
// matrix negated, -t with 2^n (f', g') = t (f, g), and updates D.
template <int N, bool Asm = kAsm>
void run_chunk_negated(u64& D, u64 f, u64 g, Matrix& nt) {
    static_assert(N >= 1 && N <= kChunk, "chunk size");
    constexpr u64 low = (u64{1} << N) - 1;
    u64 F = (f & low) - (u64{1} << (kUShift + N));  // (U, V) = 2^n (1, 0)
    u64 G = (g & low) - (u64{1} << (kVShift + N));  // (Q, R) = 2^n (0, 1)
    divsteps<N, Asm>(D, F, G);
    unpack_row_negated(F, nt.u, nt.v);
    unpack_row_negated(G, nt.q, nt.r);
}

// The same with the matrix t itself.
template <int N, bool Asm = kAsm>
void run_chunk(u64& D, u64 f, u64 g, Matrix& t) {
    run_chunk_negated<N, Asm>(D, f, g, t);
    t = {-t.u, -t.v, -t.q, -t.r};
}

inline Matrix product(const Matrix& a, const Matrix& b) {
    return {a.u * b.u + a.v * b.q, a.u * b.v + a.v * b.r, a.q * b.u + a.r * b.q, a.q * b.v + a.r * b.r};
}

// Work that does not feed the steps, run between chunks (see run_chunks).
struct NoWork {
    void operator()(int) const {}
};

// Chunks of N steps in all, the first one on f and g, each later one on the
// low bits that the ones before leave, (u f + v g) / 2^n in wrapping 64-bit
// arithmetic. Rows' |u| + |v| multiply, so products stay within 2^N.
//
// Between two chunks only the next chunk's input is on the path from one
// run of steps to the next. So the inputs come from the negated matrix and
// -f, -g (no negation there), and each chunk's matrix is multiplied into m
// only after the next chunk's steps are under way (p, pending), when the
// multiplier no longer competes with the input's products. With the chunks'
// negated matrices -t_k, m holds (-1)^k times the product of the first k;
// run_batch starts it with the sign that comes out right at the end.
//
// work(k) runs once the input of chunk k + 1 is formed and before its steps,
// for k = K, K + 1, ...: the inversion puts there what the steps do not need,
// the rest of the previous batch's update.
template <int N, bool Asm, int K, bool Pending, typename Work>
void run_chunks(u64& D, u64 f, u64 g, Matrix& m, Matrix p, Work& work) {
    constexpr int n = N < kChunk ? N : kChunk;
    const u64 nf = 0 - f, ng = 0 - g;
    Matrix nt;
    run_chunk_negated<n, Asm>(D, f, g, nt);
    if constexpr (Pending) {
        // An empty asm that takes p and D: the product cannot be hoisted
        // above the steps, which produce D.
        __asm__("" : "+r"(p.u), "+r"(p.v), "+r"(p.q), "+r"(p.r), "+r"(D));
        m = product(p, m);
    }
    if constexpr (N > n) {
        const u64 f1 = static_cast<u64>(static_cast<i64>(static_cast<u64>(nt.u) * nf + static_cast<u64>(nt.v) * ng) >> n);
        const u64 g1 = static_cast<u64>(static_cast<i64>(static_cast<u64>(nt.q) * nf + static_cast<u64>(nt.r) * ng) >> n);
        work(K);
        run_chunks<N - n, Asm, K + 1, true>(D, f1, g1, m, nt, work);
    } else {
        m = product(nt, m);
    }
}

// N <= kBatch divsteps on f and g, of which only the low N bits count (each
// chunk's input is exact in 20 bits fewer than the one before); updates D
// and returns the batch's matrix scaled by 2^62: 2^62 (f', g') = t (f, g),
// each row with |u| + |v| <= 2^N 2^(62 - N) = 2^62. work(k) runs between
// chunks k and k + 1.
template <int N, bool Asm = kAsm, typename Work = NoWork>
void run_batch(u64& D, u64 f, u64 g, Matrix& t, Work&& work = Work{}) {
    static_assert(N >= 1 && N <= kBatch, "batch size");
    constexpr int chunks = (N + kChunk - 1) / kChunk;
    constexpr i64 scale = (chunks % 2 == 1 ? -1 : 1) * (i64{1} << (62 - N));
    t = {scale, 0, 0, scale};
    run_chunks<N, Asm, 0, false>(D, f, g, t, t, work);
}

// What the scalar inversion (safegcd.cpp) and the AVX2 one (safegcd_avx2.cpp)
// share.
__extension__ typedef unsigned __int128 u128;

constexpr int kSteps = 590;

constexpr u64 kMask62 = (u64{1} << 62) - 1;

// a^-1 mod 2^64 for odd a.
constexpr u64 inverse_mod_2_64(u64 a) {
    u64 x = a;  // correct to 3 bits for odd a; each Newton step doubles that
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;
    return x;
}

struct Signed62 {
    i64 v[5];
};

// p = 2^255 - 19 in normalised limbs.
constexpr Signed62 kP = {{static_cast<i64>(kMask62 - 18), static_cast<i64>(kMask62), static_cast<i64>(kMask62),
                          static_cast<i64>(kMask62), 127}};

constexpr int kBatches = kSteps / kBatch;
static_assert(kBatches * kBatch == kSteps, "whole batches cover kSteps");

// Arithmetic shift of a 128-bit sum by one limb (GCC and clang shift signed
// values arithmetically).
inline i128 carry(i128 c) { return c >> 62; }
inline i64 low62(i128 c) { return static_cast<i64>(static_cast<u64>(c) & kMask62); }

// w = w + a (a < 2^64), 256-bit, carry out dropped.
inline void add_small(u64 w[4], u64 a) {
    for (int i = 0; i < 4; ++i) {
        const u128 s = static_cast<u128>(w[i]) + a;
        w[i] = static_cast<u64>(s);
        a = static_cast<u64>(s >> 64);
    }
}

// w = w + (p & mask) mod 2^256, mask 0 or all ones: p added to a negative
// value held as its 256-bit two's complement. p in words: -19, -1, -1,
// 2^63 - 1; the carry out drops the borrow.
inline void add_p_masked(u64 w[4], u64 mask) {
    const u64 p[4] = {(0 - u64{19}) & mask, mask, mask, mask >> 1};
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += static_cast<u128>(w[i]) + p[i];
        w[i] = static_cast<u64>(c);
        c >>= 64;
    }
}

// w mod p for w in [0, 2p): w >= p exactly when w + 19 reaches 2^255 (w + 19
// < 2^256), and then w - p = w + 19 - 2^255: add 19 when it does and drop bit
// 255, which is clear otherwise. (Arithmetic, not a select per word: a loop
// of selects became vector code, slower on this serial path.)
inline void subtract_p_once(u64 w[4]) {
    u64 t[4] = {w[0], w[1], w[2], w[3]};
    add_small(t, 19);
    add_small(w, 19 * (t[3] >> 63));
    w[3] &= ~(u64{1} << 63);
    ct::wipe(t, sizeof(t));
}

// The 256-bit input reduced below p, as a Signed62.
inline Signed62 load_reduced(const std::uint8_t in[32]) {
    u64 w[4];
    for (int i = 0; i < 4; ++i) w[i] = load64_le(in + 8 * i);
    // 2^255 = 19: fold bit 255 back in; now w <= 2^255 - 1 + 19 < 2p.
    const u64 top = w[3] >> 63;
    w[3] &= ~(u64{1} << 63);
    add_small(w, 19 * top);
    subtract_p_once(w);

    Signed62 x = {{static_cast<i64>(w[0] & kMask62), static_cast<i64>(((w[0] >> 62) | (w[1] << 2)) & kMask62),
                   static_cast<i64>(((w[1] >> 60) | (w[2] << 4)) & kMask62),
                   static_cast<i64>(((w[2] >> 58) | (w[3] << 6)) & kMask62), static_cast<i64>(w[3] >> 56)}};
    ct::wipe(w, sizeof(w));
    return x;
}

// All ones when the last batch leaves f < 0: f is then +-1 (or p for x = 0,
// when d = 0 and the sign does not matter), so 2^62 f = u f0 + v g0 modulo
// 2^64 is 2^62 or 3 * 2^62, its top bit the sign. Limb 0 of f and g, their
// value modulo 2^62, is enough: the entries are multiples of 2^(62 - 59) = 8
// (run_batch's scale), so u (f - f0) is a multiple of 2^65. Wrapping 64-bit
// products, then: the last batch needs no more of its input f and g.
inline i64 final_sign(i64 f0, i64 g0, const Matrix& t) {
    static_assert(62 - kBatch >= 2, "the last matrix's entries are multiples of 4");
    const u64 sum = static_cast<u64>(t.u) * static_cast<u64>(f0) + static_cast<u64>(t.v) * static_cast<u64>(g0);
    return static_cast<i64>(ct::barrier(static_cast<u64>(static_cast<i64>(sum) >> 63)));
}

// invert() with the plain C++ divsteps, whatever the build: for tests to
// compare with the asm form on x86-64 (elsewhere the two are one).
void invert_portable(std::uint8_t out[32], const std::uint8_t in[32]);

// The scalar inversion with the build's steps (kAsm): what invert() runs
// where avx2_supported() says no, for tests to reach on every CPU.
void invert_scalar(std::uint8_t out[32], const std::uint8_t in[32]);

#if defined(__x86_64__)
// Whether the CPU has AVX2 and the OS saves YMM state (CPUID, XGETBV).
bool avx2_supported();

// The inversion with its updates in AVX2 vectors (safegcd_avx2.cpp, built
// with -mavx2): the same octets as the scalar one, for any input. Only once
// avx2_supported() said yes.
void invert_avx2(std::uint8_t out[32], const std::uint8_t in[32]);

// Its pieces, for tests to reach the edges of their ranges (AVX2 too): the
// update of the lanes f, d, g, e, each in kLimbs30 limbs of 30 bits, by a
// batch's matrix; and the last step, (-1)^[negate] d mod p as octets.
constexpr int kLimbs30 = 9;
void update_avx2_lanes(i64 lanes[4][kLimbs30], const Matrix& t);
void finish_avx2(std::uint8_t out[32], const i64 d[kLimbs30], i64 negate);
#endif

// The first (d, e) update's division (safegcd.cpp): (x0 + 2^62 x1) / 2^186
// mod p for |x0|, |x1| <= 2^124, as limbs 0..3 in [0, 2^62) and a signed top
// one, for tests to reach the edges of its range.
void column_over_2_186_limbs(i64 out[5], i128 x0, i128 x1);

}  // namespace kestrune::x25519::safegcd::internal
