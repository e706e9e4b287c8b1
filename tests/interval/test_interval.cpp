// The range check itself: each way a machine word can leave its width is reported with its operation and limb, and what the code means (masks, packing, exact ranges) is not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "interval.hpp"

namespace kestrune::interval {
namespace {

using W64 = Word<64>;
using W128 = Word<128>;

struct Case {
    const char* name;
    std::function<void()> run;
    const char* op;  // expected first failure's operation, nullptr for none
    int limb;
};

U256 p2(int k) { return U256::pow2(k); }

const Case kCases[] = {
    {"add_past_64_bits_then_used",
     [] {
         const W64 s = below<64>(p2(63) + U256{1}, 2) + below<64>(p2(63) + U256{1}, 2);
         (void)(s >> 1);
     },
     "add", 2},
    {"column_sum_past_128_bits_then_carried",
     [] {
         const W128 r = below<128>(p2(127) + U256{1}, 0) + below<128>(p2(127) + U256{1}, 0);
         (void)static_cast<W64>(r >> 51);
     },
     "add", 0},
    {"product_past_64_bits_then_added",
     [] { (void)(below<64>(p2(33), 1) * below<64>(p2(32), 3) + W64(1)); }, "mul", 4},
    {"difference_that_can_borrow_then_used",
     [] { (void)((W64(5) - below<64>(p2(3), 1)) + W64(0)); }, "sub", 1},
    {"narrowing_that_drops_bits_then_used",
     [] { (void)(static_cast<W64>(below<128>(p2(64) + U256{1}, 3)) + W64(0)); }, "narrow to 64 bits", 3},
    {"left_shift_that_drops_bits_then_added",
     [] { (void)((below<64>(p2(51), 1) << 51) + W64(0)); }, "shift left by 51", 1},
    {"wrapped_value_reaching_no_arithmetic_is_fine",
     [] {
         // Octet packing: bits shifted out, then only masked and ORed.
         const W64 packed = (below<64>(p2(51), 1) << 51) | below<64>(p2(51), 0);
         (void)(packed & W64((std::uint64_t{1} << 13) - 1));
     },
     nullptr, -1},
    {"borrowed_value_never_used_is_fine",
     // A vector element computed and then blended away.
     [] { (void)(W64(0) - below<64>(p2(3), 1)); }, nullptr, -1},
    {"borrowed_value_masked_under_a_select_then_used",
     [] { (void)(((W64(0) - below<64>(p2(3), 1)) & W64::mask()) + W64(0)); }, "sub", 1},
    {"sums_and_products_inside_their_width",
     [] {
         const W128 c = W128(below<64>(p2(54), 0)) * W128(below<64>(19 * (std::uint64_t{1} << 54), 1)) +
                        W128(below<64>(p2(64), 2));
         (void)static_cast<W64>(c >> 51);
     },
     nullptr, -1},
};

class Check : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override { checker() = Checker{}; }
};

TEST_P(Check, ReportsExactlyTheFirstEscape) {
    const Case& c = GetParam();
    c.run();
    const auto& f = checker().failures;
    if (c.op == nullptr) {
        EXPECT_TRUE(f.empty()) << f.front().text();
        return;
    }
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f.front().op.find(c.op), std::string::npos) << f.front().text();
    EXPECT_EQ(f.front().limb_index(), c.limb) << f.front().text();
}

INSTANTIATE_TEST_SUITE_P(Interval, Check, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The ranges themselves: exact where the code relies on them.
TEST(Ranges, MaskProductShiftAndJoinAreExact) {
    checker() = Checker{};
    const W64 m = W64(U256{p2(51)}, p2(51) + U256{5}) & W64((std::uint64_t{1} << 51) - 1);
    EXPECT_EQ(m.lo, U256{});
    EXPECT_EQ(m.hi, U256{5});
    const W64 prod = W64(U256{2}, U256{3}) * W64(U256{4}, U256{5});
    EXPECT_EQ(prod.lo, U256{8});
    EXPECT_EQ(prod.hi, U256{15});
    const W64 sh = W64(U256{8}, U256{17}) >> 2;
    EXPECT_EQ(sh.lo, U256{2});
    EXPECT_EQ(sh.hi, U256{4});
    const W64 j = join(W64(U256{0}, U256{3}), W64(U256{5}, U256{9}));
    EXPECT_EQ(j.lo, U256{0});
    EXPECT_EQ(j.hi, U256{9});
    EXPECT_TRUE(checker().failures.empty());
}

}  // namespace
}  // namespace kestrune::interval
