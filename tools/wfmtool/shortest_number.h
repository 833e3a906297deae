// A double's shortest text that reads back as the same double, exactly as
// std::to_chars(first, last, value) writes it, in about a third of its time
// for the numbers a CSV's time column holds.
//
// Between 1e-10 and 2^53 the double's rounding interval is scaled to 17 or 18
// digits in 128-bit integers, exactly; the shortest decimal in it nearest the
// value (ties to even) is found by dropping digits; the text takes fixed
// notation unless scientific is shorter. Every other number, and every build
// without 128-bit integers, goes to std::to_chars.
#pragma once

namespace ostrel::wfmtool {

// Bytes shortestNumber may write from out: a text of at most 24 characters
// and the fixed-size copies it is made with.
inline constexpr int kShortestNumberRoom = 64;

// Writes value's text at out (room for kShortestNumberRoom bytes); gives its
// end. NaN is written as std::to_chars writes it ("nan" or "-nan").
char* shortestNumber(char* out, double value) noexcept;

}  // namespace ostrel::wfmtool
