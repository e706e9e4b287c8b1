// The random source: full fills and the texts that stand for its errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "random_source.hpp"

namespace {

using kestrune::random::FillError;

TEST(RandomSource, FillsEveryOctet) {
    // Over 64 fills of 32 octets, each octet position takes a nonzero value at
    // least once; a fill that left a tail untouched would fail this.
    bool seen_nonzero[32] = {};
    for (int round = 0; round < 64; ++round) {
        std::uint8_t buf[32] = {};
        FillError error{};
        ASSERT_TRUE(kestrune::random::fill(buf, sizeof buf, &error));
        for (int i = 0; i < 32; ++i) seen_nonzero[i] |= buf[i] != 0;
    }
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(seen_nonzero[i]) << "octet " << i;
}

TEST(RandomSource, LargeFillsAreContinued) {
    // getrandom returns at most 33554431 octets per call; a larger request needs more than one.
    std::vector<std::uint8_t> buf(40u << 20, 0);
    FillError error{};
    ASSERT_TRUE(kestrune::random::fill(buf.data(), buf.size(), &error));
    std::size_t zeros = 0;
    for (std::size_t i = buf.size() - 4096; i < buf.size(); ++i) zeros += buf[i] == 0;
    EXPECT_LT(zeros, 64u);
}

struct TextCase {
    FillError error;
    const char* text;
};

class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, MatchesTheCLibraryOrTheFixedText) {
    EXPECT_EQ(kestrune::random::error_text(GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    All, ErrorText,
    ::testing::Values(TextCase{{FillError::Kind::os_error, ENOENT}, "No such file or directory"},
                      TextCase{{FillError::Kind::os_error, EPERM}, "Operation not permitted"},
                      TextCase{{FillError::Kind::os_error, 100000}, "OS Error: 100000"},
                      TextCase{{FillError::Kind::no_errno, 0}, "errno: did not return a positive value"},
                      TextCase{{FillError::Kind::unexpected, 0}, "unexpected situation"}));

}  // namespace
