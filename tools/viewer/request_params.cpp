/*
 * Turns the query of a request target into decoded name and value pairs, which a route then reads
 * by name. fromTarget splits the raw text first and decodes each piece afterwards, so an escaped
 * '&' or '=' stays data. A route is expected to call checkNames before the getters, because these
 * take the first match and do not notice a repeat.
 */
#include "tools/viewer/request_params.h"

#include <algorithm>
#include <set>

namespace ostrel::viewer {

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max) noexcept {
    // The largest uint64_t has 20 digits, so longer text cannot be a valid value.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        // With max 255 and value 25, digit 5 passes, as (255 - 5) / 10 is 25, and digit 6 fails,
        // as 249 / 10 is 24. Testing digit > max first keeps max - digit from wrapping.
        if (digit > max || value > (max - digit) / 10) return std::nullopt;  // value * 10 + digit would pass max
        value = value * 10 + digit;
    }
    return value;
}

namespace {

int hexDigit(char ch) noexcept {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%') {
            // Both hex digits must lie inside the text: "%41" passes with i + 2 = 2 and size 3,
            // "%4" is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<RequestParams> RequestParams::fromTarget(std::string_view target) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return RequestParams(std::move(pairs));
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Without a further '&', amp is npos and substr takes the whole rest. A trailing '&'
        // leaves an empty query and ends the loop, while "a=1&&b=2" yields an empty pair and is
        // refused below.
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto name = percentDecoded(pair.substr(0, eq));
        auto value = percentDecoded(pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        pairs.emplace_back(std::move(*name), std::move(*value));
    }
    return RequestParams(std::move(pairs));
}

std::string RequestParams::checkNames(std::initializer_list<std::string_view> allowed) const {
    std::set<std::string_view> seen;
    for (const auto& [name, value] : pairs_) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return "unknown parameter";
        // The set holds views into the names of pairs_, which outlive it.
        if (!seen.insert(name).second) return "repeated parameter " + name;
    }
    return {};
}

std::size_t RequestParams::count(std::string_view name) const noexcept {
    return static_cast<std::size_t>(
        std::count_if(pairs_.begin(), pairs_.end(), [&](const auto& pair) { return pair.first == name; }));
}

std::optional<std::string> RequestParams::text(std::string_view name) const {
    for (const auto& [key, value] : pairs_)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<uint64_t> RequestParams::decimal(std::string_view name, uint64_t min, uint64_t max,
                                               std::string* error) const {
    const auto value = text(name);
    const std::string label(name);
    if (!value) {
        *error = "missing parameter " + label;
        return std::nullopt;
    }
    const auto number = parseDecimal(*value, max);
    // parseDecimal enforces max, so just the lower bound is left to test here.
    if (!number || *number < min) {
        *error = "parameter " + label + " must be a decimal number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return std::nullopt;
    }
    return number;
}

}  // namespace ostrel::viewer
