// The CSV's number text against std::to_chars, the text it must equal byte
// for byte: sample clocks of awkward steps and origins (the times a CSV
// holds), random doubles of every exponent, and the values next to powers of
// two and of ten, where a rounding interval is lopsided or a digit count changes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "tools/wfmtool/shortest_number.h"

namespace ostrel::test {
namespace {

std::string viaToChars(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string viaShortest(double value) {
    char text[ostrel::wfmtool::kShortestNumberRoom];
    return std::string(text, ostrel::wfmtool::shortestNumber(text, value));
}

// Counts the values whose texts differ, and shows the first few.
class Comparison {
public:
    void check(double value) {
        ++checked_;
        const std::string expected = viaToChars(value);
        const std::string got = viaShortest(value);
        if (got == expected) return;
        if (++differing_ <= 5) ADD_FAILURE() << "bits of " << expected << ": " << got;
    }
    ~Comparison() {
        EXPECT_EQ(differing_, 0) << "of " << checked_;
        EXPECT_GT(checked_, 0);
    }

private:
    long checked_ = 0;
    long differing_ = 0;
};

TEST(ShortestNumber, SampleClocksAsToChars) {
    struct Clock {
        double xOr, xInc;
    };
    const Clock clocks[] = {{0, 1e-9 / 3},
                            {0, 0.1},
                            {-0.001, 1e-6},
                            {-5e-3, 2e-10},
                            {1e10, 1e-3},
                            {123456.789, 1e-6},
                            {-2.5e-6, 8e-9},
                            {0.1, 0.2},
                            {1e15, 1},
                            {0, 5e-5},
                            {3, -0.001},
                            {-1e-7, 1e-8},
                            {1e300, 1e290},
                            {1e-300, 1e-310},
                            {0, 1e22},
                            {9.5, 0.1},
                            {4503599627370491.0, 0.5},
                            {-987654321e-9, 1.0 / 3e6}};
    Comparison comparison;
    for (const Clock& clock : clocks)
        for (int64_t first : {int64_t{-200000}, int64_t{0}, int64_t{1} << 33})
            for (int64_t i = first; i < first + 200000; ++i)
                comparison.check(clock.xOr + static_cast<double>(i) * clock.xInc);
}

TEST(ShortestNumber, AnyDoubleAsToChars) {
    std::mt19937_64 random(22);
    Comparison comparison;
    for (int i = 0; i < 2000000; ++i) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        comparison.check(value);
        // The same mantissa between about 1e-10 and 2^53, where the fast path runs.
        const uint64_t near = (bits & 0x800FFFFFFFFFFFFFULL) | ((0x3DE + bits % 0x56) << 52);
        std::memcpy(&value, &near, sizeof value);
        comparison.check(value);
    }
    for (int power = -1074; power <= 1023; ++power) {
        const double two = std::ldexp(1.0, power);
        for (double value : {two, std::nextafter(two, 0.0), std::nextafter(two, HUGE_VAL), -two})
            comparison.check(value);
    }
    for (int power = -12; power <= 16; ++power)
        for (int m = 1; m < 3000; ++m) {
            const double ten = m * std::pow(10.0, power);
            for (double value : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, HUGE_VAL)}) comparison.check(value);
        }
    for (double value : {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 5e-324, 1.7976931348623157e308, 9007199254740991.0,
                         9007199254740992.0, 1e-10, 9.999999999999999e-11})
        comparison.check(value);
}

}  // namespace
}  // namespace ostrel::test
