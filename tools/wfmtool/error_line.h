// The one form of every error line wfmtool writes on stderr.
#pragma once

#include <string>

namespace ostrel::wfmtool {

// "wfmtool: PATH: reason\n", one line whatever bytes the path and reason hold.
std::string errorLine(const std::string& path, const std::string& reason);

}  // namespace ostrel::wfmtool
