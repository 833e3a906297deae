// Writes the files the browser test opens, with the writer:
//   square.wfm  Corvel, CH1: 2^25 samples at 100 MS/s, a square wave of codes
//               175 and 47 with a period of 2^20 samples, one sample of code
//               250 at kSpike inside a low half-period;
//   tavik.wfm   Tavik, CH1 a sine and CH2 a ramp, 100000 samples each;
//   noscale.wfm Corvel, 1000 samples of a NaN scale;
//   norate.wfm  Corvel, 1000 samples at a sample rate of 0.
//   lanes.wfm   Tavik at 10 MS/s, 40000 samples, a UART line on CH2 (8N1 at
//               115200 baud, the bytes of kUartText from sample 200) between
//               the lines of an SPI transfer of kSpiText (mode 0, MSB first,
//               20 samples a bit from sample 2000): clock on CH1, data on CH3,
//               active-low select on CH4; codes 50 low and 200 high.
//
//   viewer_fixtures DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "writer/wfm_writer.h"

namespace {
constexpr int32_t kSamples = 1 << 25;
constexpr int32_t kHalfPeriod = 1 << 19;
constexpr int32_t kSpike = 5 * kHalfPeriod + 123457;  // in the third low half-period
constexpr char kUartText[] = "</script><b>\n";
constexpr char kSpiText[] = "SPI!";

// The four lines of lanes.wfm, as the comment above says.
ostrel::writer::TavikFile lanes() {
    constexpr int32_t kLength = 40000, kLow = 50, kHigh = 200;
    ostrel::writer::TavikFile file = ostrel::writer::makeTavik();
    file.gigaSampleRate = 0.01f;
    std::vector<bool> clock(kLength, false), uart(kLength, true), data(kLength, false), select(kLength, true);
    const double bit = 1e7 / 115200;
    int32_t at = 200;
    for (const char byte : std::string(kUartText)) {
        // Start bit, eight data bits from the least significant, stop bit.
        for (int k = 0; k < 10; ++k) {
            const bool level = k == 0 ? false : k == 9 ? true : (static_cast<unsigned char>(byte) >> (k - 1) & 1) != 0;
            const int32_t from = at + static_cast<int32_t>(k * bit), to = at + static_cast<int32_t>((k + 1) * bit);
            for (int32_t i = from; i < to; ++i) uart[i] = level;
        }
        at += static_cast<int32_t>(10 * bit);
    }
    const std::string spi = kSpiText;
    for (std::size_t k = 0; k < spi.size() * 8; ++k) {
        const bool level = (static_cast<unsigned char>(spi[k / 8]) >> (7 - k % 8) & 1) != 0;
        const int32_t from = 2000 + static_cast<int32_t>(k) * 20;
        for (int32_t i = from; i < from + 20; ++i) {
            data[i] = level;
            clock[i] = i >= from + 10;  // the rising edge mid-bit samples the data
        }
    }
    for (int32_t i = 1990; i < 2000 + static_cast<int32_t>(spi.size()) * 8 * 20 + 10; ++i) select[i] = false;
    const std::vector<bool>* lines[] = {&clock, &uart, &data, &select};
    for (int c = 0; c < 4; ++c)
        for (int32_t i = 0; i < kLength; ++i)
            file.channels[c].samples.push_back(static_cast<uint8_t>((*lines[c])[i] ? kHigh : kLow));
    return file;
}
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
        !writeFile(dir + "/noscale.wfm", build(noScale)) || !writeFile(dir + "/norate.wfm", build(noRate)) ||
        !writeFile(dir + "/lanes.wfm", build(lanes())))
        return std::fprintf(stderr, "viewer_fixtures: cannot write into %s\n", dir.c_str()), 1;
    std::printf(
        "{\"samples\": %d, \"halfPeriod\": %d, \"spike\": %d, \"high\": 175, \"low\": 47, \"spikeCode\": 250}\n",
        kSamples, kHalfPeriod, kSpike);
    return 0;
}
