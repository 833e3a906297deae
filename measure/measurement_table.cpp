/*
 * Describes each measured quantity by where it lies in a result struct, so that a host can read
 * them all in a loop without naming members. One macro per kind builds the rows of a constant
 * array, and two functions give out its start and its length. wfmMeasureFieldAt() copies single
 * rows from there for C callers. The position of a row is the index hosts see, so moving a row
 * changes what an index means.
 */
#include "measure/measurement_table.h"

#include <iterator>

namespace ostrel::measure {
namespace {

// One row from a member name: #member makes the key and offsetof the position, so a name that is
// not in the struct does not compile. With maximum and CHANNEL the row gets the key "maximum" and
// the unit WFM_MEASURE_UNIT_CHANNEL. Both offsets are the same, so the status must stay the first
// field of the member.
#define OSTREL_VALUE(member, unit, label)                                                    \
    {                                                                                        \
        WFM_MEASURE_KIND_VALUE, WFM_MEASURE_UNIT_##unit, offsetof(WfmMeasureResult, member), \
            offsetof(WfmMeasureResult, member), #member, label                               \
    }
// Differs from OSTREL_VALUE in the kind alone, which tells the host to expect a statistics struct
// at the offset instead of a single value. Here too the status is read at the member's start.
#define OSTREL_STATS(member, unit, label)                                                    \
    {                                                                                        \
        WFM_MEASURE_KIND_STATS, WFM_MEASURE_UNIT_##unit, offsetof(WfmMeasureResult, member), \
            offsetof(WfmMeasureResult, member), #member, label                               \
    }
// A count has no status of its own, so its statusOffset points to edgeCounts, which the count rows
// share. The unit is fixed for the same kind of quantity and is not a parameter.
#define OSTREL_COUNT(member, label)                                                         \
    {                                                                                       \
        WFM_MEASURE_KIND_COUNT, WFM_MEASURE_UNIT_COUNT, offsetof(WfmMeasureResult, member), \
            offsetof(WfmMeasureResult, edgeCounts), #member, label                          \
    }
// These offsets are into WfmMeasureDelay, not WfmMeasureResult. A host must look at the kind
// before it applies an offset, or it reads an unrelated field.
#define OSTREL_DELAY(member, unit, label)                                                   \
    {                                                                                       \
        WFM_MEASURE_KIND_DELAY, WFM_MEASURE_UNIT_##unit, offsetof(WfmMeasureDelay, member), \
            offsetof(WfmMeasureDelay, member), #member, label                               \
    }

// The key is the member's name, so a key can never drift from the struct.
constexpr TableEntry kTable[] = {
    OSTREL_VALUE(maximum, CHANNEL, "maximum"),
    OSTREL_VALUE(minimum, CHANNEL, "minimum"),
    OSTREL_VALUE(peakToPeak, CHANNEL, "peak to peak"),
    OSTREL_VALUE(top, CHANNEL, "top"),
    OSTREL_VALUE(base, CHANNEL, "base"),
    OSTREL_VALUE(amplitude, CHANNEL, "amplitude"),
    OSTREL_VALUE(mean, CHANNEL, "mean"),
    OSTREL_VALUE(rms, CHANNEL, "RMS"),
    OSTREL_VALUE(acRms, CHANNEL, "AC RMS"),
    OSTREL_VALUE(overshoot, PERCENT, "overshoot"),
    OSTREL_VALUE(preshoot, PERCENT, "preshoot"),
    OSTREL_VALUE(lowLevel, CHANNEL, "low level"),
    OSTREL_VALUE(midLevel, CHANNEL, "mid level"),
    OSTREL_VALUE(highLevel, CHANNEL, "high level"),
    OSTREL_VALUE(cycleMean, CHANNEL, "cycle mean"),
    OSTREL_VALUE(cycleRms, CHANNEL, "cycle RMS"),
    OSTREL_VALUE(firstRising, SECONDS, "first rising"),
    OSTREL_VALUE(firstFalling, SECONDS, "first falling"),
    OSTREL_STATS(frequency, HERTZ, "frequency"),
    OSTREL_STATS(period, SECONDS, "period"),
    OSTREL_STATS(positiveWidth, SECONDS, "positive width"),
    OSTREL_STATS(negativeWidth, SECONDS, "negative width"),
    OSTREL_STATS(dutyCycle, PERCENT, "duty cycle"),
    OSTREL_STATS(riseTime, SECONDS, "rise time"),
    OSTREL_STATS(fallTime, SECONDS, "fall time"),
    OSTREL_STATS(riseSlew, CHANNEL_PER_SECOND, "rising slew"),
    OSTREL_STATS(fallSlew, CHANNEL_PER_SECOND, "falling slew"),
    OSTREL_COUNT(risingEdges, "rising edges"),
    OSTREL_COUNT(fallingEdges, "falling edges"),
    OSTREL_COUNT(pulses, "pulses"),
    OSTREL_DELAY(delay, SECONDS, "delay"),
    OSTREL_DELAY(phase, DEGREES, "phase"),
};

#undef OSTREL_VALUE
#undef OSTREL_STATS
#undef OSTREL_COUNT
#undef OSTREL_DELAY

}  // namespace

// The array is a compile-time constant: the pointer stays valid while the library is loaded, and
// threads may read it without a lock.
const TableEntry* measurementTable() noexcept { return kTable; }
// Taken from the array itself, so a new row is counted without another edit.
std::size_t measurementCount() noexcept { return std::size(kTable); }

}  // namespace ostrel::measure
