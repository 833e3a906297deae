#include "tools/wfmtool/shortest_number.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace ostrel::wfmtool {

namespace {

constexpr int kTextRoom = 32;  // std::to_chars' longest double is 24 characters

char* fallback(char* out, double value) noexcept { return std::to_chars(out, out + kTextRoom, value).ptr; }

}  // namespace

#ifdef __SIZEOF_INT128__

namespace {

__extension__ using Wide = unsigned __int128;

constexpr int kMaxFivePower = 27;  // 5^27 < 2^63
constexpr uint64_t kFivePowers[kMaxFivePower + 1] = {1,
                                                     5,
                                                     25,
                                                     125,
                                                     625,
                                                     3125,
                                                     15625,
                                                     78125,
                                                     390625,
                                                     1953125,
                                                     9765625,
                                                     48828125,
                                                     244140625,
                                                     1220703125,
                                                     6103515625,
                                                     30517578125,
                                                     152587890625,
                                                     762939453125,
                                                     3814697265625,
                                                     19073486328125,
                                                     95367431640625,
                                                     476837158203125,
                                                     2384185791015625,
                                                     11920928955078125,
                                                     59604644775390625,
                                                     298023223876953125,
                                                     1490116119384765625,
                                                     7450580596923828125};

// The removed digits' value against half a unit of the last digit kept.
enum class Rest { Below, Half, Above };

// Scaled: v = mantissa * 2^power * 10^scale as an integer part and the rest.
struct Scaled {
    uint64_t whole;
    bool exact;  // no rest
    Rest rest = Rest::Below;
};

// quarters * 5^five * 2^shift (shift may be negative), whole part and rest.
Scaled scaled(uint64_t quarters, int five, int shift) noexcept {
    const Wide product = Wide{quarters} * kFivePowers[five];
    if (shift >= 0) return {static_cast<uint64_t>(product << shift), true, Rest::Below};
    const Wide whole = product >> -shift;
    const Wide rest = product - (whole << -shift);
    const Wide half = Wide{1} << (-shift - 1);
    return {static_cast<uint64_t>(whole), rest == 0,
            rest < half    ? Rest::Below
            : rest == half ? Rest::Half
                           : Rest::Above};
}

// One more step of Unit digits dropped, if [low, high] still holds a multiple of it.
template <uint64_t Unit>
bool drop(uint64_t& low, uint64_t& high, uint64_t& value, Rest& rest, bool& restNonZero, int& power) noexcept {
    const uint64_t newLow = (low + Unit - 1) / Unit;
    const uint64_t newHigh = high / Unit;
    if (newLow > newHigh) return false;
    const uint64_t removed = value % Unit;
    constexpr uint64_t kHalf = Unit / 2;
    rest = removed < kHalf ? Rest::Below : removed > kHalf ? Rest::Above : restNonZero ? Rest::Above : Rest::Half;
    restNonZero = restNonZero || removed != 0;
    low = newLow;
    high = newHigh;
    value /= Unit;
    power += Unit == 100000000 ? 8 : Unit == 10000 ? 4 : Unit == 100 ? 2 : 1;
    return true;
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of value so that they end at end; gives their start.
char* shortDigitsBefore(char* end, uint64_t value) noexcept {
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        end -= 2;
        std::memcpy(end, kPairs + pair, 2);
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, kPairs + value * 2, 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// The same for any value: a long one in two halves whose digits are made
// side by side, the lower nine with their leading zeros.
char* digitsBefore(char* end, uint64_t value) noexcept {
    constexpr uint64_t kNine = 1000000000;
    if (value < kNine) return shortDigitsBefore(end, value);
    auto lower = static_cast<uint32_t>(value % kNine);
    for (int pair = 0; pair < 4; ++pair) {
        std::memcpy(end - 2 * pair - 2, kPairs + lower % 100 * 2, 2);
        lower /= 100;
    }
    end[-9] = static_cast<char>('0' + lower);
    return shortDigitsBefore(end - 9, value / kNine);
}

constexpr uint64_t kTens[20] = {1,
                                10,
                                100,
                                1000,
                                10000,
                                100000,
                                1000000,
                                10000000,
                                100000000,
                                1000000000,
                                10000000000,
                                100000000000,
                                1000000000000,
                                10000000000000,
                                100000000000000,
                                1000000000000000,
                                10000000000000000,
                                100000000000000000,
                                1000000000000000000,
                                10000000000000000000U};

// Writes the count lowest decimal digits of value, leading zeros included,
// so that they end at end.
void fixedDigitsBefore(char* end, uint64_t value, int count) noexcept {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, kPairs + value % 100 * 2, 2);
        value /= 100;
    }
    if (count == 1) end[-1] = static_cast<char>('0' + value % 10);
}

// The count of value's decimal digits (value > 0).
int digitCount(uint64_t value) noexcept {
    const int bits = 64 - __builtin_clzll(value);
    const int guess = bits * 1233 >> 12;  // floor(log10(2^bits)), one below at most
    return guess + (guess < 19 && value >= kTens[guess] ? 1 : 0) + (guess == 19 ? 1 : 0);
}

// digits (no trailing zero) * 10^exponent as std::to_chars writes a shortest
// text: fixed notation unless scientific is shorter. The digits are written
// in place, each part moved by single bytes: a wide copy of bytes just
// stored in pairs would wait for the stores.
char* writeDecimal(char* out, uint64_t digits, int exponent) noexcept {
    const int count = digitCount(digits);
    const int power = exponent + count - 1;
    const int powerAbs = power < 0 ? -power : power;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 2 + (powerAbs >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0 ? count + exponent : (-exponent < count ? count + 1 : 2 - exponent);
    if (fixedLength <= scientificLength) {
        if (exponent >= 0) {  // at most a few zeros, else scientific is shorter
            digitsBefore(out + count, digits);
            std::memcpy(out + count, "00000000", 8);
        } else if (-exponent < count) {
            const int whole = count + exponent;
            const uint64_t wholePart = digits / kTens[-exponent];
            digitsBefore(out + whole, wholePart);
            out[whole] = '.';
            fixedDigitsBefore(out + fixedLength, digits - wholePart * kTens[-exponent], -exponent);
        } else {  // "0.000ddd": at most three zeros, else scientific is shorter
            std::memcpy(out, "0.000000", 8);
            digitsBefore(out + fixedLength, digits);
        }
        return out + fixedLength;
    }
    const uint64_t first = digits / kTens[count - 1];
    out[0] = static_cast<char>('0' + first);
    out[1] = '.';
    fixedDigitsBefore(out + count + 1, digits - first * kTens[count - 1], count - 1);
    out += count > 1 ? count + 1 : 1;
    out[0] = 'e';
    out[1] = power < 0 ? '-' : '+';
    if (powerAbs >= 100) {
        out[2] = static_cast<char>('0' + powerAbs / 100);
        out[3] = static_cast<char>('0' + powerAbs / 10 % 10);
        out[4] = static_cast<char>('0' + powerAbs % 10);
        return out + 5;
    }
    out[2] = static_cast<char>('0' + powerAbs / 10);
    out[3] = static_cast<char>('0' + powerAbs % 10);
    return out + 4;
}

}  // namespace

char* shortestNumber(char* out, double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    // value = mantissa * 2^power, mantissa of 53 bits; below 2^53 means power <= 0.
    const int power = biased - 1075;
    if (biased == 0 || power > 0) return fallback(out, value);  // zero, subnormal, >= 2^53, not finite
    const uint64_t mantissa = fraction | (uint64_t{1} << 52);
    // floor(log10(2^(power + 52))) <= log10(value) < that + 2 (1233/4096 ~ log10(2)).
    const int decade = ((power + 52) * 1233) >> 12;
    const int scale = 17 - decade;  // value * 10^scale in [10^17, 10^19)
    if (scale < 0 || scale > kMaxFivePower) return fallback(out, value);
    // In quarters of 2^power: the value and its rounding interval, whose lower
    // half is half as wide at a power of two.
    const uint64_t center = mantissa * 4;
    const uint64_t below = center - (fraction == 0 && biased > 1 ? 1 : 2);
    const uint64_t above = center + 2;
    const int shift = power - 2 + scale;  // 10^scale = 5^scale * 2^scale
    const Scaled v = scaled(center, scale, shift);
    const Scaled lowBound = scaled(below, scale, shift);
    const Scaled highBound = scaled(above, scale, shift);
    // A bound reads back as the value only when the mantissa is even (ties to even).
    const bool boundsIn = mantissa % 2 == 0;
    uint64_t low = lowBound.whole + (lowBound.exact ? (boundsIn ? 0 : 1) : 1);
    uint64_t high = highBound.whole - (highBound.exact && !boundsIn ? 1 : 0);
    uint64_t digits = v.whole;
    Rest rest = v.rest;
    bool restNonZero = !v.exact;
    int exponent = -scale;
    for (int i = 0; i < 2 && drop<100000000>(low, high, digits, rest, restNonZero, exponent); ++i) {
    }
    drop<10000>(low, high, digits, rest, restNonZero, exponent);
    drop<100>(low, high, digits, rest, restNonZero, exponent);
    drop<10>(low, high, digits, rest, restNonZero, exponent);
    // The nearest of the shortest in [low, high].
    digits += rest == Rest::Above || (rest == Rest::Half && digits % 2 == 1) ? 1 : 0;
    digits = digits < low ? low : digits > high ? high : digits;
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    const bool negative = (bits >> 63) != 0;
    if (negative) *out++ = '-';
    return writeDecimal(out, digits, exponent);
}

#else

char* shortestNumber(char* out, double value) noexcept { return fallback(out, value); }

#endif

}  // namespace ostrel::wfmtool
