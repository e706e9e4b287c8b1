// The adx backend's X25519: a ladder whose whole step is one MULX/ADCX/ADOX assembly routine with its registers fixed.
//
// Compiled with -mbmi2 -madx into the adx library; nothing here may run before
// the backend's supported() check.
//
// Why one routine: built from separate kernels (adx/field.cpp), every field
// operation handed its registers back to the compiler, which moved limbs
// between registers and stack slots around each one. Here the step keeps its
// own register plan from start to end: the state block's address in rdi and
// rsi (inputs, left alone), the swap mask in rcx (then zero, the carry
// chains' zero source), products accumulating in r8..r15, rax and rbx as
// scratch, rdx feeding mulx; each asm statement lists every register it
// writes, the flags and memory as clobbers. Operands are read straight from
// the state block (mulx and adcx take memory sources), results stored there
// once. The step (step()) and the closing doublings (double_only()) are the
// two asm statements; the macros below are their parts.
//
// Bounds, radix 2^64, four limbs (the same as AdxField's, adx/field.hpp):
//   tight  < 2^255 + 2^23;  loose < 2^256 (any four limbs).
//   ADD(tight, tight) -> loose: the sum is < 2^256 + 2^24; a carry out of limb
//     3 stands for 2^256 = 38 (mod p) and leaves limbs 1..3 zero and limb 0
//     < 2^24, so adding 38 to limb 0 cannot carry: no carry is lost.
//   SUB(tight, tight) -> loose: a borrow out leaves a - b + 2^256 >= 2^256 -
//     2^255 - 2^23 > 38 in the limbs, so subtracting 38 cannot borrow again.
//   MUL(loose, loose), SQR(loose) -> < 2^255 + 1463: the 512-bit product's
//     high half times 38 is added to the low half (< 39 * 2^256, a fifth limb
//     <= 38), then the bits from 255 up (<= 77) times 19 (<= 1463) are added
//     to the low 255 bits, which cannot carry out of limb 3.
//   A24_ADD(loose a, tight b) = 121665 * a + b -> < 2^255 + 2^23: the sum is
//     < 121666 * 2^256, a fifth limb <= 121665, and 19 * (2 * 121665 + 1) <
//     2^23.
// The step adds and subtracts only mul/sqr outputs and the pairs (tight
// on entry), and multiplies only sums, differences and products, so every
// input is within what its operation takes, and the four results are < 2^255
// + 1463: tight again for the next step.
#include "x25519/adx/ladder.hpp"

#include <cstddef>
#include <cstring>

#include "x25519/adx/field.hpp"
#include "x25519/ladder.hpp"
#include "x25519/scalar.hpp"

namespace kestrune::x25519::adx {

namespace {

#define KS_INLINE_STEP inline __attribute__((always_inline))

// Where each element lives: rdi points 128 octets into the state block and rsi
// 384 octets in, so that every limb is within a signed octet of one of them
// and each memory operand encodes in one displacement octet instead of four.
// (The step is some 900 instructions; shorter ones keep it in the decoded-uop
// cache.)
#define KS_X1 "-128(%%rdi)"  // octet 0 of LadderState
#define KS_X2 "-96(%%rdi)"   // 32
#define KS_Z2 "-64(%%rdi)"   // 64
#define KS_X3 "-32(%%rdi)"   // 96
#define KS_Z3 "0(%%rdi)"     // 128
#define KS_A "32(%%rdi)"     // tmp[0]: x2 + z2, not swapped
#define KS_B "64(%%rdi)"     // tmp[1]: x2 - z2
#define KS_C "96(%%rdi)"     // tmp[2]: x3 + z3
#define KS_D "-128(%%rsi)"   // tmp[3]: x3 - z3
#define KS_AA "-96(%%rsi)"   // tmp[4]: A or C by the mask, then its square
#define KS_BB "-64(%%rsi)"   // tmp[5]: B or D by the mask, then its square
#define KS_E "-32(%%rsi)"    // tmp[6]: AA - BB
#define KS_DA "0(%%rsi)"     // tmp[7]: D * A, later AA + a24 * E
#define KS_S "32(%%rsi)"     // tmp[8]: DA + CB
#define KS_T "64(%%rsi)"     // tmp[9]: CB - DA, then its square
constexpr std::size_t kRdiOffset = 128;
constexpr std::size_t kRsiOffset = 384;

static_assert(offsetof(LadderState, x2) == 32 && offsetof(LadderState, z3) == 128 &&
                  offsetof(LadderState, tmp) == 160 && sizeof(LadderState) == 480,
              "the assembly's offsets");

// Limb i of the element at loc.
#define KS_L(loc, i) "8*" #i "+" loc

// r8..r12 = rdx * b exactly (five limbs, r12 below rdx): the first row of a
// product, one plain add chain since nothing is pending yet. Clobbers rax.
#define KS_ROW0(b)                                                                \
    "mulxq  " KS_L(b, 0) ", %%r8, %%r9\n\t"                                        \
    "mulxq  " KS_L(b, 1) ", %%rax, %%r10\n\t"                                      \
    "addq   %%rax, %%r9\n\t"                                                       \
    "mulxq  " KS_L(b, 2) ", %%rax, %%r11\n\t"                                      \
    "adcq   %%rax, %%r10\n\t"                                                      \
    "mulxq  " KS_L(b, 3) ", %%rax, %%r12\n\t"                                      \
    "adcq   %%rax, %%r11\n\t"                                                      \
    "adcq   $0, %%r12\n\t"

// r8..r11 = a * b mod p (< 2^255 + 1463), a and b loose, both in the state.
// Schoolbook by rows: row i adds a_i * b into r_{8+i}..r_{12+i}; the low half
// of a_i * b_j goes on CF (adcx), the high half on OF (adox); the row's top
// limb starts as the high half of a_i * b3 and takes both pending carries,
// which cannot overflow it: r8..r_{12+i} then hold (a0..a_i) * b <
// 2^(64(i+1)) * 2^256 exactly. Then KS_FOLD. Clobbers rax, rbx, rdx, r12..r15.
#define KS_ROW(a, b, i, lo1, lo2, lo3, lo4, top)                                  \
    "xorl   %%" top "d, %%" top "d\n\t"                                            \
    "movq   " KS_L(a, i) ", %%rdx\n\t"                                             \
    "mulxq  " KS_L(b, 0) ", %%rax, %%rbx\n\t"                                      \
    "adcxq  %%rax, %%" lo1 "\n\t"                                                  \
    "adoxq  %%rbx, %%" lo2 "\n\t"                                                  \
    "mulxq  " KS_L(b, 1) ", %%rax, %%rbx\n\t"                                      \
    "adcxq  %%rax, %%" lo2 "\n\t"                                                  \
    "adoxq  %%rbx, %%" lo3 "\n\t"                                                  \
    "mulxq  " KS_L(b, 2) ", %%rax, %%rbx\n\t"                                      \
    "adcxq  %%rax, %%" lo3 "\n\t"                                                  \
    "adoxq  %%rbx, %%" lo4 "\n\t"                                                  \
    "mulxq  " KS_L(b, 3) ", %%rax, %%" top "\n\t"                                  \
    "adcxq  %%rax, %%" lo4 "\n\t"                                                  \
    "adoxq  %%rcx, %%" top "\n\t"                                                  \
    "adcxq  %%rcx, %%" top "\n\t"

#define KS_MUL(a, b)                                                              \
    "movq   " KS_L(a, 0) ", %%rdx\n\t"                                             \
    KS_ROW0(b)                                                                     \
    KS_ROW(a, b, 1, "r9", "r10", "r11", "r12", "r13")                              \
    KS_ROW(a, b, 2, "r10", "r11", "r12", "r13", "r14")                             \
    KS_ROW(a, b, 3, "r11", "r12", "r13", "r14", "r15")                             \
    KS_FOLD

// r8..r11 = a^2 mod p (< 2^255 + 1463), a loose in the state.
// Phase 1: the six cross products a_i * a_j (i < j) into r9..r14 on both
//   chains, r15 zero meanwhile. Their sum is < 2^448, so the chains end
//   without carry out; r13 starts as the high half of a1 * a3 <= 2^64 - 2 and
//   takes the CF carry without overflow.
// Phase 2: double r9..r14 on CF while adding the squares a_i^2 at columns 2i,
//   2i + 1 on OF; both last carries land in r15 = high half of a3^2, giving
//   a^2 < 2^512 exactly. Then KS_FOLD. Clobbers rax, rbx, rdx, r12..r15.
#define KS_SQR(a)                                                                 \
    "xorl   %%r15d, %%r15d\n\t"                                                    \
    "movq   " KS_L(a, 0) ", %%rdx\n\t"                                             \
    "mulxq  " KS_L(a, 1) ", %%r9, %%r10\n\t"                                       \
    "mulxq  " KS_L(a, 2) ", %%rax, %%r11\n\t"                                      \
    "adcxq  %%rax, %%r10\n\t"                                                      \
    "mulxq  " KS_L(a, 3) ", %%rax, %%r12\n\t"                                      \
    "adcxq  %%rax, %%r11\n\t"                                                      \
    "movq   " KS_L(a, 1) ", %%rdx\n\t"                                             \
    "mulxq  " KS_L(a, 2) ", %%rax, %%rbx\n\t"                                      \
    "adoxq  %%rax, %%r11\n\t"                                                      \
    "adcxq  %%rbx, %%r12\n\t"                                                      \
    "mulxq  " KS_L(a, 3) ", %%rax, %%r13\n\t"                                      \
    "adoxq  %%rax, %%r12\n\t"                                                      \
    "adcxq  %%r15, %%r13\n\t"                                                      \
    "movq   " KS_L(a, 2) ", %%rdx\n\t"                                             \
    "mulxq  " KS_L(a, 3) ", %%rax, %%r14\n\t"                                      \
    "adoxq  %%rax, %%r13\n\t"                                                      \
    "adoxq  %%r15, %%r14\n\t"                                                      \
    "xorl   %%ebx, %%ebx\n\t"                                                      \
    "movq   " KS_L(a, 0) ", %%rdx\n\t"                                             \
    "mulxq  %%rdx, %%r8, %%rax\n\t"                                                \
    "adcxq  %%r9, %%r9\n\t"                                                        \
    "adoxq  %%rax, %%r9\n\t"                                                       \
    "movq   " KS_L(a, 1) ", %%rdx\n\t"                                             \
    "mulxq  %%rdx, %%rax, %%rbx\n\t"                                               \
    "adcxq  %%r10, %%r10\n\t"                                                      \
    "adoxq  %%rax, %%r10\n\t"                                                      \
    "adcxq  %%r11, %%r11\n\t"                                                      \
    "adoxq  %%rbx, %%r11\n\t"                                                      \
    "movq   " KS_L(a, 2) ", %%rdx\n\t"                                             \
    "mulxq  %%rdx, %%rax, %%rbx\n\t"                                               \
    "adcxq  %%r12, %%r12\n\t"                                                      \
    "adoxq  %%rax, %%r12\n\t"                                                      \
    "adcxq  %%r13, %%r13\n\t"                                                      \
    "adoxq  %%rbx, %%r13\n\t"                                                      \
    "movq   " KS_L(a, 3) ", %%rdx\n\t"                                             \
    "mulxq  %%rdx, %%rax, %%r15\n\t"                                               \
    "adcxq  %%r14, %%r14\n\t"                                                      \
    "adoxq  %%rax, %%r14\n\t"                                                      \
    "adcxq  %%rcx, %%r15\n\t"                                                      \
    "adoxq  %%rcx, %%r15\n\t"                                                      \
    KS_FOLD

// r8..r15 (512 bits) to r8..r11 < 2^255 + 1463: r8..r11 + 38 * r12..r15 on
// both chains (the fifth limb, <= 38, in r12), then KS_FOLD_TOP.
// No xor clears the flags first: every product ends with adox and adcx of
// zero into its top limb, which cannot carry out (the product is < 2^512), so
// CF and OF are already zero here. (Without that xor, together with the cmov
// selection and the shld below, the step took 0.975x its time on a
// Skylake-SP in paired runs.)
#define KS_FOLD                                                                   \
    "movl   $38, %%edx\n\t"                                                        \
    "mulxq  %%r12, %%rax, %%rbx\n\t"                                               \
    "adcxq  %%rax, %%r8\n\t"                                                       \
    "adoxq  %%rbx, %%r9\n\t"                                                       \
    "mulxq  %%r13, %%rax, %%rbx\n\t"                                               \
    "adcxq  %%rax, %%r9\n\t"                                                       \
    "adoxq  %%rbx, %%r10\n\t"                                                      \
    "mulxq  %%r14, %%rax, %%rbx\n\t"                                               \
    "adcxq  %%rax, %%r10\n\t"                                                      \
    "adoxq  %%rbx, %%r11\n\t"                                                      \
    "mulxq  %%r15, %%rax, %%r12\n\t"                                               \
    "adcxq  %%rax, %%r11\n\t"                                                      \
    "adoxq  %%rcx, %%r12\n\t"                                                      \
    "adcxq  %%rcx, %%r12\n\t"                                                      \
    KS_FOLD_TOP

// r12:r11 holds the bits from 192 up, r12 small: adds 19 * (r12:r11 >> 63)
// into r8..r11 and clears bit 63 of r11. shld forms r12:r11 >> 63 in one
// instruction (r12 < 2^62, so nothing leaves the top). Clobbers r12.
#define KS_FOLD_TOP                                                               \
    "shldq  $1, %%r11, %%r12\n\t"                                                  \
    "btrq   $63, %%r11\n\t"                                                        \
    "imulq  $19, %%r12, %%r12\n\t"                                                 \
    "addq   %%r12, %%r8\n\t"                                                       \
    "adcq   $0, %%r9\n\t"                                                          \
    "adcq   $0, %%r10\n\t"                                                         \
    "adcq   $0, %%r11\n\t"

// r8..r11 = 121665 * a + b mod p (< 2^255 + 2^23), a loose, b tight, both in
// the state. 121665 * a + b < 121666 * 2^256: one mulx row and the addition of
// b give five limbs, the fifth (r12) < 121666, and the top fold adds at most
// 19 * (2 * 121665 + 1) < 2^23. Clobbers rax, rdx, r12.
#define KS_A24_ADD(a, b)                                                          \
    "movl   $121665, %%edx\n\t"                                                    \
    KS_ROW0(a)                                                                     \
    "addq   " KS_L(b, 0) ", %%r8\n\t"                                              \
    "adcq   " KS_L(b, 1) ", %%r9\n\t"                                              \
    "adcq   " KS_L(b, 2) ", %%r10\n\t"                                             \
    "adcq   " KS_L(b, 3) ", %%r11\n\t"                                             \
    "adcq   $0, %%r12\n\t"                                                         \
    KS_FOLD_TOP

// Four registers += the element at b (tight + tight -> loose). Clobbers rax.
#define KS_ADD_MEM(r0, r1, r2, r3, b)                                             \
    "addq   " KS_L(b, 0) ", %%" r0 "\n\t"                                          \
    "adcq   " KS_L(b, 1) ", %%" r1 "\n\t"                                          \
    "adcq   " KS_L(b, 2) ", %%" r2 "\n\t"                                          \
    "adcq   " KS_L(b, 3) ", %%" r3 "\n\t"                                          \
    "sbbq   %%rax, %%rax\n\t"                                                      \
    "andl   $38, %%eax\n\t"                                                        \
    "addq   %%rax, %%" r0 "\n\t"

// The borrow fix-up after a four-limb subtraction (tight - tight -> loose).
// Clobbers rax.
#define KS_SUB_FIX(r0, r1, r2, r3)                                                \
    "sbbq   %%rax, %%rax\n\t"                                                      \
    "andl   $38, %%eax\n\t"                                                        \
    "subq   %%rax, %%" r0 "\n\t"                                                   \
    "sbbq   $0, %%" r1 "\n\t"                                                      \
    "sbbq   $0, %%" r2 "\n\t"                                                      \
    "sbbq   $0, %%" r3 "\n\t"

// Four registers -= the element at b.
#define KS_SUB_MEM(r0, r1, r2, r3, b)                                             \
    "subq   " KS_L(b, 0) ", %%" r0 "\n\t"                                          \
    "sbbq   " KS_L(b, 1) ", %%" r1 "\n\t"                                          \
    "sbbq   " KS_L(b, 2) ", %%" r2 "\n\t"                                          \
    "sbbq   " KS_L(b, 3) ", %%" r3 "\n\t"                                          \
    KS_SUB_FIX(r0, r1, r2, r3)

#define KS_LOAD(r0, r1, r2, r3, a)                                                \
    "movq   " KS_L(a, 0) ", %%" r0 "\n\t"                                          \
    "movq   " KS_L(a, 1) ", %%" r1 "\n\t"                                          \
    "movq   " KS_L(a, 2) ", %%" r2 "\n\t"                                          \
    "movq   " KS_L(a, 3) ", %%" r3 "\n\t"

#define KS_STORE(r0, r1, r2, r3, a)                                               \
    "movq   %%" r0 ", " KS_L(a, 0) "\n\t"                                          \
    "movq   %%" r1 ", " KS_L(a, 1) "\n\t"                                          \
    "movq   %%" r2 ", " KS_L(a, 2) "\n\t"                                          \
    "movq   %%" r3 ", " KS_L(a, 3) "\n\t"

#define KS_COPY(r0, r1, r2, r3, d0, d1, d2, d3)                                   \
    "movq   %%" r0 ", %%" d0 "\n\t"                                                \
    "movq   %%" r1 ", %%" d1 "\n\t"                                                \
    "movq   %%" r2 ", %%" d2 "\n\t"                                                \
    "movq   %%" r3 ", %%" d3 "\n\t"

// The sum and the difference of the pair at x, z: r8..r11 = x + z, r12..r15 =
// x - z. Clobbers rax.
#define KS_SUM_DIFF(x, z)                                                         \
    KS_LOAD("r8", "r9", "r10", "r11", x)                                           \
    KS_COPY("r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")                  \
    KS_ADD_MEM("r8", "r9", "r10", "r11", z)                                        \
    KS_SUB_MEM("r12", "r13", "r14", "r15", z)

// Register r becomes limb i of the element at m where the mask in rcx is all
// ones, and stays where it is zero. The flags must come from a testq of rcx
// (ZF clear exactly when the mask is set). cmov loads m either way and has no
// branch or index: one instruction where the mask arithmetic took four.
#define KS_SELECT_LIMB(m, i, r)                                                   \
    "cmovnzq " KS_L(m, i) ", %%" r "\n\t"

// The doubling shared by the step and double_only, in two parts because the
// step puts its own work between them. First AA = AA^2, BB = BB^2 and
// E = AA - BB; BB is left in r8..r11.
#define KS_DBL_SQUARES                                                            \
    KS_SQR(KS_AA)                                                                 \
    KS_STORE("r8", "r9", "r10", "r11", KS_AA)                                     \
    KS_SQR(KS_BB)                                                                 \
    KS_STORE("r8", "r9", "r10", "r11", KS_BB)                                     \
    KS_LOAD("r12", "r13", "r14", "r15", KS_AA)                                    \
    "subq   %%r8, %%r12\n\t"                                                      \
    "sbbq   %%r9, %%r13\n\t"                                                      \
    "sbbq   %%r10, %%r14\n\t"                                                     \
    "sbbq   %%r11, %%r15\n\t"                                                     \
    KS_SUB_FIX("r12", "r13", "r14", "r15")                                        \
    KS_STORE("r12", "r13", "r14", "r15", KS_E)

// Then, with DA holding AA + a24 * E: z2 = E * DA, x2 = AA * BB.
#define KS_DBL_PRODUCTS                                                           \
    KS_MUL(KS_E, KS_DA)                                                           \
    KS_STORE("r8", "r9", "r10", "r11", KS_Z2)                                     \
    KS_MUL(KS_AA, KS_BB)                                                          \
    KS_STORE("r8", "r9", "r10", "r11", KS_X2)

// The step. The swap of (x2 : z2) with (x3 : z3) is done on the sums and
// differences instead of the pairs, and only where it matters: the doubling's
// inputs are x2 +- z2 or x3 +- z3 by the mask, but DA and CB are one pair's
// difference times the other's sum either way, exchanged by the swap, and the
// step uses them only through DA + CB and (DA - CB)^2, which that exchange
// leaves alone. So A..D are the unswapped sums and differences, DA and CB come
// from them, and only the doubling's two inputs are selected (into the AA and
// BB slots, which their squares then overwrite). The pairs themselves are all
// overwritten by the step. After the selection rcx is zero: the zero source of
// the carry chains.
// The order of the operations was measured: the products DA and CB first,
// then the squares AA, BB, T^2, S^2, then a24 * E and the three last
// products took 0.93x the time of the order AA, BB, DA, CB, S^2, T^2, ...
// on a Skylake-SP (paired calls, a quiet host). Out-of-order execution
// overlaps neighbouring kernels only, so which ones are neighbours matters.
KS_INLINE_STEP void step(LadderState& s, ct::Mask swap) {
    __asm__ volatile(
        // C = x3 + z3, D = x3 - z3; A = x2 + z2, B = x2 - z2
        KS_SUM_DIFF(KS_X3, KS_Z3)
        KS_STORE("r8", "r9", "r10", "r11", KS_C)
        KS_STORE("r12", "r13", "r14", "r15", KS_D)
        KS_SUM_DIFF(KS_X2, KS_Z2)
        KS_STORE("r8", "r9", "r10", "r11", KS_A)
        KS_STORE("r12", "r13", "r14", "r15", KS_B)
        // the doubling's inputs: A, B, or C, D where the mask is set
        "testq  %%rcx, %%rcx\n\t"
        KS_SELECT_LIMB(KS_C, 0, "r8")
        KS_SELECT_LIMB(KS_C, 1, "r9")
        KS_SELECT_LIMB(KS_C, 2, "r10")
        KS_SELECT_LIMB(KS_C, 3, "r11")
        KS_SELECT_LIMB(KS_D, 0, "r12")
        KS_SELECT_LIMB(KS_D, 1, "r13")
        KS_SELECT_LIMB(KS_D, 2, "r14")
        KS_SELECT_LIMB(KS_D, 3, "r15")
        KS_STORE("r8", "r9", "r10", "r11", KS_AA)
        KS_STORE("r12", "r13", "r14", "r15", KS_BB)
        "xorl   %%ecx, %%ecx\n\t"
        // DA = D * A; CB = C * B (or each other, if swapped); S = DA + CB,
        // T = CB - DA (only T^2 is used)
        KS_MUL(KS_D, KS_A)
        KS_STORE("r8", "r9", "r10", "r11", KS_DA)
        KS_MUL(KS_C, KS_B)
        KS_COPY("r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15")
        KS_ADD_MEM("r8", "r9", "r10", "r11", KS_DA)
        KS_STORE("r8", "r9", "r10", "r11", KS_S)
        KS_SUB_MEM("r12", "r13", "r14", "r15", KS_DA)
        KS_STORE("r12", "r13", "r14", "r15", KS_T)
        // AA = A^2, BB = B^2, E = AA - BB
        KS_DBL_SQUARES
        // T = T^2; x3 = S^2
        KS_SQR(KS_T)
        KS_STORE("r8", "r9", "r10", "r11", KS_T)
        KS_SQR(KS_S)
        KS_STORE("r8", "r9", "r10", "r11", KS_X3)
        // DA = AA + a24 * E (DA itself is used up)
        KS_A24_ADD(KS_E, KS_AA)
        KS_STORE("r8", "r9", "r10", "r11", KS_DA)
        // z3 = x1 * T; z2 = E * DA; x2 = AA * BB
        KS_MUL(KS_X1, KS_T)
        KS_STORE("r8", "r9", "r10", "r11", KS_Z3)
        KS_DBL_PRODUCTS
        : "+c"(swap)
        : "D"(reinterpret_cast<unsigned char*>(&s) + kRdiOffset),
          "S"(reinterpret_cast<unsigned char*>(&s) + kRsiOffset)
        : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// The last three steps: bits 2, 1, 0 of a clamped scalar are zero, so there
// the ladder only doubles (x2 : z2) -- the sum it also forms is never used.
// x2 = AA * BB, z2 = E * (AA + a24 * E) as in the step, same bounds; rcx is
// the zero source here too. Public: the same work for every scalar.
KS_INLINE_STEP void double_only(LadderState& s) {
    std::uint64_t zero = 0;
    __asm__ volatile(
        KS_SUM_DIFF(KS_X2, KS_Z2)
        KS_STORE("r8", "r9", "r10", "r11", KS_AA)
        KS_STORE("r12", "r13", "r14", "r15", KS_BB)
        KS_DBL_SQUARES
        KS_A24_ADD(KS_E, KS_AA)
        KS_STORE("r8", "r9", "r10", "r11", KS_DA)
        KS_DBL_PRODUCTS
        : "+c"(zero)
        : "D"(reinterpret_cast<unsigned char*>(&s) + kRdiOffset),
          "S"(reinterpret_cast<unsigned char*>(&s) + kRsiOffset)
        : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

}  // namespace

void ladder_step(LadderState& s, ct::Mask swap) { step(s, swap); }

// X25519(scalar, u): RFC 7748's ladder over the state block, then the shared
// end (x25519/ladder.hpp: the divsteps inversion and the encoding). flatten:
// the step and the header helpers are inlined here, none left behind as a
// weak definition compiled with this file's flags.
__attribute__((flatten)) void scalarmult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t u[32]) {
    std::uint8_t k[32];
    clamp(k, scalar);
    LadderState s;
    const AdxField x1 = AdxField::from_bytes(u);
    for (int i = 0; i < 4; ++i) {
        s.x1[i] = x1.v[i];
        s.x2[i] = i == 0;
        s.z2[i] = 0;
        s.x3[i] = x1.v[i];
        s.z3[i] = i == 0;
    }
    // The swap before step t is k_t ^ k_{t+1} (the pairs are exchanged while
    // the bit last stepped on is 1), so it is read off one word: bit t of
    // d = k ^ (k >> 1), formed once (k_255 is zero after clamp()). That leaves
    // the loop a shift and a mask per step, where computing each swap from the
    // previous one took a dozen instructions and a spill around the step.
    // As in ladder<F>: at the top of step t the pairs hold [n]u and [n + 1]u
    // for n = k >> (t + 1), exchanged while k_{t+1} = 1. clamp() cleared bits
    // 2..0, so the loop stops at bit 3, the pairs are put back in order (by
    // k_3), and three doublings of (x2 : z2) finish: what the full steps with
    // k_t = 0 would leave in (x2 : z2).
    std::uint64_t w[4], d[4];
    std::memcpy(w, k, sizeof(w));  // little-endian limbs, as the bytes are
    for (int i = 0; i < 4; ++i) d[i] = w[i] ^ (w[i] >> 1) ^ (i < 3 ? w[i + 1] << 63 : 0);
    for (int t = 254; t >= 3; --t) step(s, ct::mask_from_bit(d[t >> 6] >> (t & 63)));
    const ct::Mask m = ct::mask_from_bit(w[0] >> 3);
    for (int i = 0; i < 4; ++i) {
        ct::swap(m, s.x2[i], s.x3[i]);
        ct::swap(m, s.z2[i], s.z3[i]);
    }
    for (int t = 2; t >= 0; --t) double_only(s);
    AdxField x2, z2;
    for (int i = 0; i < 4; ++i) {
        x2.v[i] = s.x2[i];
        z2.v[i] = s.z2[i];
    }
    encode_quotient(out, x2, z2);

    ct::wipe(k, sizeof(k));
    ct::wipe(w, sizeof(w));
    ct::wipe(d, sizeof(d));
    ct::wipe(&s, sizeof(s));
    wipe(x2);
    wipe(z2);
}

}  // namespace kestrune::x25519::adx
