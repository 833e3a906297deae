/*
 * Turns kernel random bytes into a lowercase hex token and compares candidates against it without
 * stopping at the first mismatch.
 */
#include "tools/viewer/access_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace ostrel::viewer {

AccessToken AccessToken::generate() {
    uint8_t bytes[kBytes];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked, so the loop goes on after those already got.
    while (got < kBytes) {
        const ssize_t n = ::getrandom(bytes + got, kBytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("getrandom gives no random bytes");
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : bytes) {
        // The high half goes first: 0x3f becomes 3, then f.
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return AccessToken(std::move(hex));
}

bool AccessToken::matches(std::string_view candidate) const noexcept {
    // Every byte of the token is compared, whatever the candidate's length.
    unsigned difference = candidate.size() == hex_.size() ? 0u : 1u;
    for (std::size_t i = 0; i < hex_.size(); ++i) {
        // Past the candidate's end a zero stands in, so nothing outside it is read; difference
        // already holds the length mismatch.
        const unsigned char theirs = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0u;
        difference |= theirs ^ static_cast<unsigned char>(hex_[i]);
    }
    volatile unsigned sink = difference;  // keeps the loop from ending early once a difference is seen
    // An empty token matches nothing, not even an empty candidate.
    return sink == 0 && !hex_.empty();
}

}  // namespace ostrel::viewer
