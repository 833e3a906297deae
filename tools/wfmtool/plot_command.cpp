/*
 * Draws one SVG screen picture per input file. addPlotCommand() registers the subcommand, whose
 * callback goes through runPlot() to plotFile() for each source. plotFile() settles one sample
 * range for the chosen channels, traceChannels() reduces it to the first, last, smallest and
 * largest sample of each pixel column, and renderSvg() turns those extents into text. The vertical
 * scale rests on the family's levels per division, so a source without that number is refused
 * before its channels are opened. The output is set up only after the reading is over.
 */
#include "tools/wfmtool/plot_command.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/output_set.h"
#include "tools/wfmtool/piece_pipeline.h"
#include "tools/wfmtool/progress.h"
#include "tools/wfmtool/selection.h"
#include "tools/wfmtool/svg_text.h"

namespace ostrel::wfmtool {

namespace {

using L = ScreenLayout;

constexpr const char* kBackground = "#0b0f14";
constexpr const char* kGridColour = "#39414b";
constexpr const char* kCentreColour = "#5d6773";
constexpr const char* kTextColour = "#c9ced6";

// The pixel row's centre for a sample code: the reference level on the centre
// line, levelsPerDiv levels per division, clipped to the screen's edge so a
// sample beyond it still shows there.
double rowOf(double code, const PlotTrace& trace) {
    // SVG's y grows downwards, hence the minus. With 25 levels per division, a code 25 above yRef
    // gives 450 - 100 = 350, one division above the centre line, and the row's centre 350.5.
    const double y = L::kTop + L::kHeight / 2.0 - (code - trace.scaling.yRef) * L::kDivision / trace.levelsPerDiv;
    return std::clamp(std::floor(y), double{L::kTop}, double{L::kTop + L::kHeight}) + 0.5;
}

// Column 0 is drawn at x = 100.5 and column 999 at 1099.5, so a stroke one unit wide covers
// exactly its pixel column.
double columnX(std::size_t column) { return L::kLeft + static_cast<double>(column) + 0.5; }

// The trace as one polyline: in each column from its first sample to both
// extremes and on to its last sample, all on the column's centre, so a column
// shows its whole range and the step to the next column joins two neighbouring
// samples, as the waveform itself does.
std::string tracePoints(const PlotTrace& trace) {
    std::string points;
    // No real point has a negative x, so the first point is not dropped as a repeat.
    double previousX = -1.0, previousY = -1.0;
    auto add = [&](double px, double py) {
        // Skips a point equal to the one before. A column whose samples share one pixel row adds a
        // single point instead of four.
        if (px == previousX && py == previousY) return;
        if (!points.empty()) points += ' ';
        points += svgCoordinate(px) + "," + svgCoordinate(py);
        previousX = px;
        previousY = py;
    };
    for (std::size_t c = 0; c < trace.columns.size(); ++c) {
        const ColumnExtent& extent = trace.columns[c];
        // A column without samples adds no point, so the line runs straight from the last filled
        // column to the next one.
        if (extent.empty()) continue;
        const double px = columnX(c);
        // Visit last the extreme nearer the exit, so the column is drawn once.
        const bool maxLast = std::abs(extent.last - extent.max) < std::abs(extent.last - extent.min);
        // With first 10, min 5, max 20 and last 18, the last sample is 2 from the max and 13 from
        // the min, so the codes are visited as 10, 5, 20, 18.
        add(px, rowOf(extent.first, trace));
        add(px, rowOf(maxLast ? extent.min : extent.max, trace));
        add(px, rowOf(maxLast ? extent.max : extent.min, trace));
        add(px, rowOf(extent.last, trace));
    }
    return points;
}

// Two paths, because the centre lines have their own colour. The centre path comes second and so
// paints over the other lines where they cross.
std::string grid() {
    std::string lines;
    std::string centre;
    // Eleven vertical lines bound ten divisions; k = 5 is the centre one, at x = 600.5. The lines
    // run one pixel past the height, to 851, so they also cover the row of the bottom grid line.
    for (int k = 0; k <= L::kDivisionsX; ++k) {
        const std::string x = svgCoordinate(L::kLeft + k * L::kDivision + 0.5);
        (k == L::kDivisionsX / 2 ? centre : lines) +=
            "M" + x + " " + std::to_string(L::kTop) + "V" + std::to_string(L::kTop + L::kHeight + 1);
    }
    for (int k = 0; k <= L::kDivisionsY; ++k) {
        const std::string y = svgCoordinate(L::kTop + k * L::kDivision + 0.5);
        (k == L::kDivisionsY / 2 ? centre : lines) +=
            "M" + std::to_string(L::kLeft) + " " + y + "H" + std::to_string(L::kLeft + L::kWidth + 1);
    }
    return std::string("<path d=\"") + lines + "\" stroke=\"" + kGridColour + "\" fill=\"none\"/>\n" + "<path d=\"" +
           centre + "\" stroke=\"" + kCentreColour + "\" fill=\"none\"/>\n";
}

// The values of the trace at the horizontal grid lines, on one side of the screen.
std::string verticalAxis(const PlotTrace& trace, bool left) {
    std::string out;
    const std::string unit = unitSymbol(trace.scaling.unit);
    const char* colour = channelColour(trace.number);
    // d counts divisions upwards from the centre, -4 to 4, which gives nine labels.
    for (int d = -L::kDivisionsY / 2; d <= L::kDivisionsY / 2; ++d) {
        // The code on grid line d is yRef + d * levelsPerDiv.
        const double value =
            static_cast<double>(int64_t{d} * trace.levelsPerDiv - trace.scaling.yOr) * trace.scaling.yInc;
        // The text's baseline lies 4 units below the grid line, so the label looks centred on it:
        // for d = 1 the line is at 350.5 and the baseline at 354.5.
        const double y = L::kTop + L::kHeight / 2.0 - d * L::kDivision + 4.5;
        out += left ? svgText(L::kLeft - 8, y, "end", colour, engineering(value, unit))
                    : svgText(L::kLeft + L::kWidth + 9, y, "start", colour, engineering(value, unit));
    }
    return out;
}

std::string timeAxis(const PlotPicture& picture, double timeDivision) {
    // The first trace's time base labels the whole picture, and front() needs at least one trace;
    // renderSvg() checks that before it calls this.
    const ChannelScaling& scaling = picture.traces.front().scaling;
    const double leftTime = scaling.time(picture.start);
    std::string out;
    for (int k = 0; k <= L::kDivisionsX; ++k) {
        double time = leftTime + k * timeDivision;
        // A grid line at time 0 shows "0 s", not the rounding residue of the sum.
        if (std::abs(time) < 1e-9 * std::abs(timeDivision)) time = 0.0;
        out += svgText(L::kLeft + k * L::kDivision + 0.5, L::kTop + L::kHeight + 22, "middle", kTextColour,
                       engineering(time, "s"));
    }
    return out;
}

std::string legend(const PlotPicture& picture, double timeDivision) {
    std::string out;
    double x = L::kLeft;
    const double y = L::kTop + L::kHeight + 62;
    for (const PlotTrace& trace : picture.traces) {
        // 25 levels of 0.02 V each make 0.5 V, shown as 500 mV/div.
        const double perDivision = trace.scaling.yInc * trace.levelsPerDiv;
        const std::string entry =
            channelName(trace.number) + "  " + engineering(perDivision, unitSymbol(trace.scaling.unit)) + "/div";
        out += "<rect x=\"" + svgCoordinate(x) + "\" y=\"" + svgCoordinate(y - 11) +
               "\" width=\"14\" height=\"14\" fill=\"" + channelColour(trace.number) + "\"/>\n";
        out += svgText(x + 20, y, "start", channelColour(trace.number), entry);
        // Entries have a fixed pitch, whatever the length of their text; the fifth starts at x =
        // 100 + 4 * 190 = 860.
        x += 190;
    }
    out += svgText(L::kLeft + L::kWidth, y, "end", kTextColour,
                   engineering(timeDivision, "s") + "/div, " + std::to_string(picture.count) + " samples");
    return out;
}

}  // namespace

std::vector<PlotTrace> traceChannels(const std::vector<OpenChannel>& channels, int32_t levelsPerDiv, int64_t start,
                                     int64_t count, unsigned threads, const std::function<void(uint64_t)>& progress,
                                     std::size_t pieceSamples) {
    // One set of 1000 columns per channel, each spanning the whole requested count, so equal
    // columns of different channels stand for the same stretch of samples.
    std::vector<MinMaxColumns> columns(channels.size(), MinMaxColumns(static_cast<uint64_t>(count), L::kWidth));
    // What one piece holds on its way through the pipeline: the samples read, how many of them
    // each channel had, and the extents measured from them. The buffers are made once and reused
    // by later pieces.
    struct Slot {
        std::vector<std::vector<uint8_t>> samples;
        std::vector<std::size_t> present;
        std::vector<PieceExtents> extents;
    };
    // Two slots more than workers, so pieces can be loaded or wait for their store while each
    // worker is busy. With 0 threads that still leaves two slots.
    PiecePipeline pipeline(threads, threads + 2);
    const auto piece = static_cast<int64_t>(pieceSamples > 0 ? pieceSamples : plotPieceSamples(channels.size()));
    // A short range needs no full piece: 1000 samples get buffers of 1000.
    const std::size_t held = static_cast<std::size_t>(std::min(count, piece));
    std::vector<Slot> slots(pipeline.slots(),
                            Slot{std::vector<std::vector<uint8_t>>(channels.size(), std::vector<uint8_t>(held)),
                                 std::vector<std::size_t>(channels.size()),
                                 std::vector<PieceExtents>(channels.size())});
    const auto firstOf = [&](int64_t p) { return start + p * piece; };
    // Rounded up, so a rest gets a piece of its own. One channel with 1000000 samples in pieces of
    // 262144 makes 4 pieces, the last holding 213568. A count of 0 makes none.
    pipeline.run((count + piece - 1) / piece,
                 [&](int64_t p, std::size_t s) {
                     const auto n = static_cast<std::size_t>(std::min(piece, count - p * piece));
                     // The channels are read in turn for the same stretch. The count returned may
                     // differ per channel and is kept, since the later steps use that many samples
                     // and not n.
                     for (std::size_t c = 0; c < channels.size(); ++c)
                         slots[s].present[c] = channels[c].readPresent(firstOf(p), slots[s].samples[c].data(), n);
                 },
                 [&](int64_t p, std::size_t s) {
                     // This step may run for several pieces at once, so its results go into the
                     // slot's own extents and not yet into the shared columns.
                     for (std::size_t c = 0; c < channels.size(); ++c)
                         columns[c].measure(static_cast<uint64_t>(p * piece), slots[s].samples[c].data(),
                                            slots[s].present[c], slots[s].extents[c]);
                 },
                 [&](int64_t, std::size_t s) {
                     uint64_t samples = 0;
                     for (std::size_t c = 0; c < channels.size(); ++c) {
                         // Runs on the calling thread in piece order, so the shared columns need
                         // no lock of their own.
                         columns[c].merge(slots[s].extents[c], slots[s].present[c]);
                         samples += slots[s].present[c];
                     }
                     if (progress) progress(samples);
                 });
    std::vector<PlotTrace> traces;
    for (std::size_t c = 0; c < channels.size(); ++c)
        traces.push_back({channels[c].number(), channels[c].scaling(), levelsPerDiv, columns[c].columns()});
    return traces;
}

// SVG paints in document order: background, title, grid, traces, then labels, with later traces
// over earlier ones. The traces need no clipping, because rowOf() already keeps them within the
// screen.
std::string renderSvg(const PlotPicture& picture) {
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(L::kPictureWidth) + "\" height=\"" +
           std::to_string(L::kPictureHeight) + "\" viewBox=\"0 0 " + std::to_string(L::kPictureWidth) + " " +
           std::to_string(L::kPictureHeight) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
    svg += std::string("<rect width=\"100%\" height=\"100%\" fill=\"") + kBackground + "\"/>\n";
    svg += svgText(L::kLeft, L::kTop - 18, "start", kTextColour, picture.title);
    svg +=
        "<g shape-rendering=\"crispEdges\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"square\">\n" +
        grid();
    for (const PlotTrace& trace : picture.traces) {
        const std::string points = tracePoints(trace);
        if (points.empty()) continue;
        svg += std::string("<polyline fill=\"none\" stroke=\"") + channelColour(trace.number) + "\" points=\"" +
               points + "\"/>\n";
    }
    svg += "</g>\n";
    // The axes and the legend take their scales from the traces; without a trace the picture ends
    // with its title and grid.
    if (!picture.traces.empty()) {
        const ChannelScaling& scaling = picture.traces.front().scaling;
        // 1000000 samples 1 ns apart last 1 ms, which makes 100 µs for each of the ten divisions.
        const double timeDivision = static_cast<double>(picture.count) * scaling.xInc / L::kDivisionsX;
        svg += verticalAxis(picture.traces.front(), true);
        // There are two sides, so only the first two traces get an axis; the scale of a further
        // one is read from the legend.
        if (picture.traces.size() > 1) svg += verticalAxis(picture.traces[1], false);
        svg += timeAxis(picture, timeDivision);
        svg += legend(picture, timeDivision);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace ostrel::wfmtool

namespace ostrel::wfmtool {

namespace {

using PlotOptions = SelectionOptions;

void plotFile(const SourceFile& source, const PlotOptions& options, const std::string& target, ToolContext& context) {
    // The scale per division is yInc times the family's levels per division.
    const std::optional<HostFamily> facts = context.libraries().facts(source.family);
    if (!facts || facts->levelsPerDiv <= 0)
        throw std::runtime_error("no screen scale known for the family " + source.family +
                                 " (its check library is missing)");
    const int32_t levels = facts->levelsPerDiv;
    const std::vector<OpenChannel> channels = openChannels(source, options.channelNumbers());
    // The range is resolved against the longest channel, so a channel that ends earlier may leave
    // columns at the right without samples.
    int64_t longest = 0;
    for (const OpenChannel& c : channels) longest = std::max(longest, c.length());
    const SampleRange range = resolveRange(longest, options.start, options.countToEnd());

    // The total counts samples over all channels, the same unit that traceChannels() reports after
    // each piece.
    ProgressLine progressLine("plot " + source.path, static_cast<uint64_t>(range.count) * channels.size(),
                              context.options.quiet);
    PlotPicture picture;
    picture.start = range.start;
    picture.count = range.count;
    picture.title = displayName(std::filesystem::path(source.path).filename().string()) + " \u2014 " + source.family +
                    ", samples " + std::to_string(range.start) + " to " + std::to_string(range.start + range.count) +
                    " of " + std::to_string(longest);
    // The min/max of a piece costs a fraction of its read, which stays on
    // this thread: handing pieces to workers cost more than it saved.
    picture.traces =
        traceChannels(channels, levels, range.start, range.count, 0, [&](uint64_t n) { progressLine.advance(n); });

    // Made after the reads, so an error in them leaves here before the target is touched. commit()
    // comes last and is skipped when rendering or writing throws.
    OutputSet output(context.interrupts);
    output.add(target).write(renderSvg(picture));
    output.commit();
}

int runPlot(ToolContext& context, const PlotOptions& options) {
    return forEachSource(
        context, options.paths, options.out, ".svg",
        [](const std::string& target) { return std::vector<std::string>{target}; },
        [&](const SourceFile& source, const std::string& target) { plotFile(source, options, target, context); });
}

}  // namespace

void addPlotCommand(CLI::App& app, ToolContext& context) {
    // Shared with the callback, which runs after this function has returned. The context is
    // captured by reference and must outlive the app's parsing.
    auto options = std::make_shared<PlotOptions>();
    CLI::App* command = app.add_subcommand(
        "plot", "An SVG picture like a scope screen; each pixel column shows the smallest and largest sample in it");
    // A command that may not run stays registered by name, but gets neither options nor a
    // callback.
    if (!context.mayRun(command->get_name())) return;
    addSelectionOptions(*command, *options, "Output SVG file (- for stdout); with several inputs, a folder", "plot");
    command->callback([&context, options] { context.status = runPlot(context, *options); });
}

}  // namespace ostrel::wfmtool
