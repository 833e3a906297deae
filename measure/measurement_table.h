// The table of measurements every host takes its names from: key, label,
// unit rule and kind of each quantity, in the order hosts show them.
#pragma once

#include <cstddef>

#include "ostrel/wfm_measure.h"

namespace ostrel::measure {

struct TableEntry {
    WfmMeasureKind kind;
    WfmMeasureUnit unit;
    std::size_t offset;
    std::size_t statusOffset;
    const char* key;
    const char* label;
};

// The entries, and how many there are.
const TableEntry* measurementTable() noexcept;
std::size_t measurementCount() noexcept;

}  // namespace ostrel::measure
