// Radix-2^64 field arithmetic in MULX/ADCX/ADOX inline assembly, and the fixed-base path instantiated over it.
//
// This file is compiled with -mbmi2 -madx into a library of its own; nothing
// in it may run before the backend's supported() check.
//
// Conventions of the assembly kernels below
// -----------------------------------------
// * Limbs are little-endian 64-bit words; a 256-bit value is (x0, x1, x2, x3).
// * mulx multiplies %rdx by its source operand and writes the 128-bit product
//   to two registers (low, high) without touching the flags. adcx adds with
//   carry through CF only, adox through OF only. A row of a product therefore
//   runs two independent carry chains: low halves of the partial products on
//   CF, high halves on OF, which lets the out-of-order core overlap them.
// * "xor %eN, %eN" is used to clear CF and OF together at the start of a row;
//   "mov $0, %edx" zeroes rdx without touching the flags, so rdx serves as
//   the zero source that adcx/adox need (they take no immediates).
// * Each kernel names its clobbers: rdx (the implicit mulx operand) and "cc"
//   (flags). Every input limb is an "rm" operand of its own: the compiler
//   hands over a limb it still holds in a register as is, and reads one on the
//   stack in place (addressed off %rsp). So no "memory" clobber, and no
//   pointer registers, which would be spilled and reloaded in front of every
//   kernel. Results leave in registers; the compiler stores them, or feeds
//   them straight into the next kernel.
#include "x25519/adx/field.hpp"

#include "x25519/bytes.hpp"
#include "x25519/inline.hpp"

#include "x25519/fixed_base.hpp"

namespace kestrune::x25519::adx {

namespace {

using u64 = std::uint64_t;
using Limbs = u64[4];

// Folds a 512-bit value (r0..r7) to a tight element (< 2^255 + 1463).
//
// Step 1: (r0..r3) + 38 * (r4..r7), as 2^256 = 38 (mod p). Both halves are
//   < 2^256, so the sum is < 39 * 2^256: five limbs, the fifth (left in r4)
//   <= 38. The 4x1 product 38 * (r4..r7) is one mulx row on the two chains.
// Step 2: split that at bit 255 instead of 256, as 2^255 = 19 (mod p):
//   top = r4 * 2 + (bit 63 of r3) <= 77, clear bit 63 of r3, add 19 * top
//   (<= 1463). r0..r3 is then < 2^255 before the addition, so the sum is
//   < 2^255 + 1463 and cannot carry out of r3: no conditional fix-up.
// Result in r0..r3. Uses t0, t1; clobbers rdx and the flags.
#define KS_FOLD_512                                                        \
    "movl   $38, %%edx\n\t"                                                \
    "xorl   %k[t1], %k[t1]\n\t"                                            \
    "mulxq  %[r4], %[t0], %[t1]\n\t"                                       \
    "adcxq  %[t0], %[r0]\n\t"                                              \
    "adoxq  %[t1], %[r1]\n\t"                                              \
    "mulxq  %[r5], %[t0], %[t1]\n\t"                                       \
    "adcxq  %[t0], %[r1]\n\t"                                              \
    "adoxq  %[t1], %[r2]\n\t"                                              \
    "mulxq  %[r6], %[t0], %[t1]\n\t"                                       \
    "adcxq  %[t0], %[r2]\n\t"                                              \
    "adoxq  %[t1], %[r3]\n\t"                                              \
    "mulxq  %[r7], %[t0], %[r4]\n\t"                                       \
    "adcxq  %[t0], %[r3]\n\t"                                              \
    "movl   $0, %%edx\n\t"                                                 \
    "adoxq  %%rdx, %[r4]\n\t"                                              \
    "adcxq  %%rdx, %[r4]\n\t"                                              \
    KS_FOLD_TOP

// Step 2 of the folds: r4:r3 holds the bits from 192 up; r4 is small (the
// caller bounds it). Adds 19 * (r4:r3 >> 63) into r0..r3 and clears bit 63 of
// r3. Needs rdx = 0; uses t0.
#define KS_FOLD_TOP                                                        \
    "movq   %[r3], %[t0]\n\t"                                              \
    "shrq   $63, %[t0]\n\t"                                                \
    "leaq   (%[t0], %[r4], 2), %[r4]\n\t"                                  \
    "btrq   $63, %[r3]\n\t"                                                \
    "imulq  $19, %[r4], %[r4]\n\t"                                         \
    "addq   %[r4], %[r0]\n\t"                                              \
    "adcq   %%rdx, %[r1]\n\t"                                              \
    "adcq   %%rdx, %[r2]\n\t"                                              \
    "adcq   %%rdx, %[r3]\n\t"

// r = a * b (mod p), tight (< 2^255 + 1463), for any a, b < 2^256.
//
// Schoolbook by rows: row i adds a_i * (b0..b3) into r_i..r_{i+4}. Row 0 has
// nothing to accumulate and uses a plain add/adc chain. In rows 1..3 the low
// half of a_i*b_j goes to r_{i+j} on CF, the high half to r_{i+j+1} on OF; the
// top limb r_{i+4} starts as the high half of a_i*b3 and absorbs the two
// pending carries. It cannot overflow: r_0..r_{i+4} then holds
// (a0..a_i) * b < 2^(64(i+1)) * 2^256 exactly.
// Clobbers rdx, flags.
KS_INLINE void mul_kernel(Limbs r, const Limbs a, const Limbs b) {
    u64 r0, r1, r2, r3, r4, r5, r6, r7, t0, t1;
    __asm__(
        // row 0: a0 * b -> r0..r4
        "movq   %[a0], %%rdx\n\t"
        "mulxq  %[b0], %[r0], %[r1]\n\t"
        "mulxq  %[b1], %[t0], %[r2]\n\t"
        "addq   %[t0], %[r1]\n\t"
        "mulxq  %[b2], %[t0], %[r3]\n\t"
        "adcq   %[t0], %[r2]\n\t"
        "mulxq  %[b3], %[t0], %[r4]\n\t"
        "adcq   %[t0], %[r3]\n\t"
        "adcq   $0, %[r4]\n\t"
        // row 1: a1 * b into r1..r5
        "xorl   %k[r5], %k[r5]\n\t"
        "movq   %[a1], %%rdx\n\t"
        "mulxq  %[b0], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r1]\n\t"
        "adoxq  %[t1], %[r2]\n\t"
        "mulxq  %[b1], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r2]\n\t"
        "adoxq  %[t1], %[r3]\n\t"
        "mulxq  %[b2], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r3]\n\t"
        "adoxq  %[t1], %[r4]\n\t"
        "mulxq  %[b3], %[t0], %[r5]\n\t"
        "adcxq  %[t0], %[r4]\n\t"
        "movl   $0, %%edx\n\t"
        "adoxq  %%rdx, %[r5]\n\t"
        "adcxq  %%rdx, %[r5]\n\t"
        // row 2: a2 * b into r2..r6
        "xorl   %k[r6], %k[r6]\n\t"
        "movq   %[a2], %%rdx\n\t"
        "mulxq  %[b0], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r2]\n\t"
        "adoxq  %[t1], %[r3]\n\t"
        "mulxq  %[b1], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r3]\n\t"
        "adoxq  %[t1], %[r4]\n\t"
        "mulxq  %[b2], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r4]\n\t"
        "adoxq  %[t1], %[r5]\n\t"
        "mulxq  %[b3], %[t0], %[r6]\n\t"
        "adcxq  %[t0], %[r5]\n\t"
        "movl   $0, %%edx\n\t"
        "adoxq  %%rdx, %[r6]\n\t"
        "adcxq  %%rdx, %[r6]\n\t"
        // row 3: a3 * b into r3..r7
        "xorl   %k[r7], %k[r7]\n\t"
        "movq   %[a3], %%rdx\n\t"
        "mulxq  %[b0], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r3]\n\t"
        "adoxq  %[t1], %[r4]\n\t"
        "mulxq  %[b1], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r4]\n\t"
        "adoxq  %[t1], %[r5]\n\t"
        "mulxq  %[b2], %[t0], %[t1]\n\t"
        "adcxq  %[t0], %[r5]\n\t"
        "adoxq  %[t1], %[r6]\n\t"
        "mulxq  %[b3], %[t0], %[r7]\n\t"
        "adcxq  %[t0], %[r6]\n\t"
        "movl   $0, %%edx\n\t"
        "adoxq  %%rdx, %[r7]\n\t"
        "adcxq  %%rdx, %[r7]\n\t"
        // r0..r7 = a * b
        KS_FOLD_512
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
          [r4] "=&r"(r4), [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7),
          [t0] "=&r"(t0), [t1] "=&r"(t1)
        : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3]),
          [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3])
        : "rdx", "cc");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r = a^2 (mod p), tight (< 2^255 + 1463), for any a < 2^256.
//
// Phase 1: the six cross products a_i*a_j (i < j) into r1..r6, columns
//   ascending, on both chains (r7 holds zero meanwhile). The sum of the cross
//   products is (a^2 - sum a_i^2 * 2^(128i)) / 2 < 2^448, so seven limbs
//   r0..r6 (r0 = 0) hold it exactly and the last carries cannot overflow;
//   the carry added into r5 cannot carry on either, as r5 starts as the high
//   half of a1*a3 <= 2^64 - 2.
// Phase 2: double r1..r6 on the CF chain (adcx x, x = 2x + CF) while adding
//   the squares a_i^2 at columns 2i, 2i+1 on the OF chain; the last doubling
//   carry and the OF carry land in r7 = high half of a3^2, giving a^2 < 2^512
//   exactly.
// Ten mulx instead of sixteen. Clobbers rdx, flags.
KS_INLINE void sqr_kernel(Limbs r, const Limbs a) {
    u64 r0, r1, r2, r3, r4, r5, r6, r7, t0, t1;
    __asm__(
        // phase 1: cross products
        "xorl   %k[r7], %k[r7]\n\t"
        "movq   %[a0], %%rdx\n\t"
        "mulxq  %[a1], %[r1], %[r2]\n\t"   // a0a1 -> 1, 2
        "mulxq  %[a2], %[t0], %[r3]\n\t"  // a0a2 -> 2, 3
        "adcxq  %[t0], %[r2]\n\t"
        "mulxq  %[a3], %[t0], %[r4]\n\t"  // a0a3 -> 3, 4
        "adcxq  %[t0], %[r3]\n\t"
        "movq   %[a1], %%rdx\n\t"
        "mulxq  %[a2], %[t0], %[t1]\n\t"  // a1a2 -> 3, 4
        "adoxq  %[t0], %[r3]\n\t"
        "adcxq  %[t1], %[r4]\n\t"
        "mulxq  %[a3], %[t0], %[r5]\n\t"  // a1a3 -> 4, 5
        "adoxq  %[t0], %[r4]\n\t"
        "adcxq  %[r7], %[r5]\n\t"             // CF chain ends here (no carry out)
        "movq   %[a2], %%rdx\n\t"
        "mulxq  %[a3], %[t0], %[r6]\n\t"  // a2a3 -> 5, 6
        "adoxq  %[t0], %[r5]\n\t"
        "adoxq  %[r7], %[r6]\n\t"             // OF chain ends here (no carry out)
        // phase 2: 2 * cross + squares
        "xorl   %k[t1], %k[t1]\n\t"
        "movq   %[a0], %%rdx\n\t"
        "mulxq  %%rdx, %[r0], %[t0]\n\t"      // a0^2 -> 0, 1
        "adcxq  %[r1], %[r1]\n\t"
        "adoxq  %[t0], %[r1]\n\t"
        "movq   %[a1], %%rdx\n\t"
        "mulxq  %%rdx, %[t0], %[t1]\n\t"      // a1^2 -> 2, 3
        "adcxq  %[r2], %[r2]\n\t"
        "adoxq  %[t0], %[r2]\n\t"
        "adcxq  %[r3], %[r3]\n\t"
        "adoxq  %[t1], %[r3]\n\t"
        "movq   %[a2], %%rdx\n\t"
        "mulxq  %%rdx, %[t0], %[t1]\n\t"      // a2^2 -> 4, 5
        "adcxq  %[r4], %[r4]\n\t"
        "adoxq  %[t0], %[r4]\n\t"
        "adcxq  %[r5], %[r5]\n\t"
        "adoxq  %[t1], %[r5]\n\t"
        "movq   %[a3], %%rdx\n\t"
        "mulxq  %%rdx, %[t0], %[r7]\n\t"      // a3^2 -> 6, 7
        "adcxq  %[r6], %[r6]\n\t"
        "adoxq  %[t0], %[r6]\n\t"
        "movl   $0, %%edx\n\t"
        "adcxq  %%rdx, %[r7]\n\t"
        "adoxq  %%rdx, %[r7]\n\t"
        // r0..r7 = a^2
        KS_FOLD_512
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
          [r4] "=&r"(r4), [r5] "=&r"(r5), [r6] "=&r"(r6), [r7] "=&r"(r7),
          [t0] "=&r"(t0), [t1] "=&r"(t1)
        : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3])
        : "rdx", "cc");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r = 121665 * a (mod p), tight (< 2^255 + 2^23), for any a < 2^256.
//
// One mulx row gives five limbs; the fifth (r4) is < 121665 as 121665 * a <
// 121665 * 2^256. The top fold then adds 19 * (2 * r4 + 1) < 2^23 at most.
// Clobbers rdx, flags.
KS_INLINE void mul_a24_kernel(Limbs r, const Limbs a) {
    u64 r0, r1, r2, r3, r4, t0;
    __asm__(
        "movl   $121665, %%edx\n\t"
        "mulxq  %[a0], %[r0], %[r1]\n\t"
        "mulxq  %[a1], %[t0], %[r2]\n\t"
        "addq   %[t0], %[r1]\n\t"
        "mulxq  %[a2], %[t0], %[r3]\n\t"
        "adcq   %[t0], %[r2]\n\t"
        "mulxq  %[a3], %[t0], %[r4]\n\t"
        "adcq   %[t0], %[r3]\n\t"
        "movl   $0, %%edx\n\t"
        "adcq   %%rdx, %[r4]\n\t"
        KS_FOLD_TOP
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3),
          [r4] "=&r"(r4), [t0] "=&r"(t0)
        : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3])
        : "rdx", "cc");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r = a + b (mod p), < 2^256, for tight a, b (< 2^255 + 2^23).
//
// a + b < 2^256 + 2^24. A carry out of limb 3 stands for 2^256 = 38 (mod p):
// sbb turns CF into a 0 / all-ones mask, and with 38, add to limb 0. After a
// carry the registers hold a + b - 2^256 < 2^24, i.e. limbs 1..3 are zero and
// limb 0 is < 2^24: adding 38 there carries nowhere, so nothing propagates.
// Clobbers flags.
KS_INLINE void add_kernel(Limbs r, const Limbs a, const Limbs b) {
    u64 r0, r1, r2, r3, t0;
    __asm__(
        "movq   %[a0], %[r0]\n\t"
        "movq   %[a1], %[r1]\n\t"
        "movq   %[a2], %[r2]\n\t"
        "movq   %[a3], %[r3]\n\t"
        "addq   %[b0], %[r0]\n\t"
        "adcq   %[b1], %[r1]\n\t"
        "adcq   %[b2], %[r2]\n\t"
        "adcq   %[b3], %[r3]\n\t"
        "sbbq   %[t0], %[t0]\n\t"
        "andq   $38, %[t0]\n\t"
        "addq   %[t0], %[r0]\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t0] "=&r"(t0)
        : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3]),
          [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3])
        : "cc");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r = a - b (mod p), < 2^256, for tight a, b (< 2^255 + 2^23).
//
// A borrow out of limb 3 means the registers hold a - b + 2^256; subtracting
// 38 (= 2^256 mod p) corrects that. As b < 2^255 + 2^23, they hold at least
// 2^256 - 2^255 - 2^23 > 38 then, so this subtraction cannot borrow again.
// Clobbers flags.
KS_INLINE void sub_kernel(Limbs r, const Limbs a, const Limbs b) {
    u64 r0, r1, r2, r3, t0;
    __asm__(
        "movq   %[a0], %[r0]\n\t"
        "movq   %[a1], %[r1]\n\t"
        "movq   %[a2], %[r2]\n\t"
        "movq   %[a3], %[r3]\n\t"
        "subq   %[b0], %[r0]\n\t"
        "sbbq   %[b1], %[r1]\n\t"
        "sbbq   %[b2], %[r2]\n\t"
        "sbbq   %[b3], %[r3]\n\t"
        "sbbq   %[t0], %[t0]\n\t"
        "andq   $38, %[t0]\n\t"
        "subq   %[t0], %[r0]\n\t"
        "sbbq   $0, %[r1]\n\t"
        "sbbq   $0, %[r2]\n\t"
        "sbbq   $0, %[r3]\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t0] "=&r"(t0)
        : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3]),
          [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3])
        : "cc");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

#undef KS_FOLD_512
#undef KS_FOLD_TOP

__extension__ typedef unsigned __int128 u128;

// x += c (c < 2^64) over four limbs; the caller guarantees no carry out.
void add_small(u64 x[4], u64 c) {
    u128 s = static_cast<u128>(x[0]) + c;
    x[0] = static_cast<u64>(s);
    for (int i = 1; i < 4; ++i) {
        s = static_cast<u128>(x[i]) + static_cast<u64>(s >> 64);
        x[i] = static_cast<u64>(s);
    }
}

}  // namespace

AdxField AdxField::from_bytes(const std::uint8_t in[32]) {
    return {{load64_le(in), load64_le(in + 8), load64_le(in + 16),
             load64_le(in + 24) & ((u64{1} << 63) - 1)}};
}

// h < 2^256 to h mod p, without branches on h.
// 1. Fold bit 255: h = lo + 2^255 * top with top in {0, 1}, and 2^255 = 19, so
//    h' = lo + 19 * top < 2^255 + 19 < 2p. (lo < 2^255 leaves room: no carry out.)
// 2. h' >= p exactly when h' + 19 >= 2^255, i.e. when bit 255 of y = h' + 19
//    is set; then h' - p = y - 2^255. Pick y without its bit 255 or h' by mask.
void AdxField::to_bytes(std::uint8_t out[32]) const {
    constexpr u64 kLow63 = (u64{1} << 63) - 1;
    u64 h[4] = {v[0], v[1], v[2], v[3] & kLow63};
    add_small(h, 19 * (v[3] >> 63));

    u64 y[4] = {h[0], h[1], h[2], h[3]};
    add_small(y, 19);
    const ct::Mask ge_p = ct::mask_from_bit(y[3] >> 63);
    y[3] &= kLow63;
    for (int i = 0; i < 4; ++i) store64_le(out + 8 * i, ct::select(ge_p, y[i], h[i]));
    ct::wipe(h, sizeof(h));
    ct::wipe(y, sizeof(y));
}

AdxField add(const AdxField& a, const AdxField& b) {
    AdxField r;
    add_kernel(r.v, a.v, b.v);
    return r;
}

AdxField sub(const AdxField& a, const AdxField& b) {
    AdxField r;
    sub_kernel(r.v, a.v, b.v);
    return r;
}

AdxField mul(const AdxField& a, const AdxField& b) {
    AdxField r;
    mul_kernel(r.v, a.v, b.v);
    return r;
}

AdxField sqr(const AdxField& a) {
    AdxField r;
    sqr_kernel(r.v, a.v);
    return r;
}

AdxField mul_a24(const AdxField& a) {
    AdxField r;
    mul_a24_kernel(r.v, a.v);
    return r;
}

// GCC's scheduling before register allocation, on for this file (meson.build),
// gathers the table scans that fixed_base spreads between the products back
// into one block, so that the core no longer runs them in the products' gaps;
// off for this entry, it measured about 2.5% faster. Clang has no such pass
// to turn off, and no optimize attribute.
#if defined(__clang__)
#define KS_SCAN_ORDER
#else
#define KS_SCAN_ORDER __attribute__((optimize("no-schedule-insns")))
#endif

// flatten: the field operations are inlined into the fixed-base path (and it
// into this entry), so they run without calls and the compiler hands the
// temporaries to the kernels in registers or as stack operands.
__attribute__((flatten)) KS_SCAN_ORDER void scalarmult_base(std::uint8_t out[32], const std::uint8_t scalar[32]) {
    fixed_base<AdxField>(out, scalar);
}

#undef KS_SCAN_ORDER

}  // namespace kestrune::x25519::adx
