// wfmtool plot: an SVG picture of chosen channels like a scope screen, 10 x 8
// divisions. Each pixel column draws the smallest and largest sample that
// falls into it, gathered in one streaming pass, so no peak is lost and the
// picture's size does not depend on the length of the capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/engineering.h"
#include "tools/common/palette.h"
#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/minmax.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

// The geometry of the screen, in SVG user units (pixels at 100 % zoom).
struct ScreenLayout {
    static constexpr int kDivisionsX = 10;
    static constexpr int kDivisionsY = 8;
    static constexpr int kDivision = 100;                   // pixels per division, both ways
    static constexpr int kLeft = 100;                       // margin for the first channel's axis
    static constexpr int kTop = 50;                         // title
    static constexpr int kRight = 100;                      // margin for the second channel's axis
    static constexpr int kBottom = 90;                      // time axis and legend
    static constexpr int kWidth = kDivisionsX * kDivision;  // pixel columns of the screen
    static constexpr int kHeight = kDivisionsY * kDivision;
    static constexpr int kPictureWidth = kLeft + kWidth + kRight;
    static constexpr int kPictureHeight = kTop + kHeight + kBottom;
};

// The colour of channel number n, as "#rrggbb", and "500 mV", "-1.25 µs",
// "0 s": the one palette and the one engineering format of the tools.
using ostrel::tools::channelColour;
using ostrel::tools::engineering;

// One channel's trace: the column extents plus what the axes and legend need.
struct PlotTrace {
    int32_t number = 0;
    ChannelScaling scaling;
    int32_t levelsPerDiv = 0;
    std::vector<ColumnExtent> columns;
};

struct PlotPicture {
    std::string title;
    int64_t start = 0;
    int64_t count = 0;
    std::vector<PlotTrace> traces;
};

// Samples per piece of a plot: 256 KiB read in all, shared among the
// channels, whose pieces are read in turn, so a strided file's sample groups
// are still in the cache for the next channel. (With the min/max in vectors,
// one channel in 256 KiB pieces measured faster than in 64 KiB ones: half the
// reads, and the piece is still in the core's cache when it is reduced.)
inline constexpr std::size_t kPlotPieceBytes = std::size_t{1} << 18;
inline std::size_t plotPieceSamples(std::size_t channels) noexcept {
    return kPlotPieceBytes / (channels == 0 ? 1 : channels);
}

// Reads the range of the channels once, piece by piece in step, into screen
// columns: the reads on this thread (one thread uses the file), the min/max
// of each piece on up to threads workers. The columns are the same for any
// piece size (0: plotPieceSamples of the channels) and number of threads.
std::vector<PlotTrace> traceChannels(const std::vector<OpenChannel>& channels, int32_t levelsPerDiv, int64_t start,
                                     int64_t count, unsigned threads, const std::function<void(uint64_t)>& progress,
                                     std::size_t pieceSamples = 0);

// The SVG text of the picture.
std::string renderSvg(const PlotPicture& picture);

}  // namespace ostrel::wfmtool
