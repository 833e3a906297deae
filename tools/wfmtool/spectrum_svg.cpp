/*
 * Turns channel spectra into one SVG document held in a string. The frequency axis comes from the
 * first spectrum and the level axis from all of them; grid and tracePoints use the same two axes,
 * which keeps lines, labels and traces aligned. Elements are drawn in the order they are appended,
 * so the background comes first and the traces lie over the grid.
 */
#include "tools/wfmtool/spectrum_svg.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/plot_command.h"
#include "tools/wfmtool/svg_text.h"

namespace ostrel::wfmtool {

namespace {

// Margins around a plot area of 1000 by 500 pixels; the whole picture is 1130 by 630.
constexpr int kLeft = 90, kTop = 50, kWidth = 1000, kHeight = 500, kBottom = 80, kRight = 40;
constexpr int kRows = 10;  // dB divisions
constexpr const char* kBackground = "#101418";
constexpr const char* kGridColour = "#2a3139";
constexpr const char* kTextColour = "#c9ced6";

// Zero, negative and NaN powers all give minus infinity, which levelAxis skips and LevelAxis::y
// draws on the bottom edge.
double decibels(double power) { return power > 0 ? 10 * std::log10(power) : -std::numeric_limits<double>::infinity(); }

// Frequency to pixel column and back, on the chosen scale.
struct FrequencyAxis {
    double low, high;
    bool log;
    double x(double f) const {
        // On the logarithmic scale low must be above zero. From 10 to 1000 Hz, 100 Hz lies
        // halfway, at x = 590; on a linear axis from 0 to 1000 Hz it lies at 190.
        const double t = log ? std::log10(f / low) / std::log10(high / low) : (f - low) / (high - low);
        return kLeft + t * kWidth;
    }
};

// The level range: the largest bin rounded up to 10 dB, ten divisions below
// it of 10 dB or more, enough to reach the noise floor.
struct LevelAxis {
    double top, step;
    double y(double db) const {
        const double bottom = top - step * kRows;
        // With top 0 and step 10, -30 dB lands at y = 200. Levels outside the range, infinities
        // included, are held at the edge.
        return kTop + (top - std::clamp(db, bottom, top)) / (step * kRows) * kHeight;
    }
};

LevelAxis levelAxis(const std::vector<ChannelSpectrum>& spectra) {
    // Bin 0 is left out of the search below, so a large constant part does not push the range up.
    double high = -std::numeric_limits<double>::infinity(), low = std::numeric_limits<double>::infinity();
    for (const ChannelSpectrum& s : spectra)
        for (std::size_t k = 1; k < s.bins.size(); ++k) {
            const double db = decibels(s.bins[k]);
            if (!std::isfinite(db)) continue;
            high = std::max(high, db);
            low = std::min(low, db);
        }
    if (!std::isfinite(high)) return {0, 10};
    const double top = std::ceil(high / 10) * 10;
    // For bins from -148 to -13.2 dB, top is -10 and the span of 138 dB gives a step of 20. The
    // cap of 40 limits the picture to 400 dB; lower bins sit on the bottom edge.
    const double step = std::clamp(std::ceil((top - low) / kRows / 10) * 10, 10.0, 40.0);
    return {top, step};
}

std::string grid(const FrequencyAxis& fx, const LevelAxis& ly) {
    std::string out = "<g stroke=\"" + std::string(kGridColour) + "\" shape-rendering=\"crispEdges\">\n";
    for (int r = 0; r <= kRows; ++r) {
        const double y = kTop + r * kHeight / double{kRows};
        out += "<line x1=\"" + svgCoordinate(kLeft) + "\" y1=\"" + svgCoordinate(y) + "\" x2=\"" +
               svgCoordinate(kLeft + kWidth) + "\" y2=\"" + svgCoordinate(y) + "\"/>\n";
    }
    std::vector<double> ticks;
    if (fx.log) {
        // Starts at the power of ten at or below low and skips it if it lies outside: from 15 to
        // 5000 Hz the ticks are 100 and 1000.
        for (double decade = std::pow(10, std::floor(std::log10(fx.low))); decade <= fx.high; decade *= 10)
            if (decade >= fx.low) ticks.push_back(decade);
    } else {
        for (int k = 0; k <= 10; ++k) ticks.push_back(fx.low + (fx.high - fx.low) * k / 10);
    }
    for (const double f : ticks) {
        const double x = fx.x(f);
        out += "<line x1=\"" + svgCoordinate(x) + "\" y1=\"" + svgCoordinate(kTop) + "\" x2=\"" + svgCoordinate(x) +
               "\" y2=\"" + svgCoordinate(kTop + kHeight) + "\"/>\n";
    }
    // Closed before the labels, which would otherwise inherit the grid's stroke and be outlined.
    out += "</g>\n";
    for (const double f : ticks)
        out += svgText(fx.x(f), kTop + kHeight + 20, "middle", kTextColour, engineering(f, "Hz"));
    for (int r = 0; r <= kRows; ++r) {
        char label[32];
        std::snprintf(label, sizeof label, "%g dB", ly.top - r * ly.step);
        out += svgText(kLeft - 8, kTop + r * kHeight / double{kRows} + 4, "end", kTextColour, label);
    }
    return out;
}

// One point per pixel column: the largest bin in it.
std::string tracePoints(const ChannelSpectrum& s, const FrequencyAxis& fx, const LevelAxis& ly) {
    std::string points;
    // -1 means no column yet, so the first flush adds nothing.
    int column = -1;
    double best = -std::numeric_limits<double>::infinity();
    auto flush = [&] {
        if (column < 0) return;
        if (!points.empty()) points += ' ';
        points += svgCoordinate(kLeft + column + 0.5) + "," + svgCoordinate(ly.y(best));
    };
    // Bin 0 has frequency zero, which has no logarithm.
    for (std::size_t k = fx.log ? 1 : 0; k < s.bins.size(); ++k) {
        const double f = static_cast<double>(k) * s.result.binWidth;
        // The last bin falls exactly on 1000 and is moved into column 999. Bins of another channel
        // beyond the axis also gather in the edge column.
        const int c = std::clamp(static_cast<int>(std::floor(fx.x(f) - kLeft)), 0, kWidth - 1);
        if (c != column) {
            flush();
            column = c;
            best = -std::numeric_limits<double>::infinity();
        }
        best = std::max(best, decibels(s.bins[k]));
    }
    // No later bin triggers the flush of the last column.
    flush();
    return points;
}

}  // namespace

std::string renderSpectrumSvg(const std::string& title, const std::vector<ChannelSpectrum>& spectra,
                              bool logFrequency) {
    const int width = kLeft + kWidth + kRight, height = kTop + kHeight + kBottom;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) +
                      "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += std::string("<rect width=\"100%\" height=\"100%\" fill=\"") + kBackground + "\"/>\n";
    svg += svgText(kLeft, kTop - 18, "start", kTextColour, title);
    // With fewer than two bins the frequency range would have no width to divide by, so only the
    // title is drawn.
    if (spectra.empty() || spectra.front().bins.size() < 2) return svg + "</svg>\n";
    const ChannelSpectrum& first = spectra.front();
    const double nyquist = static_cast<double>(first.bins.size() - 1) * first.result.binWidth;
    const FrequencyAxis fx{logFrequency ? first.result.binWidth : 0.0, nyquist, logFrequency};
    const LevelAxis ly = levelAxis(spectra);
    svg += grid(fx, ly);
    double legendX = kLeft;
    for (const ChannelSpectrum& s : spectra) {
        svg += std::string("<polyline fill=\"none\" stroke-width=\"1\" stroke=\"") + channelColour(s.number) +
               "\" points=\"" + tracePoints(s, fx, ly) + "\"/>\n";
        svg += svgText(legendX, kTop + kHeight + 55, "start", channelColour(s.number),
                       s.name + " " + taperName(s.result.taper) + ", " + std::to_string(s.result.segments) +
                           " segments, " + engineering(s.result.binWidth, "Hz") + " bins, dB " +
                           binUnit(s, unitSymbol(s.unit)));
        legendX += 400;
    }
    return svg + "</svg>\n";
}

}  // namespace ostrel::wfmtool
