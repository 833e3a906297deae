// The transitions of a window between its two state levels, found with
// hysteresis: an edge runs from below the low reference level to at or
// above the high one (or back), so noise around one level is no edge. Each
// reference crossing is interpolated linearly between the two samples
// around it, in fractional sample indices.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "measure/band_scan.h"

namespace ostrel::measure {

struct Edge {
    bool rising;
    double low, mid, high;  // crossing instants of the three reference levels, in samples
    int64_t after;          // the first sample after the mid crossing (rising edges)
};

class EdgeFinder {
public:
    // The reference levels in ranks, low < mid < high; a rank is code ^ flip
    // (flip 0xFF when the values fall as the codes rise), so a rising edge
    // is one of rising values.
    EdgeFinder(double low, double mid, double high, uint8_t flip = 0) noexcept;

    // Calls onEdge(const Edge&) for each edge completed in the piece; pieces
    // come in order, the first at the window's first sample.
    template <typename OnEdge>
    void add(const uint8_t* codes, int64_t index, std::size_t n, OnEdge&& onEdge);

    // A finder for a segment scanned apart from the pieces before it, whose
    // last sample was previous: it does not know the state at its start, so
    // it keeps what it had seen when it first learned it (resolution_).
    void startAfter(uint8_t previous) noexcept;
    bool fresh() const noexcept { return zone_ < 0; }

    // Takes over the state after segment, a finder that scanned the samples
    // right after this one's (from startAfter, or fresh when this one is):
    // calls onEdge for the edge this finder's state completes in the segment
    // and then for each of the segment's edges, exactly as if this finder had
    // scanned the segment itself.
    template <typename OnEdge>
    void join(const EdgeFinder& segment, const Edge* edges, std::size_t count, OnEdge&& onEdge);

private:
    enum class State { Unknown, Low, High };
    template <typename OnEdge>
    void zoneChange(const uint8_t* codes, std::size_t i, int64_t index, int zone, OnEdge& onEdge);
    std::array<double, 3> levels_;
    uint8_t flip_;
    std::array<uint8_t, 256> zoneOf_{};          // how many levels a code's rank is at or above
    std::array<int, 4> zoneLow_{}, zoneHigh_{};  // the codes of each zone (empty: low > high)
    State state_ = State::Unknown;
    int zone_ = -1;         // of the previous sample; -1 before the first
    uint8_t previous_ = 0;  // the last sample of the previous piece
    std::array<double, 3> lastUp_{}, lastDown_{};
    std::array<bool, 3> upSeen_{}, downSeen_{};  // lastUp_, lastDown_ set by this finder
    int64_t upMidAfter_ = 0;                     // the sample after the last upward mid crossing
    // The crossings seen when the state was first known (a segment's first
    // sample in zone 0 or 3, or the first reached after it).
    struct Resolution {
        bool reached = false;
        bool high = false;
        std::array<double, 3> lastUp{}, lastDown{};
        std::array<bool, 3> upSeen{}, downSeen{};
        int64_t upMidAfter = 0;
    } resolution_;
    void resolve(bool high) noexcept {
        if (resolution_.reached) return;
        resolution_ = {true, high, lastUp_, lastDown_, upSeen_, downSeen_, upMidAfter_};
    }
};

template <typename OnEdge>
void EdgeFinder::add(const uint8_t* codes, int64_t index, std::size_t n, OnEdge&& onEdge) {
    std::size_t i = 0;
    if (zone_ < 0 && n > 0) {
        zone_ = zoneOf_[codes[0]];
        state_ = zone_ == 0 ? State::Low : zone_ == 3 ? State::High : State::Unknown;
        if (state_ != State::Unknown) resolve(state_ == State::High);
        previous_ = codes[0];
        i = 1;
    }
    while (i < n) {
        // Most samples stay in their zone, whose codes are one band: the scan
        // goes straight to the first sample outside it, in another zone.
        const auto lo = static_cast<uint8_t>(zoneLow_[zone_]);
        const auto span = static_cast<uint8_t>(zoneHigh_[zone_] - zoneLow_[zone_]);
        i = firstOutside(codes, i, n, lo, span);
        if (i == n) break;
        zoneChange(codes, i, index, zoneOf_[codes[i]], onEdge);
        ++i;
    }
    if (n > 0) previous_ = codes[n - 1];
}

template <typename OnEdge>
void EdgeFinder::zoneChange(const uint8_t* codes, std::size_t i, int64_t index, int zone, OnEdge& onEdge) {
    const double a = (i > 0 ? codes[i - 1] : previous_) ^ flip_, b = codes[i] ^ flip_;
    const double at = static_cast<double>(index + static_cast<int64_t>(i)) - 1.0;
    // Each level passed between the two samples, with its interpolated instant.
    for (int k = std::min(zone, zone_); k < std::max(zone, zone_); ++k) {
        const double t = at + (levels_[k] - a) / (b - a);
        if (zone > zone_) {
            lastUp_[k] = t;
            upSeen_[k] = true;
            if (k == 1) upMidAfter_ = index + static_cast<int64_t>(i);  // the samples before this one precede it
        } else {
            lastDown_[k] = t;
            downSeen_[k] = true;
        }
    }
    zone_ = zone;
    if (zone == 3 && state_ != State::High) {
        if (state_ == State::Low)
            onEdge(Edge{true, lastUp_[0], lastUp_[1], lastUp_[2], upMidAfter_});
        else
            resolve(true);
        state_ = State::High;
    } else if (zone == 0 && state_ != State::Low) {
        if (state_ == State::High)
            onEdge(Edge{false, lastDown_[0], lastDown_[1], lastDown_[2], 0});
        else
            resolve(false);
        state_ = State::Low;
    }
}

template <typename OnEdge>
void EdgeFinder::join(const EdgeFinder& segment, const Edge* edges, std::size_t count, OnEdge&& onEdge) {
    if (fresh()) {
        // The window's first segment: it knew its start.
        *this = segment;
        for (std::size_t e = 0; e < count; ++e) onEdge(edges[e]);
        return;
    }
    const auto pick = [](const std::array<double, 3>& theirs, const std::array<bool, 3>& seen,
                         const std::array<double, 3>& ours) {
        std::array<double, 3> levels{};
        for (int k = 0; k < 3; ++k) levels[k] = seen[k] ? theirs[k] : ours[k];
        return levels;
    };
    const Resolution& r = segment.resolution_;
    if (r.reached && r.high && state_ == State::Low) {
        const std::array<double, 3> up = pick(r.lastUp, r.upSeen, lastUp_);
        onEdge(Edge{true, up[0], up[1], up[2], r.upSeen[1] ? r.upMidAfter : upMidAfter_});
    } else if (r.reached && !r.high && state_ == State::High) {
        const std::array<double, 3> down = pick(r.lastDown, r.downSeen, lastDown_);
        onEdge(Edge{false, down[0], down[1], down[2], 0});
    }
    for (std::size_t e = 0; e < count; ++e) onEdge(edges[e]);
    if (r.reached) state_ = segment.state_;
    lastUp_ = pick(segment.lastUp_, segment.upSeen_, lastUp_);
    lastDown_ = pick(segment.lastDown_, segment.downSeen_, lastDown_);
    for (int k = 0; k < 3; ++k) {
        upSeen_[k] = upSeen_[k] || segment.upSeen_[k];
        downSeen_[k] = downSeen_[k] || segment.downSeen_[k];
    }
    if (segment.upSeen_[1]) upMidAfter_ = segment.upMidAfter_;
    zone_ = segment.zone_;
    previous_ = segment.previous_;
}

}  // namespace ostrel::measure
