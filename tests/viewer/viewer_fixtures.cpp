// Writes the files the browser test opens, with the writer:
//   square.wfm  Corvel, CH1: 2^25 samples at 100 MS/s, a square wave of codes
//               175 and 47 with a period of 2^20 samples, one sample of code
//               250 at kSpike inside a low half-period;
//   tavik.wfm   Tavik, CH1 a sine and CH2 a ramp, 100000 samples each;
//   noscale.wfm Corvel, 1000 samples of a NaN scale;
//   norate.wfm  Corvel, 1000 samples at a sample rate of 0.
//
//   viewer_fixtures DIR
#include <cmath>
#include <cstdio>
#include <string>

#include "writer/wfm_writer.h"

namespace {
constexpr int32_t kSamples = 1 << 25;
constexpr int32_t kHalfPeriod = 1 << 19;
constexpr int32_t kSpike = 5 * kHalfPeriod + 123457;  // in the third low half-period
}  // namespace

int main(int argc, char** argv) {
    using namespace ostrel::writer;
    if (argc != 2) return std::fprintf(stderr, "usage: viewer_fixtures DIR\n"), 2;
    const std::string dir = argv[1];
    ChecksummedFile square = makeChecksummed(Family::Corvel);
    square.channels[0].scale = 0.2f;
    square.timeBase.sampleRate = 1e8f;
    auto& s = square.channels[0].samples;
    s.resize(kSamples);
    for (int32_t i = 0; i < kSamples; ++i) s[i] = (i / kHalfPeriod) % 2 == 0 ? 175 : 47;
    s[kSpike] = 250;
    TavikFile tavik = makeTavik();
    for (int i = 0; i < 100000; ++i) {
        tavik.channels[0].samples.push_back(static_cast<uint8_t>(128 + 90 * std::sin(i * 2 * M_PI / 20000)));
        tavik.channels[1].samples.push_back(static_cast<uint8_t>(40 + (i % 25000) * 60 / 25000));
    }
    ChecksummedFile noScale = makeChecksummed(Family::Corvel), noRate = makeChecksummed(Family::Corvel);
    noScale.channels[0].scale = std::nanf("");
    noRate.timeBase.sampleRate = 0.0f;
    for (ChecksummedFile* f : {&noScale, &noRate})
        for (int i = 0; i < 1000; ++i) f->channels[0].samples.push_back(static_cast<uint8_t>(i % 200));
    if (!writeFile(dir + "/square.wfm", build(square)) || !writeFile(dir + "/tavik.wfm", build(tavik)) ||
        !writeFile(dir + "/noscale.wfm", build(noScale)) || !writeFile(dir + "/norate.wfm", build(noRate)))
        return std::fprintf(stderr, "viewer_fixtures: cannot write into %s\n", dir.c_str()), 1;
    std::printf(
        "{\"samples\": %d, \"halfPeriod\": %d, \"spike\": %d, \"high\": 175, \"low\": 47, \"spikeCode\": 250}\n",
        kSamples, kHalfPeriod, kSpike);
    return 0;
}
