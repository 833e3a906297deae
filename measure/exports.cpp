// The C functions of the library: arguments checked, results copied into
// the caller's structs up to their size, every exception caught.
#include <utility>

#include "measure/c_boundary.h"
#include "measure/channel_measurement.h"
#include "measure/measurement_table.h"
#include "ostrel/wfm_measure.h"

namespace {

using ostrel::measure::apiUsable;
using ostrel::measure::deliver;
using ostrel::measure::guarded;
using ostrel::measure::measureChannel;

// Null passes because optionsOrDefaults() then supplies the defaults. A struct smaller than the
// library's own is refused, since optionsOrDefaults() copies the whole of it and would read past
// its end; a larger one passes and its extra bytes are not read.
bool optionsUsable(const WfmMeasureOptions* options) noexcept {
    return options == nullptr || options->size >= sizeof(WfmMeasureOptions);
}

// Call only with options that passed optionsUsable(). The caller's struct replaces the defaults as
// a whole, so a field the caller left at zero stays zero; nothing is merged field by field.
WfmMeasureOptions optionsOrDefaults(const WfmMeasureOptions* options) noexcept {
    WfmMeasureOptions o;
    wfmMeasureDefaults(&o);
    if (options != nullptr) o = *options;
    return o;
}

}  // namespace

extern "C" {

// The texts are string literals: the caller never frees them, and a status without a case still
// gets a text, not null.
const char* wfmMeasureStatusText(int32_t status) {
    switch (status) {
        case WFM_MEASURE_OK: return "ok";
        case WFM_MEASURE_NOT_ASKED: return "not asked for";
        case WFM_MEASURE_NO_SAMPLES: return "no samples in the window";
        case WFM_MEASURE_SINGLE_LEVEL: return "a single level";
        case WFM_MEASURE_NO_EDGE: return "no edge";
        case WFM_MEASURE_NO_PULSE: return "no whole pulse";
        case WFM_MEASURE_TOO_FEW_CYCLES: return "fewer than two cycles";
        case WFM_MEASURE_NO_TIME_BASE: return "no time base";
        case WFM_MEASURE_INVALID: return "invalid argument";
        case WFM_MEASURE_READ_FAILED: return "the channel ends early";
        case WFM_MEASURE_NO_MEMORY: return "out of memory";
        case WFM_MEASURE_LENGTH_DIFFERS: return "channels of different lengths or time bases";
        case WFM_MEASURE_NO_SCALE: return "no finite scale";
        case WFM_MEASURE_OUT_OF_RANGE: return "beyond the range of a double";
        case WFM_MEASURE_BAD_LEVELS: return "levels must lie within 0..100 % with low < mid < high";
        case WFM_MEASURE_BAD_WINDOW: return "the window ends before it starts";
        case WFM_MEASURE_SAMPLE_SIZE: return "samples of more than one byte";
        case WFM_MEASURE_WINDOW_TOO_SHORT: return "fewer samples than one segment";
        default: return "unknown status";
    }
}

// Null is ignored. The size is written here and not read, so the caller need not set it first, and
// the filled struct passes optionsUsable() as it stands.
void wfmMeasureDefaults(WfmMeasureOptions* options) {
    if (options == nullptr) return;
    *options = WfmMeasureOptions{};
    options->size = sizeof(WfmMeasureOptions);
    options->window = WFM_MEASURE_WHOLE;
    options->lowPercent = 10;
    options->midPercent = 50;
    options->highPercent = 90;
    options->what = WFM_MEASURE_ALL;
}

// The caller sets result->size before the call. The measuring goes into a local struct, and
// deliver() hands it over even on failure, so the caller finds the same status in the struct as in
// the return value.
int32_t wfmMeasureChannel(const WfmLoaderApi* api, WfmChannel* channel, const WfmMeasureOptions* options,
                          WfmMeasureResult* result) {
    // Eight bytes are the least that can take a size and a status. Below that nothing is delivered
    // and only the return value tells of the failure.
    if (result == nullptr || result->size < sizeof(uint32_t) + sizeof(int32_t)) return WFM_MEASURE_INVALID;
    WfmMeasureResult full{};
    if (!apiUsable(api) || channel == nullptr || !optionsUsable(options)) {
        full.status = WFM_MEASURE_INVALID;
    } else {
        // The api is dereferenced only here, after apiUsable() accepted it. guarded() turns an
        // exception into a status, as none may cross into a C caller.
        full.status = guarded([&] { return measureChannel(*api, channel, optionsOrDefaults(options), full); });
    }
    deliver(full, result);
    return full.status;
}

// Measures both channels with the same options and subtracts a's first rising edge from b's, so a
// positive delay means b rises later. Phase is that delay in periods of a, times 360: with a
// rising at 1.00 ms, b at 1.25 ms and a period of 1 ms, the delay is 0.25 ms and the phase 90
// degrees.
int32_t wfmMeasureDelay(const WfmLoaderApi* api, WfmChannel* a, WfmChannel* b, const WfmMeasureOptions* options,
                        WfmMeasureDelay* delay) {
    if (delay == nullptr || delay->size < sizeof(uint32_t) + sizeof(int32_t)) return WFM_MEASURE_INVALID;
    WfmMeasureDelay full{};
    // Set before the checks, because the branch for unusable arguments sets only full.status and
    // both quantities still have to carry a reason.
    full.delay = full.phase = {WFM_MEASURE_INVALID, 0.0};
    // The pointers are tested before the next condition calls through api with a and b. That
    // condition compares the time bases exactly, without a tolerance.
    if (!apiUsable(api) || a == nullptr || b == nullptr || !optionsUsable(options)) {
        full.status = WFM_MEASURE_INVALID;
    } else if (api->chGetLength(a) != api->chGetLength(b) || api->chGetXInc(a) != api->chGetXInc(b) ||
               api->chGetXOr(a) != api->chGetXOr(b)) {
        full.status = WFM_MEASURE_LENGTH_DIFFERS;
    } else {
        full.status = guarded([&] {
            const WfmMeasureOptions o = optionsOrDefaults(options);
            WfmMeasureResult ra{}, rb{};
            // Channel a is measured first; the first failure ends the lambda, so when both would
            // fail the caller gets a's status.
            for (auto [channel, r] : {std::pair{a, &ra}, std::pair{b, &rb}}) {
                r->size = sizeof(WfmMeasureResult);
                if (const int32_t s = measureChannel(*api, channel, o, *r); s != WFM_MEASURE_OK) return s;
            }
            WfmMeasureDelay& d = full;
            // A missing rising edge is no failure of the call: the delay carries the reason, a's
            // before b's when both lack an edge.
            if (ra.firstRising.status != WFM_MEASURE_OK || rb.firstRising.status != WFM_MEASURE_OK) {
                d.delay = {ra.firstRising.status != WFM_MEASURE_OK ? ra.firstRising.status : rb.firstRising.status,
                           0.0};
            } else {
                d.delay = {WFM_MEASURE_OK, rb.firstRising.value - ra.firstRising.value};
            }
            // Phase needs the delay and a's period. It takes over the delay's reason first, then
            // the period's, so a single edge in each channel can still give a delay without a
            // phase.
            if (d.delay.status != WFM_MEASURE_OK)
                d.phase = d.delay;
            else if (ra.period.status != WFM_MEASURE_OK)
                d.phase = {ra.period.status, 0.0};
            else
                d.phase = {WFM_MEASURE_OK, d.delay.value / ra.period.mean * 360.0};
            // The braces give int32_t, the type of the other return; a lambda with a deduced
            // return type needs both to agree.
            return int32_t{WFM_MEASURE_OK};
        });
        // Runs after guarded(), so it also covers an exception: both quantities then carry the
        // status of the whole call.
        if (full.status != WFM_MEASURE_OK) full.delay = full.phase = {full.status, 0.0};
    }
    deliver(full, delay);
    return full.status;
}

int32_t wfmMeasureFieldCount(void) { return static_cast<int32_t>(ostrel::measure::measurementCount()); }

// Valid indexes run from 0 to wfmMeasureFieldCount() - 1, in table order. The key and label handed
// out point to the table's string literals and are not to be freed. The caller's size need only
// cover the size field itself; deliver() copies as much as fits.
int32_t wfmMeasureFieldAt(int32_t index, WfmMeasureField* field) {
    if (field == nullptr || field->size < sizeof(uint32_t)) return WFM_MEASURE_INVALID;
    if (index < 0 || static_cast<std::size_t>(index) >= ostrel::measure::measurementCount()) return WFM_MEASURE_INVALID;
    const ostrel::measure::TableEntry& entry = ostrel::measure::measurementTable()[index];
    WfmMeasureField full{};
    full.kind = entry.kind;
    full.unit = entry.unit;
    // Narrowing loses nothing, as these are offsets inside a small struct. They count from the
    // start of WfmMeasureResult, but for WFM_MEASURE_KIND_DELAY from the start of WfmMeasureDelay.
    full.offset = static_cast<uint32_t>(entry.offset);
    full.statusOffset = static_cast<uint32_t>(entry.statusOffset);
    full.key = entry.key;
    full.label = entry.label;
    deliver(full, field);
    return WFM_MEASURE_OK;
}

// A unit without a case gives "unknown", not null, so a host can print the answer unchecked.
const char* wfmMeasureUnitName(int32_t unit) {
    switch (unit) {
        case WFM_MEASURE_UNIT_CHANNEL: return "channel";
        case WFM_MEASURE_UNIT_SECONDS: return "seconds";
        case WFM_MEASURE_UNIT_HERTZ: return "hertz";
        case WFM_MEASURE_UNIT_PERCENT: return "percent";
        case WFM_MEASURE_UNIT_CHANNEL_PER_SECOND: return "channelPerSecond";
        case WFM_MEASURE_UNIT_COUNT: return "count";
        case WFM_MEASURE_UNIT_DEGREES: return "degrees";
        default: return "unknown";
    }
}

// The kind tells a host how to read the bytes at a field's offset; these are names for display or
// export, again literals and never null.
const char* wfmMeasureKindName(int32_t kind) {
    switch (kind) {
        case WFM_MEASURE_KIND_VALUE: return "value";
        case WFM_MEASURE_KIND_STATS: return "statistics";
        case WFM_MEASURE_KIND_COUNT: return "count";
        case WFM_MEASURE_KIND_DELAY: return "delay";
        default: return "unknown";
    }
}

}  // extern "C"
