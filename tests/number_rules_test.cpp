#include "core/text/number_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnolt {
namespace {

struct NumberCase {
    const char* text;
    double expected;
};

TEST(LeadingNumber, ReadsTypedTextLikeTheFormsToolkit) {
    const NumberCase cases[] = {
        {"20", 20},    {"", 0},       {"   ", 0},     {"1 0", 10},    {"\t1\n2", 12}, {"abc", 0},
        {"12abc", 12}, {"-5", -5},    {"+7", 7},      {"0.5", 0.5},   {".25", 0.25},  {"1.2.3", 1.2},
        {"1e2", 100},  {"1E+2", 100}, {"25e-1", 2.5}, {"1d2", 100},   {"1e", 1},      {"1e+", 1},
        {"&H10", 16},  {"&hff", 255}, {"&O17", 15},   {"&o7", 7},     {"&H", 0},      {"&X1", 0},
        {"&O8", 0},    {"- 5", -5},   {"-", 0},       {".", 0},       {"3,5", 3},     {"1e-400", 0},
        {"录制", 0},   {"5秒", 5},    {"0.01", 0.01}, {"0.03", 0.03},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LeadingNumber, HugeNumbersBecomeInfiniteNotZero) {
    EXPECT_EQ(LeadingNumber("1e400"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber(std::string(400, '9') + "e-5"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LeadingNumber("0." + std::string(400, '0') + "1"), 0.0);
    EXPECT_EQ(LeadingNumber(std::string(10000, '7')), std::numeric_limits<double>::infinity());
}

TEST(ToInt32, RoundsToNearestWithTiesToEven) {
    const std::pair<double, std::int32_t> cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {0.49, 0},
        {25, 25},
        {0.03 * 50, 2},
        {0.01 * 50, 0},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {-2147483648.0, -2147483647 - 1},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ToInt32(value), expected) << value;
}

TEST(ToInt32, FailsOutsideTheSigned32BitRange) {
    for (double value :
         {2147483647.5, 2147483648.0, -2147483649.0, 2.5e9, -2.5e9, 1e12, HUGE_VAL, -HUGE_VAL, std::nan("")})
        EXPECT_FALSE(ToInt32(value).has_value()) << value;
}

}  // namespace
}  // namespace varnolt
