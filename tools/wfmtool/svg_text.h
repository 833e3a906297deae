// The pieces of SVG text that wfmtool's pictures share.
#pragma once

#include <string>

namespace ostrel::wfmtool {

// Shortest decimal text of a coordinate rounded to 1/100 pixel.
std::string svgCoordinate(double value);

// Valid UTF-8 with the markup characters escaped; XML 1.0 allows no control
// byte but tab, newline and return, even as a reference.
std::string escapeXml(const std::string& text);

// A <text> element at x, y.
std::string svgText(double x, double y, const char* anchor, const char* colour, const std::string& content);

}  // namespace ostrel::wfmtool
