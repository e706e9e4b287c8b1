// The divsteps inversion against the Fermat one and against x * x^-1 = 1, on edge, structured and random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "x25519/adx/field.hpp"
#include "x25519/backends.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/ladder.hpp"
#include "x25519/safegcd.hpp"
#include "x25519_test_support.hpp"

namespace {

namespace x = kestrune::x25519;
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

}  // namespace
