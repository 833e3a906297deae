// The tool's name for the one rule of tools/common/json_number.h.
#pragma once

#include "tools/common/json_number.h"

namespace ostrel::wfmtool {

using ostrel::tools::jsonNumber;

}  // namespace ostrel::wfmtool
