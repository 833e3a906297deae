/*
 * Builds the code-to-zone tables that the scan runs on, and primes finders for later segments.
 */
#include "measure/edge_finder.h"

#include <cmath>

namespace ostrel::measure {

EdgeFinder::EdgeFinder(double low, double mid, double high, uint8_t flip) noexcept
    : levels_{low, mid, high}, flip_(flip) {
    for (int c = 0; c < 256; ++c) {
        const double code = c ^ flip;
        // With levels 20, 50 and 80, rank 50 gives 1 + 1 + 0, zone 2.
        zoneOf_[c] = static_cast<uint8_t>((code >= low) + (code >= mid) + (code >= high));
    }
    zoneLow_.fill(256);
    zoneHigh_.fill(-1);
    for (int c = 255; c >= 0; --c) zoneLow_[zoneOf_[c]] = c;
    for (int c = 0; c < 256; ++c) zoneHigh_[zoneOf_[c]] = c;
}

void EdgeFinder::startAfter(uint8_t previous) noexcept {
    // This ends fresh(), so add checks even its first sample for a zone change.
    zone_ = zoneOf_[previous];
    previous_ = previous;
    state_ = State::Unknown;
}

}  // namespace ostrel::measure
