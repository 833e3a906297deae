/*
 * Quotes a field only when needed: a,b becomes "a,b", and a lone quote becomes four quotes.
 */
#include "tools/wfmtool/csv_field.h"

namespace ostrel::wfmtool {

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace ostrel::wfmtool
