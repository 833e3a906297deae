// A reader of its own over a channel whose loader handle others share: it
// keeps its own position and holds the source's read mutex for one seek and
// read at a time, never for a whole pass. So a measurement reads through the
// same handle as the trace requests without making them wait for its end,
// and it stops at its next read once cancelled (the read then delivers
// nothing, which the reader sees as a failed read).
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::viewer {

class ChannelCursor {
public:
    ChannelCursor(const ChannelSource& source, const std::atomic<bool>* cancel) noexcept
        : source_(source), cancel_(cancel) {}
    ChannelCursor(const ChannelCursor&) = delete;
    ChannelCursor& operator=(const ChannelCursor&) = delete;

    // The loader functions and the channel to hand to a reader such as the
    // measurement library; valid while this cursor lives.
    static const WfmLoaderApi* api() noexcept;
    WfmChannel* channel() noexcept { return reinterpret_cast<WfmChannel*>(this); }

private:
    friend struct CursorFunctions;
    ChannelSource source_;
    const std::atomic<bool>* cancel_;
    int64_t position_ = 0;
};

}  // namespace ostrel::viewer
