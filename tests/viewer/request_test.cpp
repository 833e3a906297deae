// Parameters parsed strictly, and the token.
#include <gtest/gtest.h>

#include <set>

#include "tools/viewer/access_token.h"
#include "tools/viewer/request_params.h"

namespace ostrel::viewer {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A refused text gives nullopt, never a value cut down to the bound: 11 with a bound of 10 is no
// answer rather than 10. The bound itself is accepted, up to the largest 64-bit number, and one
// more than that is refused instead of wrapping to 0.
TEST(RequestParams, DecimalTakesPlainDigitsWithinTheBoundOnly) {
    struct Case {
        const char* text;
        uint64_t max;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"0", 10, 0},
        {"7", 10, 7},
        {"10", 10, 10},
        {"11", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"01", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"1e3", 5000, std::nullopt},
        {"0x10", 99, std::nullopt},
        {"1.0", 9, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"99999999999999999999999", UINT64_MAX, std::nullopt},
        {"4294967296", UINT32_MAX, std::nullopt},
        {"4294967295", UINT32_MAX, UINT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text, c.max), c.want) << '"' << c.text << '"';
    // The length is given so that the NUL belongs to the text. As a plain C string it would end
    // after the 1 and be accepted.
    EXPECT_EQ(parseDecimal(std::string_view("1\0", 2), 99), std::nullopt);
}

TEST(RequestParams, NamesOutsideTheRouteAndRepeatedNamesAreRefused) {
    EXPECT_EQ(RequestParams(Pairs{{"a", "1"}, {"b", "2"}}).checkNames({"a", "b"}), "");
    // An empty string means the names are in order; otherwise it is the message. A known name may
    // be absent here, as a missing parameter is reported only when decimal asks for it.
    EXPECT_EQ(RequestParams(Pairs{}).checkNames({"a"}), "");
    EXPECT_EQ(RequestParams(Pairs{{"c", "1"}}).checkNames({"a", "b"}), "unknown parameter");
    // Refused although both values agree, so it never matters which of two would count.
    EXPECT_EQ(RequestParams(Pairs{{"a", "1"}, {"a", "1"}}).checkNames({"a"}), "repeated parameter a");
    std::string error;
    const RequestParams p(Pairs{{"width", "9000"}, {"first", "x"}});
    EXPECT_FALSE(p.decimal("width", 1, 8192, &error));
    EXPECT_EQ(error, "parameter width must be a decimal number from 1 to 8192");
    EXPECT_FALSE(p.decimal("count", 1, 8, &error));
    EXPECT_EQ(error, "missing parameter count");
    // Both bounds belong to the range: 0 is just below 1 and refused, 8 is the upper bound and
    // accepted.
    EXPECT_EQ(RequestParams(Pairs{{"count", "0"}}).decimal("count", 1, 8, &error), std::nullopt);
    EXPECT_EQ(RequestParams(Pairs{{"count", "8"}}).decimal("count", 1, 8, &error), 8u);
}

TEST(AccessToken, IsRandomHexAndMatchesItselfOnly) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const AccessToken t = AccessToken::generate();
        // Two hex digits stand for each byte.
        ASSERT_EQ(t.text().size(), 2 * AccessToken::kBytes);
        EXPECT_EQ(t.text().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(seen.insert(t.text()).second) << "a token came twice";
        EXPECT_TRUE(t.matches(t.text()));
        std::string wrong = t.text();
        // Flipping the lowest bit always gives a different character, and the position moves on
        // with each round, so a comparison that skips part of the text would be noticed.
        wrong[static_cast<std::size_t>(i) % wrong.size()] ^= 1;
        EXPECT_FALSE(t.matches(wrong));
        EXPECT_FALSE(t.matches(t.text().substr(0, wrong.size() - 1)));
        EXPECT_FALSE(t.matches(t.text() + "0"));
        EXPECT_FALSE(t.matches(""));
    }
    // An empty token matches nothing, not even the empty text; otherwise a request with an empty
    // token would be let in.
    EXPECT_FALSE(AccessToken("").matches(""));
}

}  // namespace
}  // namespace ostrel::viewer
