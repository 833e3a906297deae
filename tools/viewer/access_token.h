// The server's secret: random bytes from the kernel, written as hex, and a
// comparison whose time does not depend on where a guess goes wrong.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::viewer {

class AccessToken {
public:
    static constexpr std::size_t kBytes = 24;

    // A new token from getrandom; throws std::runtime_error when the kernel gives none.
    static AccessToken generate();
    // A given token (tests, a link kept from before).
    explicit AccessToken(std::string hex) : hex_(std::move(hex)) {}

    const std::string& text() const noexcept { return hex_; }
    // True when candidate equals the token; the time taken depends on the
    // token's length only.
    bool matches(std::string_view candidate) const noexcept;

private:
    std::string hex_;
};

}  // namespace ostrel::viewer
