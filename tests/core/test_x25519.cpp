// X25519 per backend: RFC 7748 vectors, input edge cases, libsodium as oracle.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "x25519/x25519.hpp"
#include "vectors/rfc7748.hpp"
#include "x25519_test_support.hpp"
#include "x25519/backends.hpp"

namespace kestrune::x25519::test {
namespace {

namespace rfc7748 = kestrune::test::rfc7748;

const Octets kZero{};
const Octets kNine = small_int(9);

// libsodium as the oracle. Where the result is all zeros (a small-order u) it
// returns -1 instead of 0; ours returns the zeros, which is the contract.
Octets oracle(const Octets& k, const Octets& u, bool* zero_result) {
    Octets out{};
    const int rc = crypto_scalarmult(out.data(), k.data(), u.data());
    *zero_result = rc != 0;
    return out;
}

Octets oracle_base(const Octets& k) {
    Octets out{};
    EXPECT_EQ(crypto_scalarmult_base(out.data(), k.data()), 0);
    return out;
}

class Sodium : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
[[maybe_unused]] const auto* const kSodiumEnv = ::testing::AddGlobalTestEnvironment(new Sodium);

using X25519 = PerBackend;

INSTANTIATE_TEST_SUITE_P(Backends, X25519, ::testing::ValuesIn(backend_list()),
                         backend_param_name);

// ---------------------------------------------------------------- RFC 7748

TEST_P(X25519, Rfc7748Section52Vectors) {
    for (const rfc7748::Vector& v : rfc7748::kSection52) {
        SCOPED_TRACE(v.scalar);
        EXPECT_EQ(to_hex(x25519(backend(), from_hex(v.scalar), from_hex(v.u))), v.out);
    }
}

// Section 5.2, iterated: k = u = 9, then (k, u) <- (X25519(k, u), k).
TEST_P(X25519, Rfc7748IteratedOneAndThousand) {
    Octets k = from_hex(rfc7748::kIteratedStart), u = k;
    for (int i = 1; i <= 1000; ++i) {
        const Octets next = x25519(backend(), k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(to_hex(k), rfc7748::kIterated1);
        }
    }
    EXPECT_EQ(to_hex(k), rfc7748::kIterated1000);
}

// Section 6.1: both public keys, through the base-point path and the general
// path on u = 9, and the shared secret from both sides.
TEST_P(X25519, Rfc7748Section61KeyAgreement) {
    const Octets alice = from_hex(rfc7748::kAlice.private_key);
    const Octets bob = from_hex(rfc7748::kBob.private_key);
    const std::string alice_pub = rfc7748::kAlice.public_key;
    const std::string bob_pub = rfc7748::kBob.public_key;
    const std::string shared = rfc7748::kSharedSecret;

    EXPECT_EQ(to_hex(x25519_base(backend(), alice)), alice_pub);
    EXPECT_EQ(to_hex(x25519_base(backend(), bob)), bob_pub);
    EXPECT_EQ(to_hex(x25519(backend(), alice, kNine)), alice_pub);
    EXPECT_EQ(to_hex(x25519(backend(), bob, kNine)), bob_pub);
    EXPECT_EQ(to_hex(x25519(backend(), alice, from_hex(bob_pub.c_str()))), shared);
    EXPECT_EQ(to_hex(x25519(backend(), bob, from_hex(alice_pub.c_str()))), shared);
}

// ---------------------------------------------------------------- clamping

// The five clamped bits (bits 0-2 of octet 0, bits 6-7 of octet 31) never
// matter; bit 3, the lowest one kept, does.
TEST_P(X25519, OnlyTheClampedBitsAreIgnored) {
    Generator gen(0xc1a3b);
    const Octets u = gen.octets();
    for (int trial = 0; trial < 4; ++trial) {
        const Octets k = gen.octets();
        const Octets want = x25519(backend(), k, u);
        const Octets want_base = x25519_base(backend(), k);
        for (unsigned bits = 0; bits < 32; ++bits) {
            Octets k2 = k;
            k2[0] = static_cast<std::uint8_t>((k2[0] & 0xf8) | (bits & 7));
            k2[31] = static_cast<std::uint8_t>((k2[31] & 0x3f) | ((bits >> 3) << 6));
            SCOPED_TRACE(to_hex(k2));
            EXPECT_EQ(x25519(backend(), k2, u), want);
            EXPECT_EQ(x25519_base(backend(), k2), want_base);
        }
        Octets k3 = k;
        k3[0] ^= 8;
        EXPECT_NE(x25519(backend(), k3, u), want);
        EXPECT_NE(x25519_base(backend(), k3), want_base);
    }
}

// ---------------------------------------------------------------- the u input

// u at or above p reduces: X25519(k, p + i) = X25519(k, i), with or without
// bit 255 set on top.
TEST_P(X25519, NonCanonicalUReduces) {
    Generator gen(0x9e7);
    for (unsigned i : {0u, 1u, 2u, 3u, 9u, 17u, 18u}) {
        SCOPED_TRACE("u = p + " + std::to_string(i));
        const Octets canonical = small_int(i);
        Octets above = p_plus(i);
        Octets above_high = above;
        above_high[31] |= 0x80;
        for (int trial = 0; trial < 3; ++trial) {
            const Octets k = gen.octets();
            const Octets want = x25519(backend(), k, canonical);
            EXPECT_EQ(x25519(backend(), k, above), want);
            EXPECT_EQ(x25519(backend(), k, above_high), want);
        }
    }
}

TEST_P(X25519, Bit255OfUIsIgnored) {
    Generator gen(0x255);
    for (int trial = 0; trial < 16; ++trial) {
        const Octets k = gen.octets();
        Octets u = gen.octets();
        u[31] &= 0x7f;
        Octets u_high = u;
        u_high[31] |= 0x80;
        EXPECT_EQ(x25519(backend(), k, u_high), x25519(backend(), k, u)) << to_hex(u);
    }
}

// Points of order dividing 8 on the curve and its twist, as encoded and in
// non-canonical forms. Every clamped scalar is a multiple of 8, so the result
// is the point at infinity, encoded as u = 0.
const char* const kSmallOrder[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",  // 0
    "0100000000000000000000000000000000000000000000000000000000000000",  // 1, order 4
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1 = -1, order 4
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p = 0
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1 = 1
    "0000000000000000000000000000000000000000000000000000000000000080",  // 0, bit 255 set
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // p - 1, bit 255 set
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",  // order 8, bit 255 set
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",  // order 8, bit 255 set
};

TEST_P(X25519, SmallOrderPointsGiveZeros) {
    Generator gen(0x5a11);
    for (const char* hex : kSmallOrder) {
        SCOPED_TRACE(hex);
        const Octets u = from_hex(hex);
        for (int trial = 0; trial < 4; ++trial) {
            const Octets k = gen.octets();
            EXPECT_EQ(x25519(backend(), k, u), kZero);
            bool zero = false;
            oracle(k, u, &zero);
            EXPECT_TRUE(zero) << "the table entry is not small order by libsodium either";
        }
    }
}

TEST_P(X25519, InputsAreNotModified) {
    Octets k;
    k.fill(0xff);  // every clamped bit set the "wrong" way
    Octets u = p_plus(5);
    u[31] |= 0x80;  // bit 255 set and non-canonical
    const Octets k_before = k, u_before = u;
    Octets out;
    backend().scalarmult(out.data(), k.data(), u.data());
    EXPECT_EQ(k, k_before);
    EXPECT_EQ(u, u_before);
    backend().scalarmult_base(out.data(), k.data());
    EXPECT_EQ(k, k_before);
}

// ---------------------------------------------------------------- libsodium oracle

void expect_matches_oracle(const Backend& b, const Octets& k, const Octets& u) {
    bool zero = false;
    const Octets want = oracle(k, u, &zero);
    const Octets got = x25519(b, k, u);
    if (zero) {
        EXPECT_EQ(got, kZero) << "k=" << to_hex(k) << " u=" << to_hex(u);
    } else {
        EXPECT_EQ(to_hex(got), to_hex(want)) << "k=" << to_hex(k) << " u=" << to_hex(u);
    }
}

TEST_P(X25519, RandomPairsMatchLibsodium) {
    Generator gen(20000);
    for (int i = 0; i < 20000; ++i) {
        const Octets k = gen.octets();
        const Octets u = gen.octets();
        expect_matches_oracle(backend(), k, u);
        EXPECT_EQ(to_hex(x25519_base(backend(), k)), to_hex(oracle_base(k))) << to_hex(k);
        if (HasFailure()) break;  // one bad pair is enough to read
    }
}

// u values whose 51- or 64-bit pieces sit at carry boundaries: single limbs of all
// ones, single limbs empty among all-ones ones, powers of two and their
// predecessors, values around p and 2^255; each also with bit 255 set.
std::vector<Octets> structured_u() {
    std::vector<Octets> us;
    auto set_bits = [](Octets& o, int from, int to) {  // bits [from, to)
        for (int b = from; b < to; ++b) o[b >> 3] |= static_cast<std::uint8_t>(1u << (b & 7));
    };
    for (int limb = 0; limb < 5; ++limb) {
        Octets only{};
        set_bits(only, 51 * limb, 51 * limb + 51);
        us.push_back(only);
        Octets all_but{};
        set_bits(all_but, 0, 255);
        for (int b = 51 * limb; b < 51 * limb + 51; ++b) all_but[b >> 3] &= ~(1u << (b & 7));
        us.push_back(all_but);
    }
    for (int word = 0; word < 4; ++word) {
        Octets w{};
        set_bits(w, 64 * word, 64 * word + 64);
        us.push_back(w);
    }
    for (int k = 0; k < 255; ++k) {
        Octets pow{};
        set_bits(pow, k, k + 1);
        us.push_back(pow);
        Octets below{};
        set_bits(below, 0, k + 1);  // 2^(k+1) - 1
        us.push_back(below);
    }
    for (unsigned i = 0; i <= 18; ++i) us.push_back(p_plus(i));
    for (std::uint64_t i = 1; i <= 20; ++i) {  // p - i
        Octets o = p_plus(0);
        o[0] = static_cast<std::uint8_t>(0xed - i);
        us.push_back(o);
    }
    for (std::uint64_t i : {0, 1, 2, 9, 19, 38}) us.push_back(small_int(i));

    const std::size_t n = us.size();
    for (std::size_t i = 0; i < n; ++i) {
        Octets high = us[i];
        high[31] |= 0x80;
        us.push_back(high);
    }
    return us;
}

std::vector<Octets> structured_scalars() {
    std::vector<Octets> ks;
    for (std::uint8_t fill : {0x00, 0xff, 0x55, 0xaa, 0x80, 0x01}) {
        Octets k;
        k.fill(fill);
        ks.push_back(k);
    }
    return ks;
}

TEST_P(X25519, StructuredInputsMatchLibsodium) {
    const std::vector<Octets> us = structured_u();
    for (const Octets& k : structured_scalars()) {
        for (const Octets& u : us) {
            expect_matches_oracle(backend(), k, u);
            if (HasFailure()) return;
        }
    }
}

// Scalars with one bit, or one octet, set: each ladder step in isolation.
TEST_P(X25519, StructuredScalarsOnBaseMatchLibsodium) {
    for (int bit = 0; bit < 256; ++bit) {
        Octets k{};
        k[bit >> 3] = static_cast<std::uint8_t>(1u << (bit & 7));
        EXPECT_EQ(to_hex(x25519_base(backend(), k)), to_hex(oracle_base(k))) << "bit " << bit;
        Octets all_but;
        all_but.fill(0xff);
        all_but[bit >> 3] = static_cast<std::uint8_t>(~(1u << (bit & 7)));
        EXPECT_EQ(to_hex(x25519_base(backend(), all_but)), to_hex(oracle_base(all_but)))
            << "all but bit " << bit;
    }
}

// ---------------------------------------------------------------- the active choice

// Each backend's gate agrees with what the kernel reports: a wrong CPUID bit
// would either hide a backend on capable machines or pick it where it faults.
// (The kernel lists a flag only where the OS also enabled its state.)
struct Gate {
    const char* backend;
    const char* flags[3];  // as /proc/cpuinfo spells them; unused ones null
};

class BackendGate : public ::testing::TestWithParam<Gate> {};

TEST_P(BackendGate, SupportedMatchesTheKernelsCpuFlags) {
    std::ifstream info("/proc/cpuinfo");
    if (!info) GTEST_SKIP() << "/proc/cpuinfo is not readable here";
    std::string line, flags;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) == 0) {
            flags = line + " ";
            break;
        }
    }
    if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo lists no flags";
    bool expected = true;
    for (const char* f : GetParam().flags) {
        if (f != nullptr) expected = expected && flags.find(" " + std::string(f) + " ") != std::string::npos;
    }
    std::size_t n = 0;
    const Backend* const* all = all_backends(&n);
    const Backend* b = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::string(all[i]->name) == GetParam().backend) b = all[i];
    }
    ASSERT_NE(b, nullptr) << "no backend named " << GetParam().backend;
    EXPECT_EQ(b->supported(), expected) << flags;
}

// Only the portable backend is built off x86-64.
const Gate kGates[] = {
    {"portable", {nullptr, nullptr, nullptr}},
#if defined(__x86_64__)
    {"adx", {"bmi2", "adx", nullptr}},
    {"avx2", {"avx2", nullptr, nullptr}},
    {"ifma", {"avx512f", "avx512vl", "avx512ifma"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Backends, BackendGate, ::testing::ValuesIn(kGates),
                         [](const ::testing::TestParamInfo<Gate>& info) { return std::string(info.param.backend); });

// The CPU-dependent order exists only where there is more than one backend.
#if defined(__x86_64__)
TEST(X25519Dispatch, ActiveIsTheFirstSupportedInThisCpusPreference) {
    const std::vector<const Backend*> all = backend_list();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), &portable_backend()) << "portable must be the last fallback";
    const Backend& a = active();
    EXPECT_TRUE(a.supported());
    const cpu::Identity id = cpu::identify();
    for (const Backend* b : preference(id)) {
        if (b->supported()) {
            EXPECT_EQ(b, &a) << "family " << id.family << " model " << id.model;
            break;
        }
    }
}

// The order per CPU class: which classes get avx2 ahead of adx is the decision
// the README's figures back; every order is complete and ends with portable.
struct Preference {
    const char* cpu;
    cpu::Identity id;
    const char* order[kBackendCount];
};

class X25519Preference : public ::testing::TestWithParam<Preference> {};

TEST_P(X25519Preference, OrdersEveryBackendOnce) {
    const std::array<const Backend*, kBackendCount> order = preference(GetParam().id);
    for (std::size_t i = 0; i < kBackendCount; ++i) {
        ASSERT_NE(order[i], nullptr);
        EXPECT_STREQ(order[i]->name, GetParam().order[i]) << "position " << i;
    }
}

constexpr const char* kScalarFirst[kBackendCount] = {"ifma", "adx", "avx2", "portable"};
constexpr const char* kVectorFirst[kBackendCount] = {"ifma", "avx2", "adx", "portable"};

Preference pref(const char* name, cpu::Vendor v, unsigned family, unsigned model, const char* const (&order)[kBackendCount]) {
    Preference p{name, {v, family, model}, {}};
    for (std::size_t i = 0; i < kBackendCount; ++i) p.order[i] = order[i];
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Classes, X25519Preference,
    ::testing::Values(pref("SkylakeSP", cpu::Vendor::intel, 6, 85, kScalarFirst),
                      pref("IceLakeSP", cpu::Vendor::intel, 6, 106, kScalarFirst),
                      pref("Zen2", cpu::Vendor::amd, 23, 49, kScalarFirst),
                      pref("Zen3", cpu::Vendor::amd, 25, 1, kVectorFirst),
                      pref("Zen4", cpu::Vendor::amd, 25, 17, kVectorFirst),
                      pref("Zen5", cpu::Vendor::amd, 26, 2, kVectorFirst),
                      pref("UnknownVendor", cpu::Vendor::other, 25, 1, kScalarFirst)),
    [](const ::testing::TestParamInfo<Preference>& info) { return std::string(info.param.cpu); });

// identify() decodes CPUID leaf 1 the way the kernel does: its family and
// model are /proc/cpuinfo's.
TEST(X25519Dispatch, IdentityMatchesProcCpuinfo) {
    std::ifstream info("/proc/cpuinfo");
    if (!info) GTEST_SKIP() << "/proc/cpuinfo is not readable here";
    std::string line, vendor;
    long family = -1, model = -1;
    while (std::getline(info, line) && line.find(':') != std::string::npos) {
        const std::string key = line.substr(0, line.find_first_of("\t:"));
        const std::string value = line.substr(line.find(':') + 1);
        if (key == "vendor_id") vendor = value.substr(value.find_first_not_of(' '));
        if (key == "cpu family") family = std::stol(value);
        if (key == "model") model = std::stol(value);
    }
    if (family < 0 || model < 0) GTEST_SKIP() << "/proc/cpuinfo gives no family or model";
    const cpu::Identity id = cpu::identify();
    EXPECT_EQ(static_cast<long>(id.family), family);
    EXPECT_EQ(static_cast<long>(id.model), model);
    const cpu::Vendor want = vendor == "GenuineIntel"   ? cpu::Vendor::intel
                             : vendor == "AuthenticAMD" ? cpu::Vendor::amd
                                                        : cpu::Vendor::other;
    EXPECT_EQ(id.vendor == want, true) << vendor;
}

#endif  // __x86_64__

}  // namespace
}  // namespace kestrune::x25519::test
