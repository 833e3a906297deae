// WAV through libsndfile: the chosen channels interleaved at the capture's
// rate; raw codes as unsigned 8-bit PCM (a code is its sample), values as
// 32-bit float, as they are or normalised: divided per channel by the power
// of two just above the largest value any code has, so every sample lies
// strictly inside ±1 (players and sox clip at 1) and sample * scale gives the
// float32 value back bit for bit. Above plain WAV's 4 GiB the file is RF64.
// The scaling (and each scale) goes in the LIST/INFO comment (ICMT), the
// channel names in its title (INAM).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"

namespace ostrel::export_formats {
namespace {

// Plain WAV's sizes are 32-bit; leave room for the header and the comment.
constexpr uint64_t kPlainWavMaxData = 0xFFFFFFFFull - (uint64_t{1} << 20);

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};

void check(SNDFILE* file, bool ok, const std::string& path, const char* what) {
    if (!ok) throw ExportError(std::string("cannot ") + what + " " + path + ": " + sf_strerror(file));
}

std::string hertzText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g Hz", rate);  // 12 digits: the rate as a user states it
    return text;
}

// One stream of interleaved channels at a whole, 32-bit rate.
std::string wavRefusal(const ExportDescription& d) {
    if (auto reason = interleaveReason(d); !reason.empty()) return reason;
    const int64_t rate = wholeHertz(d.channels.front().xInc);
    if (rate < 1 || rate > INT32_MAX)
        return "a WAV file holds a whole sample rate of 1 to " + std::to_string(INT32_MAX) + " Hz, and " +
               d.channels.front().name + "'s is " + hertzText(1.0 / d.channels.front().xInc);
    return {};
}

// The power of two a normalised channel is divided by: just above the
// largest magnitude of any code's value (1 when none is finite and non-zero).
double normalScale(const ChannelDescription& ch) {
    double largest = 0.0;
    for (double v : valueTable(ch))
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    if (largest == 0.0) return 1.0;
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest = f * 2^exponent, 0.5 <= f < 1
    return std::ldexp(1.0, exponent);
}

std::string writeWav(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o) {
    const std::size_t channels = d.channels.size();
    const int64_t frames = d.channels.front().count;
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * channels * (d.rawCodes ? 1u : 4u);
    const bool rf64 = dataBytes > kPlainWavMaxData;

    SF_INFO info{};
    info.samplerate = static_cast<int>(wholeHertz(d.channels.front().xInc));
    info.channels = static_cast<int>(channels);
    info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | (d.rawCodes ? SF_FORMAT_PCM_U8 : SF_FORMAT_FLOAT);
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
    check(file.get(), file != nullptr, path, "create");
    std::vector<double> scales(channels, 1.0);
    std::string comment = scalingComment(d);
    std::string names;
    for (std::size_t c = 0; c < channels; ++c) {
        names += (c == 0 ? "" : ",") + d.channels[c].name;
        if (!d.normalize) continue;
        scales[c] = normalScale(d.channels[c]);
        char scale[64];
        std::snprintf(scale, sizeof scale, "%.17g", scales[c]);
        comment += std::string(c == 0 ? "; normalized, value = sample * scale:" : ",") + " " + d.channels[c].name +
                   " scale " + scale;
    }
    check(file.get(), sf_set_string(file.get(), SF_STR_COMMENT, comment.c_str()) == 0, path, "describe");
    check(file.get(), sf_set_string(file.get(), SF_STR_TITLE, names.c_str()) == 0, path, "describe");
    check(file.get(), sf_set_string(file.get(), SF_STR_SOFTWARE, "wfmtool") == 0, path, "describe");

    std::vector<ValueTable> tables;
    for (std::size_t c = 0; c < channels; ++c) {
        tables.push_back(valueTable(d.channels[c]));
        // A power of two: the division is exact, so the stored float is the value's float, scaled.
        for (double& v : tables.back()) v /= scales[c];
    }
    std::vector<uint8_t> codes;
    std::vector<uint8_t> interleavedCodes;
    std::vector<float> interleavedValues;
    forEachPiece(frames, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        codes.resize(n);
        if (d.rawCodes)
            interleavedCodes.resize(n * channels);
        else
            interleavedValues.resize(n * channels);
        for (std::size_t c = 0; c < channels; ++c) {
            source.read(c, offset, codes.data(), n);
            if (d.rawCodes)
                for (std::size_t i = 0; i < n; ++i) interleavedCodes[i * channels + c] = codes[i];
            else
                for (std::size_t i = 0; i < n; ++i)
                    interleavedValues[i * channels + c] = static_cast<float>(tables[c][codes[i]]);
        }
        if (d.rawCodes) {
            // The bytes as they are: unsigned 8-bit PCM is the code itself.
            const auto bytes = static_cast<sf_count_t>(interleavedCodes.size());
            check(file.get(), sf_write_raw(file.get(), interleavedCodes.data(), bytes) == bytes, path, "write");
        } else {
            const auto count = static_cast<sf_count_t>(n);
            check(file.get(), sf_writef_float(file.get(), interleavedValues.data(), count) == count, path, "write");
        }
        if (o.progress) o.progress(n * channels);
    });
    // libsndfile writes the final sizes into the header on close; a failure
    // there shows only in its result.
    check(file.get(), sf_command(file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0) == 0 && sf_error(file.get()) == 0, path,
          "finish");
    const int closed = sf_close(file.release());
    if (closed != 0) throw ExportError("cannot finish " + path + ": " + sf_error_number(closed));
    std::string stated = rf64 ? "RF64 (the data exceeds plain WAV's 4 GiB)" : "WAV";
    if (d.normalize) stated += ", normalized (the comment keeps each channel's scale)";
    const double xInc = d.channels.front().xInc;
    // Rounding below a part in 10^9 (an increment stored in float32) is not worth a warning.
    if (std::abs(1.0 / static_cast<double>(info.samplerate) - xInc) > 1e-9 * xInc)
        stated += std::string("\n") + kWarning + "sample rate " + hertzText(1.0 / xInc) + " stored as " +
                  std::to_string(info.samplerate) + " Hz (the comment keeps the exact increment)";
    return stated;
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportWav, ostrel::export_formats::wavRefusal, ostrel::export_formats::writeWav)
