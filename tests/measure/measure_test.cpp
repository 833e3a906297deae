// The measurement library against signals whose answers are known in closed
// form, through its C interface on files of every family.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include <cmath>
#include <cstring>
#include <thread>

#include "tests/measure/measure_library.h"

namespace ostrel::test {
namespace {

constexpr int kBase = 50, kTop = 200;  // codes of the two levels of most signals

// Reasons of the absent values: what a test expects in place of a number.
void expectAbsent(const WfmMeasureValue& v, int32_t reason) {
    EXPECT_EQ(v.status, reason) << measureLibrary().statusText(v.status);
}
void expectAbsent(const WfmMeasureStats& s, int32_t reason) {
    EXPECT_EQ(s.status, reason) << measureLibrary().statusText(s.status);
    EXPECT_EQ(s.count, 0);
}
double ok(const WfmMeasureValue& v) {
    EXPECT_EQ(v.status, WFM_MEASURE_OK) << measureLibrary().statusText(v.status);
    return v.value;
}
const WfmMeasureStats& ok(const WfmMeasureStats& s) {
    EXPECT_EQ(s.status, WFM_MEASURE_OK) << measureLibrary().statusText(s.status);
    return s;
}

// Field by field: the padding bytes of two copies may differ.
void expectSame(const WfmMeasureValue& a, const WfmMeasureValue& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof a.value), 0) << a.value << " " << b.value;
}
void expectSame(const WfmMeasureStats& a, const WfmMeasureStats& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.count, b.count);
    for (double WfmMeasureStats::*f :
         {&WfmMeasureStats::mean, &WfmMeasureStats::min, &WfmMeasureStats::max, &WfmMeasureStats::stddev})
        EXPECT_EQ(std::memcmp(&(a.*f), &(b.*f), sizeof(double)), 0) << a.*f << " " << b.*f;
}
void expectSame(const WfmMeasureResult& a, const WfmMeasureResult& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.risingEdges, b.risingEdges);
    EXPECT_EQ(a.fallingEdges, b.fallingEdges);
    EXPECT_EQ(a.pulses, b.pulses);
    using R = WfmMeasureResult;
    for (WfmMeasureValue R::*v : {&R::maximum, &R::minimum, &R::peakToPeak, &R::top, &R::base, &R::amplitude, &R::mean,
                                  &R::rms, &R::acRms, &R::overshoot, &R::preshoot, &R::lowLevel, &R::midLevel,
                                  &R::highLevel, &R::cycleMean, &R::cycleRms, &R::firstRising, &R::firstFalling})
        expectSame(a.*v, b.*v);
    for (WfmMeasureStats R::*st : {&R::period, &R::frequency, &R::positiveWidth, &R::negativeWidth, &R::dutyCycle,
                                   &R::riseTime, &R::fallTime, &R::riseSlew, &R::fallSlew})
        expectSame(a.*st, b.*st);
}

class EveryLayout : public ::testing::TestWithParam<Layout> {};

struct LayoutName {
    std::string operator()(const ::testing::TestParamInfo<Layout>& info) const { return layoutName(info.param); }
};

// Square waves of several rates: an edge lies between two samples, and its
// mid crossing is interpolated halfway between them (the mid level is half
// way between the codes), so each crossing is at most 0.5 sample from the
// ideal instant: a period measured over k cycles (first to last rising mid
// crossing) is off by at most 1 / k sample on average, each one by at most
// 1 sample; a duty cycle by at most (1 + duty) / (period - 1) per cycle.
TEST_P(EveryLayout, SquareWavesOfSeveralRatesGiveFrequencyAndDuty) {
    struct Case {
        double period, high;  // samples
    };
    for (const Case c : {Case{10, 3}, Case{37.25, 18.625}, Case{100, 25}, Case{1000.5, 700}}) {
        SCOPED_TRACE("period " + std::to_string(c.period));
        const std::size_t n = 50000;
        MeasuredFile file(GetParam(), {pulseTrain(n, c.period, c.high, kBase, kTop, 0, 0, 0.5)});
        const WfmMeasureResult r = file.measure(0);
        ASSERT_EQ(r.status, WFM_MEASURE_OK);
        const double xInc = file.xInc();
        const WfmMeasureStats& period = ok(r.period);
        const double cycles = static_cast<double>(period.count);
        EXPECT_EQ(period.count, static_cast<int64_t>(std::ceil((n - 0.5) / c.period)) - 1);
        EXPECT_NEAR(period.mean, c.period * xInc, xInc / cycles);
        EXPECT_NEAR(period.min, c.period * xInc, xInc);
        EXPECT_NEAR(period.max, c.period * xInc, xInc);
        EXPECT_NEAR(ok(r.frequency).mean, 1 / (c.period * xInc), 1 / (c.period * xInc) / (c.period - 1));
        const double duty = c.high / c.period, dutyBound = 100 * (1 + duty) / (c.period - 1);
        EXPECT_NEAR(ok(r.dutyCycle).mean, 100 * duty, dutyBound);
        EXPECT_NEAR(r.dutyCycle.min, 100 * duty, dutyBound);
        EXPECT_NEAR(r.dutyCycle.max, 100 * duty, dutyBound);
        EXPECT_NEAR(ok(r.positiveWidth).mean, c.high * xInc, xInc);
        EXPECT_NEAR(ok(r.negativeWidth).mean, (c.period - c.high) * xInc, xInc);
        EXPECT_EQ(r.risingEdges, period.count + 1);
        EXPECT_EQ(r.pulses, r.positiveWidth.count);
        // Exact levels: the histogram's two modes are the two codes.
        EXPECT_DOUBLE_EQ(ok(r.top), file.value(kTop));
        EXPECT_DOUBLE_EQ(ok(r.base), file.value(kBase));
        EXPECT_DOUBLE_EQ(ok(r.overshoot), 0);
        // An edge between two samples: the 10 % and 90 % crossings lie 0.8 sample apart.
        EXPECT_NEAR(ok(r.riseTime).mean, 0.8 * xInc, 1e-9 * xInc);
        EXPECT_NEAR(ok(r.fallTime).max, 0.8 * xInc, 1e-9 * xInc);
    }
}

// A whole number of samples per period and per pulse: every value exact.
TEST_P(EveryLayout, WholeSamplePeriodsAreExact) {
    MeasuredFile file(GetParam(), {pulseTrain(10000, 10, 3, kBase, kTop)});
    const WfmMeasureResult r = file.measure(0);
    const double xInc = file.xInc();
    // The capture begins high: the pulse at sample 0 has no rising edge in it.
    EXPECT_EQ(ok(r.period).count, 998);
    EXPECT_DOUBLE_EQ(r.period.mean, 10 * xInc);
    EXPECT_NEAR(r.period.stddev, 0, 1e-12 * xInc);
    EXPECT_NEAR(ok(r.dutyCycle).mean, 30, 1e-9);
    EXPECT_EQ(r.pulses, 999);
    // Whole periods: the cycle mean is that of 3 top and 7 base samples.
    EXPECT_NEAR(ok(r.cycleMean), (3 * file.value(kTop) + 7 * file.value(kBase)) / 10, 1e-12);
    EXPECT_DOUBLE_EQ(ok(r.mean), ok(r.cycleMean));
}

// Trapezoids: linear edges of R samples between codes 50 and 200 (slope
// 150 / R codes per sample). Each code is rounded by at most 0.5, so each
// interpolated crossing is off by at most 0.5 / slope sample, a 10-90 %
// time by at most R / 150 sample.
TEST_P(EveryLayout, TrapezoidsGiveRiseAndFallTimes) {
    for (const double rise : {4.0, 20.0, 75.0}) {
        const double fall = rise * 1.5;
        SCOPED_TRACE("rise " + std::to_string(rise));
        MeasuredFile file(GetParam(), {pulseTrain(20000, 400, 200, kBase, kTop, rise, fall)});
        const WfmMeasureResult r = file.measure(0);
        const double xInc = file.xInc();
        EXPECT_NEAR(ok(r.riseTime).mean, 0.8 * rise * xInc, rise / 150 * xInc);
        EXPECT_NEAR(r.riseTime.max, 0.8 * rise * xInc, rise / 150 * xInc);
        EXPECT_NEAR(ok(r.fallTime).mean, 0.8 * fall * xInc, fall / 150 * xInc);
        // Slew: the 10-90 % span (120 codes) over the rise time.
        const double span = file.value(kBase + 0.9 * 150) - file.value(kBase + 0.1 * 150);
        EXPECT_DOUBLE_EQ(ok(r.highLevel) - ok(r.lowLevel), span);
        EXPECT_NEAR(ok(r.riseSlew).mean, span / (0.8 * rise * xInc), span / (0.8 * rise * xInc) * (1.0 / 120) * 1.01);
        EXPECT_LT(ok(r.fallSlew).mean, 0);
        // 20-80 %: 0.6 of the edge.
        const WfmMeasureOptions narrow = levels(20, 50, 80);
        const WfmMeasureResult n = file.measure(0, &narrow);
        EXPECT_NEAR(ok(n.riseTime).mean, 0.6 * rise * xInc, rise / 150 * xInc);
        // Mid to mid: the positive width is the flat top and half of each edge.
        EXPECT_NEAR(ok(r.positiveWidth).mean, (200 - rise / 2 + fall / 2) * xInc,
                    0.5 * rise / 150 * xInc + 0.5 * fall / 150 * xInc);
    }
}

// One sample above the top after each rising edge and one below the base
// after each falling one: overshoot and preshoot in % of the amplitude, exact.
TEST_P(EveryLayout, OvershootAndPreshoot) {
    std::vector<uint8_t> codes = pulseTrain(8000, 100, 50, kBase, kTop);
    for (std::size_t i = 1; i < codes.size(); ++i) {
        if (codes[i - 1] == kBase && codes[i] == kTop) codes[i] = kTop + 15;
        if (codes[i - 1] == kTop && codes[i] == kBase) codes[i] = kBase - 6;
    }
    MeasuredFile file(GetParam(), {codes});
    const WfmMeasureResult r = file.measure(0);
    EXPECT_DOUBLE_EQ(ok(r.top), file.value(kTop));
    EXPECT_DOUBLE_EQ(ok(r.overshoot), 100.0 * 15 / 150);
    EXPECT_DOUBLE_EQ(ok(r.preshoot), 100.0 * 6 / 150);
    EXPECT_DOUBLE_EQ(ok(r.maximum), file.value(kTop + 15));
    EXPECT_DOUBLE_EQ(ok(r.peakToPeak), file.value(kTop + 15) - file.value(kBase - 6));
}

// A sine of amplitude A codes over whole periods: AC RMS A / sqrt 2. The
// rounding adds at most 0.5 code to any sample, so by the triangle
// inequality the RMS moves by at most 0.5 code.
TEST_P(EveryLayout, SineRmsIsAmplitudeOverRootTwo) {
    constexpr double kPi = 3.14159265358979323846;
    const double amplitude = 100, centre = 128, period = 250;
    std::vector<uint8_t> codes(100000);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint8_t>(std::lround(centre + amplitude * std::sin(2 * kPi * i / period + 0.3)));
    MeasuredFile file(GetParam(), {codes});
    const WfmMeasureResult r = file.measure(0);
    const double yInc = file.yInc(), dc = file.value(centre);
    EXPECT_NEAR(ok(r.acRms), amplitude / std::sqrt(2.0) * yInc, 0.5 * yInc);
    EXPECT_NEAR(ok(r.rms), std::sqrt(dc * dc + amplitude * amplitude / 2 * yInc * yInc), 0.5 * yInc);
    EXPECT_NEAR(ok(r.mean), dc, 0.5 * yInc);
    EXPECT_NEAR(ok(r.cycleRms), r.rms.value, 0.5 * yInc);
    EXPECT_NEAR(ok(r.frequency).mean, 1 / (period * file.xInc()), 1 / (period * file.xInc()) / 100);
}

// Noise of up to 4 codes on a square of 60..180: the modes of the two halves
// are the two levels (the noise is peaked at 0; a draw may tie, so within 1
// code), and with the low and high levels 12 codes inside the states no
// noise crosses both, so every edge is counted once.
TEST_P(EveryLayout, NoisySquareGivesTopBaseAndNoFalseEdges) {
    const int base = 60, top = 180;
    std::vector<uint8_t> codes = pulseTrain(60000, 500, 250, base, top);
    const std::vector<int> noise = peakedNoise(codes.size(), 4, 7);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(codes[i] + noise[i]);
    MeasuredFile file(GetParam(), {codes});
    const WfmMeasureResult r = file.measure(0);
    EXPECT_NEAR(ok(r.top), file.value(top), file.yInc());
    EXPECT_NEAR(ok(r.base), file.value(base), file.yInc());
    EXPECT_EQ(r.risingEdges, 119);  // the capture begins high
    EXPECT_EQ(r.fallingEdges, 120);
    EXPECT_NEAR(ok(r.period).mean, 500 * file.xInc(), file.xInc() / 118);
}

// Two channels of one file, the same square wave 25 samples apart: 25
// samples of delay, 90 degrees, exact (both edges are quantised alike).
class TwoChannelLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(TwoChannelLayout, DelayAndPhaseBetweenChannels) {
    MeasuredFile file(GetParam(), {pulseTrain(10000, 100, 50, kBase, kTop, 0, 0, 10),
                                   pulseTrain(10000, 100, 50, kBase, kTop, 0, 0, 35)});
    const WfmMeasureDelay d = file.delay(0, 1);
    ASSERT_EQ(d.status, WFM_MEASURE_OK);
    EXPECT_NEAR(ok(d.delay), 25 * file.xInc(), 1e-9 * file.xInc());
    EXPECT_NEAR(ok(d.phase), 90, 1e-6);
    EXPECT_NEAR(ok(file.delay(1, 0).delay), -25 * file.xInc(), 1e-9 * file.xInc());
}

INSTANTIATE_TEST_SUITE_P(Measure, EveryLayout, ::testing::ValuesIn(allLayouts()), LayoutName());
INSTANTIATE_TEST_SUITE_P(Measure, TwoChannelLayout,
                         ::testing::Values(Layout{Family::Belvo, Storage::Plain},
                                           Layout{Family::Corvel, Storage::Plain},
                                           Layout{Family::Ulmar, Storage::Plain},
                                           Layout{Family::Tavik, Storage::Strided}),
                         LayoutName());

const Layout kBelvo{Family::Belvo, Storage::Plain};

// A flat line: the amplitude values are there, everything that needs two
// levels is absent and says why.
TEST(Absent, FlatLineHasNoLevelsAndNoEdges) {
    MeasuredFile file(kBelvo, {std::vector<uint8_t>(5000, 77)});
    const WfmMeasureResult r = file.measure(0);
    EXPECT_EQ(r.status, WFM_MEASURE_OK);
    EXPECT_DOUBLE_EQ(ok(r.maximum), file.value(77));
    EXPECT_DOUBLE_EQ(ok(r.mean), file.value(77));
    EXPECT_DOUBLE_EQ(ok(r.acRms), 0);
    for (const auto* v : {&r.top, &r.base, &r.amplitude, &r.overshoot, &r.midLevel, &r.cycleMean, &r.firstRising})
        expectAbsent(*v, WFM_MEASURE_SINGLE_LEVEL);
    for (const auto* s : {&r.period, &r.frequency, &r.riseTime, &r.dutyCycle, &r.positiveWidth})
        expectAbsent(*s, WFM_MEASURE_SINGLE_LEVEL);
    EXPECT_STREQ(measureLibrary().statusText(r.top.status), "a single level");
}

// A single step: one rising edge is measured; no fall, no pulse, no period.
TEST(Absent, SingleEdgeHasARiseAndNothingElse) {
    std::vector<uint8_t> codes(4000, kBase);
    for (std::size_t i = 2000; i < codes.size(); ++i) codes[i] = kTop;
    for (std::size_t i = 0; i < 10; ++i) codes[1995 + i] = static_cast<uint8_t>(kBase + 15 * (i + 1));
    MeasuredFile file(kBelvo, {codes});
    const WfmMeasureResult r = file.measure(0);
    EXPECT_EQ(r.risingEdges, 1);
    EXPECT_EQ(ok(r.riseTime).count, 1);
    EXPECT_NEAR(r.riseTime.mean, 8 * file.xInc(), 1e-9 * file.xInc());
    EXPECT_NEAR(ok(r.firstRising), api(Family::Belvo).chGetXOr(file.channel(0)) + 1999 * file.xInc(),
                1e-9 * file.xInc());
    expectAbsent(r.fallTime, WFM_MEASURE_NO_EDGE);
    expectAbsent(r.firstFalling, WFM_MEASURE_NO_EDGE);
    expectAbsent(r.period, WFM_MEASURE_TOO_FEW_CYCLES);
    expectAbsent(r.frequency, WFM_MEASURE_TOO_FEW_CYCLES);
    expectAbsent(r.cycleRms, WFM_MEASURE_TOO_FEW_CYCLES);
    expectAbsent(r.positiveWidth, WFM_MEASURE_NO_PULSE);
    EXPECT_EQ(r.pulses, 0);
    const WfmMeasureDelay d = file.delay(0, 0);
    EXPECT_DOUBLE_EQ(ok(d.delay), 0);
    expectAbsent(d.phase, WFM_MEASURE_TOO_FEW_CYCLES);
}

// Amplitude only: one pass, and the time values say they were not asked for.
TEST(Absent, AmplitudeOnlyLeavesTimeNotAsked) {
    MeasuredFile file(kBelvo, {pulseTrain(3000, 100, 50, kBase, kTop)});
    WfmMeasureOptions o;
    measureLibrary().defaults(&o);
    o.what = WFM_MEASURE_AMPLITUDE_ONLY;
    const WfmMeasureResult r = file.measure(0, &o);
    EXPECT_DOUBLE_EQ(ok(r.amplitude), file.value(kTop) - file.value(kBase));
    expectAbsent(r.period, WFM_MEASURE_NOT_ASKED);
    expectAbsent(r.cycleMean, WFM_MEASURE_NOT_ASKED);
    EXPECT_EQ(r.risingEdges, 0);
}

// A window that starts and ends inside a pulse (high from 10 to 60 of each
// 100): the partial pulses at both ends are not pulses, the edges inside
// are; in seconds the same window gives the same numbers.
TEST(Window, StartingAndEndingMidPulse) {
    MeasuredFile file(kBelvo, {pulseTrain(10000, 100, 50, kBase, kTop, 0, 0, 10)});
    const WfmMeasureOptions window = samplesWindow(1030, 1000);  // 1030 .. 2029: inside pulses at both ends
    const WfmMeasureResult r = file.measure(0, &window);
    EXPECT_EQ(r.first, 1030);
    EXPECT_EQ(r.count, 1000);
    EXPECT_EQ(r.fallingEdges, 10);  // 1060 .. 1960
    EXPECT_EQ(r.risingEdges, 10);   // 1110 .. 2010
    EXPECT_EQ(r.pulses, 9);         // the last rising edge's pulse ends after the window
    EXPECT_EQ(ok(r.negativeWidth).count, 10);
    EXPECT_EQ(ok(r.period).count, 9);
    const double xOr = api(Family::Belvo).chGetXOr(file.channel(0)), xInc = file.xInc();
    EXPECT_NEAR(ok(r.firstFalling), xOr + 1059.5 * xInc, 1e-9 * xInc);
    EXPECT_NEAR(ok(r.firstRising), xOr + 1109.5 * xInc, 1e-9 * xInc);
    // Whole periods 1110 .. 2010: half of the samples high.
    EXPECT_NEAR(ok(r.cycleMean), (file.value(kTop) + file.value(kBase)) / 2, 1e-12);

    WfmMeasureOptions seconds;
    measureLibrary().defaults(&seconds);
    seconds.window = WFM_MEASURE_SECONDS;
    seconds.from = xOr + 1029.7 * xInc;  // the first sample at or after: 1030
    seconds.to = xOr + 2029.2 * xInc;    // the last at or before: 2029
    const WfmMeasureResult s = file.measure(0, &seconds);
    EXPECT_EQ(s.first, 1030);
    EXPECT_EQ(s.count, 1000);
    expectSame(s, r);
    // A count past the end stops there; a window past the end holds nothing.
    const WfmMeasureOptions tail = samplesWindow(9990, 100);
    EXPECT_EQ(file.measure(0, &tail).count, 10);
    const WfmMeasureOptions beyond = samplesWindow(20000, 5);
    expectAbsent(file.measure(0, &beyond).mean, WFM_MEASURE_NO_SAMPLES);
}

// The pieces the library reads in do not change a crossing that falls
// between two of them.
TEST(Window, EdgesAcrossPieceBoundaries) {
    const std::size_t n = 3 * WFM_MEASURE_PIECE + 17;
    MeasuredFile file(kBelvo,
                      {pulseTrain(n, WFM_MEASURE_PIECE / 4.0, WFM_MEASURE_PIECE / 8.0, kBase, kTop, 0, 0, 0.5)});
    const WfmMeasureResult r = file.measure(0);
    EXPECT_EQ(r.risingEdges, 13);
    EXPECT_DOUBLE_EQ(ok(r.period).min, WFM_MEASURE_PIECE / 4.0 * file.xInc());
    EXPECT_DOUBLE_EQ(r.period.max, WFM_MEASURE_PIECE / 4.0 * file.xInc());
    // The histogram counted on any number of threads gives the same bytes.
    for (int32_t threads = 1; threads <= 8; ++threads) {
        WfmMeasureOptions o;
        measureLibrary().defaults(&o);
        o.threads = threads;
        const WfmMeasureResult t = file.measure(0, &o);
        SCOPED_TRACE(std::to_string(threads) + " threads");
        expectSame(t, r);
    }
}

// Channels of different files measured on different threads at once, each
// with its own counting threads: the same numbers as one after another.
TEST(Interface, MeasurementsOnSeveralThreadsAtOnce) {
    std::vector<std::unique_ptr<MeasuredFile>> files;
    std::vector<WfmMeasureResult> alone, together(4);
    for (int k = 0; k < 4; ++k) {
        files.push_back(std::make_unique<MeasuredFile>(kBelvo, std::vector<std::vector<uint8_t>>{
                                                                   pulseTrain(WFM_MEASURE_PIECE * 2 + 5, 1000 + k, 300,
                                                                              kBase, kTop)}));
        alone.push_back(files.back()->measure(0));
    }
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back([&, k] { together[k] = files[k]->measure(0); });
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ok(alone[k].period).count, static_cast<int64_t>((WFM_MEASURE_PIECE * 2 + 5) / (1000 + k)) - 1);
        expectSame(alone[k], together[k]);
    }
}

// The crossing scan runs on worker threads, piece by piece, joined in order:
// any number of threads gives the same bytes, on a signal whose pieces start
// mid-edge, in noise around the mid level, with random codes across a cut,
// and with more edges in a piece than a worker keeps (codes alternating
// between the extremes over a whole piece: scanned again on the calling thread).
TEST(Interface, AnyThreadCountGivesTheSameBytes) {
    const std::size_t n = 4 * WFM_MEASURE_PIECE + WFM_MEASURE_PIECE / 2;
    std::vector<uint8_t> codes = pulseTrain(n, 1000.3, 377.7, kBase, kTop, 40, 25, 0.25);
    const std::vector<int> noise = peakedNoise(n, 30, 5);
    for (std::size_t i = 0; i < n; ++i) codes[i] = static_cast<uint8_t>(std::clamp(codes[i] + noise[i], 0, 255));
    std::mt19937 random(9);
    for (std::size_t i = WFM_MEASURE_PIECE * 2 - 5000; i < WFM_MEASURE_PIECE * 2 + 300000; ++i)
        codes[i] = static_cast<uint8_t>(random());
    for (std::size_t i = WFM_MEASURE_PIECE * 3 - 777; i < WFM_MEASURE_PIECE * 4 + 100; ++i)
        codes[i] = i % 2 == 0 ? 0 : 255;
    MeasuredFile file(kBelvo, {codes});
    WfmMeasureOptions o;
    measureLibrary().defaults(&o);
    const WfmMeasureResult chosen = file.measure(0, &o);
    EXPECT_GT(chosen.risingEdges, WFM_MEASURE_PIECE / 2);
    for (int32_t threads = 1; threads <= 8; ++threads) {
        o.threads = threads;
        SCOPED_TRACE(std::to_string(threads) + " threads");
        expectSame(file.measure(0, &o), chosen);
    }
}

TEST(Interface, RefusesWhatItCannotUse) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    const MeasureLibrary& m = measureLibrary();
    WfmMeasureResult r{};
    r.size = sizeof r;
    EXPECT_EQ(m.channel(nullptr, file.channel(0), nullptr, &r), WFM_MEASURE_INVALID);
    EXPECT_EQ(m.channel(&file.api(), nullptr, nullptr, &r), WFM_MEASURE_INVALID);
    EXPECT_EQ(m.channel(&file.api(), file.channel(0), nullptr, nullptr), WFM_MEASURE_INVALID);
    WfmMeasureOptions bad = samplesWindow(-1, 10);
    EXPECT_EQ(m.channel(&file.api(), file.channel(0), &bad, &r), WFM_MEASURE_INVALID);
    bad = samplesWindow(0, 10);
    bad.threads = 65;
    EXPECT_EQ(m.channel(&file.api(), file.channel(0), &bad, &r), WFM_MEASURE_INVALID);
    bad.threads = 0;
    bad.what = 2;
    EXPECT_EQ(m.channel(&file.api(), file.channel(0), &bad, &r), WFM_MEASURE_INVALID);
    bad.what = WFM_MEASURE_ALL;
    bad.size = 4;
    EXPECT_EQ(m.channel(&file.api(), file.channel(0), &bad, &r), WFM_MEASURE_INVALID);
    EXPECT_STREQ(m.statusText(12345), "unknown status");
}

// The levels the tool's --levels refuses, refused with the rule named; the
// edges of the range taken.
TEST(Interface, LevelsMustRiseWithin0To100) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    const double nan = std::nan("");
    struct Case {
        double low, mid, high;
        int32_t status;
    };
    for (const Case c : {Case{90, 50, 10, WFM_MEASURE_BAD_LEVELS}, Case{-5, 50, 200, WFM_MEASURE_BAD_LEVELS},
                         Case{10, 10, 90, WFM_MEASURE_BAD_LEVELS}, Case{10, 50, 100.5, WFM_MEASURE_BAD_LEVELS},
                         Case{nan, 50, 90, WFM_MEASURE_BAD_LEVELS}, Case{10, nan, 90, WFM_MEASURE_BAD_LEVELS},
                         Case{0, 50, 100, WFM_MEASURE_OK}, Case{49.9, 50, 50.1, WFM_MEASURE_OK}}) {
        SCOPED_TRACE(std::to_string(c.low) + " " + std::to_string(c.mid) + " " + std::to_string(c.high));
        const WfmMeasureOptions o = levels(c.low, c.mid, c.high);
        const WfmMeasureResult r = file.measure(0, &o);
        EXPECT_EQ(r.status, c.status);
        if (c.status != WFM_MEASURE_OK) {
            expectAbsent(r.mean, c.status);
            EXPECT_EQ(r.edgeCounts, c.status);
        }
        EXPECT_EQ(file.delay(0, 0, &o).status, c.status);
    }
    EXPECT_STREQ(measureLibrary().statusText(WFM_MEASURE_BAD_LEVELS),
                 "levels must lie within 0..100 % with low < mid < high");
}

// A window in seconds that ends before it starts is refused as such; one of
// a single instant holds the sample there, if any.
TEST(Interface, SecondsWindowMustNotEndBeforeItStarts) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    const double xOr = api(Family::Belvo).chGetXOr(file.channel(0)), xInc = file.xInc();
    WfmMeasureOptions o;
    measureLibrary().defaults(&o);
    o.window = WFM_MEASURE_SECONDS;
    o.from = xOr + 10 * xInc;
    o.to = xOr + 9 * xInc;
    EXPECT_EQ(file.measure(0, &o).status, WFM_MEASURE_BAD_WINDOW);
    EXPECT_STREQ(measureLibrary().statusText(WFM_MEASURE_BAD_WINDOW), "the window ends before it starts");
    o.to = o.from;
    const WfmMeasureResult one = file.measure(0, &o);
    EXPECT_EQ(one.status, WFM_MEASURE_OK);
    EXPECT_EQ(one.count, 1);
    o.to = std::nan("");
    EXPECT_EQ(file.measure(0, &o).status, WFM_MEASURE_INVALID);
}

// A table filled by hand may leave out functions: a missing one the library
// would call is refused, never called; the ones it never calls may be null.
TEST(Interface, NullFunctionsInAHandFilledTable) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    using A = WfmLoaderApi;
    struct Member {
        const char* name;
        bool called;
        void (*clear)(A&);
    };
#define OSTREL_MEMBER(field, called)                     \
    Member {                                             \
#field, called, [](A & a) { a.field = nullptr; } \
    }
    const Member members[] = {OSTREL_MEMBER(wfmOpen, false),     OSTREL_MEMBER(wfmClose, false),
                              OSTREL_MEMBER(wfmGetBm, false),    OSTREL_MEMBER(chOpen, false),
                              OSTREL_MEMBER(chClose, false),     OSTREL_MEMBER(chSeek, true),
                              OSTREL_MEMBER(chRead, true),       OSTREL_MEMBER(chGetLength, true),
                              OSTREL_MEMBER(chGetDotSize, true), OSTREL_MEMBER(chGetYUnit, false),
                              OSTREL_MEMBER(chGetYOr, true),     OSTREL_MEMBER(chGetYRef, true),
                              OSTREL_MEMBER(chGetYInc, true),    OSTREL_MEMBER(chGetXRef, false),
                              OSTREL_MEMBER(chGetXUnit, false),  OSTREL_MEMBER(chGetXOr, true),
                              OSTREL_MEMBER(chGetXInc, true)};
#undef OSTREL_MEMBER
    const MeasureLibrary& m = measureLibrary();
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        A table = file.api();
        member.clear(table);
        WfmMeasureResult r{};
        r.size = sizeof r;
        const int32_t want = member.called ? WFM_MEASURE_INVALID : WFM_MEASURE_OK;
        EXPECT_EQ(m.channel(&table, file.channel(0), nullptr, &r), want);
        WfmMeasureDelay d{};
        d.size = sizeof d;
        EXPECT_EQ(m.delay(&table, file.channel(0), file.channel(0), nullptr, &d), want);
    }
}

// A loader whose samples are wider than a byte: refused before any read, as
// the pieces hold one byte a sample.
int32_t eightBytes(WfmChannel*) { return 8; }
int32_t readMustNotHappen(WfmChannel*, int32_t, void*) {
    ADD_FAILURE() << "chRead called on a channel of 8-byte samples";
    return -1;
}

TEST(Interface, SamplesWiderThanAByteAreRefused) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    WfmLoaderApi table = file.api();
    table.chGetDotSize = eightBytes;
    table.chRead = readMustNotHappen;
    WfmMeasureResult r{};
    r.size = sizeof r;
    EXPECT_EQ(measureLibrary().channel(&table, file.channel(0), nullptr, &r), WFM_MEASURE_SAMPLE_SIZE);
    expectAbsent(r.maximum, WFM_MEASURE_SAMPLE_SIZE);
    EXPECT_STREQ(measureLibrary().statusText(r.status), "samples of more than one byte");
}

// A read that fails anywhere, in the first pass, the second or the sums
// read again after it, on any number of threads: the measurement fails as a
// whole and returns, with no worker left waiting. The table's chRead gives
// up at its Nth call; every N up to one past the last read is tried.
std::atomic<int> readsLeft{0};
chRead_fn realRead = nullptr;
int32_t failingRead(WfmChannel* channel, int32_t count, void* into) {
    return readsLeft.fetch_sub(1) <= 0 ? -1 : realRead(channel, count, into);
}

TEST(Interface, AReadFailingAnywhereFailsTheWhole) {
    const std::size_t n = 4 * WFM_MEASURE_PIECE + 999;
    MeasuredFile file(kBelvo, {pulseTrain(n, 1000.5, 300, kBase, kTop)});
    WfmLoaderApi table = file.api();
    realRead = table.chRead;
    table.chRead = failingRead;
    for (const int32_t threads : {0, 1, 3}) {
        WfmMeasureOptions o;
        measureLibrary().defaults(&o);
        o.threads = threads;
        int reads = 0;
        for (int failAt = 0;; ++failAt) {
            SCOPED_TRACE(std::to_string(threads) + " threads, read " + std::to_string(failAt) + " fails");
            readsLeft = failAt;
            WfmMeasureResult r{};
            r.size = sizeof r;
            const int32_t status = measureLibrary().channel(&table, file.channel(0), &o, &r);
            if (status == WFM_MEASURE_OK) {
                reads = failAt - readsLeft;
                EXPECT_EQ(ok(r.period).count, static_cast<int64_t>(n / 1000.5) - 1);
                break;
            }
            ASSERT_EQ(status, WFM_MEASURE_READ_FAILED);
            expectAbsent(r.period, WFM_MEASURE_READ_FAILED);
            ASSERT_LT(failAt, 100);
        }
        EXPECT_GE(reads, 2 * 5 + 1);  // two passes over five pieces, and the ends of the cycles
    }
}

// An older caller's smaller struct gets only the fields it knows of.
TEST(Interface, FillsOnlyTheCallersSize) {
    MeasuredFile file(kBelvo, {pulseTrain(1000, 100, 50, kBase, kTop)});
    struct {
        WfmMeasureResult r;
        uint8_t guard[16];
    } out;
    std::memset(&out, 0xEE, sizeof out);
    const uint32_t part = offsetof(WfmMeasureResult, top);
    out.r.size = part;
    EXPECT_EQ(measureLibrary().channel(&file.api(), file.channel(0), nullptr, &out.r), WFM_MEASURE_OK);
    EXPECT_EQ(out.r.size, part);
    EXPECT_DOUBLE_EQ(out.r.maximum.value, file.value(kTop));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&out.r);
    for (std::size_t i = part; i < sizeof out; ++i) ASSERT_EQ(bytes[i], 0xEE) << i;
    out.r.size = sizeof(WfmMeasureResult) + 16;
    measureLibrary().channel(&file.api(), file.channel(0), nullptr, &out.r);
    EXPECT_EQ(out.r.size, sizeof(WfmMeasureResult));
    EXPECT_EQ(out.guard[0], 0xEE);
}

// A file that ends before the channel's last sample fails the whole
// measurement: no value is made from part of the window.
TEST(Interface, ShortChannelFails) {
    writer::TavikFile tavik = writer::makeTavik();
    tavik.channels[0].samples = pulseTrain(4000, 100, 50, kBase, kTop);
    std::vector<uint8_t> image = writer::build(tavik);
    image.resize(image.size() - 1000);
    TempDir dir;
    Opened opened(Family::Tavik, dir.write(image));
    if (!opened) GTEST_SKIP() << "the loader refuses a cut file at open";
    OpenedChannel channel(opened.api(), opened.get(), 0);
    ASSERT_TRUE(channel);
    const WfmLoaderApi api = loaderApi(Family::Tavik);
    WfmMeasureResult r{};
    r.size = sizeof r;
    EXPECT_EQ(measureLibrary().channel(&api, channel.get(), nullptr, &r), WFM_MEASURE_READ_FAILED);
    expectAbsent(r.maximum, WFM_MEASURE_READ_FAILED);
}

// ---- Scales: values measured as values ------------------------------------------

// A negative scale: the same signal, its values mirrored. The lowest code is
// the maximum, the base is the value of the top code, a falling code is a
// rising edge with a positive slew, and overshoot is the preshoot of the
// codes; every number equals the mirrored one of the positive scale.
TEST_P(EveryLayout, NegativeScaleMeasuresTheValues) {
    std::vector<uint8_t> codes = pulseTrain(20000, 400, 150, kBase, kTop, 8, 20, 3);
    for (std::size_t i = 1; i < codes.size(); ++i)
        if (codes[i - 1] < kTop && codes[i] == kTop && codes[i + 1] == kTop) codes[i] = kTop + 12;
    MeasuredFile up(GetParam(), {codes}, 1.0f), down(GetParam(), {codes}, -1.0f);
    ASSERT_LT(down.yInc(), 0);
    const WfmMeasureResult p = up.measure(0), n = down.measure(0);
    ASSERT_EQ(n.status, WFM_MEASURE_OK);
    EXPECT_DOUBLE_EQ(ok(n.maximum), down.value(kBase));
    EXPECT_DOUBLE_EQ(ok(n.minimum), down.value(kTop + 12));
    EXPECT_DOUBLE_EQ(ok(n.top), down.value(kBase));
    EXPECT_DOUBLE_EQ(ok(n.base), down.value(kTop));
    EXPECT_GT(ok(n.amplitude), 0);
    EXPECT_DOUBLE_EQ(n.amplitude.value, ok(p.amplitude));
    EXPECT_DOUBLE_EQ(ok(n.peakToPeak), ok(p.peakToPeak));
    EXPECT_DOUBLE_EQ(ok(n.mean), -ok(p.mean));
    EXPECT_DOUBLE_EQ(ok(n.rms), ok(p.rms));
    EXPECT_DOUBLE_EQ(ok(n.preshoot), ok(p.overshoot));
    EXPECT_DOUBLE_EQ(ok(n.overshoot), ok(p.preshoot));
    EXPECT_GT(ok(n.highLevel), ok(n.lowLevel));
    EXPECT_DOUBLE_EQ(n.highLevel.value, -ok(p.lowLevel));
    // The codes' falls are the values' rises.
    EXPECT_EQ(n.risingEdges, p.fallingEdges);
    EXPECT_EQ(n.fallingEdges, p.risingEdges);
    const double xInc = up.xInc();
    EXPECT_NEAR(ok(n.riseTime).mean, ok(p.fallTime).mean, 1e-9 * xInc);
    EXPECT_NEAR(ok(n.fallTime).mean, ok(p.riseTime).mean, 1e-9 * xInc);
    EXPECT_GT(ok(n.riseSlew).min, 0);
    EXPECT_LT(ok(n.fallSlew).max, 0);
    EXPECT_NEAR(n.riseSlew.mean, -ok(p.fallSlew).mean, 1e-9 * std::fabs(p.fallSlew.mean));
    EXPECT_NEAR(ok(n.firstRising), ok(p.firstFalling), 1e-9 * xInc);
    EXPECT_NEAR(ok(n.period).mean, ok(p.period).mean, 1e-9 * xInc);
    EXPECT_NEAR(ok(n.dutyCycle).mean, 100 - ok(p.dutyCycle).mean, 1e-6);
    EXPECT_NEAR(ok(n.positiveWidth).mean, ok(p.negativeWidth).mean, 1e-9 * xInc);
    EXPECT_NEAR(ok(n.cycleMean), -ok(p.cycleMean), 1e-9);
}

// A zero scale: every sample is 0 whatever its code, a single level; the
// edges of the codes are no edges of the values.
TEST_P(EveryLayout, ZeroScaleIsASingleLevel) {
    MeasuredFile file(GetParam(), {pulseTrain(5000, 100, 50, kBase, kTop)}, 0.0f);
    const WfmMeasureResult r = file.measure(0);
    ASSERT_EQ(r.status, WFM_MEASURE_OK);
    for (const auto* v : {&r.maximum, &r.minimum, &r.peakToPeak, &r.mean, &r.rms, &r.acRms}) {
        EXPECT_EQ(ok(*v), 0.0);
        EXPECT_FALSE(std::signbit(v->value));
    }
    for (const auto* v : {&r.top, &r.base, &r.amplitude, &r.overshoot, &r.preshoot, &r.lowLevel, &r.midLevel,
                          &r.highLevel, &r.cycleMean, &r.cycleRms, &r.firstRising, &r.firstFalling})
        expectAbsent(*v, WFM_MEASURE_SINGLE_LEVEL);
    for (const auto* s : {&r.period, &r.frequency, &r.positiveWidth, &r.negativeWidth, &r.dutyCycle, &r.riseTime,
                          &r.fallTime, &r.riseSlew, &r.fallSlew})
        expectAbsent(*s, WFM_MEASURE_SINGLE_LEVEL);
    EXPECT_EQ(r.edgeCounts, WFM_MEASURE_OK);
    EXPECT_EQ(r.risingEdges + r.fallingEdges + r.pulses, 0);
}

// NaN and infinite scales: no value of any sample is a number to measure,
// so nothing is given but the reason; a delay needs values too.
TEST_P(EveryLayout, NonFiniteScalesGiveNoNumber) {
    for (const float scale : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
        SCOPED_TRACE(scale);
        MeasuredFile file(GetParam(), {pulseTrain(5000, 100, 50, kBase, kTop)}, scale);
        ASSERT_FALSE(std::isfinite(file.yInc()));
        const WfmMeasureResult r = file.measure(0);
        ASSERT_EQ(r.status, WFM_MEASURE_OK);
        EXPECT_EQ(r.count, 5000);
        using R = WfmMeasureResult;
        for (WfmMeasureValue R::*v :
             {&R::maximum, &R::minimum, &R::peakToPeak, &R::top, &R::base, &R::amplitude, &R::mean, &R::rms, &R::acRms,
              &R::overshoot, &R::preshoot, &R::lowLevel, &R::midLevel, &R::highLevel, &R::cycleMean, &R::cycleRms,
              &R::firstRising, &R::firstFalling})
            expectAbsent(r.*v, WFM_MEASURE_NO_SCALE);
        for (WfmMeasureStats R::*st : {&R::period, &R::frequency, &R::positiveWidth, &R::negativeWidth, &R::dutyCycle,
                                       &R::riseTime, &R::fallTime, &R::riseSlew, &R::fallSlew})
            expectAbsent(r.*st, WFM_MEASURE_NO_SCALE);
        EXPECT_EQ(r.edgeCounts, WFM_MEASURE_NO_SCALE);
        EXPECT_STREQ(measureLibrary().statusText(r.edgeCounts), "no finite scale");
        const WfmMeasureDelay d = file.delay(0, 0);
        expectAbsent(d.delay, WFM_MEASURE_NO_SCALE);
        expectAbsent(d.phase, WFM_MEASURE_NO_SCALE);
    }
}

// Whatever the scale, a number given is finite: a scale so large or a sample
// interval so small that a double cannot hold the value gives its absence.
double hugeYInc(WfmChannel*) { return 2e306; }
double tinyXInc(WfmChannel*) { return 1e-320; }

TEST(Scales, NumbersBeyondADoubleAreAbsent) {
    MeasuredFile file(kBelvo, {pulseTrain(5000, 100, 50, kBase, kTop, 4, 4)});
    WfmLoaderApi table = file.api();
    table.chGetYInc = hugeYInc;  // codes 50 and 200 about the origin 127: -1.54e308 and 1.46e308
    const WfmMeasureResult big = file.measure(0);
    WfmMeasureResult r{};
    r.size = sizeof r;
    ASSERT_EQ(measureLibrary().channel(&table, file.channel(0), nullptr, &r), WFM_MEASURE_OK);
    EXPECT_DOUBLE_EQ(ok(r.maximum), 73 * 2e306);
    EXPECT_DOUBLE_EQ(ok(r.minimum), -77 * 2e306);
    expectAbsent(r.peakToPeak, WFM_MEASURE_OUT_OF_RANGE);
    expectAbsent(r.amplitude, WFM_MEASURE_OUT_OF_RANGE);
    expectAbsent(r.riseSlew, WFM_MEASURE_OUT_OF_RANGE);
    EXPECT_DOUBLE_EQ(ok(r.overshoot), ok(big.overshoot));  // a ratio of codes
    EXPECT_DOUBLE_EQ(ok(r.riseTime).mean, ok(big.riseTime).mean);
    EXPECT_EQ(r.risingEdges, big.risingEdges);
    EXPECT_STREQ(measureLibrary().statusText(r.amplitude.status), "beyond the range of a double");

    table = file.api();
    table.chGetXInc = tinyXInc;
    ASSERT_EQ(measureLibrary().channel(&table, file.channel(0), nullptr, &r), WFM_MEASURE_OK);
    EXPECT_GT(ok(r.period).mean, 0);
    expectAbsent(r.frequency, WFM_MEASURE_OUT_OF_RANGE);
    expectAbsent(r.riseSlew, WFM_MEASURE_OUT_OF_RANGE);
    EXPECT_DOUBLE_EQ(ok(r.dutyCycle).mean, ok(big.dutyCycle).mean);
}

}  // namespace
}  // namespace ostrel::test
