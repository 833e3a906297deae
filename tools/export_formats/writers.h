// The writers behind writeExport, one per format file, and the few helpers
// they share. Internal to this library.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/export_formats/format_writer.h"

namespace ostrel::export_formats {

std::string writeHdf5(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o);
std::string writeMat(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o);
std::string writeWav(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o);
std::string writeNpz(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o);
std::string writeSigrokSession(const std::string& path, const ExportDescription& d, SampleSource& source,
                               const WriteOptions& o);

// The value of each of the 256 codes, so a piece converts by lookup.
using ValueTable = std::array<double, 256>;
ValueTable valueTable(const ChannelDescription& channel);

// The time of the window's first sample of the channel.
double windowTimeOrigin(const ExportDescription& d, const ChannelDescription& channel);

// Why the channels cannot be the channels of one interleaved stream (WAV, a
// sigrok session): different lengths or time bases; empty when they can.
std::string interleaveReason(const ExportDescription& d);

// The rate of a time base in whole hertz, as formats with an integer rate state it.
int64_t wholeHertz(double xInc);

// "CH1: value = (code - 128 - 0) * 0.04 V; ..." for formats that keep a comment.
std::string scalingComment(const ExportDescription& d);

// True when the bytes are valid UTF-8 (a path need not be).
bool isUtf8(const std::string& bytes) noexcept;

// Calls visit(offset, count) for consecutive pieces covering [0, total).
template <typename Visit>
void forEachPiece(int64_t total, std::size_t pieceSamples, Visit&& visit) {
    const int64_t piece = static_cast<int64_t>(pieceSamples == 0 ? 1 : pieceSamples);
    for (int64_t offset = 0; offset < total; offset += piece)
        visit(offset, static_cast<std::size_t>(std::min<int64_t>(piece, total - offset)));
}

}  // namespace ostrel::export_formats
