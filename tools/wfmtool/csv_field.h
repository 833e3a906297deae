// A CSV field as RFC 4180 has it: in double quotes, doubled inside, when it
// holds a comma, a quote or a line break; the bytes themselves, whatever they are.
#pragma once

#include <string>

namespace ostrel::wfmtool {

std::string csvField(const std::string& text);

}  // namespace ostrel::wfmtool
