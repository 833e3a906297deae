// A sigrok session (.sr, version 2): a zip (libzip) of a "version" entry, an
// INI "metadata" entry naming the device's analog channels and its sample
// rate, and the samples of analog channel K as little-endian float32 in
// entries "analog-1-K-N", one per piece N. A session keeps no units or
// scaling: it holds the values themselves.
#include <cstring>
#include <vector>

#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"
#include "tools/export_formats/zip_archive.h"

namespace ostrel::export_formats {
namespace {

// The piece last pulled: libzip writes the entries one after another, so one
// buffer serves them all.
class PieceStream {
public:
    PieceStream(const ExportDescription& d, SampleSource& source, const WriteOptions& o)
        : source_(source), progress_(o.progress) {
        for (const auto& c : d.channels) tables_.push_back(valueTable(c));
    }

    std::size_t read(std::size_t channel, int64_t first, std::size_t count, uint64_t position, uint8_t* out,
                     std::size_t max) {
        if (channel != channel_ || first != first_ || values_.size() != count) {
            codes_.resize(count);
            source_.read(channel, first, codes_.data(), count);
            values_.resize(count);
            for (std::size_t i = 0; i < count; ++i) values_[i] = static_cast<float>(tables_[channel][codes_[i]]);
            channel_ = channel;
            first_ = first;
            if (progress_) progress_(count);
        }
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(max, count * sizeof(float) - position));
        std::memcpy(out, reinterpret_cast<const uint8_t*>(values_.data()) + position, n);
        return n;
    }

private:
    SampleSource& source_;
    ProgressFn progress_;
    std::vector<ValueTable> tables_;
    std::vector<uint8_t> codes_;
    std::vector<float> values_;
    std::size_t channel_ = SIZE_MAX;
    int64_t first_ = -1;
};

// Analog values of interleaved channels at a whole rate.
std::string sessionRefusal(const ExportDescription& d) {
    if (d.rawCodes) return "a sigrok session holds analog values only; export without raw codes";
    if (auto reason = interleaveReason(d); !reason.empty()) return reason;
    if (wholeHertz(d.channels.front().xInc) < 1) return "a sigrok session cannot state the sample rate";
    return {};
}

std::string writeSigrokSession(const std::string& path, const ExportDescription& d, SampleSource& source,
                               const WriteOptions& o) {
    const int64_t rate = wholeHertz(d.channels.front().xInc);
    std::string metadata = "[global]\n\n[device 1]\nsamplerate=" + std::to_string(rate) + " Hz\ntotal analog=" +
                           std::to_string(d.channels.size()) + "\n";
    for (std::size_t c = 0; c < d.channels.size(); ++c)
        metadata += "analog" + std::to_string(c + 1) + "=" + d.channels[c].name + "\n";

    ZipArchive archive(path);
    archive.add("version", "2");
    archive.add("metadata", metadata);
    PieceStream stream(d, source, o);
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        int chunk = 0;
        forEachPiece(d.channels[c].count, o.pieceSamples, [&](int64_t first, std::size_t n) {
            const std::string name = "analog-1-" + std::to_string(c + 1) + "-" + std::to_string(++chunk);
            archive.add(name, n * sizeof(float), [&stream, c, first, n](uint64_t position, uint8_t* out, std::size_t max) {
                return stream.read(c, first, n, position, out, max);
            });
        });
    }
    archive.close();
    return "sample rate " + std::to_string(rate) + " Hz";
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportSigrokSession, ostrel::export_formats::sessionRefusal,
                         ostrel::export_formats::writeSigrokSession)
