#include "measure/edge_finder.h"

#include <cmath>

namespace ostrel::measure {

void CodeSums::add(const uint8_t* codes, std::size_t n) noexcept {
    // 32-bit partial sums over runs short enough not to overflow (255^2 x 65536 < 2^32).
    constexpr std::size_t kRun = 65536;
    count += static_cast<int64_t>(n);
    while (n > 0) {
        const std::size_t take = std::min(n, kRun);
        uint32_t s = 0, q = 0;
        for (std::size_t i = 0; i < take; ++i) {
            const uint32_t c = codes[i];
            s += c;
            q += c * c;
        }
        sum += s;
        squares += q;
        codes += take;
        n -= take;
    }
}

EdgeFinder::EdgeFinder(double low, double mid, double high, uint8_t flip) noexcept
    : levels_{low, mid, high}, flip_(flip) {
    for (int c = 0; c < 256; ++c) {
        const double code = c ^ flip;
        zoneOf_[c] = static_cast<uint8_t>((code >= low) + (code >= mid) + (code >= high));
    }
    zoneLow_.fill(256);
    zoneHigh_.fill(-1);
    for (int c = 255; c >= 0; --c) zoneLow_[zoneOf_[c]] = c;
    for (int c = 0; c < 256; ++c) zoneHigh_[zoneOf_[c]] = c;
}

void EdgeFinder::startAfter(uint8_t previous) noexcept {
    zone_ = zoneOf_[previous];
    previous_ = previous;
    state_ = State::Unknown;
}

}  // namespace ostrel::measure
