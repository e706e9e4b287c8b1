// Constant-time inversion mod 2^255 - 19 by divsteps: 590 half-delta divsteps in batches, each batch one transition matrix.
//
// The algorithm
// -------------
// Bernstein and Yang, "Fast constant-time gcd computation and modular
// inversion" (TCHES 2019, issue 3), in the half-delta form: with f odd,
//     if delta > 0 and g odd:  (delta, f, g) <- (1 - delta, g, (g - f) / 2)
//     else:                    (delta, f, g) <- (1 + delta, f, (g + (g mod 2) f) / 2)
// starting from delta = 1/2, f = p, g = x. gcd(f, g) is invariant and g reaches
// 0, leaving f = +-gcd(p, x) = +-1 for x != 0. The number of steps needed is
// bounded: P. Wuille's computed bound for this variant (github.com/sipa/
// safegcd-bounds, with a Coq proof of the computation) is 590 steps for any
// f, g below 2^256; Bernstein-Yang's proven bound for their original delta = 1
// form is floor((49 * 256 + 57) / 17) = 741 (their Theorem 11.2). We run
// exactly kSteps = 590, whatever the input: the steps after g = 0 only halve
// g = 0 again and double the matrices, which changes nothing computed from f
// and d (below).
//
// We carry D = 2 delta, an odd integer, starting at D = 1. A swap sets
// D = 2 - D, any other step D = D + 2 (safegcd_internal.hpp).
//
// Tracking the inverse: with d = 0, e = 1 we keep f = d x and g = e x (mod p).
// A batch of n steps depends only on the low n bits of f and g (each step reads
// the parity of g, and halving consumes one low bit), so it runs on the low
// limb alone (62 bits), recording what it did as a matrix T with
//     2^62 (f', g') = T (f, g),   2^62 (d', e') = T (d, e)  (mod p)
// and T is then applied to the full f, g, d, e (to d and e, the first three
// batches' T at once: first_de). At the end f = +-1 and
// x^-1 = +-d. For x = 0 mod p, g stays 0, f stays p and d stays 0, so the
// result is 0 with no special case.
//
// Representation
// --------------
// A Signed62 is v[0] + v[1] 2^62 + v[2] 2^124 + v[3] 2^186 + v[4] 2^248 with
// v[0..3] in [0, 2^62) and v[4] signed: the sign of the value is that of
// v[4]. f and g stay within [-p, p] (divsteps never grow max(|f|, |g|)); d and
// e stay within (-2p, p) (see apply_de), so |v[4]| <= 2^8.
//
// Two forms: this file's, whose updates are 128-bit scalar arithmetic, and
// safegcd_avx2.cpp's, the same steps and matrices with the updates in AVX2
// vectors beside the steps, which invert() takes where the CPU has AVX2. Both
// give the same octets for every input.
//
// Constant time: every choice is a mask (x25519/ct.hpp); the batch sizes, loop
// counts and addresses are fixed; there is no division instruction (the only
// divisions are by 2^62, as shifts). The secrets held in named memory -- x,
// f, g, d, e, delta, the first two and the last two matrices and the
// update's carries -- are wiped before returning; the chunks' packed words
// and matrices are register temporaries, not wiped one by one (wiping them
// inside the loop forced them to memory and took about a fifth of the time).

// GCC otherwise parks the matrices in vector registers across the steps, and
// each move between those and the general registers takes port 0, which the
// steps' conditional moves need: about 2% of the inversion on Skylake-SP.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("general-regs-only")
#endif
#include "x25519/safegcd.hpp"

#include <cstdint>

#include "x25519/bytes.hpp"
#if defined(__x86_64__)
#include "x25519/cpu.hpp"
#endif
#include "x25519/ct.hpp"
#include "x25519/safegcd_internal.hpp"

namespace kestrune::x25519::safegcd {

using internal::Matrix;

namespace {

using internal::i128;
using internal::i64;
using internal::u64;
using internal::u128;
using internal::kBatches;
using internal::kMask62;
using internal::kP;
using internal::kSteps;
using internal::Signed62;
using internal::carry;
using internal::low62;
using internal::final_sign;
using internal::load_reduced;
using internal::add_p_masked;
using internal::inverse_mod_2_64;

// (-19)^-1 mod 2^64: p = -19 (mod 2^62), so this is p^-1 modulo 2^62 as well.
constexpr u64 kPinv = inverse_mod_2_64(0 - u64{19});
static_assert(kPinv * (0 - u64{19}) == 1, "p^-1 mod 2^64");

// p as -19 + 2^7 * 2^248, for the multiples added in apply_de (two products
// instead of five).
constexpr i64 kPLow = -19;
constexpr i64 kPTop = 128;

// A batch's matrix (safegcd_internal.hpp) has k = 62 and every row with
// |u| + |v| <= 2^62 (see run_batch).

// Batches are built from chunks of at most kChunk steps. In a chunk, f and
// its row live in one word, and g and its row in another:
//     F = f - 2^21 U - 2^42 V,    G = g - 2^21 Q - 2^42 R,
// where after i of the chunk's n steps (U, V) = 2^(n - i) (u_i, v_i), the
// row of f so far scaled up so that it can be halved along with f; likewise
// (Q, R) for g. (The rows go in negated because their range is one-sided:
// see safegcd_internal.hpp.) A divstep is linear in (f, g) and does the same
// to the rows, so one operation on F and G updates all three parts: a step
// is a swap, an addition or subtraction, and a halving, each on two words.
//
// Batches of 59 steps, three chunks (matrix entries within 2^62, as FgUpdate
// and apply_de need), and 590 = 10 * 59.
constexpr int kBatch = internal::kBatch;

using internal::run_batch;

// A batch runs on limb 0 of f and g alone: its first chunk reads 20 bits,
// and each chunk's input (run_chunks) is exact in 20 bits fewer than the one
// before, 62, 42, 22 bits for chunks of 20, 20 and 19 steps. Bits 62 and 63
// of the word (here clear) reach only bits that no chunk reads.
static_assert(kBatch <= 62, "limb 0 feeds a whole batch");

// (f, g) <- T (f, g) / 2^62, exactly: T was built so that both sums are
// divisible by 2^62. Per limb |u f_i + v g_i| <= 2^62 * 2^62 = 2^124 plus a
// carry below 2^63: far inside 128 bits.
//
// In two parts, so that the next batch can start on limb 0 while the rest is
// still to do: head() forms limb 0 of each, tail() the others. In place:
// head() reads limbs 0 and 1 and writes limb 0; tail() reads limbs 2 to 4 and
// writes 1 to 4.
struct FgUpdate {
    i128 cf, cg;

    // head() is on the path from one batch's steps to the next, so here the
    // two products of limb 1 are summed before they meet the carry: one
    // 128-bit addition fewer on that path (about 0.3% on Skylake-SP).
    void head(Signed62& f, Signed62& g, const Matrix& t) {
        cf = carry(static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0]);  // low 62 bits zero
        cg = carry(static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0]);
        cf += static_cast<i128>(t.u) * f.v[1] + static_cast<i128>(t.v) * g.v[1];
        cg += static_cast<i128>(t.q) * f.v[1] + static_cast<i128>(t.r) * g.v[1];
        f.v[0] = low62(cf);
        g.v[0] = low62(cg);
        cf = carry(cf);
        cg = carry(cg);
    }
    void tail(Signed62& f, Signed62& g, const Matrix& t) {
        for (int i = 2; i < 5; ++i) limb(f, g, t, i);
        f.v[4] = static_cast<i64>(cf);
        g.v[4] = static_cast<i64>(cg);
    }
    // Output limb i - 1 from input limb i, for tail(). Each product is added
    // to its carry on its own, straight from the multiplier's output
    // registers: a sum of two products first cost register moves around each
    // multiply, and here, off the path between batches, it did not pay.
    void limb(Signed62& f, Signed62& g, const Matrix& t, int i) {
        cf += static_cast<i128>(t.u) * f.v[i];
        cg += static_cast<i128>(t.q) * f.v[i];
        cf += static_cast<i128>(t.v) * g.v[i];
        cg += static_cast<i128>(t.r) * g.v[i];
        f.v[i - 1] = low62(cf);
        g.v[i - 1] = low62(cg);
        cf = carry(cf);
        cg = carry(cg);
    }
};

// One row of the (d, e) update: (a d + b e + m p) / 2^62 for the m that makes
// the sum divisible by 2^62 and keeps the result in (-2p, p).
//
// With d, e in (-2p, p), first add p to each negative one: d~ = d + [d < 0] p
// and e~ likewise are in (-p, p), and a d~ + b e~ = a d + b e + m0 p with
// m0 = [d < 0] a + [e < 0] b; its size is below (|a| + |b|) p <= 2^62 p.
// Then subtract k p for the k in [0, 2^62) that clears the low 62 bits: the
// sum lands in (-2^63 p, 2^62 p), and after the division in (-2p, p) again.
// k = (a d + b e + m0 p) / p mod 2^62 = (a d_0 + b e_0) p^-1 + m0 (mod 2^62),
// as p = -19 and -19 p^-1 = 1 there. m = m0 - k is in (-2^63, 2^62]: an i64.
//
// m p = -19 m + 2^7 m 2^248 touches only limbs 0 and 4. Per limb the sum stays
// below 2^124 + 2^63 * 2^7 + a carry: inside 128 bits.
struct DeRow {
    i64 a, b, m;
    i128 c;

    // Limb 0: forms m and leaves the carry out of the cleared low 62 bits.
    DeRow(i64 a_, i64 b_, const Signed62& d, const Signed62& e, i64 d_neg, i64 e_neg) : a(a_), b(b_) {
        const i64 m0 = (a & d_neg) + (b & e_neg);
        c = static_cast<i128>(a) * d.v[0] + static_cast<i128>(b) * e.v[0];
        const u64 k = (static_cast<u64>(c) * kPinv + static_cast<u64>(m0)) & kMask62;
        m = m0 - static_cast<i64>(k);
        c = carry(c + static_cast<i128>(m) * kPLow);  // the low 62 bits are zero
    }
    // Output limb i - 1 from input limb i, i = 1..4; top() is limb 4. Unlike
    // FgUpdate::limb, the two products are summed before they meet the carry:
    // one 128-bit addition fewer on the chain from limb to limb, which here
    // paid (by about 0.4% of the inversion on Skylake-SP) where it did not for
    // f and g.
    i64 next(const Signed62& d, const Signed62& e, int i) {
        c += static_cast<i128>(a) * d.v[i] + static_cast<i128>(b) * e.v[i];
        if (i == 4) c += static_cast<i128>(m) * kPTop;  // public: the limb position
        const i64 out = low62(c);
        c = carry(c);
        return out;
    }
    i64 top() const { return static_cast<i64>(c); }
};

// All ones when a < 0. The top limb carries the sign; an arithmetic shift.
inline i64 negative(const Signed62& a) { return static_cast<i64>(ct::barrier(static_cast<u64>(a.v[4] >> 63))); }

// Both rows in one pass over the limbs, in place: limb i of d and e is read
// by both rows before limb i - 1 is written.
void apply_de(Signed62& d, Signed62& e, const Matrix& t) {
    const i64 d_neg = negative(d), e_neg = negative(e);
    DeRow rd(t.u, t.v, d, e, d_neg, e_neg), re(t.q, t.r, d, e, d_neg, e_neg);
    for (int i = 1; i < 5; ++i) {
        const i64 nd = rd.next(d, e, i), ne = re.next(d, e, i);
        d.v[i - 1] = nd;
        e.v[i - 1] = ne;
    }
    d.v[4] = rd.top();
    e.v[4] = re.top();
}

// (d, e) after the first three batches, from d = 0, e = 1: 2^186 (d, e) =
// T3 T2 T1 (0, 1) (mod p), the second column of the product, so that the
// first three batches make no (d, e) update at all. For a row (a, b) with
// |a| + |b| <= 2^62 and a column (y, z), |a y + b z| <= 2^62 max(|y|, |z|):
// the column (wd, we) = T2 (v1, r1) has entries within 2^124. Each goes on
// in two limbs, wd = wd0 + 2^62 wd1 with wd0 in [0, 2^62) and |wd1| <= 2^62
// (we likewise), so for a row (a, b) of T3, a wd + b we = x0 + 2^62 x1 with
// x0 = a wd0 + b we0 and x1 = a wd1 + b we1, both within 2^124.
//
// x / 2^186 in three divisions by 2^62, each with the m of DeRow for m0 = 0
// (no negative d or e to add p to first): m = -(c p^-1 mod 2^62) in
// (-2^62, 0], c + m p = 0 (mod 2^62), m p = -19 m + m 2^255. The carry c
// stays within 2^124 + 2^63 once x1 is in, within 2^62 + 21 after the
// second division, within 21 after the third. The m 2^255 terms come out at
// 2^(255 - 186 + 62 j):
//     d = c + m0 2^69 + m1 2^131 + m2 2^193,  in (-2^255 - 2^194, 21],
// inside (-2p, p) as apply_de needs, with the top limb in [-129, 0].
inline Signed62 column_over_2_186(i128 x0, i128 x1) {
    i64 m[3];
    i128 c = x0;
    for (int j = 0; j < 3; ++j) {
        if (j == 1) c += x1;  // public: the limb position
        m[j] = -static_cast<i64>((static_cast<u64>(c) * kPinv) & kMask62);
        c = (c + static_cast<i128>(m[j]) * kPLow) >> 62;  // exact: the low 62 bits are zero
    }
    // m_j 2^7 = (m_j >> 55) 2^62 + ((m_j 2^7) mod 2^62): the low part at
    // limb j + 1, the high part one limb up; one carry pass from c in limb 0.
    const i64 mask = static_cast<i64>(kMask62);
    Signed62 d;
    i64 s = static_cast<i64>(c), high = 0;
    d.v[0] = s & mask;
    s >>= 62;
    for (int j = 0; j < 3; ++j) {
        s += high + static_cast<i64>((static_cast<u64>(m[j]) << 7) & kMask62);
        high = m[j] >> 55;
        d.v[j + 1] = s & mask;
        s >>= 62;
    }
    d.v[4] = s + high;
    return d;
}

inline void first_de(Signed62& d, Signed62& e, const Matrix& t1, const Matrix& t2, const Matrix& t3) {
    const i128 wd = static_cast<i128>(t2.u) * t1.v + static_cast<i128>(t2.v) * t1.r;
    const i128 we = static_cast<i128>(t2.q) * t1.v + static_cast<i128>(t2.r) * t1.r;
    const i64 wd0 = low62(wd), we0 = low62(we);
    const i64 wd1 = static_cast<i64>(wd >> 62), we1 = static_cast<i64>(we >> 62);
    d = column_over_2_186(static_cast<i128>(t3.u) * wd0 + static_cast<i128>(t3.v) * we0,
                          static_cast<i128>(t3.u) * wd1 + static_cast<i128>(t3.v) * we1);
    e = column_over_2_186(static_cast<i128>(t3.q) * wd0 + static_cast<i128>(t3.r) * we0,
                          static_cast<i128>(t3.q) * wd1 + static_cast<i128>(t3.r) * we1);
}

// a = neg ? -(a + p) : a + p when add, else +-a, limbs 0..3 back in
// [0, 2^62) and the excess (of either sign) in the top. The sum is formed
// limb by limb (each below 2^63) and negated limb by limb, which negates the
// value, so one carry pass serves both. One pass with the carry chained
// through it: separate limb updates and carry pass became vector code, whose
// register moves lengthened this serial tail.
inline void add_p_negate(Signed62& a, i64 add, i64 neg) {
    i64 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += ((a.v[i] + (kP.v[i] & add)) ^ neg) - neg;
        a.v[i] = c & static_cast<i64>(kMask62);
        c >>= 62;
    }
    a.v[4] = (((a.v[4] + (kP.v[4] & add)) ^ neg) - neg) + c;
}

// a in (-p, p), limbs 0..3 normalised, as 32 octets of a mod p: the 256-bit
// two's complement of a, plus p when a < 0, in 64-bit words. A carry chain
// of four words, shorter than one over five 62-bit limbs.
void store_mod_p(std::uint8_t out[32], const Signed62& a) {
    const u64 l[5] = {static_cast<u64>(a.v[0]), static_cast<u64>(a.v[1]), static_cast<u64>(a.v[2]),
                      static_cast<u64>(a.v[3]), static_cast<u64>(a.v[4])};
    u64 w[4] = {l[0] | (l[1] << 62), (l[1] >> 2) | (l[2] << 60), (l[2] >> 4) | (l[3] << 58), (l[3] >> 6) | (l[4] << 56)};
    add_p_masked(w, static_cast<u64>(negative(a)));
    // Stored after the chain: stored inside it, the words went out octet by
    // octet.
    for (int i = 0; i < 4; ++i) store64_le(out + 8 * i, w[i]);
}

// Flattened: the batches, chunks and applications inline into one function,
// so the matrices travel in registers rather than through memory. Asm picks
// the divsteps' form (safegcd_internal.hpp).
template <bool Asm>
[[gnu::flatten]] void invert_with(std::uint8_t out[32], const std::uint8_t in[32]) {
    Signed62 f = kP;
    Signed62 g = load_reduced(in);
    Signed62 d, e;  // (0, 1) to begin with; first formed in the fourth batch (first_de)
    u64 D = 1;  // delta = 1/2
    Matrix t;

    // Only limb 0 of the new f and g is formed between batches; the rest of
    // each batch's update, and the whole (d, e) update, run inside the next
    // batch, between its chunks (update): the steps do not need them, so they
    // no longer stand between one batch's steps and the next.
    FgUpdate fg;
    Matrix prev;
    // A batch after the first: its steps on limb 0 of f and g, with work(k)
    // between its chunks on the previous batch's matrix, saved in prev.
    const auto batch = [&](auto&& work) {
        prev = t;
        run_batch<kBatch, Asm>(D, static_cast<u64>(f.v[0]), static_cast<u64>(g.v[0]), t, work);
    };
    const auto fg_tail = [&](int k) {
        if (k == 0) fg.tail(f, g, prev);
    };
    const auto update = [&](int k) {
        fg_tail(k);
        if (k == 1) apply_de(d, e, prev);
    };
    run_batch<kBatch, Asm>(D, static_cast<u64>(f.v[0]), static_cast<u64>(g.v[0]), t);
    fg.head(f, g, t);
    // The first three batches' (d, e) updates in one, inside the fourth
    // batch (first_de): d = 0 and e = 1 make them a product of the matrices.
    Matrix first = t;  // not const: wiped at the end
    batch(fg_tail);
    fg.head(f, g, t);
    Matrix second = t;
    batch(fg_tail);
    fg.head(f, g, t);
    batch([&](int k) {
        fg_tail(k);
        if (k == 1) first_de(d, e, first, second, prev);
    });
    fg.head(f, g, t);
    for (int b = 4; b < kBatches - 1; ++b) {
        batch(update);
        fg.head(f, g, t);
    }
    // The last batch needs only d and the sign of f, which limb 0 of f and g
    // gives (final_sign): the rest of the previous f, g update is skipped.
    batch([&](int k) {
        if (k == 1) apply_de(d, e, prev);
    });
    const i64 f_neg = final_sign(f.v[0], g.v[0], t);
    DeRow rd(t.u, t.v, d, e, negative(d), negative(e));
    for (int i = 1; i < 5; ++i) d.v[i - 1] = rd.next(d, e, i);
    d.v[4] = rd.top();

    // Now g = 0 and f = +-1 (or f = p for x = 0, with d = 0). x^-1 = sign(f) d,
    // d in (-2p, p): into (-p, p) and negated with f in one pass, then into [0, p) as it is stored.
    add_p_negate(d, negative(d), f_neg);
    store_mod_p(out, d);

    ct::wipe(&f, sizeof(f));
    ct::wipe(&g, sizeof(g));
    ct::wipe(&d, sizeof(d));
    ct::wipe(&e, sizeof(e));
    ct::wipe(&D, sizeof(D));
    ct::wipe(&t, sizeof(t));
    ct::wipe(&prev, sizeof(prev));
    ct::wipe(&first, sizeof(first));
    ct::wipe(&second, sizeof(second));
    ct::wipe(&fg, sizeof(fg));
}

}  // namespace

#if defined(__x86_64__)
bool internal::avx2_supported() {
    constexpr unsigned kAvx2 = 1u << 5;           // CPUID.7.0:EBX
    constexpr unsigned kXmmYmm = (1u << 1) | (1u << 2);  // XCR0
    return (cpu::leaf7_ebx() & kAvx2) != 0 && cpu::os_saves(kXmmYmm);
}
#endif

// With AVX2 the updates run in vector registers beside the steps
// (safegcd_avx2.cpp): about 5% faster on Skylake-SP. The CPU is asked once.
void invert(std::uint8_t out[32], const std::uint8_t in[32]) {
#if defined(__x86_64__)
    static const bool avx2 = internal::avx2_supported();
    if (avx2) {
        internal::invert_avx2(out, in);
        return;
    }
#endif
    invert_with<internal::kAsm>(out, in);
}

void internal::invert_scalar(std::uint8_t out[32], const std::uint8_t in[32]) { invert_with<internal::kAsm>(out, in); }

void internal::invert_portable(std::uint8_t out[32], const std::uint8_t in[32]) { invert_with<false>(out, in); }

void internal::column_over_2_186_limbs(std::int64_t out[5], internal::i128 x0, internal::i128 x1) {
    const Signed62 d = column_over_2_186(x0, x1);
    for (int i = 0; i < 5; ++i) out[i] = d.v[i];
}

}  // namespace kestrune::x25519::safegcd
