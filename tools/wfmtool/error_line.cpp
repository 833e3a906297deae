/*
 * Builds the line from the path through displayName and the reason through oneLine.
 */
#include "tools/wfmtool/error_line.h"

#include "tools/wfmtool/names.h"

namespace ostrel::wfmtool {

std::string errorLine(const std::string& path, const std::string& reason) {
    return "wfmtool: " + displayName(path) + ": " + oneLine(reason) + "\n";
}

}  // namespace ostrel::wfmtool
