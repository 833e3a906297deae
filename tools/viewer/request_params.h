// Strict parsing of a request's query parameters: each route names the
// parameters it takes; anything else, a repeated name or a number that is not
// plain decimal within its bounds is refused with the reason.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::viewer {

// Digits only, no sign, no leading zero (except "0" itself), at most max.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) noexcept;

class RequestParams {
public:
    explicit RequestParams(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
    // The query of a request target ("/path?a=1&b=2"), every pair kept as
    // sent, repeats included; nothing when a pair lacks its '=' or a percent
    // escape is malformed.
    static std::optional<RequestParams> fromTarget(std::string_view target);

    // The empty string when every parameter is among allowed and none is
    // repeated, else the reason.
    std::string checkNames(std::initializer_list<std::string_view> allowed) const;

    // A required decimal parameter in [min, max]; nothing with *error set when
    // it is missing or malformed.
    std::optional<uint64_t> decimal(std::string_view name, uint64_t min, uint64_t max, std::string* error) const;
    std::size_t count(std::string_view name) const noexcept;
    // The text of a parameter, or nothing.
    std::optional<std::string> text(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace ostrel::viewer
