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

#include "tools/export_formats/background_task.h"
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

// Frames of channels samples each from codes held channel after channel,
// each sample as sample(channel, code) gives it. The usual counts of
// channels are made known to the compiler, whose loop over a frame then
// unrolls (and, for codes, vectorizes).
template <std::size_t Channels, typename Out, typename Sample>
void interleaveKnown(const uint8_t* codes, std::size_t frames, Out* out, const Sample& sample) {
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < Channels; ++c) out[i * Channels + c] = sample(c, codes[c * frames + i]);
}

template <typename Out, typename Sample>
void interleaveFrames(const uint8_t* codes, std::size_t frames, std::size_t channels, Out* out, const Sample& sample) {
    switch (channels) {
        case 1: interleaveKnown<1>(codes, frames, out, sample); return;
        case 2: interleaveKnown<2>(codes, frames, out, sample); return;
        case 3: interleaveKnown<3>(codes, frames, out, sample); return;
        case 4: interleaveKnown<4>(codes, frames, out, sample); return;
        default:
            for (std::size_t i = 0; i < frames; ++i)
                for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = sample(c, codes[c * frames + i]);
    }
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
    // Piece k + 1 is read here and interleaved on a thread of its own while
    // piece k is written, so the conversion overlaps the kernel's copy.
    struct Piece {
        std::size_t frames = 0;
        std::vector<uint8_t> codes;  // channel after channel
        std::vector<uint8_t> interleavedCodes;
        std::vector<float> interleavedValues;
    };
    const auto interleave = [&](Piece& piece) {
        if (d.rawCodes)
            interleaveFrames(piece.codes.data(), piece.frames, channels, piece.interleavedCodes.data(),
                             [](std::size_t, uint8_t code) { return code; });
        else
            interleaveFrames(piece.codes.data(), piece.frames, channels, piece.interleavedValues.data(),
                             [&tables](std::size_t c, uint8_t code) { return static_cast<float>(tables[c][code]); });
    };
    const auto write = [&](const Piece& piece) {
        if (d.rawCodes) {
            // The bytes as they are: unsigned 8-bit PCM is the code itself.
            const auto bytes = static_cast<sf_count_t>(piece.interleavedCodes.size());
            check(file.get(), sf_write_raw(file.get(), piece.interleavedCodes.data(), bytes) == bytes, path, "write");
        } else {
            const auto count = static_cast<sf_count_t>(piece.frames);
            check(file.get(), sf_writef_float(file.get(), piece.interleavedValues.data(), count) == count, path,
                  "write");
        }
        if (o.progress) o.progress(piece.frames * channels);
    };
    Piece pieces[2];
    BackgroundTask interleaving;
    int64_t index = 0;
    forEachPiece(frames, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        Piece& piece = pieces[index % 2];
        piece.frames = n;
        piece.codes.resize(n * channels);
        for (std::size_t c = 0; c < channels; ++c) source.read(c, offset, piece.codes.data() + c * n, n);
        if (d.rawCodes)
            piece.interleavedCodes.resize(n * channels);
        else
            piece.interleavedValues.resize(n * channels);
        interleaving.wait();  // piece k - 1 interleaved: the other slot is free to write
        interleaving.start([&interleave, &piece] { interleave(piece); });
        if (index > 0) write(pieces[(index - 1) % 2]);
        ++index;
    });
    interleaving.wait();
    if (index > 0) write(pieces[(index - 1) % 2]);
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
