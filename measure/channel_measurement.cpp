#include "measure/channel_measurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "measure/code_histogram.h"
#include "measure/edge_finder.h"
#include "measure/parallel_edges.h"
#include "measure/parallel_histogram.h"
#include "measure/running_stats.h"
#include "measure/window.h"

namespace ostrel::measure {
namespace {

__extension__ typedef __int128 Wide;  // sums of squares offset by a 32-bit origin

WfmMeasureValue valueOf(double v) noexcept { return {WFM_MEASURE_OK, v}; }
WfmMeasureValue absent(int32_t reason) noexcept { return {reason, 0.0}; }

// Codes to values: value = (code - origin) * yInc, the difference exact.
// Under a negative scale the values fall as the codes rise, so extremes,
// levels and edges are found on ranks, the codes in the order of their
// values: rank = code ^ flip (255 - code when descending).
struct Scale {
    int64_t origin;  // yRef + yOr
    double yInc;
    bool descending() const noexcept { return yInc < 0; }
    uint8_t flip() const noexcept { return descending() ? 0xFF : 0; }
    // The value of a rank, whole or between two.
    double at(double rank) const noexcept { return (rank - static_cast<double>(rankOrigin())) * rankInc(); }
    double atRank(int rank) const noexcept { return static_cast<double>(rank - rankOrigin()) * rankInc(); }

private:
    int64_t rankOrigin() const noexcept { return descending() ? 255 - origin : origin; }
    double rankInc() const noexcept { return descending() ? -yInc : yInc; }
};

// Mean and RMS of the values of samples whose codes have these sums.
void meanAndRms(const CodeSums& s, const Scale& scale, WfmMeasureValue& mean, WfmMeasureValue& rms) {
    const Wide n = s.count, o = scale.origin;
    const Wide offsetSum = Wide(s.sum) - n * o;                                    // sum of (code - origin)
    const Wide offsetSquares = Wide(s.squares) - 2 * o * Wide(s.sum) + n * o * o;  // sum of (code - origin)^2
    mean = valueOf(static_cast<double>(offsetSum) / static_cast<double>(n) * scale.yInc);
    rms = valueOf(std::sqrt(static_cast<double>(offsetSquares) / static_cast<double>(n)) * std::fabs(scale.yInc));
}

// What the edges of a window give, gathered as they are found.
class EdgeStats {
public:
    EdgeStats(double xInc, double levelSpan) : xInc_(xInc), levelSpan_(levelSpan) {}

    void add(const Edge& e) {
        const double transition = (e.rising ? e.high - e.low : e.low - e.high) * xInc_;
        if (e.rising) {
            ++rising_;
            rise_.add(transition);
            riseSlew_.add(levelSpan_ / transition);
            if (rising_ == 1) {
                firstRising_ = e.mid;
                firstCycle_ = e.after;
            } else {
                const double period = (e.mid - lastRising_) * xInc_;
                period_.add(period);
                frequency_.add(1.0 / period);
                if (fallingSinceRising_) duty_.add(100.0 * (lastFalling_ - lastRising_) * xInc_ / period);
                lastCycle_ = e.after;
            }
            if (falling_ > 0) negativeWidth_.add((e.mid - lastFalling_) * xInc_);
            lastRising_ = e.mid;
            fallingSinceRising_ = false;
        } else {
            ++falling_;
            fall_.add(transition);
            fallSlew_.add(-levelSpan_ / transition);
            if (falling_ == 1) firstFalling_ = e.mid;
            if (rising_ > 0) positiveWidth_.add((e.mid - lastRising_) * xInc_);
            lastFalling_ = e.mid;
            fallingSinceRising_ = rising_ > 0;
        }
    }

    // sumsOver(from, to, sums): the sums of samples [from, to); false when
    // they cannot be read.
    template <typename SumsOver>
    bool report(const Scale& scale, double xOr, WfmMeasureResult& r, SumsOver&& sumsOver) const {
        r.risingEdges = rising_;
        r.fallingEdges = falling_;
        r.pulses = positiveWidth_.count();
        r.riseTime = rise_.report(WFM_MEASURE_NO_EDGE);
        r.riseSlew = riseSlew_.report(WFM_MEASURE_NO_EDGE);
        r.fallTime = fall_.report(WFM_MEASURE_NO_EDGE);
        r.fallSlew = fallSlew_.report(WFM_MEASURE_NO_EDGE);
        r.firstRising = rising_ > 0 ? valueOf(xOr + firstRising_ * xInc_) : absent(WFM_MEASURE_NO_EDGE);
        r.firstFalling = falling_ > 0 ? valueOf(xOr + firstFalling_ * xInc_) : absent(WFM_MEASURE_NO_EDGE);
        r.period = period_.report(WFM_MEASURE_TOO_FEW_CYCLES);
        r.frequency = frequency_.report(WFM_MEASURE_TOO_FEW_CYCLES);
        r.dutyCycle = duty_.report(WFM_MEASURE_TOO_FEW_CYCLES);
        r.positiveWidth = positiveWidth_.report(WFM_MEASURE_NO_PULSE);
        r.negativeWidth = negativeWidth_.report(WFM_MEASURE_NO_PULSE);
        if (rising_ >= 2) {
            CodeSums cycles;
            if (!sumsOver(firstCycle_, lastCycle_, cycles)) return false;
            meanAndRms(cycles, scale, r.cycleMean, r.cycleRms);
        } else {
            r.cycleMean = r.cycleRms = absent(WFM_MEASURE_TOO_FEW_CYCLES);
        }
        return true;
    }

private:
    double xInc_, levelSpan_;
    int64_t rising_ = 0, falling_ = 0;
    double firstRising_ = 0, firstFalling_ = 0, lastRising_ = 0, lastFalling_ = 0;
    bool fallingSinceRising_ = false;
    int64_t firstCycle_ = 0, lastCycle_ = 0;  // the samples after the first and the last rising mid crossing
    RunningStats rise_, fall_, riseSlew_, fallSlew_, period_, frequency_, duty_, positiveWidth_, negativeWidth_;
};

std::array<WfmMeasureValue*, 18> values(WfmMeasureResult& r) {
    return {&r.maximum,  &r.minimum,   &r.peakToPeak, &r.top,       &r.base,        &r.amplitude,
            &r.mean,     &r.rms,       &r.acRms,      &r.overshoot, &r.preshoot,    &r.lowLevel,
            &r.midLevel, &r.highLevel, &r.cycleMean,  &r.cycleRms,  &r.firstRising, &r.firstFalling};
}

std::array<WfmMeasureStats*, 9> stats(WfmMeasureResult& r) {
    return {&r.period,   &r.frequency, &r.positiveWidth, &r.negativeWidth, &r.dutyCycle,
            &r.riseTime, &r.fallTime,  &r.riseSlew,      &r.fallSlew};
}

void markTimeAbsent(WfmMeasureResult& r, int32_t reason) {
    for (WfmMeasureValue* v : {&r.cycleMean, &r.cycleRms, &r.firstRising, &r.firstFalling}) *v = absent(reason);
    for (WfmMeasureStats* s : stats(r)) *s = WfmMeasureStats{reason, 0, 0, 0, 0, 0};
}

void markAllAbsent(WfmMeasureResult& r, int32_t reason) {
    for (WfmMeasureValue* v : values(r)) *v = absent(reason);
    markTimeAbsent(r, reason);
}

constexpr int32_t kMaxThreads = 64;

// Worker threads for a pass over the window: as asked, else none for one
// piece, and one per core beside the reading thread, as many as there are
// pieces beyond the first (the reading thread is the limit past that).
int workersFor(const Window& window, int32_t threads) {
    if (threads > 0) return threads;
    const int64_t pieces = (window.count + WFM_MEASURE_PIECE - 1) / WFM_MEASURE_PIECE;
    if (pieces < 2) return 0;
    const int64_t cores = std::max(2u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min({cores - 1, pieces, int64_t{kMaxThreads}}));
}

// The first pass: the histogram of the window and the sums of each piece,
// counted on several threads when the window spans several pieces.
bool countCodes(PieceReader& reader, const Window& window, int32_t threads, CodeHistogram& histogram,
                std::vector<CodeSums>& pieceSums) {
    pieceSums.assign(static_cast<std::size_t>((window.count + WFM_MEASURE_PIECE - 1) / WFM_MEASURE_PIECE), {});
    const int workers = workersFor(window, threads);
    if (workers == 0)
        return reader.forEachPiece(window, [&](const uint8_t* p, int64_t at, std::size_t n) {
            pieceSums[static_cast<std::size_t>((at - window.first) / WFM_MEASURE_PIECE)] = histogram.add(p, n);
        });
    ParallelHistogram counting(workers, static_cast<std::size_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count)));
    return counting.count(reader, window, histogram, pieceSums);
}

// The sums of samples [from, to) of the window: whole pieces from the first
// pass, the parts of pieces at the two ends read again (at most two pieces).
bool sumsOver(PieceReader& reader, const Window& window, const std::vector<CodeSums>& pieceSums, int64_t from,
              int64_t to, CodeSums& sums) {
    sums = {};
    while (from < to) {
        const int64_t piece = (from - window.first) / WFM_MEASURE_PIECE;
        const int64_t start = window.first + piece * WFM_MEASURE_PIECE;
        const int64_t end = std::min(start + WFM_MEASURE_PIECE, window.first + window.count), stop = std::min(end, to);
        if (from == start && stop == end) {
            sums = sums + pieceSums[static_cast<std::size_t>(piece)];
        } else {
            CodeHistogram part;
            if (!reader.forEachPiece(Window{from, stop - from},
                                     [&](const uint8_t* p, int64_t, std::size_t n) { sums = sums + part.add(p, n); }))
                return false;
        }
        from = stop;
    }
    return true;
}

// The second pass: the edges of the window, fed to onEdge in order; scanned
// by worker threads when the window spans several pieces.
template <typename OnEdge>
bool findEdges(PieceReader& reader, const Window& window, int32_t threads, EdgeFinder& finder, OnEdge&& onEdge) {
    const auto scanHere = [&] {
        return reader.forEachPiece(window,
                                   [&](const uint8_t* p, int64_t at, std::size_t n) { finder.add(p, at, n, onEdge); });
    };
    const int workers = workersFor(window, threads);
    if (workers == 0) return scanHere();
    ParallelEdgeScan scan(workers, static_cast<std::size_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count)),
                          finder);
    if (scan.start(reader, window) == 0) return scanHere();  // no thread to be had: the same edges here
    const int64_t pieces = (window.count + WFM_MEASURE_PIECE - 1) / WFM_MEASURE_PIECE;
    for (int64_t piece = 0; piece < pieces; ++piece) {
        ParallelEdgeScan::Segment* s = scan.scanned(piece);
        if (s == nullptr) return false;
        if (s->unscanned)
            finder.add(s->samples.get(), s->at, s->n, onEdge);
        else
            finder.join(s->finder, s->edges.data(), s->edges.size(), onEdge);
        scan.release(*s);
    }
    return true;
}

// The options' first fault: INVALID, BAD_LEVELS, or OK.
int32_t optionsStatus(const WfmMeasureOptions& o) {
    if (o.threads < 0 || o.threads > kMaxThreads || (o.what != WFM_MEASURE_ALL && o.what != WFM_MEASURE_AMPLITUDE_ONLY))
        return WFM_MEASURE_INVALID;
    // As the tool's --levels: NaN fails every comparison.
    if (!(0 <= o.lowPercent && o.lowPercent < o.midPercent && o.midPercent < o.highPercent && o.highPercent <= 100))
        return WFM_MEASURE_BAD_LEVELS;
    return WFM_MEASURE_OK;
}

int32_t fail(WfmMeasureResult& r, int32_t status) {
    markAllAbsent(r, status);
    r.edgeCounts = status;
    r.status = status;
    return status;
}

// A number a double cannot hold (a huge scale, a tiny sample interval) is
// not given: the values the channel's scaling or time base leaves finite are.
void keepFinite(WfmMeasureResult& r) {
    for (WfmMeasureValue* v : values(r))
        if (v->status == WFM_MEASURE_OK && !std::isfinite(v->value)) *v = absent(WFM_MEASURE_OUT_OF_RANGE);
    for (WfmMeasureStats* s : stats(r))
        if (s->status == WFM_MEASURE_OK &&
            !(std::isfinite(s->mean) && std::isfinite(s->min) && std::isfinite(s->max) && std::isfinite(s->stddev)))
            *s = WfmMeasureStats{WFM_MEASURE_OUT_OF_RANGE, 0, 0, 0, 0, 0};
}

// Everything but the edges: the histogram's values.
int32_t measureLevels(const CodeHistogram& codes, const Scale& scale, const WfmMeasureOptions& options,
                      WfmMeasureResult& r, double (&levels)[3]) {
    meanAndRms(CodeSums{codes.sum(), codes.sumOfSquares(), codes.count()}, scale, r.mean, r.rms);
    {
        const Wide n = codes.count(), s = codes.sum();
        const Wide spread = n * Wide(codes.sumOfSquares()) - s * s;  // n^2 x variance of the codes
        r.acRms = valueOf(std::sqrt(static_cast<double>(spread)) / static_cast<double>(n) * std::fabs(scale.yInc));
    }
    const CodeHistogram ranks = scale.descending() ? codes.reversed() : codes;
    const int lo = ranks.lowest(), hi = ranks.highest();
    r.maximum = valueOf(scale.atRank(hi));
    r.minimum = valueOf(scale.atRank(lo));
    r.peakToPeak = valueOf(r.maximum.value - r.minimum.value);
    if (lo == hi || scale.yInc == 0) {
        if (scale.yInc == 0)  // every value is 0, whatever the codes
            for (WfmMeasureValue* v : {&r.maximum, &r.minimum, &r.peakToPeak, &r.mean, &r.rms, &r.acRms})
                *v = valueOf(0.0);
        for (WfmMeasureValue* v :
             {&r.top, &r.base, &r.amplitude, &r.overshoot, &r.preshoot, &r.lowLevel, &r.midLevel, &r.highLevel})
            *v = absent(WFM_MEASURE_SINGLE_LEVEL);
        markTimeAbsent(r,
                       options.what == WFM_MEASURE_AMPLITUDE_ONLY ? WFM_MEASURE_NOT_ASKED : WFM_MEASURE_SINGLE_LEVEL);
        r.edgeCounts = options.what == WFM_MEASURE_AMPLITUDE_ONLY ? WFM_MEASURE_NOT_ASKED : WFM_MEASURE_OK;
        return WFM_MEASURE_SINGLE_LEVEL;
    }
    const int top = ranks.topCode(), base = ranks.baseCode();
    const double span = top - base;
    levels[0] = base + options.lowPercent / 100.0 * span;
    levels[1] = base + options.midPercent / 100.0 * span;
    levels[2] = base + options.highPercent / 100.0 * span;
    r.top = valueOf(scale.atRank(top));
    r.base = valueOf(scale.atRank(base));
    r.amplitude = valueOf(r.top.value - r.base.value);
    r.overshoot = valueOf(100.0 * (hi - top) / span);
    r.preshoot = valueOf(100.0 * (base - lo) / span);
    r.lowLevel = valueOf(scale.at(levels[0]));
    r.midLevel = valueOf(scale.at(levels[1]));
    r.highLevel = valueOf(scale.at(levels[2]));
    return WFM_MEASURE_OK;
}

}  // namespace

int32_t measureChannel(const WfmLoaderApi& api, WfmChannel* channel, const WfmMeasureOptions& options,
                       WfmMeasureResult& r) {
    r.status = WFM_MEASURE_OK;
    r.risingEdges = r.fallingEdges = r.pulses = 0;
    r.edgeCounts = WFM_MEASURE_OK;
    if (const int32_t status = optionsStatus(options); status != WFM_MEASURE_OK) return fail(r, status);
    // Wider samples would overrun the pieces, which hold one byte a sample.
    if (api.chGetDotSize(channel) != 1) return fail(r, WFM_MEASURE_SAMPLE_SIZE);
    const int32_t length = api.chGetLength(channel);
    const double xOr = api.chGetXOr(channel), xInc = api.chGetXInc(channel);
    const Scale scale{int64_t{api.chGetYRef(channel)} + api.chGetYOr(channel), api.chGetYInc(channel)};
    Window window;
    if (const int32_t status = resolveWindow(options, length, xOr, xInc, window); status != WFM_MEASURE_OK)
        return fail(r, status);
    r.first = window.first;
    r.count = window.count;
    if (window.count == 0) {
        markAllAbsent(r, WFM_MEASURE_NO_SAMPLES);
        r.edgeCounts = WFM_MEASURE_NO_SAMPLES;
        return r.status;
    }
    if (!std::isfinite(scale.yInc)) {  // NaN or infinite values: nothing to measure
        markAllAbsent(r, WFM_MEASURE_NO_SCALE);
        r.edgeCounts = WFM_MEASURE_NO_SCALE;
        return r.status;
    }

    PieceReader reader(api, channel);
    CodeHistogram histogram;
    std::vector<CodeSums> pieceSums;
    if (!countCodes(reader, window, options.threads, histogram, pieceSums)) return fail(r, WFM_MEASURE_READ_FAILED);
    double levels[3] = {};
    const int32_t shape = measureLevels(histogram, scale, options, r, levels);
    if (shape == WFM_MEASURE_OK && options.what == WFM_MEASURE_AMPLITUDE_ONLY) {
        markTimeAbsent(r, WFM_MEASURE_NOT_ASKED);
        r.edgeCounts = WFM_MEASURE_NOT_ASKED;
    } else if (shape == WFM_MEASURE_OK && (!(std::isfinite(xInc) && xInc > 0) || !std::isfinite(xOr))) {
        markTimeAbsent(r, WFM_MEASURE_NO_TIME_BASE);
        r.edgeCounts = WFM_MEASURE_NO_TIME_BASE;
    } else if (shape == WFM_MEASURE_OK) {
        // The crossings need the state levels of the whole window: a second pass.
        EdgeFinder finder(levels[0], levels[1], levels[2], scale.flip());
        EdgeStats edges(xInc, r.highLevel.value - r.lowLevel.value);
        const auto onEdge = [&edges](const Edge& e) { edges.add(e); };
        const auto sums = [&](int64_t from, int64_t to, CodeSums& out) {
            return sumsOver(reader, window, pieceSums, from, to, out);
        };
        if (!findEdges(reader, window, options.threads, finder, onEdge) || !edges.report(scale, xOr, r, sums))
            return fail(r, WFM_MEASURE_READ_FAILED);
    }
    keepFinite(r);
    return r.status;
}

}  // namespace ostrel::measure
