/*
 * Scales a number by a power of a thousand and prints it with the matching prefix; zero and
 * non-finite values leave before the logarithm.
 */
#include "tools/common/engineering.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ostrel::tools {

std::string engineering(double value, const std::string& unit) {
    const std::string space = unit.empty() ? "" : " ";
    if (std::isnan(value)) return "nan" + space + unit;
    if (std::isinf(value)) return (value < 0 ? "-inf" : "inf") + space + unit;
    if (value == 0.0) return "0" + space + unit;
    constexpr int kLowest = kLowestPrefixExponent;
    constexpr int kHighest = kHighestPrefixExponent;
    // Rounding down keeps the mantissa at 1 or more: 0.0125 gives -1.9 / 3, floored to -1, so
    // exponent -3 and 12.5 m.
    int exponent = static_cast<int>(std::floor(std::log10(std::abs(value)) / 3.0)) * 3;
    // Keeps the table index in range; values beyond it stay on the end prefix, so 1e-18 V is
    // "0.001 fV".
    exponent = std::clamp(exponent, kLowest, kHighest);
    double mantissa = value / std::pow(10.0, exponent);
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof digits, mantissa, std::chars_format::general, 4);
    // Rounding to four digits can reach the next prefix: 999.96 m is 1 V.
    if (std::abs(std::strtod(std::string(digits, result.ptr).c_str(), nullptr)) >= 1000.0 && exponent < kHighest) {
        exponent += 3;
        mantissa = value / std::pow(10.0, exponent);
        result = std::to_chars(digits, digits + sizeof digits, mantissa, std::chars_format::general, 4);
    }
    const std::string number(digits, result.ptr);
    const std::string prefix = kEngineeringPrefixes[static_cast<std::size_t>((exponent - kLowest) / 3)];
    // A plain number gets no trailing space.
    return number + (prefix.empty() && unit.empty() ? "" : " ") + prefix + unit;
}

}  // namespace ostrel::tools
