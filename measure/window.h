// The samples a measurement covers, from the options and the channel's
// length and time base, and the reading of them in pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

struct Window {
    int64_t first = 0;
    int64_t count = 0;
};

// The window the options name, clamped to the channel; WFM_MEASURE_OK or
// why there is none (INVALID, BAD_WINDOW, NO_TIME_BASE for seconds without a time base).
int32_t resolveWindow(const WfmMeasureOptions& options, int64_t length, double xOr, double xInc, Window& window);

// Reads a window of a channel piece by piece into one buffer of its own.
class PieceReader {
public:
    PieceReader(const WfmLoaderApi& api, WfmChannel* channel)
        : api_(api), channel_(channel), buffer_(WFM_MEASURE_PIECE) {}

    // Calls take(const uint8_t* piece, int64_t index of piece[0], std::size_t n)
    // for every piece of the window in order; false when the channel gives
    // fewer samples than asked.
    template <typename Take>
    bool forEachPiece(const Window& window, Take&& take) {
        for (int64_t done = 0; done < window.count;) {
            const int64_t at = window.first + done;
            const auto want = static_cast<int32_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count - done));
            if (!readAt(at, want, buffer_.data())) return false;
            take(buffer_.data(), at, static_cast<std::size_t>(want));
            done += want;
        }
        return true;
    }

    // Reads want samples at into buffer; false when the channel gives fewer.
    bool readAt(int64_t at, int32_t want, uint8_t* into) {
        return api_.chSeek(channel_, static_cast<int32_t>(at), WFM_SEEK_FIRST) == 0 &&
               api_.chRead(channel_, want, into) == want;
    }

private:
    const WfmLoaderApi& api_;
    WfmChannel* channel_;
    std::vector<uint8_t> buffer_;
};

}  // namespace ostrel::measure
