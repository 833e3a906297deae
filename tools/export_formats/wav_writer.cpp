// WAV through libsndfile: the chosen channels interleaved at the capture's
// rate; raw codes as unsigned 8-bit PCM (a code is its sample), values as
// 32-bit float. Above plain WAV's 4 GiB the file is RF64. The scaling goes in
// the LIST/INFO comment (ICMT).
#include <sndfile.h>

#include <cmath>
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

// One stream of interleaved channels at a whole, 32-bit rate.
std::string wavRefusal(const ExportDescription& d) {
    if (auto reason = interleaveReason(d); !reason.empty()) return reason;
    const int64_t rate = wholeHertz(d.channels.front().xInc);
    if (rate < 1 || rate > INT32_MAX) return "a WAV file cannot state the sample rate of " + d.channels.front().name;
    return {};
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
    const std::string comment = scalingComment(d);
    check(file.get(), sf_set_string(file.get(), SF_STR_COMMENT, comment.c_str()) == 0, path, "describe");
    check(file.get(), sf_set_string(file.get(), SF_STR_SOFTWARE, "wfmtool") == 0, path, "describe");

    std::vector<ValueTable> tables;
    for (const auto& c : d.channels) tables.push_back(valueTable(c));
    std::vector<uint8_t> codes;
    std::vector<uint8_t> interleavedCodes;
    std::vector<float> interleavedValues;
    forEachPiece(frames, o.pieceSamples, [&](int64_t offset, std::size_t n) {
        codes.resize(n);
        if (d.rawCodes) interleavedCodes.resize(n * channels);
        else interleavedValues.resize(n * channels);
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
    if (std::abs(1.0 / static_cast<double>(info.samplerate) - d.channels.front().xInc) > 1e-9 * d.channels.front().xInc)
        stated += "; sample rate rounded to " + std::to_string(info.samplerate) + " Hz (the comment keeps the exact increment)";
    return stated;
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportWav, ostrel::export_formats::wavRefusal, ostrel::export_formats::writeWav)
