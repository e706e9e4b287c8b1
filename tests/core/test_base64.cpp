// Base64 encoder against the RFC 4648 section 10 vectors and the 16-octet shape.
#include <gtest/gtest.h>

#include <string>

#include "base64.hpp"

namespace {

// Sizes the buffer up front with encoded_size and fills it with '?', which is outside the
// alphabet, so a character left unwritten shows up in the caller's comparison. The returned count
// must match that size.
std::string encode(const std::string& in) {
    std::string out(kestrune::base64::encoded_size(in.size()), '?');
    const std::size_t n =
        kestrune::base64::encode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), out.data());
    EXPECT_EQ(n, out.size());
    return out;
}

// Inputs are C strings, so a row cannot hold a zero octet.
struct Vector {
    const char* in;
    const char* out;
};

class Rfc4648 : public ::testing::TestWithParam<Vector> {};

TEST_P(Rfc4648, Encodes) { EXPECT_EQ(encode(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                           Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                           Vector{"fooba", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy"}));

TEST(Base64, SixteenOctetsGiveTwentyFourCharacters) {
    EXPECT_EQ(kestrune::base64::encoded_size(16), 24u);
    EXPECT_EQ(encode(std::string(16, '\0')), "AAAAAAAAAAAAAAAAAAAAAA==");
    // Five groups of three leave one octet: 0xff splits into 63 ('/') and the bits 11 padded to
    // 110000, which is 48 ('w').
    EXPECT_EQ(encode(std::string(16, '\xff')), "/////////////////////w==");
}

TEST(Base64, EveryAlphabetValueAppears) {
    // Octets 0x00 0x10 0x83 0x10 0x51 0x87 ... spell the alphabet in order.
    std::string in;
    for (unsigned v = 0; v < 64; v += 4) {
        // Packs four consecutive 6-bit values into 24 bits; v = 60 gives 0xf3dfbf, which encodes
        // as "89+/".
        const unsigned group = (v << 18) | ((v + 1) << 12) | ((v + 2) << 6) | (v + 3);
        in += static_cast<char>(group >> 16);
        in += static_cast<char>(group >> 8);
        in += static_cast<char>(group);
    }
    EXPECT_EQ(encode(in), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

}  // namespace
