// The captures the export tests write: made with the writer, with channels
// of different scaling so a mixed-up channel shows.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace ostrel::test {

// A Corvel capture with two channels of different scaling.
inline std::string corvelCapture(TempDir& dir, std::size_t points, const std::string& name = "corvel.wfm") {
    auto file = writer::makeChecksummed(Family::Corvel);
    file.timeBase.sampleRate = 2.5e6f;
    file.timeBase.timeOffset = -1234567;
    file.channels[0].samples = patternSamples(points, 3);
    file.channels[0].scale = 0.5f;
    file.channels[0].offset = 0.25f;
    file.channels[2].samples = patternSamples(points, 77);
    file.channels[2].scale = 2.0f;
    return dir.write(writer::build(file), name);
}

// A Tavik capture with all four channels.
inline std::string tavikCapture(TempDir& dir, std::size_t points) {
    auto file = writer::makeTavik();
    for (int n = 0; n < 4; ++n) {
        file.channels[n].samples = patternSamples(points, static_cast<uint8_t>(10 * n));
        file.channels[n].scale = 0.1f * static_cast<float>(n + 1);
    }
    return dir.write(writer::build(file), "tavik.wfm");
}

}  // namespace ostrel::test
