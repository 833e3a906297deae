// The built measurement library, loaded as a host loads it, and fixture
// files of every family holding the sample arrays a test computes.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/shared_library.h"
#include "ostrel/wfm_measure.h"
#include "tests/support/test_support.h"

namespace ostrel::test {

struct MeasureLibrary {
    decltype(&wfmMeasureStatusText) statusText = nullptr;
    decltype(&wfmMeasureDefaults) defaults = nullptr;
    decltype(&wfmMeasureChannel) channel = nullptr;
    decltype(&wfmMeasureDelay) delay = nullptr;
    decltype(&wfmMeasureFieldCount) fieldCount = nullptr;
    decltype(&wfmMeasureFieldAt) fieldAt = nullptr;
    decltype(&wfmMeasureUnitName) unitName = nullptr;
    decltype(&wfmMeasureKindName) kindName = nullptr;
    std::unique_ptr<host::SharedLibrary> library;
};

// Loaded once per test program.
const MeasureLibrary& measureLibrary();

// The seventeen functions of a family's loader as the library takes them.
WfmLoaderApi loaderApi(Family family);

// How a fixture stores its channels.
enum class Storage { Plain, Split, Strided };

struct Layout {
    Family family;
    Storage storage;
};
std::string layoutName(const Layout& layout);
const std::vector<Layout>& allLayouts();

// The sample arrays as one file of the layout: channel n holds channels[n]
// (a split Belvo file holds channels[0] alone, saved split; a plain Tavik
// file one channel; a strided one the channels given), every channel of the
// scale given (units per division), else of the writer's.
std::vector<uint8_t> fixtureImage(const Layout& layout, const std::vector<std::vector<uint8_t>>& channels,
                                  std::optional<float> scale = std::nullopt);

// An open fixture and its channels, closed when destroyed.
class MeasuredFile {
public:
    MeasuredFile(const Layout& layout, const std::vector<std::vector<uint8_t>>& channels,
                 std::optional<float> scale = std::nullopt);
    WfmChannel* channel(int32_t n) const { return channels_.at(static_cast<std::size_t>(n))->get(); }
    const WfmLoaderApi& api() const noexcept { return api_; }

    WfmMeasureResult measure(int32_t n, const WfmMeasureOptions* options = nullptr) const;
    WfmMeasureDelay delay(int32_t a, int32_t b, const WfmMeasureOptions* options = nullptr) const;
    double xInc() const { return api_.chGetXInc(channel(0)); }
    double yInc(int32_t n = 0) const { return api_.chGetYInc(channel(n)); }
    // The value of a code on channel n.
    double value(double code, int32_t n = 0) const {
        return (code - api_.chGetYRef(channel(n)) - api_.chGetYOr(channel(n))) * yInc(n);
    }

private:
    TempDir dir_;
    WfmLoaderApi api_;
    std::unique_ptr<Opened> file_;
    std::vector<std::unique_ptr<OpenedChannel>> channels_;
};

// Options with a window of samples, or levels other than 10/50/90.
WfmMeasureOptions samplesWindow(int64_t start, int64_t count);
WfmMeasureOptions levels(double low, double mid, double high);

// Signals with known answers, as codes.
// A pulse train: period and high time in samples (any real numbers), first
// rising edge at phase, linear edges of rise and fall samples.
std::vector<uint8_t> pulseTrain(std::size_t n, double period, double high, int base, int top, double rise = 0,
                                double fall = 0, double phase = 0);
// Deterministic noise of -spread..spread, peaked at 0 (the sum of two uniform draws).
std::vector<int> peakedNoise(std::size_t n, int spread, uint32_t seed);

}  // namespace ostrel::test
