/*
 * Backs the measurement tests in two halves. One builds a signal as codes, stores it as a file
 * image of a chosen layout, and opens it through that family's loader; the other resolves the
 * measurement library's functions at run time and calls them on the opened channels. A test
 * normally makes codes with pulseTrain, hands them to MeasuredFile, and reads the struct that
 * measure or delay returns. The loaded library is shared by the whole process, while each
 * MeasuredFile owns its own directory, file and channels.
 */
#include "tests/measure/measure_library.h"

#include <algorithm>
#include <stdexcept>

namespace ostrel::test {

const MeasureLibrary& measureLibrary() {
    // A function-local static is initialised once even when several threads arrive together, which
    // the tests measuring on several threads rely on. It also keeps the library object, and so the
    // resolved pointers, alive until the program exits.
    static const MeasureLibrary loaded = [] {
        MeasureLibrary m;
        std::string error;
        m.library = host::SharedLibrary::open(libraryDir() + "/libOstrelWfmMeasure.so", &error);
        if (!m.library || !m.library->resolve(m.statusText, "wfmMeasureStatusText", &error) ||
            !m.library->resolve(m.defaults, "wfmMeasureDefaults", &error) ||
            !m.library->resolve(m.channel, "wfmMeasureChannel", &error) ||
            !m.library->resolve(m.delay, "wfmMeasureDelay", &error) ||
            !m.library->resolve(m.fieldCount, "wfmMeasureFieldCount", &error) ||
            !m.library->resolve(m.fieldAt, "wfmMeasureFieldAt", &error) ||
            !m.library->resolve(m.unitName, "wfmMeasureUnitName", &error) ||
            !m.library->resolve(m.kindName, "wfmMeasureKindName", &error)) {
            // ADD_FAILURE only records the failure and carries on, so the abort is what keeps
            // callers from using null function pointers.
            ADD_FAILURE() << "cannot load the measurement library: " << error;
            std::abort();
        }
        return m;
    }();
    return loaded;
}

// Filled by position, so the order must match the members of WfmLoaderApi. Returned by value: a
// test can replace entries in its copy.
WfmLoaderApi loaderApi(Family family) {
    const WfmLoaderApi& a = api(family);
    return WfmLoaderApi{a.wfmOpen,   a.wfmClose,    a.wfmGetBm,     a.chOpen,     a.chClose,  a.chSeek,
                        a.chRead,    a.chGetLength, a.chGetDotSize, a.chGetYUnit, a.chGetYOr, a.chGetYRef,
                        a.chGetYInc, a.chGetXRef,   a.chGetXUnit,   a.chGetXOr,   a.chGetXInc};
}

std::string layoutName(const Layout& layout) {
    // Indexed by the value of Storage, so the order must follow that enum.
    static const char* const kinds[] = {"plain", "split", "strided"};
    return std::string(writer::familyName(layout.family)) + "_" + kinds[static_cast<int>(layout.storage)];
}

const std::vector<Layout>& allLayouts() {
    static const std::vector<Layout> layouts{{Family::Belvo, Storage::Plain},  {Family::Belvo, Storage::Split},
                                             {Family::Corvel, Storage::Plain}, {Family::Ulmar, Storage::Plain},
                                             {Family::Tavik, Storage::Plain},  {Family::Tavik, Storage::Strided}};
    return layouts;
}

std::vector<uint8_t> fixtureImage(const Layout& layout, const std::vector<std::vector<uint8_t>>& channels,
                                  std::optional<float> scale) {
    // Generic because the two writer file types differ; it must run before build, and without a
    // scale changes nothing.
    const auto scaled = [scale](auto& file) {
        if (scale)
            for (writer::Channel& c : file.channels) c.scale = *scale;
    };
    if (layout.family == Family::Tavik) {
        writer::TavikFile file = writer::makeTavik();
        scaled(file);
        const std::size_t stored = layout.storage == Storage::Plain ? 1 : channels.size();
        for (std::size_t n = 0; n < stored; ++n) file.channels.at(n).samples = channels[n];
        // Strided with one channel given: a second one rides along.
        if (layout.storage == Storage::Strided && stored == 1)
            file.channels[1].samples.assign(channels[0].size(), 0x33);
        return writer::build(file);
    }
    writer::ChecksummedFile file = writer::makeChecksummed(layout.family);
    scaled(file);
    if (layout.storage == Storage::Split) {
        // at(0) throws if no channel is given; further channels are ignored here.
        file.splitCapture = channels.at(0);
    } else {
        for (std::size_t n = 0; n < channels.size(); ++n) file.channels.at(n).samples = channels[n];
    }
    return writer::build(file);
}

// Members are destroyed in reverse order of declaration: channels first, then the file, then the
// directory holding it.
MeasuredFile::MeasuredFile(const Layout& layout, const std::vector<std::vector<uint8_t>>& channels,
                           std::optional<float> scale)
    : api_(loaderApi(layout.family)) {
    file_ = std::make_unique<Opened>(layout.family, dir_.write(fixtureImage(layout, channels, scale)));
    if (!*file_) throw std::runtime_error("the loader refuses the fixture");
    const std::size_t open = layout.storage == Storage::Split ? 1 : channels.size();
    for (std::size_t n = 0; n < open; ++n) {
        channels_.push_back(std::make_unique<OpenedChannel>(file_->api(), file_->get(), static_cast<int32_t>(n)));
        if (!*channels_.back()) throw std::runtime_error("the fixture lacks a channel");
    }
}

WfmMeasureResult MeasuredFile::measure(int32_t n, const WfmMeasureOptions* options) const {
    WfmMeasureResult r{};
    r.size = sizeof r;
    // The returned status is dropped; tests read it from the struct.
    measureLibrary().channel(&api_, channel(n), options, &r);
    return r;
}

WfmMeasureDelay MeasuredFile::delay(int32_t a, int32_t b, const WfmMeasureOptions* options) const {
    WfmMeasureDelay d{};
    d.size = sizeof d;
    measureLibrary().delay(&api_, channel(a), channel(b), options, &d);
    return d;
}

WfmMeasureOptions samplesWindow(int64_t start, int64_t count) {
    // Starts uninitialised, so defaults must run before the fields are overridden.
    WfmMeasureOptions o;
    measureLibrary().defaults(&o);
    o.window = WFM_MEASURE_SAMPLES;
    o.start = start;
    o.count = count;
    return o;
}

// Checks nothing, so tests can pass bad levels through to the library.
WfmMeasureOptions levels(double low, double mid, double high) {
    WfmMeasureOptions o;
    measureLibrary().defaults(&o);
    o.lowPercent = low;
    o.midPercent = mid;
    o.highPercent = high;
    return o;
}

std::vector<uint8_t> pulseTrain(std::size_t n, double period, double high, int base, int top, double rise, double fall,
                                double phase) {
    std::vector<uint8_t> codes(n);
    const double amplitude = top - base;
    // fmod keeps the sign of its dividend, so 1000 periods are added to keep early samples
    // positive: with period 100 and phase 10, sample 0 gives x = 90, in the low part.
    for (std::size_t i = 0; i < n; ++i) {
        // Position within the cycle, 0 at the start of the rising edge.
        const double x = std::fmod(static_cast<double>(i) - phase + 1000 * period, period);
        // high counts from the start of the rising edge and includes it. A rise or fall of 0 makes
        // its branch unreachable, so nothing is divided by zero.
        double level;  // 0 base .. 1 top
        if (x < rise)
            level = x / rise;
        else if (x < high)
            level = 1;
        else if (x < high + fall)
            level = 1 - (x - high) / fall;
        else
            level = 0;
        codes[i] = static_cast<uint8_t>(std::lround(base + level * amplitude));
    }
    return codes;
}

std::vector<int> peakedNoise(std::size_t n, int spread, uint32_t seed) {
    std::vector<int> noise(n);
    uint32_t state = seed * 2654435761u + 1;
    const auto draw = [&state, spread] {
        // Unsigned wraparound is the modulus; the draw uses the upper 16 bits because the low bits
        // of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(spread + 1));
    };
    // With spread 4, 5 of the 25 pairs of draws give 0 and only one gives 4.
    for (int& v : noise) v = draw() - draw();  // triangular, the most likely value 0
    return noise;
}

}  // namespace ostrel::test
