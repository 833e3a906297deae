// What every C function of the library does at its boundary: results copied
// into the caller's structs up to their size, every exception a status.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

// The caller's struct gets the bytes it has room for; its size says how many.
template <typename Struct>
void deliver(Struct& full, Struct* out) noexcept {
    const uint32_t room = out->size;
    full.size = room < sizeof(Struct) ? room : static_cast<uint32_t>(sizeof(Struct));
    std::memcpy(out, &full, full.size);
}

// A caller's struct that holds at least its size and status.
template <typename Struct>
bool holdsStatus(const Struct* out) noexcept {
    return out != nullptr && out->size >= sizeof(uint32_t) + sizeof(int32_t);
}

// A hand-filled table may leave functions out: each one the library calls is
// checked here, so a missing one is refused rather than called.
inline bool apiUsable(const WfmLoaderApi* api) noexcept {
    return api != nullptr && api->chSeek != nullptr && api->chRead != nullptr && api->chGetLength != nullptr &&
           api->chGetDotSize != nullptr && api->chGetYOr != nullptr && api->chGetYRef != nullptr &&
           api->chGetYInc != nullptr && api->chGetXOr != nullptr && api->chGetXInc != nullptr;
}

template <typename Body>
int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return WFM_MEASURE_NO_MEMORY;
    } catch (...) {
        return WFM_MEASURE_INVALID;
    }
}

}  // namespace ostrel::measure
