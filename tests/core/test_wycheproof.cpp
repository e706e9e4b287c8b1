// Wycheproof's X25519 vectors (tests/vectors/wycheproof) on every backend, each result read with the meaning of its flags.
//
// Wycheproof labels a vector "acceptable" where a library may either compute
// the result or refuse the input: a public key of low order, on the twist, or
// in non-canonical form. This library refuses nothing (compute_dh takes any 32
// octets and returns the all-zero secret for a small-order key, as the
// README's API and security notes say), so for it the only right answer to an
// acceptable vector is the one the file lists, and it is checked exactly like
// a valid one. The file has no "invalid" vector; one in a newer copy would
// stop the file check below until someone decides what it means here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "x25519/x25519.hpp"
#include "x25519_test_support.hpp"

namespace kestrune::x25519::test {
namespace {

namespace json = kestrune::test::json;

constexpr std::size_t kVectors = 518;  // as vendored; the file check holds the file to it
const Octets kZero{};

struct Vector {
    long id;
    std::string comment;
    std::set<std::string> flags;
    Octets private_key, public_key, shared;
    std::string result;

    bool has(const char* flag) const { return flags.count(flag) != 0; }
};

struct File {
    json::Value doc;
    std::vector<Vector> vectors;
};

// Read once per program, from the path the build gives (no network, no copy).
const File& file() {
    static const File f = [] {
        File out;
        out.doc = json::parse_file(KESTRUNE_WYCHEPROOF_X25519);
        for (const json::Value& group : out.doc.at("testGroups").array()) {
            for (const json::Value& t : group.at("tests").array()) {
                Vector v;
                v.id = t.at("tcId").integer();
                v.comment = t.at("comment").str();
                for (const json::Value& flag : t.at("flags").array()) v.flags.insert(flag.str());
                v.private_key = from_hex(t.at("private").str().c_str());
                v.public_key = from_hex(t.at("public").str().c_str());
                v.shared = from_hex(t.at("shared").str().c_str());
                v.result = t.at("result").str();
                out.vectors.push_back(v);
            }
        }
        return out;
    }();
    return f;
}

std::string label(const Vector& v) { return "tcId " + std::to_string(v.id) + " (" + v.comment + ")"; }

// RFC 7748 section 5's reading of a u-coordinate: bit 255 masked, then the
// value taken mod p. Below 2^255 only p .. 2^255 - 1 are non-canonical, and
// they lie under p + 19, so one subtraction of p in the low octet suffices.
Octets canonical_u(const Octets& u) {
    Octets c = u;
    c[31] &= 0x7f;
    bool at_least_p = c[0] >= 0xed && c[31] == 0x7f;
    for (int i = 1; i < 31; ++i) at_least_p = at_least_p && c[i] == 0xff;
    if (at_least_p) c = small_int(c[0] - 0xed);
    return c;
}

// ---------------------------------------------------------------- the file

// What the checks below lean on: the count, the only two results, and the
// flag that promises an all-zero secret set exactly where the secret is zero.
TEST(WycheproofFile, HoldsTheVectorsAndFlagsTheTestsRelyOn) {
    const File& f = file();
    EXPECT_EQ(f.doc.at("algorithm").str(), "XDH");
    EXPECT_EQ(static_cast<std::size_t>(f.doc.at("numberOfTests").integer()), kVectors);
    ASSERT_EQ(f.vectors.size(), kVectors);
    for (const json::Value& group : f.doc.at("testGroups").array()) {
        EXPECT_EQ(group.at("curve").str(), "curve25519");
        EXPECT_EQ(group.at("type").str(), "XdhComp");
    }
    std::set<long> ids;
    for (const Vector& v : f.vectors) {
        SCOPED_TRACE(label(v));
        EXPECT_TRUE(ids.insert(v.id).second) << "duplicate tcId";
        EXPECT_TRUE(v.result == "valid" || v.result == "acceptable") << v.result;
        for (const std::string& flag : v.flags) {
            EXPECT_EQ(f.doc.at("notes").members.count(flag), 1u) << "flag without a note: " << flag;
        }
        EXPECT_EQ(v.has("ZeroSharedSecret"), v.shared == kZero);
        if (v.has("NonCanonicalPublic")) {
            EXPECT_NE(canonical_u(v.public_key), v.public_key);
        }
    }
}

// ---------------------------------------------------------------- every backend

using Wycheproof = PerBackend;

INSTANTIATE_TEST_SUITE_P(Backends, Wycheproof, ::testing::ValuesIn(backend_list()), backend_param_name);

TEST_P(Wycheproof, EveryVectorGivesItsSharedSecret) {
    std::size_t ran = 0, zero = 0, non_canonical = 0, twist = 0;
    for (const Vector& v : file().vectors) {
        SCOPED_TRACE(label(v));
        const Octets got = x25519(backend(), v.private_key, v.public_key);
        EXPECT_EQ(got, v.shared);
        // Low order or a zero secret: the call returns the zeros, never refuses.
        if (v.has("ZeroSharedSecret") || v.has("LowOrderPublic")) {
            EXPECT_EQ(got, kZero);
            ++zero;
        }
        // Non-canonical: the value RFC 7748 assigns, that of the canonical encoding.
        if (v.has("NonCanonicalPublic")) {
            EXPECT_EQ(got, x25519(backend(), v.private_key, canonical_u(v.public_key)));
            ++non_canonical;
        }
        // On the twist the ladder still computes; the listed value is the RFC's.
        if (v.has("Twist")) ++twist;
        ++ran;
    }
    EXPECT_EQ(ran, kVectors);
    std::printf("[ wycheproof ] %s: %zu vectors ran (%zu zero secrets, %zu non-canonical, %zu on the twist)\n",
                backend().name, ran, zero, non_canonical, twist);
    RecordProperty("vectors", static_cast<int>(ran));
}

}  // namespace
}  // namespace kestrune::x25519::test
