// The NumPy bundle: a zip (libzip) of .npy arrays, as numpy.savez writes it,
// so numpy.load gives one dict-like object: CH1 (float64 values or uint8
// codes), and per channel its scaling and time base as 0-d arrays
// (CH1_y_ref, CH1_y_or, CH1_y_inc, CH1_unit_code, CH1_unit, CH1_time_origin,
// CH1_time_increment), with time_origin, time_increment and sample_rate when
// all channels share one time base, and family, source_file, first_sample.
#include <cstring>
#include <vector>

#include "tools/export_formats/npy_header.h"
#include "tools/export_formats/writer_module.h"
#include "tools/export_formats/writer_support.h"
#include "tools/export_formats/zip_archive.h"

namespace ostrel::export_formats {
namespace {

template <typename T>
std::string scalar(const char* descr, T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);  // little-endian hosts, as '<' states
    return npyHeader(descr, "()") + bytes;
}

// ASCII text as a 0-d unicode array ('<U'), each character 4 bytes.
std::string text(const std::string& ascii) {
    std::string bytes;
    for (unsigned char c : ascii) bytes.append({static_cast<char>(c), '\0', '\0', '\0'});
    if (bytes.empty()) bytes.assign(4, '\0');  // numpy has no zero-width text: one NUL reads as ""
    return npyHeader("<U" + std::to_string(bytes.size() / 4), "()") + bytes;
}

// Any bytes (a path need not be UTF-8) as a 0-d bytes array ('|S').
std::string bytesArray(const std::string& bytes) {
    const std::string stored = bytes.empty() ? std::string(1, '\0') : bytes;
    return npyHeader("|S" + std::to_string(stored.size()), "()") + stored;
}

// Streams one channel's samples behind its header, a piece at a time.
class ChannelStream {
public:
    ChannelStream(const ExportDescription& d, std::size_t channel, SampleSource& source, const WriteOptions& o)
        : source_(source), channel_(channel), count_(d.channels[channel].count), raw_(d.rawCodes),
          table_(valueTable(d.channels[channel])), piece_(o.pieceSamples == 0 ? 1 : o.pieceSamples),
          progress_(o.progress),
          header_(npyHeader(raw_ ? "|u1" : "<f8", "(" + std::to_string(count_) + ",)")) {}

    uint64_t size() const { return header_.size() + static_cast<uint64_t>(count_) * (raw_ ? 1 : 8); }

    std::size_t read(uint64_t position, uint8_t* out, std::size_t max) {
        if (position < header_.size()) {
            const auto n = std::min<std::size_t>(max, header_.size() - position);
            std::memcpy(out, header_.data() + position, n);
            return n;
        }
        const uint64_t dataPosition = position - header_.size();
        const std::size_t width = raw_ ? 1 : 8;
        const auto sample = static_cast<int64_t>(dataPosition / width);
        if (sample < bufferFirst_ || sample >= bufferFirst_ + static_cast<int64_t>(codes_.size())) fill(sample);
        const auto inBuffer = static_cast<std::size_t>(sample - bufferFirst_);
        const std::size_t within = dataPosition % width;
        const std::size_t available = (codes_.size() - inBuffer) * width - within;
        const std::size_t n = std::min(max, available);
        if (raw_) {
            std::memcpy(out, codes_.data() + inBuffer, n);
        } else {
            std::size_t done = 0;
            if (within == 0)  // whole values while they fit
                for (; done + 8 <= n; done += 8) std::memcpy(out + done, &table_[codes_[inBuffer + done / 8]], 8);
            while (done < n) {
                const std::size_t at = inBuffer * 8 + within + done;
                const double value = table_[codes_[at / 8]];
                const std::size_t part = std::min<std::size_t>(n - done, 8 - at % 8);
                std::memcpy(out + done, reinterpret_cast<const uint8_t*>(&value) + at % 8, part);
                done += part;
            }
        }
        return n;
    }

private:
    void fill(int64_t sample) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(piece_), count_ - sample));
        codes_.resize(n);
        source_.read(channel_, sample, codes_.data(), n);
        bufferFirst_ = sample;
        if (progress_) progress_(n);
    }

    SampleSource& source_;
    std::size_t channel_;
    int64_t count_;
    bool raw_;
    ValueTable table_;
    std::size_t piece_;
    ProgressFn progress_;
    std::string header_;
    std::vector<uint8_t> codes_;
    int64_t bufferFirst_ = 0;
};

std::string writeNpz(const std::string& path, const ExportDescription& d, SampleSource& source, const WriteOptions& o) {
    ZipArchive archive(path);
    std::vector<std::unique_ptr<ChannelStream>> streams;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const auto& ch = d.channels[c];
        streams.push_back(std::make_unique<ChannelStream>(d, c, source, o));
        auto* stream = streams.back().get();
        archive.add(ch.name + ".npy", stream->size(),
                    [stream](uint64_t position, uint8_t* out, std::size_t max) { return stream->read(position, out, max); },
                    d.compress);
        archive.add(ch.name + "_y_ref.npy", scalar("<i8", int64_t{ch.yRef}));
        archive.add(ch.name + "_y_or.npy", scalar("<i8", int64_t{ch.yOr}));
        archive.add(ch.name + "_y_inc.npy", scalar("<f8", ch.yInc));
        archive.add(ch.name + "_unit_code.npy", scalar("<i8", int64_t{ch.unitCode}));
        archive.add(ch.name + "_unit.npy", text(ch.unit));
        archive.add(ch.name + "_time_origin.npy", scalar("<f8", windowTimeOrigin(d, ch)));
        archive.add(ch.name + "_time_increment.npy", scalar("<f8", ch.xInc));
    }
    const bool sharedTimeBase = interleaveReason(d).empty();
    if (sharedTimeBase) {
        const auto& ch = d.channels.front();
        archive.add("time_origin.npy", scalar("<f8", windowTimeOrigin(d, ch)));
        archive.add("time_increment.npy", scalar("<f8", ch.xInc));
        archive.add("sample_rate.npy", scalar("<f8", 1.0 / ch.xInc));
    }
    archive.add("first_sample.npy", scalar("<i8", d.first));
    archive.add("family.npy", text(d.family));
    archive.add("source_file.npy", bytesArray(d.sourceFile));
    archive.add("content.npy", text(d.rawCodes ? "raw codes" : "values"));
    archive.close();
    return {};
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportNpz, ostrel::export_formats::noRefusal, ostrel::export_formats::writeNpz)
