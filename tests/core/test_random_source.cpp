// The random source: full fills and the texts that stand for its errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

// One scripted read: the value returned and the errno left behind. A positive value
// writes that many octets, counting on from the octets already written.
struct Step {
    long result;
    int errnum;
};

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
    bool filled;
    FillError error;  // when not filled
};

class ReadRules : public ::testing::TestWithParam<RuleCase> {};

// Results that only a broken source gives (no errno, a negative value other than -1,
// more than asked for) reach the rules only through a scripted reader.
TEST_P(ReadRules, FillOrFailAsTheRulesSay) {
    const RuleCase& c = GetParam();
    std::uint8_t buf[32] = {};
    std::size_t calls = 0, written = 0;
    const auto read = [&](std::uint8_t* p, std::size_t len) -> long {
        EXPECT_EQ(p, buf + written) << "a read must continue where the last one stopped";
        EXPECT_EQ(len, sizeof buf - written);
        const Step step = c.steps.at(calls++);
        for (long i = 0; i < step.result && static_cast<std::size_t>(i) < len; ++i) {
            p[i] = static_cast<std::uint8_t>(written + i + 1);
        }
        if (step.result > 0 && static_cast<std::size_t>(step.result) <= len) written += step.result;
        errno = step.errnum;
        return step.result;
    };
    FillError error{FillError::Kind::os_error, -1};
    EXPECT_EQ(kestrune::random::fill_by(read, buf, sizeof buf, &error), c.filled);
    EXPECT_EQ(calls, c.steps.size()) << "the rules stop exactly after the last scripted read";
    if (c.filled) {
        for (std::size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], i + 1) << "octet " << i;
    } else {
        EXPECT_EQ(error.kind, c.error.kind);
        if (c.error.kind == FillError::Kind::os_error) {
            EXPECT_EQ(error.errnum, c.error.errnum);
        }
    }
}

constexpr FillError kNone{FillError::Kind::os_error, 0};
constexpr FillError kUnexpected{FillError::Kind::unexpected, 0};

INSTANTIATE_TEST_SUITE_P(
    All, ReadRules,
    ::testing::Values(
        RuleCase{"whole", {{32, 0}}, true, kNone},
        RuleCase{"eintr_repeated", {{-1, EINTR}, {-1, EINTR}, {32, 0}}, true, kNone},
        RuleCase{"short_continued", {{3, 0}, {-1, EINTR}, {28, 0}, {1, 0}}, true, kNone},
        RuleCase{"os_error", {{5, 0}, {-1, EIO}}, false, {FillError::Kind::os_error, EIO}},
        RuleCase{"errno_without_text", {{-1, 4000}}, false, {FillError::Kind::os_error, 4000}},
        RuleCase{"no_errno", {{-1, 0}}, false, {FillError::Kind::no_errno, 0}},
        RuleCase{"negative_errno", {{-1, -3}}, false, {FillError::Kind::no_errno, 0}},
        RuleCase{"zero", {{0, 0}}, false, kUnexpected},
        RuleCase{"other_negative", {{-2, EIO}}, false, kUnexpected},
        RuleCase{"more_than_asked", {{30, 0}, {3, 0}}, false, kUnexpected}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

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
