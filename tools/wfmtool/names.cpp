/*
 * Turns names and text of arbitrary bytes into something that fits on a line or into JSON.
 * displayName and oneLine share appendEscaped, but only displayName adds quotes, and it does so
 * when at least one byte needs an escape. addName keeps the exact bytes beside the text when the
 * name is not valid UTF-8.
 */
#include "tools/wfmtool/names.h"

#include "tools/common/base64.h"

#include <cstdint>
#include <cstdio>

#include "tools/common/utf8.h"

namespace ostrel::wfmtool {

namespace {

// Bytes from 0x80 up do not count, so UTF-8 text passes unescaped.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\v': out += "\\v"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (isControl(c)) {
        char octal[8];
        // Three digits are the most a C octal escape takes, so a digit that follows stays
        // separate: byte 1 and then "7" give \0017.
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        out += octal;
    } else {
        out += static_cast<char>(c);
    }
}


}  // namespace

std::string displayName(const std::string& name) {
    bool plain = true;
    for (char c : name) plain = plain && !isControl(static_cast<unsigned char>(c)) && c != '"' && c != '\\';
    if (plain) return name;
    std::string out = "\"";
    for (char c : name) appendEscaped(out, static_cast<unsigned char>(c));
    return out + "\"";
}

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes do not get here and stay as they are.
        if (isControl(byte))
            appendEscaped(out, byte);
        else
            out += c;
    }
    return out;
}

void addName(nlohmann::ordered_json& object, const std::string& key, const std::string& name) {
    object[key] = validUtf8(name);
    if (!isValidUtf8(name)) object[key + "Bytes"] = ostrel::tools::base64(name);
}

}  // namespace ostrel::wfmtool
