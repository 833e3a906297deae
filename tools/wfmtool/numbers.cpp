/*
 * Converts between decimal text and numbers with the charconv functions, which ignore the locale.
 * The parsers report bad input as an empty optional, not an exception.
 */
#include "tools/wfmtool/numbers.h"

#include <charconv>
#include <cmath>

namespace ostrel::wfmtool {

std::optional<int64_t> parseDecimalInteger(const std::string& text, int64_t min, int64_t max) {
    // from_chars takes no "+", no "0x" and no spaces: only a sign and digits.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // With min at 0 or above even "-0" is refused, though its value would fit.
    if (first == last || (*first == '-' && min >= 0)) return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(first, last, value, 10);
    // "12x" stops short of last, and a number too big for int64_t sets ec.
    if (result.ec != std::errc() || result.ptr != last || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> parseDecimalReal(const std::string& text, bool nonFinite) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars reads "nan" and "inf" too, hence the finite test; "1e999" is out of range and
    // refused even with nonFinite.
    if (first == last || result.ec != std::errc() || result.ptr != last || (!nonFinite && !std::isfinite(value)))
        return std::nullopt;
    return value;
}

std::string shortestText(double value) {
    if (std::isnan(value)) return "nan";
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace ostrel::wfmtool
