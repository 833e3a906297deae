// Names are bytes: any name a file system allows is shown without breaking
// the line, the JSON or the XML it goes into, and without losing its bytes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/utf8.h"

namespace ostrel::wfmtool {

// The name as text output shows it: unchanged when it holds no control byte,
// a double quote or a backslash; else in double quotes with C escapes
// ("new\nline", "\001"), as git quotes paths, so a record stays one line.
std::string displayName(const std::string& name);
// A line of text with its control bytes written as C escapes.
std::string oneLine(const std::string& text);
// Strict UTF-8, the rule of every host (tools/common/utf8.h).
using ostrel::tools::isValidUtf8;
using ostrel::tools::validUtf8;

// Adds a file name to a JSON object: key holds it as text; when it is not
// valid UTF-8, key + "Bytes" holds its exact bytes in base64 as well.
void addName(nlohmann::ordered_json& object, const std::string& key, const std::string& name);

}  // namespace ostrel::wfmtool
