// The divsteps inversion against the Fermat one and against x * x^-1 = 1, on edge, structured and random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/fermat.hpp"
#if defined(__x86_64__)
#include "x25519/adx/field.hpp"
#endif
#include "x25519/backends.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/ladder.hpp"
#include "x25519/safegcd.hpp"
#include "support/residue.hpp"
#include "x25519/safegcd_internal.hpp"
#include "x25519_test_support.hpp"

namespace {

namespace x = kestrune::x25519;
using kestrune::test::Residue;
using x::portable::PortableField;
using x::test::from_hex;
using x::test::Generator;
using x::test::Octets;
using x::test::small_int;
using x::test::to_hex;

Octets divsteps(const Octets& in) {
    Octets out{};
    x::safegcd::invert(out.data(), in.data());
    return out;
}

Octets bytes_of(const PortableField& a) {
    Octets out{};
    a.to_bytes(out.data());
    return out;
}

// The input as a field element, bit 255 included: from_bytes drops it, and
// it stands for 2^255 = 19.
PortableField element(const Octets& in) {
    const PortableField low = PortableField::from_bytes(in.data());
    return add(low, PortableField::from_bytes(small_int(19 * (in[31] >> 7)).data()));
}

// in^(p-2) by the ladder's addition chain: the oracle.
Octets fermat(const Octets& in) { return bytes_of(x::invert_fermat(element(in))); }

// Both properties at once: the same octets as Fermat's, and x * x^-1 = 1
// unless x = 0 mod p, checked through an independent multiplication.
void expect_inverse(const Octets& in) {
    const Octets got = divsteps(in);
    EXPECT_EQ(got, fermat(in)) << "input " << to_hex(in);
    const PortableField a = element(in);
    const Octets product = bytes_of(mul(a, PortableField::from_bytes(got.data())));
    EXPECT_EQ(product, bytes_of(a) == Octets{} ? Octets{} : small_int(1)) << "input " << to_hex(in);
}

struct Edge {
    const char* name;
    const char* hex;
    const char* inverse;  // the known answer, or nullptr: Fermat's
};

// p = 2^255 - 19, little-endian. Non-canonical encodings reduce first: p + 1
// = 1, 2^255 - 1 = 18, 2^255 = 19 (bit 255 alone), 2^256 - 1 = 37, 2p = 0.
const Edge kEdges[] = {
    {"zero", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"one", "0100000000000000000000000000000000000000000000000000000000000000",
     "0100000000000000000000000000000000000000000000000000000000000000"},
    {"two", "0200000000000000000000000000000000000000000000000000000000000000",
     "f7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3f"},  // (p + 1) / 2
    {"p_minus_1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
    {"p_minus_2", "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff3f"},  // -1/2 = (p - 1) / 2
    {"p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"p_plus_1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "0100000000000000000000000000000000000000000000000000000000000000"},
    {"two_255_minus_1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", nullptr},
    {"two_255", "0000000000000000000000000000000000000000000000000000000000000080", nullptr},
    {"two_255_plus_p_minus_1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr},
    {"two_p", "daffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "0000000000000000000000000000000000000000000000000000000000000000"},
    {"two_p_plus_1", "dbffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "0100000000000000000000000000000000000000000000000000000000000000"},
    {"two_256_minus_1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr},
    {"two_254", "0000000000000000000000000000000000000000000000000000000000000040", nullptr},
    {"nineteen", "1300000000000000000000000000000000000000000000000000000000000000", nullptr},
    // Limb boundaries of the 62-bit representation: 2^62 - 1, 2^62, 2^248.
    {"two_62_minus_1", "ffffffffffffff3f000000000000000000000000000000000000000000000000", nullptr},
    {"two_62", "0000000000000040000000000000000000000000000000000000000000000000", nullptr},
    {"two_248", "0000000000000000000000000000000000000000000000000000000000000001", nullptr},
};

// Inputs that keep g nonzero for the most steps, found by a hill-climbing
// search over the plain divstep from f = p, g = x (random starts, one bit
// flipped at a time): 539 and 536 steps before g = 0, of the 590 run, so
// the last batch starts with g still nonzero. Typical inputs need about 510.
const char* const kHard[] = {
    "35041426c0df6689f16ca70974fe4de7a8ac18a98f4a5f986e00da26fbdabd5c",
    "0f56c4be33a28ed7a1d87b554e4be747211685f9e87766a06b9bc656c78f467f",
};

class DivstepsEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(DivstepsEdge, MatchesFermatAndTheKnownAnswer) {
    const Edge& c = GetParam();
    const Octets in = from_hex(c.hex);
    expect_inverse(in);
    if (c.inverse != nullptr) {
        EXPECT_EQ(divsteps(in), from_hex(c.inverse));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DivstepsEdge, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<Edge>& info) { return std::string(info.param.name); });

TEST(Divsteps, RandomInputsOfAll256Bits) {
    Generator gen(0x5afe);
    for (int i = 0; i < 20000; ++i) expect_inverse(gen.octets());
}

// Structured values, whose divsteps run differently from random ones: every
// power of two (long runs of halvings), small values and p minus small values
// (one short operand), all-ones runs and sparse bit patterns.
TEST(Divsteps, StructuredInputs) {
    std::vector<Octets> inputs;
    for (int k = 0; k < 256; ++k) {
        Octets a{};
        a[k / 8] = static_cast<std::uint8_t>(1u << (k % 8));
        inputs.push_back(a);
        Octets ones{};  // 2^k - 1
        for (int j = 0; j < k; ++j) ones[j / 8] |= static_cast<std::uint8_t>(1u << (j % 8));
        inputs.push_back(ones);
    }
    const Octets p = from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    for (unsigned v = 0; v < 300; ++v) {
        inputs.push_back(small_int(v));
        Octets q = p;  // p - 1 - v, for v < 0xed
        if (v < 0xed) {
            q[0] = static_cast<std::uint8_t>(0xec - v);
            inputs.push_back(q);
        }
    }
    Generator gen(0x5a7);
    for (int i = 0; i < 500; ++i) {
        const std::uint64_t w = gen.next();
        Octets a{};  // one octet in eight set, at random places
        for (int j = 0; j < 4; ++j) a[(w >> (8 * j)) & 31] = static_cast<std::uint8_t>(w >> (32 + 8 * j));
        inputs.push_back(a);
    }
    for (const Octets& in : inputs) {
        expect_inverse(in);
        if (HasFailure()) return;
    }
}

// The big-number model (tests/support/residue.hpp, which shares no code or
// representation with the inversion): its own x^(p - 2), and x * x^-1 = 1
// in its arithmetic, on the edges and the inputs that run longest.
TEST(Divsteps, MatchesTheResidueModel) {
    std::vector<Octets> inputs;
    for (const Edge& c : kEdges) inputs.push_back(from_hex(c.hex));
    for (const char* h : kHard) inputs.push_back(from_hex(h));
    Generator gen(0x4e51d);
    for (int i = 0; i < 8; ++i) inputs.push_back(gen.octets());
    for (const Octets& in : inputs) {
        const Residue a = Residue::from_octets(in.data());
        const Octets got = divsteps(in);
        const auto want = a.fermat_inverse().octets();
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "input " << to_hex(in);
        EXPECT_EQ(a * Residue::from_octets(got.data()), a.is_zero() ? Residue() : Residue(1)) << "input " << to_hex(in);
    }
}

TEST(Divsteps, InputsThatRunLongest) {
    for (const char* h : kHard) expect_inverse(from_hex(h));
}

// invert() runs the x86-64 asm steps here; invert_portable the plain C++
// ones, which are all that builds elsewhere. Both must give the same octets
// for every input (on other CPUs they are the same code).
TEST(Divsteps, AsmAndCxxFormsAgree) {
    std::vector<Octets> inputs;
    for (const Edge& c : kEdges) inputs.push_back(from_hex(c.hex));
    for (const char* h : kHard) inputs.push_back(from_hex(h));
    for (int k = 0; k < 256; ++k) {
        Octets a{};
        a[k / 8] = static_cast<std::uint8_t>(1u << (k % 8));
        inputs.push_back(a);
    }
    Generator gen(0xa5c);
    for (int i = 0; i < 5000; ++i) inputs.push_back(gen.octets());
    for (const Octets& in : inputs) {
        Octets cxx{};
        x::safegcd::internal::invert_portable(cxx.data(), in.data());
        ASSERT_EQ(cxx, divsteps(in)) << "input " << to_hex(in);
    }
}

TEST(Divsteps, OutputMayAliasInput) {
    Generator gen(0xa11a5);
    for (int i = 0; i < 16; ++i) {
        Octets a = gen.octets();
        const Octets want = divsteps(a);
        x::safegcd::invert(a.data(), a.data());
        EXPECT_EQ(a, want);
    }
}

// The template the ladder and the fixed-base path call, over each field type:
// the same element as Fermat's for loose, non-canonical representations.
TEST(InvertDivsteps, PortableLooseInputsMatchFermat) {
    Generator gen(0x10053);
    for (int i = 0; i < 2000; ++i) {
        PortableField a;
        for (std::uint64_t& l : a.limb) l = gen.next() & ((std::uint64_t{1} << 54) - 1);
        EXPECT_EQ(bytes_of(x::invert_divsteps(a)), bytes_of(x::invert_fermat(a)));
    }
}

#if defined(__x86_64__)
TEST(InvertDivsteps, AdxLooseInputsMatchFermat) {
    if (!x::adx_backend().supported()) {
        GTEST_SKIP() << "CPU lacks BMI2/ADX (CPUID.7.0:EBX bits 8, 19); the mulx_adx field cannot run here";
    }
    using x::adx::AdxField;
    Generator gen(0x10064);
    const auto octets = [](const AdxField& a) {
        Octets out{};
        a.to_bytes(out.data());
        return out;
    };
    for (int i = 0; i < 2000; ++i) {
        AdxField a;
        for (std::uint64_t& w : a.v) w = gen.next();  // any 256 bits are loose
        EXPECT_EQ(octets(x::invert_divsteps(a)), octets(x::invert_fermat(a)));
    }
    const AdxField two_p = {{~std::uint64_t{0} - 37, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}};
    EXPECT_EQ(octets(x::invert_divsteps(two_p)), Octets{});
}
#endif

// The transition matrices against a plain divstep on exact integers. The
// inverse alone cannot see every fault here: a matrix with a row negated is
// that of another valid run (f and -f have the same gcd with g), so the final
// sign correction hides it; the matrices themselves must be checked.
namespace internal = x::safegcd::internal;
__extension__ typedef __int128 i128;

struct Reference {
    std::int64_t h;
    i128 u, v, q, r;  // 2^n (f', g') = (u f + v g, q f + r g)
};

// n half-delta divsteps, written as the definition reads, on f and g as
// unsigned 64-bit integers (only their low n bits matter).
Reference reference_divsteps(std::int64_t h, std::uint64_t f0, std::uint64_t g0, int n) {
    i128 f = f0, g = g0;
    Reference m{h, 1, 0, 0, 1};
    for (int i = 0; i < n; ++i) {
        // Each case doubles f's row (f is not halved) and gives g's row the
        // numerator of the new g, (g -+ f) or g, whose halving is exact.
        if (m.h >= 0 && (g & 1) != 0) {
            const i128 nf = g, ng = (g - f) / 2;
            const Reference t = m;
            m = {-m.h, 2 * t.q, 2 * t.r, t.q - t.u, t.r - t.v};
            f = nf;
            g = ng;
        } else if ((g & 1) != 0) {
            g = (g + f) / 2;
            m = {m.h + 1, 2 * m.u, 2 * m.v, m.q + m.u, m.r + m.v};
        } else {
            g = g / 2;
            m = {m.h + 1, 2 * m.u, 2 * m.v, m.q, m.r};
        }
    }
    return m;
}

struct MatrixCase {
    const char* name;
    void (*run)(std::int64_t&, std::uint64_t, std::uint64_t, internal::Matrix&);
    int steps;
    int scale;  // the matrix is 2^scale (f', g') = T (f, g)
};

// The inversion's own templates, instantiated as it instantiates them, in
// both forms of the divsteps (on x86-64 the asm one and the plain C++ one;
// elsewhere both are the C++ one). They carry D = 2h + 1.
template <bool Asm>
void chunk_matrix(std::int64_t& h, std::uint64_t f, std::uint64_t g, internal::Matrix& t) {
    std::uint64_t d = 2 * static_cast<std::uint64_t>(h) + 1;
    internal::run_chunk<internal::kChunk, Asm>(d, f, g, t);
    h = static_cast<std::int64_t>(d) >> 1;
}
template <int N, bool Asm>
void batch_matrix(std::int64_t& h, std::uint64_t f, std::uint64_t g, internal::Matrix& t) {
    std::uint64_t d = 2 * static_cast<std::uint64_t>(h) + 1;
    internal::run_batch<N, Asm>(d, f, g, t);
    h = static_cast<std::int64_t>(d) >> 1;
}

// A short batch is two chunks, the second one shorter.
const MatrixCase kMatrixCases[] = {
    {"chunk", chunk_matrix<internal::kAsm>, internal::kChunk, internal::kChunk},
    {"batch", batch_matrix<internal::kBatch, internal::kAsm>, internal::kBatch, 62},
    {"short_batch", batch_matrix<internal::kChunk + 7, internal::kAsm>, internal::kChunk + 7, 62},
    {"chunk_cxx", chunk_matrix<false>, internal::kChunk, internal::kChunk},
    {"batch_cxx", batch_matrix<internal::kBatch, false>, internal::kBatch, 62},
    {"short_batch_cxx", batch_matrix<internal::kChunk + 7, false>, internal::kChunk + 7, 62},
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class TransitionMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Extreme words: all ones and all zeros, single bits at the chunk and limb
// edges (2^20, 2^62, 2^63), alternating bits, p's low word. g = 0 and the
// powers of two run long even stretches (f's row reaches +2^n); all-ones and
// alternating bits swap often.
TEST_P(TransitionMatrix, MatchesThePlainDivstep) {
    const MatrixCase& c = GetParam();
    constexpr std::uint64_t kOnes = ~std::uint64_t{0};
    std::vector<std::uint64_t> fs = {1, 3, kOnes, kOnes - 2, (std::uint64_t{1} << 63) - 1, (std::uint64_t{1} << 63) + 1,
                                     0x5555555555555555, 0xaaaaaaaaaaaaaaab, (std::uint64_t{1} << 20) - 1,
                                     (std::uint64_t{1} << 20) + 1, 0xffffffff00000001, kOnes - 18};
    std::vector<std::uint64_t> gs = {0, 1, 2, kOnes, kOnes - 1, std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1,
                                     0x5555555555555555, 0xaaaaaaaaaaaaaaaa, std::uint64_t{1} << 20,
                                     (std::uint64_t{1} << 20) - 1, std::uint64_t{1} << 62, kOnes - 18};
    for (int k = 0; k < 64; k += 7) gs.push_back(std::uint64_t{1} << k);
    const std::int64_t hs[] = {0, 1, -1, 2, -2, 19, -20, 59, -59, 590, -590, 1000000, -1000000};
    Generator gen(0x7a7);
    for (int i = 0; i < 40; ++i) {
        fs.push_back(gen.next() | 1);
        gs.push_back(gen.next());
    }
    for (const std::uint64_t f : fs) {
        for (const std::uint64_t g : gs) {
            for (const std::int64_t h0 : hs) {
                std::int64_t h = h0;
                internal::Matrix t;
                c.run(h, f, g, t);
                const Reference want = reference_divsteps(h0, f, g, c.steps);
                const i128 s = i128{1} << (c.scale - c.steps);
                const bool same = h == want.h && t.u == want.u * s && t.v == want.v * s && t.q == want.q * s &&
                                  t.r == want.r * s;
                ASSERT_TRUE(same) << std::hex << "f " << f << " g " << g << std::dec << " h " << h0 << ": got h " << h
                                  << " (" << t.u << ", " << t.v << "; " << t.q << ", " << t.r << "), want h " << want.h
                                  << " (" << static_cast<std::int64_t>(want.u * s) << ", "
                                  << static_cast<std::int64_t>(want.v * s) << "; "
                                  << static_cast<std::int64_t>(want.q * s) << ", "
                                  << static_cast<std::int64_t>(want.r * s) << ")";
            }
        }
    }
}

// The inversion hands each batch limb 0 alone (62 bits, the two bits above
// clear): a run of n steps must not read above bit n - 1, in the first chunk
// or in the inputs the later chunks derive. Bits at and above n flipped at
// random must leave D and the matrix unchanged.
TEST_P(TransitionMatrix, ReadsOnlyTheLowBits) {
    const MatrixCase& c = GetParam();
    const std::uint64_t low = (std::uint64_t{1} << c.steps) - 1;
    Generator gen(0x10b175);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t f = gen.next() | 1, g = gen.next();
        const std::int64_t h0 = static_cast<std::int64_t>(gen.next() % 1200) - 600;
        std::int64_t h = h0, h_junk = h0;
        internal::Matrix t, t_junk;
        c.run(h, f, g, t);
        c.run(h_junk, f ^ (gen.next() & ~low), g ^ (gen.next() & ~low), t_junk);
        ASSERT_TRUE(h == h_junk && t.u == t_junk.u && t.v == t_junk.v && t.q == t_junk.q && t.r == t_junk.r)
            << std::hex << "f " << f << " g " << g << std::dec << " h " << h0;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, TransitionMatrix, ::testing::ValuesIn(kMatrixCases),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

// The residue of a signed 128-bit integer.
Residue residue_of(i128 x) {
    const bool neg = x < 0;
    const unsigned __int128 m = neg ? 0 - static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
    const std::uint64_t w[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
    const Residue r = Residue::from_limbs(w, 2, 64);
    return neg ? -r : r;
}

// The first (d, e) update divides a column of three batches' matrices,
// x0 + 2^62 x1 with |x0|, |x1| <= 2^124, by 2^186 mod p. At the ends of that
// range (+-2^124 in both parts; 0 and 2^62 make an m 0, 19 makes the first
// one its extreme, 1 - 2^62) and between them: the result times 2^186
// is x mod p, limbs 0..3 are normalised, and the top limb stays in
// [-129, 0], which puts the value inside (-2p, p) as the next update needs.
TEST(FirstDeUpdate, DividesTheColumnBy2To186WithinRange) {
    const i128 top = i128{1} << 124, limb = i128{1} << 62;
    std::vector<i128> parts = {0, 1, -1, top, -top, top - 1, 1 - top, limb, -limb, limb - 1, 19, -19,
                               (i128{1} << 100) + 12345, -((i128{1} << 123) + 1)};
    Generator gen(0xd1e);
    for (int i = 0; i < 12; ++i) {
        const i128 r = static_cast<i128>((static_cast<unsigned __int128>(gen.next()) << 64) | gen.next());
        parts.push_back(r >> 3);  // within 2^124 either way
        parts.push_back(r % top);
    }
    const Residue two_186 = Residue(2).pow(Residue(186));
    const Residue two_62 = Residue(2).pow(Residue(62));
    for (const i128 x0 : parts) {
        for (const i128 x1 : parts) {
            std::int64_t out[5];
            internal::column_over_2_186_limbs(out, x0, x1);
            const std::uint64_t low[4] = {static_cast<std::uint64_t>(out[0]), static_cast<std::uint64_t>(out[1]),
                                          static_cast<std::uint64_t>(out[2]), static_cast<std::uint64_t>(out[3])};
            const Residue value = Residue::from_limbs(low, 4, 62) + residue_of(out[4]) * Residue(2).pow(Residue(248));
            const auto name = [&] {
                return "x0 " + residue_of(x0).hex() + " x1 " + residue_of(x1).hex();
            };
            for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k] >> 62, 0) << name() << " limb " << k;
            ASSERT_TRUE(out[4] >= -129 && out[4] <= 0) << name() << " top " << out[4];
            ASSERT_EQ(value * two_186, residue_of(x0) + residue_of(x1) * two_62) << name();
        }
    }
}

// Each form of the inversion on its own: invert() runs one of them (the AVX2
// one where the CPU has it), so the tests above see only that one.
struct Form {
    const char* name;
    void (*invert)(std::uint8_t*, const std::uint8_t*);
    bool needs_avx2;
};

const Form kForms[] = {
    {"scalar", internal::invert_scalar, false},
#if defined(__x86_64__)
    {"avx2", internal::invert_avx2, true},
#endif
    {"cxx_steps", internal::invert_portable, false},
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

bool avx2_here() {
#if defined(__x86_64__)
    return internal::avx2_supported();
#else
    return false;
#endif
}

constexpr const char* kNoAvx2 = "CPU or OS lacks AVX2 (CPUID.7.0:EBX bit 5, XCR0 YMM state); the AVX2 form cannot run here";

class InversionForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (GetParam().needs_avx2 && !avx2_here()) GTEST_SKIP() << kNoAvx2;
    }
};

// The edges, the inputs that run longest, every power of two, 2^k - 1 and
// random inputs: Fermat's octets, in place as well.
TEST_P(InversionForm, MatchesFermat) {
    std::vector<Octets> inputs;
    for (const Edge& c : kEdges) inputs.push_back(from_hex(c.hex));
    for (const char* h : kHard) inputs.push_back(from_hex(h));
    for (int k = 0; k < 256; ++k) {
        Octets a{}, ones{};
        a[k / 8] = static_cast<std::uint8_t>(1u << (k % 8));
        for (int j = 0; j < k; ++j) ones[j / 8] |= static_cast<std::uint8_t>(1u << (j % 8));
        inputs.push_back(a);
        inputs.push_back(ones);
    }
    Generator gen(0xf0e5);
    for (int i = 0; i < 3000; ++i) inputs.push_back(gen.octets());
    for (const Octets& in : inputs) {
        Octets got{};
        GetParam().invert(got.data(), in.data());
        ASSERT_EQ(got, fermat(in)) << "input " << to_hex(in);
        Octets same = in;
        GetParam().invert(same.data(), same.data());
        ASSERT_EQ(same, got) << "in place, input " << to_hex(in);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, InversionForm, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

#if defined(__x86_64__)
// The AVX2 form's pieces at the edges of their ranges, on signed integers
// below 2^270 given as a sign and five 64-bit words of magnitude.
struct Signed {
    bool negative;
    std::uint64_t mag[5];
};

Signed signed_of(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t w4,
                 bool negative = false) {
    return {negative, {w0, w1, w2, w3, w4}};
}

Residue residue_of(const Signed& a) {
    const Residue r = Residue::from_limbs(a.mag, 5, 64);
    return a.negative ? -r : r;
}

// Two's complement in five words.
std::array<std::uint64_t, 5> words_of(const Signed& a) {
    std::array<std::uint64_t, 5> w;
    unsigned __int128 c = a.negative ? 1 : 0;
    for (int i = 0; i < 5; ++i) {
        c += a.negative ? ~a.mag[i] : a.mag[i];
        w[i] = static_cast<std::uint64_t>(c);
        c >>= 64;
    }
    return w;
}

// Limbs of 30 bits, the last one the signed rest (the AVX2 form's layout).
void limbs_of(const Signed& a, std::int64_t out[internal::kLimbs30]) {
    const auto w = words_of(a);
    for (int j = 0; j < internal::kLimbs30 - 1; ++j) {
        const int pos = 30 * j, i = pos / 64, off = pos % 64;
        std::uint64_t v = w[i] >> off;
        if (off > 34) v |= w[i + 1] << (64 - off);
        out[j] = static_cast<std::int64_t>(v & ((std::uint64_t{1} << 30) - 1));
    }
    out[8] = static_cast<std::int64_t>((w[3] >> 48) | (w[4] << 16));
}

// The value of 30-bit limbs mod p, and modulo 2^64.
Residue residue_of_limbs(const std::int64_t l[internal::kLimbs30]) {
    Residue r;
    for (int j = internal::kLimbs30 - 1; j >= 0; --j) {
        r = r * Residue(std::uint64_t{1} << 30) + residue_of(static_cast<i128>(l[j]));
    }
    return r;
}
std::uint64_t low_word_of_limbs(const std::int64_t l[internal::kLimbs30]) {
    return static_cast<std::uint64_t>(l[0]) | static_cast<std::uint64_t>(l[1]) << 30 | static_cast<std::uint64_t>(l[2]) << 60;
}

const std::uint64_t kAll = ~std::uint64_t{0};
// p and 2^259 - 1 in words.
const Signed kPValue = signed_of(kAll - 18, kAll, kAll, kAll >> 1, 0);
const Signed kTop = signed_of(kAll, kAll, kAll, kAll, 7);

class Avx2Pieces : public ::testing::Test {
protected:
    void SetUp() override {
        if (!avx2_here()) GTEST_SKIP() << kNoAvx2;
    }
};

// finish(): (-1)^negate d mod p for every d within 2^259 either way: zero,
// one, p and its neighbours, multiples of p up to 16 p, 2^255 and its
// neighbours (bit 255 folds to 19), the range's ends, random values.
TEST_F(Avx2Pieces, FinishReducesTheWholeRange) {
    std::vector<Signed> values = {signed_of(0, 0, 0, 0, 0), signed_of(1, 0, 0, 0, 0), kPValue,
                                  signed_of(kAll - 19, kAll, kAll, kAll >> 1, 0), signed_of(kAll - 17, kAll, kAll, kAll >> 1, 0),
                                  signed_of(0, 0, 0, std::uint64_t{1} << 63, 0), signed_of(18, 0, 0, std::uint64_t{1} << 63, 0),
                                  signed_of(kAll, kAll, kAll, kAll >> 1, 0), kTop, signed_of(kAll - 1, kAll, kAll, kAll, 7)};
    for (std::uint64_t k = 2; k <= 16; ++k) {  // k p and its neighbours
        Signed kp{false, {}};
        unsigned __int128 c = 0;
        for (int i = 0; i < 5; ++i) {
            c += static_cast<unsigned __int128>(kPValue.mag[i]) * k;
            kp.mag[i] = static_cast<std::uint64_t>(c);
            c >>= 64;
        }
        values.push_back(kp);
        Signed below = kp, above = kp;
        below.mag[0] -= 1;  // k p ends in 0 - 19 k: no borrow or carry beyond word 0
        above.mag[0] += 1;
        values.push_back(below);
        values.push_back(above);
    }
    Generator gen(0xf1a1);
    for (int i = 0; i < 200; ++i) values.push_back(signed_of(gen.next(), gen.next(), gen.next(), gen.next(), gen.next() & 7));
    for (const Signed& v : values) {
        for (const bool neg : {false, true}) {
            for (const std::int64_t negate : {std::int64_t{0}, std::int64_t{-1}}) {
                const Signed d = {neg, {v.mag[0], v.mag[1], v.mag[2], v.mag[3], v.mag[4]}};
                std::int64_t l[internal::kLimbs30];
                limbs_of(d, l);
                Octets out{};
                internal::finish_avx2(out.data(), l, negate);
                const Residue want = negate != 0 ? -residue_of(d) : residue_of(d);
                const auto w = want.octets();
                ASSERT_TRUE(std::equal(w.begin(), w.end(), out.begin()))
                    << (neg ? "-" : "") << residue_of(signed_of(v.mag[0], v.mag[1], v.mag[2], v.mag[3], v.mag[4])).hex()
                    << " (mod p), negate " << negate << ": got " << to_hex(out);
            }
        }
    }
}

// update(): matrices at the edge of a batch's range (|u| + |v| = 2^62,
// entries multiples of 8; +-2^62 makes the hi parts +-2^30), on d and e at
// the ends of their range (2^259 - 1 either way) and f and g up to p that
// the matrix divides exactly (multiples of 2^62). d and e must come out
// congruent to (u d + v e) / 2^62 and (q d + r e) / 2^62; f and g equal to
// (u f + v g) / 2^62 and (q f + r g) / 2^62 exactly (mod p and mod 2^64
// together, within 2^256); limbs 0..7 in [0, 2^30) and d, e within
// max(|d|, |e|) + p (limb 8 within 2^19 + 2^15).
TEST_F(Avx2Pieces, UpdateAtTheEdgesOfItsRange) {
    const std::int64_t t62 = std::int64_t{1} << 62, t61 = std::int64_t{1} << 61;
    std::vector<internal::Matrix> matrices = {
        {t62, 0, 0, t62}, {-t62, 0, 0, -t62}, {0, t62, t62, 0}, {0, -t62, t62, 0},
        {t61, t61, -t61, t61}, {t62 - 8, 8, -8, t62 - 8}, {-(t62 - 8), -8, 8, -(t62 - 8)}, {8, t62 - 8, t62 - 8, -8},
    };
    Generator gen(0x0b0d);
    for (int i = 0; i < 24; ++i) {
        const auto row = [&](std::int64_t& a, std::int64_t& b) {
            const std::int64_t m = static_cast<std::int64_t>(gen.next() % (std::uint64_t{1} << 59)) * 8;  // [0, 2^62)
            a = (gen.next() & 1) ? m : -m;
            b = (gen.next() & 1) ? t62 - m : m - t62;
        };
        internal::Matrix t;
        row(t.u, t.v);
        row(t.q, t.r);
        matrices.push_back(t);
    }
    // f, g: 2^62 a for a up to 2^193 - 1 (2^62 a < p); d, e: the range's ends.
    const auto times_2_62 = [](std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::uint64_t a3, bool neg) {
        // 2^62 (a0 + 2^64 a1 + 2^128 a2 + 2^192 a3), a3 < 2
        return Signed{neg, {a0 << 62, (a0 >> 2) | (a1 << 62), (a1 >> 2) | (a2 << 62), (a2 >> 2) | (a3 << 62), 0}};
    };
    const std::vector<Signed> fgs = {times_2_62(kAll, kAll, kAll, 1, false), times_2_62(kAll, kAll, kAll, 1, true),
                                     times_2_62(1, 0, 0, 0, false), signed_of(0, 0, 0, 0, 0),
                                     times_2_62(gen.next(), gen.next(), gen.next(), 0, true)};
    const std::vector<Signed> des = {kTop, Signed{true, {kAll, kAll, kAll, kAll, 7}}, signed_of(0, 0, 0, 0, 0),
                                     signed_of(1, 0, 0, 0, 0), kPValue,
                                     signed_of(gen.next(), gen.next(), gen.next(), gen.next(), gen.next() & 7, true)};
    const Residue two_62 = Residue(std::uint64_t{1} << 62);
    const auto residue_i64 = [](std::int64_t v) { return residue_of(static_cast<i128>(v)); };
    for (const internal::Matrix& t : matrices) {
        for (std::size_t a = 0; a < fgs.size(); ++a) {
            const Signed& f = fgs[a];
            const Signed& g = fgs[(a + 2) % fgs.size()];
            const Signed& d = des[a % des.size()];
            const Signed& e = des[(a + 1) % des.size()];
            std::int64_t lanes[4][internal::kLimbs30];
            limbs_of(f, lanes[0]);
            limbs_of(d, lanes[1]);
            limbs_of(g, lanes[2]);
            limbs_of(e, lanes[3]);
            internal::update_avx2_lanes(lanes, t);
            const std::string where = "matrix " + residue_i64(t.u).hex() + " " + residue_i64(t.v).hex() + " " +
                                      residue_i64(t.q).hex() + " " + residue_i64(t.r).hex() + ", case " + std::to_string(a);
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < internal::kLimbs30 - 1; ++j) {
                    ASSERT_EQ(lanes[k][j] >> 30, 0) << where << ": lane " << k << " limb " << j;
                }
                ASSERT_LE(std::abs(lanes[k][8]), (std::int64_t{1} << 19) + (std::int64_t{1} << 15)) << where << ": lane " << k;
            }
            const Residue rf = residue_of(f), rg = residue_of(g), rd = residue_of(d), re = residue_of(e);
            ASSERT_EQ(residue_of_limbs(lanes[1]) * two_62, residue_i64(t.u) * rd + residue_i64(t.v) * re) << where;
            ASSERT_EQ(residue_of_limbs(lanes[3]) * two_62, residue_i64(t.q) * rd + residue_i64(t.r) * re) << where;
            ASSERT_EQ(residue_of_limbs(lanes[0]) * two_62, residue_i64(t.u) * rf + residue_i64(t.v) * rg) << where;
            ASSERT_EQ(residue_of_limbs(lanes[2]) * two_62, residue_i64(t.q) * rf + residue_i64(t.r) * rg) << where;
            // Mod 2^64: (u f + v g) / 2^62 from the words of f / 2^62 and g / 2^62.
            const auto low_quotient = [](const Signed& x) {
                const auto w = words_of(x);
                return (w[0] >> 62) | (w[1] << 2);
            };
            const std::uint64_t fq = low_quotient(f), gq = low_quotient(g);
            ASSERT_EQ(low_word_of_limbs(lanes[0]), static_cast<std::uint64_t>(t.u) * fq + static_cast<std::uint64_t>(t.v) * gq) << where;
            ASSERT_EQ(low_word_of_limbs(lanes[2]), static_cast<std::uint64_t>(t.q) * fq + static_cast<std::uint64_t>(t.r) * gq) << where;
            ASSERT_LE(std::abs(lanes[0][8]), std::int64_t{1} << 16) << where;
            ASSERT_LE(std::abs(lanes[2][8]), std::int64_t{1} << 16) << where;
        }
    }
}
#endif

}  // namespace
