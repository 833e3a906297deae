// How every JSON document of the tools writes a double: the tool's info and
// measure documents, the export description, the viewer's answers and page.
#pragma once

#include <cmath>

#include <nlohmann/json.hpp>

namespace ostrel::tools {

// JSON has no NaN or infinity (a sample rate of 0 gives an infinite xInc):
// those become the strings "NaN", "Infinity" and "-Infinity" rather than
// null, so no value is lost. Finite doubles are printed so they read back
// bit for bit.
template <typename Json = nlohmann::ordered_json>
Json jsonNumber(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

}  // namespace ostrel::tools
