// The few helpers the export writers share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/export_formats/export_writer.h"

namespace ostrel::export_formats {

// The value of each of the 256 codes, so a piece converts by lookup.
using ValueTable = std::array<double, 256>;
ValueTable valueTable(const ChannelDescription& channel);

// The time of the window's first sample of the channel.
double windowTimeOrigin(const ExportDescription& d, const ChannelDescription& channel);

// The waveform file's absolute path (lexically normal, links kept), so a
// file read elsewhere still names its source; the path as given when it
// cannot be made absolute.
std::string absoluteSource(const ExportDescription& d);

// Why the channels cannot be the channels of one interleaved stream (WAV, a
// sigrok session): different lengths or time bases; empty when they can.
std::string interleaveReason(const ExportDescription& d);

// Samples per second as `wfmtool info` and the Python package state it:
// 1 / xInc rounded to float32, infinite for an increment of 0 (xInc is the
// exact interval).
double sampleRate(const ChannelDescription& channel);

// The rate of a time base in whole hertz, as formats with an integer rate state it.
int64_t wholeHertz(double xInc);

// "CH1: value = (code - 128 - 0) * 0.04 V; ..." for formats that keep a comment.
std::string scalingComment(const ExportDescription& d);

// Why writing the file at path may have failed, for libraries that do not
// say (libmatio's version 5 writes): "File too large (the file size limit of
// 65536 bytes)", "No space left on device", or "a write failed".
std::string writeFailureCause(const std::string& path);

// Calls visit(offset, count) for consecutive pieces covering [0, total).
template <typename Visit>
void forEachPiece(int64_t total, std::size_t pieceSamples, Visit&& visit) {
    const int64_t piece = static_cast<int64_t>(pieceSamples == 0 ? 1 : pieceSamples);
    for (int64_t offset = 0; offset < total; offset += piece)
        visit(offset, static_cast<std::size_t>(std::min<int64_t>(piece, total - offset)));
}

}  // namespace ostrel::export_formats
