// The divsteps inversion's steps and transition matrices, in a header beside safegcd.cpp so that tests can check them against a plain divstep.
#pragma once

#include <cstdint>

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

#if defined(__x86_64__)
// N divsteps on h and the packed words F and G, in x86-64 conditional moves:
//   g odd, h >= 0:  h = -h,    F = G,  G = (G - F) / 2
//   g odd, h < 0:   h = h + 1,         G = (G + F) / 2
//   g even:         h = h + 1,         G = G / 2
// with -h written ~h + 1. Each step forms its candidates first, then one cmov
// on the sign of h and one on the parity of g pick among them: G's dependency
// chain is four instructions (sub, cmov, cmov, sar), and a step is 15. The
// steps are one block so that the flags of the increment of h serve as the
// next step's sign test; the candidates for the next step are formed before
// it, as they clobber the flags. A cmov reads both operands and its flags
// whatever they hold: nothing branches and nothing is addressed by the data.
// Only register operands; clobbers the flags.
#define KS_DIVSTEP_CANDIDATES          \
    "mov %[G], %[t0]\n\t"              \
    "sub %[F], %[t0]\n\t"     /* G - F */ \
    "lea (%[G],%[F]), %[t1]\n\t" /* G + F */ \
    "mov %[F], %[t3]\n\t"
#define KS_DIVSTEP_SELECT                                        \
    "mov %[h], %[t2]\n\t"                                        \
    "not %[t2]\n\t"                                              \
    "cmovns %[t0], %[t1]\n\t"  /* h >= 0: the odd case swaps */  \
    "cmovns %[G], %[t3]\n\t"                                     \
    "cmovs %[h], %[t2]\n\t"                                      \
    "test $1, %[G]\n\t"        /* g odd: take the candidates */  \
    "cmovnz %[t1], %[G]\n\t"                                     \
    "cmovnz %[t3], %[F]\n\t"                                     \
    "cmovnz %[t2], %[h]\n\t"                                     \
    "sar $1, %[G]\n\t"

template <int N>
inline void divsteps(u64& h, u64& F, u64& G) {
    static_assert(N >= 1, "at least one step");
    u64 t0, t1, t2, t3;
    __asm__(
        KS_DIVSTEP_CANDIDATES
        "test %[h], %[h]\n\t"
        ".rept %c[more]\n\t"
        KS_DIVSTEP_SELECT
        KS_DIVSTEP_CANDIDATES
        "add $1, %[h]\n\t"
        ".endr\n\t"
        KS_DIVSTEP_SELECT
        "add $1, %[h]"
        : [h] "+&r"(h), [F] "+&r"(F), [G] "+&r"(G), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2),
          [t3] "=&r"(t3)
        : [more] "i"(N - 1)
        : "cc");
}
#undef KS_DIVSTEP_CANDIDATES
#undef KS_DIVSTEP_SELECT
#else
// The same N divsteps in plain C++ for other CPUs, the two choices made by
// masks behind value barriers: odd (g odd) and swap (g odd and h >= 0, the
// complement of h's sign spread over the word).
// h ^ swap is ~h when swapping, so the common increment gives -h there and
// h + 1 elsewhere; G gains -F, +F or nothing, (F ^ swap) - swap being -F
// under swap. Each step reads bit 0 of G and the sign of h into masks only.
template <int N>
inline void divsteps(u64& h, u64& F, u64& G) {
    static_assert(N >= 1, "at least one step");
    for (int i = 0; i < N; ++i) {
        const ct::Mask odd = ct::mask_from_bit(G);
        const ct::Mask swap = odd & ~ct::barrier(static_cast<u64>(static_cast<i64>(h) >> 63));
        const u64 f = F;
        F = ct::select(swap, G, F);
        G += ((f ^ swap) - swap) & odd;
        G = static_cast<u64>(static_cast<i64>(G) >> 1);
        h = (h ^ swap) + 1;
    }
}
#endif

// The row (a, b) from a packed word W = x - 2^21 a - 2^42 b, |x| < 2^20,
// -a, -b in [-2^20, 2^20): biased by 2^20, x no longer borrows from the
// field above it, the middle field sign-extends from its 21 bits, and a
// further 2^41 leaves the top field alone above bit 42.
inline void unpack_row(u64 W, i64& a, i64& b) {
    W += u64{1} << (kUShift - 1);
    a = -(static_cast<i64>(W << (64 - kVShift)) >> (64 - kVShift + kUShift));
    b = -(static_cast<i64>(W + (u64{1} << (kVShift - 1))) >> kVShift);
}

// n <= kChunk divsteps on the low bits of f and g; returns the chunk's
// matrix t with 2^n (f', g') = t (f, g) and updates h.
template <int N>
void run_chunk(u64& h, u64 f, u64 g, Matrix& t) {
    static_assert(N >= 1 && N <= kChunk, "chunk size");
    constexpr u64 low = (u64{1} << N) - 1;
    u64 F = (f & low) - (u64{1} << (kUShift + N));  // (U, V) = 2^n (1, 0)
    u64 G = (g & low) - (u64{1} << (kVShift + N));  // (Q, R) = 2^n (0, 1)
    divsteps<N>(h, F, G);
    unpack_row(F, t.u, t.v);
    unpack_row(G, t.q, t.r);
}

// Chunks of N steps in all, the first one on f and g, each later one on the
// low bits that the ones before leave, (u f + v g) / 2^n in wrapping 64-bit
// arithmetic; m accumulates the product, t m with t the newer matrix. Rows'
// |u| + |v| multiply, so m's stay within 2^N.
template <int N>
void run_chunks(u64& h, u64 f, u64 g, Matrix& m) {
    constexpr int n = N < kChunk ? N : kChunk;
    Matrix t;
    run_chunk<n>(h, f, g, t);
    m = {t.u * m.u + t.v * m.q, t.u * m.v + t.v * m.r, t.q * m.u + t.r * m.q, t.q * m.v + t.r * m.r};
    if constexpr (N > n) {
        const u64 f1 = static_cast<u64>(static_cast<i64>(static_cast<u64>(t.u) * f + static_cast<u64>(t.v) * g) >> n);
        const u64 g1 = static_cast<u64>(static_cast<i64>(static_cast<u64>(t.q) * f + static_cast<u64>(t.r) * g) >> n);
        run_chunks<N - n>(h, f1, g1, m);
    }
}

// N <= kBatch divsteps on the low 64 bits of f and g; updates h and returns
// the batch's matrix scaled by 2^62: 2^62 (f', g') = t (f, g), each row with
// |u| + |v| <= 2^N 2^(62 - N) = 2^62.
template <int N>
void run_batch(i64& h, u64 f, u64 g, Matrix& t) {
    static_assert(N >= 1 && N <= kBatch, "batch size");
    u64 hu = static_cast<u64>(h);
    t = {i64{1} << (62 - N), 0, 0, i64{1} << (62 - N)};
    run_chunks<N>(hu, f, g, t);
    h = static_cast<i64>(hu);
}

}  // namespace kestrune::x25519::safegcd::internal
