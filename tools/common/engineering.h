// Numbers with an engineering prefix (f p n µ m k M G T): the plot's labels,
// measure's table, and the viewer's page, which receives the prefixes from
// here.
#pragma once

#include <array>
#include <string>

namespace ostrel::tools {

inline constexpr int kLowestPrefixExponent = -15;
inline constexpr int kHighestPrefixExponent = 12;
// The prefix of each exponent from kLowestPrefixExponent in steps of 3.
inline constexpr std::array<const char*, 10> kEngineeringPrefixes{"f", "p", "n", "µ", "m", "", "k", "M", "G", "T"};

// value with four significant digits, a prefix and unit: "12.5 mV", "0 s",
// "nan V", "-inf s".
std::string engineering(double value, const std::string& unit);

}  // namespace ostrel::tools
