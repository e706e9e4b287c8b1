// The RFC 7748 X25519 test vectors as hex text, for every C++ test, check and fuzz target.
#pragma once

namespace kestrune::test::rfc7748 {

// Octet strings are little-endian hex, as the RFC prints them.
struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
};

// Section 5.2. The second u has bit 255 set, so it also checks that bit is ignored.
inline constexpr Vector kSection52[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
};

// Section 5.2, iterated: k = u = 9, then (k, u) <- (X25519(k, u), k); k after
// 1, 1,000 and 1,000,000 rounds.
inline constexpr const char* kIteratedStart = "0900000000000000000000000000000000000000000000000000000000000000";
inline constexpr const char* kIterated1 = "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079";
inline constexpr const char* kIterated1000 = "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51";
inline constexpr const char* kIterated1000000 = "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424";

// Section 6.1: the two parties' key pairs and the secret they share.
struct KeyPair {
    const char* private_key;
    const char* public_key;
};

inline constexpr KeyPair kAlice = {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
                                   "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"};
inline constexpr KeyPair kBob = {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
                                 "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"};
inline constexpr KeyPair kSection61Parties[] = {kAlice, kBob};
inline constexpr const char* kSharedSecret = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

}  // namespace kestrune::test::rfc7748
