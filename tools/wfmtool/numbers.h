// Numbers on the command line are decimal: "010" is ten. Anything else (a
// hex or octal prefix, trailing junk, a value out of range, a sign where none
// is allowed, NaN or infinity) is a usage error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace ostrel::wfmtool {

// The shortest text that reads back as the same double; NaN and the
// infinities as "nan", "inf" and "-inf" (never "-nan").
std::string shortestText(double value);

// The whole text as a decimal integer within [min, max]; nothing otherwise.
std::optional<int64_t> parseDecimalInteger(const std::string& text, int64_t min, int64_t max);
// The whole text as a decimal number (digits, a point, an exponent); NaN and
// infinity ("nan", "inf") only when allowed.
std::optional<double> parseDecimalReal(const std::string& text, bool nonFinite = false);

// An option holding an integer in [min, max], given in decimal.
template <typename Integer>
CLI::Option* addDecimalOption(CLI::App& app, const std::string& name, Integer& value, const std::string& help,
                              int64_t min, int64_t max) {
    auto* option = app.add_option_function<std::string>(
        name,
        [&value, min, max](const std::string& text) {
            value = static_cast<Integer>(*parseDecimalInteger(text, min, max));
        },
        help);
    option->check(CLI::Validator(
        [min, max](std::string& text) {
            return parseDecimalInteger(text, min, max) ? std::string()
                                                       : "'" + text + "' is not a decimal number from " +
                                                             std::to_string(min) + " to " + std::to_string(max);
        },
        ""));
    return option->type_name("INT");
}

// An option holding a real number given in decimal; when minimum is set,
// values below it (or equal, when exclusive) are refused.
template <typename Real>
CLI::Option* addDecimalRealOption(CLI::App& app, const std::string& name, Real& value, const std::string& help,
                                  std::optional<double> minimum = std::nullopt, bool exclusive = false) {
    auto* option = app.add_option_function<std::string>(
        name, [&value](const std::string& text) { value = static_cast<Real>(*parseDecimalReal(text)); }, help);
    option->check(CLI::Validator(
        [minimum, exclusive](std::string& text) {
            const std::optional<double> number = parseDecimalReal(text);
            if (!number) return "'" + text + "' is not a finite decimal number";
            if (minimum && (exclusive ? *number <= *minimum : *number < *minimum))
                return "'" + text + "' must be " + (exclusive ? "above " : "at least ") +
                       CLI::detail::to_string(*minimum);
            return std::string();
        },
        ""));
    return option->type_name("NUMBER");
}

// A real number in decimal that may also be NaN or infinite ("nan", "inf").
template <typename Real>
CLI::Option* addDecimalOrNonFiniteOption(CLI::App& app, const std::string& name, Real& value, const std::string& help) {
    auto* option = app.add_option_function<std::string>(
        name, [&value](const std::string& text) { value = static_cast<Real>(*parseDecimalReal(text, true)); }, help);
    option->check(CLI::Validator(
        [](std::string& text) {
            return parseDecimalReal(text, true) ? std::string() : "'" + text + "' is not a decimal number";
        },
        ""));
    return option->type_name("NUMBER");
}

}  // namespace ostrel::wfmtool
