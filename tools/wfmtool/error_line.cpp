#include "tools/wfmtool/error_line.h"

namespace wfmtool {

std::string errorLine(const std::string& path, const std::string& reason) {
    return "wfmtool: " + path + ": " + reason + "\n";
}

}  // namespace wfmtool
