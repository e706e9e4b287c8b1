// The fixed-base path X25519(k, 9): every backend's scalarmult_base against its own ladder and libsodium, and the digit recoding.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "x25519/x25519.hpp"
#include "vectors/rfc7748.hpp"
#include "x25519_test_support.hpp"
#include "x25519/backends.hpp"
#include "x25519/fixed_base.hpp"

namespace kestrune::x25519::test {
namespace {

const Octets kNine = small_int(9);

// The prime order of the base point, L = 2^252 + 27742317777372353535851937790883648493.
const Octets kOrder = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

class Sodium : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
[[maybe_unused]] const auto* const kSodiumEnv = ::testing::AddGlobalTestEnvironment(new Sodium);

Octets sodium_base(const Octets& k) {
    Octets out{};
    EXPECT_EQ(crypto_scalarmult_base(out.data(), k.data()), 0) << to_hex(k);
    return out;
}

// c * L + r over 256 bits (r may be negative); the callers keep it in range.
Octets multiple_of_order(unsigned c, int r) {
    Octets out{};
    std::int64_t carry = r;
    for (std::size_t i = 0; i < 32; ++i) {
        const std::int64_t t = static_cast<std::int64_t>(kOrder[i]) * c + carry;
        out[i] = static_cast<std::uint8_t>(t & 0xff);
        carry = (t - (t & 0xff)) / 256;
    }
    return out;
}

// Already in the form clamping produces: low 3 bits clear, bit 255 clear, bit 254 set.
bool is_clamped(const Octets& k) { return (k[0] & 7) == 0 && (k[31] & 0xc0) == 0x40; }

struct Case {
    std::string name;
    Octets k;
};

// Scalars where the table method has something to get wrong.
std::vector<Case> structured_cases() {
    std::vector<Case> cases;
    // Every nibble equal to v: regular bit patterns whose digits repeat. The
    // all-ones scalar (v = 15, the largest clamped value 2^255 - 8) sends a carry
    // from the lowest digit through all the others (each then 0) into the top
    // one, which takes its largest value; v = 0 gives 2^254, the smallest.
    for (unsigned v = 0; v < 16; ++v) {
        Octets k;
        k.fill(static_cast<std::uint8_t>(v * 17));
        cases.push_back({"nibbles_" + std::to_string(v), k});
    }
    // Each single bit: one digit (or none, for the clamped bits) away from 2^254.
    for (int bit = 0; bit < 256; ++bit) {
        Octets k{};
        k[bit >> 3] = static_cast<std::uint8_t>(1u << (bit & 7));
        cases.push_back({"bit_" + std::to_string(bit), k});
    }
    // Every clamped scalar is >= 2^254 > L and is not reduced modulo L. These sit
    // next to multiples of L (4L..7L all lie in [2^254, 2^255)), so k B is a small
    // multiple of B or of -B: k = 4L + 4 gives 4B, k = 4L - 4 gives -4B.
    for (unsigned c = 4; c <= 7; ++c) {
        for (int r = -72; r <= 72; ++r) {
            const Octets k = multiple_of_order(c, r);
            if (is_clamped(k)) {
                cases.push_back({std::to_string(c) + "L_plus_" + std::to_string(r), k});
            }
        }
    }
    // The same scalars once more with the five clamped bits inverted: clamping
    // must map them back.
    const std::size_t n = cases.size();
    for (std::size_t i = 0; i < n; ++i) {
        Octets k = cases[i].k;
        k[0] ^= 7;
        k[31] ^= 0xc0;
        cases.push_back({cases[i].name + "_unclamped", k});
    }
    return cases;
}

using FixedBase = PerBackend;

INSTANTIATE_TEST_SUITE_P(Backends, FixedBase, ::testing::ValuesIn(backend_list()),
                         backend_param_name);

TEST_P(FixedBase, StructuredScalarsMatchTheLadderAndLibsodium) {
    const std::vector<Case> cases = structured_cases();
    ASSERT_GT(cases.size(), 2u * (16 + 256 + 4 * 16));  // every c has clamped r in range
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " k=" + to_hex(c.k));
        const Octets got = x25519_base(backend(), c.k);
        EXPECT_EQ(got, x25519(backend(), c.k, kNine));
        EXPECT_EQ(got, sodium_base(c.k));
        if (HasFailure()) return;
    }
}

// k = 4L + r is a clamped scalar for r = 4 mod 8, and k B = r B: so 4L + r and
// 4L - r give the same u (u does not see the sign of a point), and different
// |r| give different u.
TEST_P(FixedBase, ScalarsNearFourTimesTheOrderGiveSmallMultiples) {
    std::vector<Octets> seen;
    for (int r = 4; r <= 68; r += 8) {
        SCOPED_TRACE(r);
        const Octets plus = multiple_of_order(4, r);
        const Octets minus = multiple_of_order(4, -r);
        ASSERT_TRUE(is_clamped(plus) && is_clamped(minus));
        const Octets u = x25519_base(backend(), plus);
        EXPECT_EQ(x25519_base(backend(), minus), u);
        for (const Octets& other : seen) EXPECT_NE(other, u);
        seen.push_back(u);
    }
}

TEST_P(FixedBase, Rfc7748Section61PublicKeys) {
    for (const auto& party : kestrune::test::rfc7748::kSection61Parties) {
        EXPECT_EQ(to_hex(x25519_base(backend(), from_hex(party.private_key))), party.public_key);
    }
}

// 20,000 random scalars reach every table entry in both signs many times over.
TEST_P(FixedBase, RandomScalarsMatchTheLadderAndLibsodium) {
    Generator gen(0xf1b5e);
    for (int i = 0; i < 20000; ++i) {
        const Octets k = gen.octets();
        const Octets got = x25519_base(backend(), k);
        EXPECT_EQ(got, x25519(backend(), k, kNine)) << "k=" << to_hex(k);
        EXPECT_EQ(got, sodium_base(k)) << "k=" << to_hex(k);
        if (HasFailure()) return;
    }
}

TEST_P(FixedBase, LeavesTheScalarUntouched) {
    Octets k;
    k.fill(0xff);
    const Octets copy = k;
    x25519_base(backend(), k);
    EXPECT_EQ(k, copy);
}

// ---------------------------------------------------------------- recoding

// Recodes k' = clamped k - 2^254 and checks the digits: e[i] in [-2^(W-1),
// 2^(W-1) - 1] below the top one, the top one in [0, 2^(W-1)], and
// sum e[i] 2^(W i) == k', compared W bits at a time with carries.
void expect_recoding_exact(Octets k) {
    using fixed_base_detail::kDigits;
    using fixed_base_detail::kWindowBits;
    const int half = 1 << (kWindowBits - 1);
    k[0] &= 248;
    k[31] &= 63;
    std::int8_t e[kDigits];
    fixed_base_detail::recode(e, k.data());
    auto bit_of = [&k](int i) { return i < 256 ? (k[i >> 3] >> (i & 7)) & 1 : 0; };
    int carry = 0;
    for (int i = 0; i < kDigits; ++i) {
        EXPECT_GE(e[i], i + 1 < kDigits ? -half : 0) << "digit " << i;
        EXPECT_LE(e[i], i + 1 < kDigits ? half - 1 : half) << "digit " << i;
        const int t = e[i] + carry;
        const int chunk = t & ((1 << kWindowBits) - 1);  // t mod 2^W, also for negative t
        carry = (t - chunk) / (1 << kWindowBits);
        int want = 0;
        for (int b = 0; b < kWindowBits; ++b) want |= bit_of(kWindowBits * i + b) << b;
        EXPECT_EQ(chunk, want) << "digit " << i;
    }
    EXPECT_EQ(carry, 0);
    for (int b = kWindowBits * kDigits; b < 256; ++b) EXPECT_EQ(bit_of(b), 0) << "bit " << b;
}

TEST(FixedBaseRecode, DigitsAreInRangeAndSumToTheClampedScalar) {
    for (const Case& c : structured_cases()) {
        SCOPED_TRACE(c.name);
        expect_recoding_exact(c.k);
        if (HasFailure()) return;
    }
    Generator gen(0x5eed);
    for (int i = 0; i < 1000; ++i) {
        const Octets k = gen.octets();
        SCOPED_TRACE(to_hex(k));
        expect_recoding_exact(k);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace kestrune::x25519::test
