/*
 * Formats the numbers and text of SVG elements; svgText escapes only its content, so anchor and
 * colour must already be fit for an attribute.
 */
#include "tools/wfmtool/svg_text.h"

#include <charconv>
#include <cmath>

#include "tools/wfmtool/names.h"

namespace ostrel::wfmtool {

std::string svgCoordinate(double value) {
    char text[32];
    const double rounded = std::round(value * 100.0) / 100.0;
    // A value such as -0.001 rounds to negative zero, which would be written as "-0".
    const auto result = std::to_chars(text, text + sizeof text, rounded == 0.0 ? 0.0 : rounded);
    return std::string(text, result.ptr);
}

std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : validUtf8(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t':
            case '\n':
            case '\r': out += c; break;
            // Without the unsigned cast, UTF-8 bytes from 0x80 up could count as negative and be
            // replaced like control bytes, with U+FFFD.
            default: out += static_cast<unsigned char>(c) < 0x20 ? std::string("\xEF\xBF\xBD") : std::string(1, c);
        }
    }
    return out;
}

std::string svgText(double x, double y, const char* anchor, const char* colour, const std::string& content) {
    return "<text x=\"" + svgCoordinate(x) + "\" y=\"" + svgCoordinate(y) + "\" text-anchor=\"" + anchor +
           "\" fill=\"" + colour + "\">" + escapeXml(content) + "</text>\n";
}

}  // namespace ostrel::wfmtool
