// The measurement library's table of measurements, as the tool's measure
// and view read it: every quantity under its one key, label and unit rule.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_measure.h"

namespace ostrel::wfmtool {

// The entries, in the order to show them.
const std::vector<WfmMeasureField>& measurementFields();

// The member an entry names, read from the struct its kind names.
WfmMeasureValue valueOf(const WfmMeasureField& field, const WfmMeasureResult& result);
WfmMeasureStats statsOf(const WfmMeasureField& field, const WfmMeasureResult& result);
int64_t countOf(const WfmMeasureField& field, const WfmMeasureResult& result);
// Whether the member holds a number: WFM_MEASURE_OK, or why not.
int32_t statusOf(const WfmMeasureField& field, const WfmMeasureResult& result);
WfmMeasureValue delayOf(const WfmMeasureField& field, const WfmMeasureDelay& delay);

// [{"key", "label", "unit", "kind"}, ...]: the table for a page or a caller
// that names the quantities itself.
nlohmann::json measurementFieldsJson();

}  // namespace ostrel::wfmtool
