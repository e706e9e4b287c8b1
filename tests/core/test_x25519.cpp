// X25519 per backend: RFC 7748 vectors, input edge cases, libsodium as oracle; the radix-2^51 field directly.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "x25519/x25519.hpp"
#include "x25519_test_support.hpp"
#include "x25519/backends.hpp"
#include "x25519/portable/field.hpp"
#include "x25519/ladder.hpp"

namespace kestrune::x25519::test {
namespace {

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

struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
};

// Section 5.2. The second u has bit 255 set, so it also checks that bit is ignored.
const Vector kRfcVectors[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
};

TEST_P(X25519, Rfc7748Section52Vectors) {
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(v.scalar);
        EXPECT_EQ(to_hex(x25519(backend(), from_hex(v.scalar), from_hex(v.u))), v.out);
    }
}

// Section 5.2, iterated: k = u = 9, then (k, u) <- (X25519(k, u), k).
TEST_P(X25519, Rfc7748IteratedOneAndThousand) {
    Octets k = kNine, u = kNine;
    for (int i = 1; i <= 1000; ++i) {
        const Octets next = x25519(backend(), k, u);
        u = k;
        k = next;
        if (i == 1) {
            EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Section 6.1: both public keys, through the base-point path and the general
// path on u = 9, and the shared secret from both sides.
TEST_P(X25519, Rfc7748Section61KeyAgreement) {
    const Octets alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Octets bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const std::string alice_pub = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
    const std::string bob_pub = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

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

TEST(X25519Dispatch, ActiveIsASupportedListedBackend) {
    const std::vector<const Backend*> all = backend_list();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), &portable_backend()) << "portable must be the last fallback";
    const Backend& a = active();
    EXPECT_TRUE(a.supported());
    bool listed = false;
    for (const Backend* b : all) listed = listed || b == &a;
    EXPECT_TRUE(listed);
    // The first supported one, as the list is fastest first.
    for (const Backend* b : all) {
        if (b->supported()) {
            EXPECT_EQ(b, &a);
            break;
        }
    }
}

// ---------------------------------------------------------------- PortableField

using portable::PortableField;

// A slow, obviously correct reference: integers below 2^256 in four 64-bit
// words, reduced mod p = 2^255 - 19 using 2^256 = 38 (mod p).
struct Ref {
    std::array<std::uint64_t, 4> w{};
};

__extension__ typedef unsigned __int128 u128;

const Ref kP{{0xffffffffffffffedULL, ~0ULL, ~0ULL, 0x7fffffffffffffffULL}};

bool ref_less(const Ref& a, const Ref& b) {
    for (int i = 3; i >= 0; --i) {
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    }
    return false;
}

Ref ref_sub_raw(const Ref& a, const Ref& b) {
    Ref r;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a.w[i]) - b.w[i] - borrow;
        r.w[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
    return r;
}

Ref ref_canonical(Ref a) {
    while (!ref_less(a, kP)) a = ref_sub_raw(a, kP);
    return a;
}

// Reduces an integer given as n 64-bit words, n <= 8.
Ref ref_reduce(std::vector<std::uint64_t> x) {
    while (x.size() > 4) {
        // x = lo + hi * 2^256 = lo + hi * 38 (mod p).
        std::vector<std::uint64_t> hi(x.begin() + 4, x.end());
        std::vector<std::uint64_t> r(x.begin(), x.begin() + 4);
        r.resize(std::max<std::size_t>(hi.size() + 1, 4) + 1, 0);
        u128 carry = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const u128 t = static_cast<u128>(r[i]) + (i < hi.size() ? static_cast<u128>(hi[i]) * 38 : 0) + carry;
            r[i] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        while (r.size() > 4 && r.back() == 0) r.pop_back();
        x = r;
    }
    x.resize(4, 0);
    return ref_canonical(Ref{{x[0], x[1], x[2], x[3]}});
}

Ref ref_mul(const Ref& a, const Ref& b) {
    std::vector<std::uint64_t> t(8, 0);
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 s = static_cast<u128>(a.w[i]) * b.w[j] + t[i + j] + carry;
            t[i + j] = static_cast<std::uint64_t>(s);
            carry = s >> 64;
        }
        t[i + 4] = static_cast<std::uint64_t>(carry);
    }
    return ref_reduce(t);
}

Ref ref_add(const Ref& a, const Ref& b) {
    std::vector<std::uint64_t> t(5, 0);
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
        t[i] = static_cast<std::uint64_t>(s);
        carry = s >> 64;
    }
    t[4] = static_cast<std::uint64_t>(carry);
    return ref_reduce(t);
}

Ref ref_sub(const Ref& a, const Ref& b) {  // a, b canonical
    if (!ref_less(a, b)) return ref_sub_raw(a, b);
    // b - a, then p minus that: both steps stay in [0, p).
    return ref_sub_raw(kP, ref_sub_raw(b, a));
}

Ref ref_small(std::uint64_t v) { return Ref{{v, 0, 0, 0}}; }

// The value the limbs stand for, whatever their size.
Ref ref_of(const PortableField& f) {
    Ref acc;
    for (int i = 4; i >= 0; --i) acc = ref_add(ref_mul(acc, ref_small(std::uint64_t{1} << 51)), ref_small(f.limb[i]));
    return acc;
}

Octets ref_bytes(const Ref& r) {
    Octets o;
    for (int i = 0; i < 32; ++i) o[i] = static_cast<std::uint8_t>(r.w[i / 8] >> (8 * (i % 8)));
    return o;
}

Octets bytes_of(const PortableField& f) {
    Octets o;
    f.to_bytes(o.data());
    return o;
}

std::string hex_of(const PortableField& f) { return to_hex(bytes_of(f)); }
std::string hex_of(const Ref& r) { return to_hex(ref_bytes(r)); }

constexpr std::uint64_t kTightMax = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kLooseMax = (std::uint64_t{1} << 54) - 1;
constexpr std::uint64_t kM51 = (std::uint64_t{1} << 51) - 1;

PortableField limbs(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    return {{a, b, c, d, e}};
}

// Limb patterns at the edges of the documented bounds (capped at `max`), around
// multiples of p, and a few random ones.
std::vector<PortableField> edge_elements(std::uint64_t max) {
    std::vector<PortableField> v = {
        limbs(max, max, max, max, max),
        limbs(max, 0, max, 0, max),
        limbs(0, max, 0, max, 0),
        limbs(0, 0, 0, 0, max),
        limbs(max, 0, 0, 0, 0),
        limbs(kM51, kM51, kM51, kM51, kM51),                       // 2^255 - 1
        limbs(kM51 - 18, kM51, kM51, kM51, kM51),                  // p
        limbs(kM51 - 19, kM51, kM51, kM51, kM51),                  // p - 1
        limbs(2 * kM51 - 36, 2 * kM51, 2 * kM51, 2 * kM51, 2 * kM51),  // 2p, loose limbs
        limbs(0, 0, 0, 0, 0),
        limbs(1, 0, 0, 0, 0),
    };
    if (max >= kLooseMax) {
        // 4p and 4p + 18 (the top of its class) in loose limbs.
        v.push_back(limbs(4 * kM51 - 72, 4 * kM51, 4 * kM51, 4 * kM51, 4 * kM51));
        v.push_back(limbs(4 * kM51 - 54, 4 * kM51, 4 * kM51, 4 * kM51, 4 * kM51));
    }
    Generator gen(0xf51);
    for (int i = 0; i < 8; ++i) {
        PortableField f;
        for (std::uint64_t& l : f.limb) l = gen.next() % (max + 1);
        v.push_back(f);
    }
    for (PortableField& f : v) {
        for (std::uint64_t& l : f.limb) l = l > max ? max : l;
    }
    return v;
}

TEST(PortableField, ToBytesIsCanonicalFromPTo2Pow255) {
    for (unsigned i = 0; i <= 18; ++i) {
        SCOPED_TRACE("p + " + std::to_string(i));
        Octets in = p_plus(i);
        EXPECT_EQ(bytes_of(PortableField::from_bytes(in.data())), small_int(i));
        in[31] |= 0x80;  // bit 255 dropped on the way in
        EXPECT_EQ(bytes_of(PortableField::from_bytes(in.data())), small_int(i));
    }
}

TEST(PortableField, BytesRoundTripBelowP) {
    Generator gen(0xb17e5);
    for (int i = 0; i < 1000; ++i) {
        Octets in = gen.octets();
        in[31] &= 0x7f;
        if (in[31] == 0x7f) in[31] = 0x7e;  // stay below p
        EXPECT_EQ(bytes_of(PortableField::from_bytes(in.data())), in);
    }
}

// Every operation against the reference, on inputs at the largest limbs each
// operation admits: loose for mul, sqr, mul_a24 and to_bytes; tight for add and
// sub. An overflowing 128-bit column or a lost carry shows up here.
TEST(PortableField, OperationsAtTheLimbBoundsMatchReference) {
    const std::vector<PortableField> loose = edge_elements(kLooseMax);
    const std::vector<PortableField> tight = edge_elements(kTightMax);
    for (const PortableField& a : loose) {
        const Ref ra = ref_of(a);
        EXPECT_EQ(hex_of(a), hex_of(ra));
        EXPECT_EQ(hex_of(sqr(a)), hex_of(ref_mul(ra, ra)));
        EXPECT_EQ(hex_of(mul_a24(a)), hex_of(ref_mul(ra, ref_small(121665))));
        for (const PortableField& b : loose) {
            EXPECT_EQ(hex_of(mul(a, b)), hex_of(ref_mul(ra, ref_of(b))));
        }
    }
    for (const PortableField& a : tight) {
        for (const PortableField& b : tight) {
            const Ref ra = ref_of(a), rb = ref_of(b);
            EXPECT_EQ(hex_of(add(a, b)), hex_of(ref_add(ra, rb)));
            EXPECT_EQ(hex_of(sub(a, b)), hex_of(ref_sub(ra, rb)));
        }
    }
    if (HasFailure()) return;
    // What mul, sqr and mul_a24 return must be tight, so that add and sub may take it.
    for (const PortableField& a : loose) {
        for (const PortableField& r : {sqr(a), mul_a24(a), mul(a, loose.front())}) {
            for (std::uint64_t l : r.limb) EXPECT_LE(l, kTightMax);
        }
    }
}

TEST(PortableField, SqrAgreesWithMulOnRandomLooseInputs) {
    Generator gen(0x5c7);
    for (int i = 0; i < 10000; ++i) {
        PortableField a;
        for (std::uint64_t& l : a.limb) l = gen.next() & kLooseMax;
        EXPECT_EQ(bytes_of(sqr(a)), bytes_of(mul(a, a)));
    }
}

TEST(PortableField, InvertGivesTheInverseAndMapsZeroToZero) {
    Generator gen(0x1a7);
    const Octets one = small_int(1);
    for (int i = 0; i < 64; ++i) {
        Octets in = gen.octets();
        const PortableField a = PortableField::from_bytes(in.data());
        if (bytes_of(a) == kZero) continue;
        EXPECT_EQ(bytes_of(mul(a, invert_fermat(a))), one) << to_hex(in);
    }
    EXPECT_EQ(bytes_of(invert_fermat(PortableField::zero())), kZero);
    // p - 1 = -1 is its own inverse.
    const Octets minus_one = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(bytes_of(invert_fermat(PortableField::from_bytes(minus_one.data()))), minus_one);
}

TEST(PortableField, CswapSwapsOnlyUnderTheFullMask) {
    const PortableField a0 = limbs(1, 2, 3, 4, 5), b0 = limbs(kLooseMax, 0, kLooseMax, 7, 8);
    PortableField a = a0, b = b0;
    cswap(0, a, b);
    EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &b0, sizeof b), 0);
    cswap(~ct::Mask{0}, a, b);
    EXPECT_EQ(std::memcmp(&a, &b0, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&b, &a0, sizeof b), 0);
}

}  // namespace
}  // namespace kestrune::x25519::test
