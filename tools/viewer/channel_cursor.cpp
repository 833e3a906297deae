/*
 * Provides a table of loader functions whose channel handle is really a ChannelCursor, so code
 * written for the loader's interface reads through a cursor unawares. Each function turns the
 * handle back into the cursor and forwards to the real loader. A read first moves the shared
 * handle to the cursor's position, because its other users may have moved it meanwhile.
 */
#include "tools/viewer/channel_cursor.h"

#include <mutex>
#include <optional>

namespace ostrel::viewer {

struct CursorFunctions {
    // Undoes the cast in ChannelCursor::channel(), so only handles made there may be passed in.
    static ChannelCursor& of(WfmChannel* channel) { return *reinterpret_cast<ChannelCursor*>(channel); }

    // The source's mutex, when it has one, for the duration of one call.
    static std::optional<std::unique_lock<std::mutex>> hold(const ChannelCursor& c) {
        // The caller must keep the result in a named variable, or the mutex is released at once.
        if (c.source_.readMutex == nullptr) return std::nullopt;
        return std::unique_lock<std::mutex>(*c.source_.readMutex);
    }

    static int32_t seek(WfmChannel* channel, int32_t offset, int32_t origin) {
        if (channel == nullptr) return -1;
        ChannelCursor& c = of(channel);
        const WfmLoaderApi& api = *c.source_.api;
        const int64_t length = api.chGetLength(c.source_.channel);
        // Computed in 64 bits, so adding the offset cannot overflow. WFM_SEEK_LAST counts from the
        // last sample: with 1000 samples, offset -9 gives 990.
        int64_t target = offset;
        if (origin == WFM_SEEK_CURRENT)
            target = c.position_ + offset;
        else if (origin == WFM_SEEK_LAST)
            target = length - 1 + offset;
        else if (origin != WFM_SEEK_FIRST)
            return -1;
        if (target < 0 || target > INT32_MAX) return -1;
        // The loader judges the position, from the first sample.
        const auto lock = hold(c);
        if (api.chSeek(c.source_.channel, static_cast<int32_t>(target), WFM_SEEK_FIRST) != 0) return -1;
        // Stored only once the loader has accepted it, so a failed seek leaves the position as it
        // was.
        c.position_ = target;
        return 0;
    }

    static int32_t read(WfmChannel* channel, int32_t count, void* buffer) {
        if (channel == nullptr) return -1;
        ChannelCursor& c = of(channel);
        // Checked before the mutex is taken, so a reader already cancelled does not wait for it.
        if (c.cancel_ != nullptr && c.cancel_->load(std::memory_order_relaxed)) return 0;
        const WfmLoaderApi& api = *c.source_.api;
        const auto lock = hold(c);
        if (api.chSeek(c.source_.channel, static_cast<int32_t>(c.position_), WFM_SEEK_FIRST) != 0) return 0;
        return api.chRead(c.source_.channel, count, buffer);
    }

    // The member pointer selects the loader's getter; a null channel gives -1 in the getter's
    // type.
    template <typename T, T (*WfmLoaderApi::*getter)(WfmChannel*)>
    static T get(WfmChannel* channel) {
        if (channel == nullptr) return static_cast<T>(-1);
        const ChannelCursor& c = of(channel);
        return (c.source_.api->*getter)(c.source_.channel);
    }
};

const WfmLoaderApi* ChannelCursor::api() noexcept {
    using F = CursorFunctions;
    // Only the channel functions: a cursor is no file.
    static const WfmLoaderApi table = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        &F::seek,
        &F::read,
        &F::get<int32_t, &WfmLoaderApi::chGetLength>,
        &F::get<int32_t, &WfmLoaderApi::chGetDotSize>,
        &F::get<int32_t, &WfmLoaderApi::chGetYUnit>,
        &F::get<int32_t, &WfmLoaderApi::chGetYOr>,
        &F::get<int32_t, &WfmLoaderApi::chGetYRef>,
        &F::get<double, &WfmLoaderApi::chGetYInc>,
        &F::get<int32_t, &WfmLoaderApi::chGetXRef>,
        &F::get<int32_t, &WfmLoaderApi::chGetXUnit>,
        &F::get<double, &WfmLoaderApi::chGetXOr>,
        &F::get<double, &WfmLoaderApi::chGetXInc>,
    };
    return &table;
}

}  // namespace ostrel::viewer
