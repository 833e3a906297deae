// The NumPy bundle: a zip (libzip) of .npy arrays, as numpy.savez writes it,
// so numpy.load gives one dict-like object: CH1 (float64 values or uint8
// codes), and per channel its scaling and time base as 0-d arrays under the
// xarray backend's names (CH1_units, CH1_unit, CH1_yRef, CH1_yOr, CH1_yInc,
// CH1_xOr, CH1_xInc, CH1_sampleRate), with xOr, xInc and sampleRate when all
// channels share one time base, and content, family, sourceFile,
// firstSample. All text is one type, numpy's str ('<U').
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/utf8.h"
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

// Text as a 0-d str array ('<U'), each code point 4 bytes. Bytes that are
// not UTF-8 (a path need not be) are kept as Python's file system decoding
// keeps them: each byte from 0x80 as the code point U+DC00 + byte, so
// os.fsencode(str(array)) gives the bytes back exactly.
std::string text(const std::string& value) {
    std::u32string points;
    if (ostrel::tools::isValidUtf8(value)) {
        const std::u16string units = ostrel::tools::utf16(value);
        for (std::size_t i = 0; i < units.size(); ++i) {
            const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size();
            points += pair
                        ? char32_t{0x10000} + ((char32_t{units[i]} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00)
                        : char32_t{units[i]};
            i += pair ? 1 : 0;
        }
    } else {
        for (unsigned char c : value) points += c < 0x80 ? char32_t{c} : char32_t{0xDC00} + c;
    }
    if (points.empty()) points += U'\0';  // numpy has no zero-width text: one NUL reads as ""
    std::string bytes(points.size() * 4, '\0');
    std::memcpy(bytes.data(), points.data(), bytes.size());  // little-endian hosts, as '<' states
    return npyHeader("<U" + std::to_string(points.size()), "()") + bytes;
}

// Streams one channel's samples behind its header, a piece at a time.
class ChannelStream {
public:
    ChannelStream(const ExportDescription& d, std::size_t channel, SampleSource& source, const WriteOptions& o)
        : source_(source),
          channel_(channel),
          count_(d.channels[channel].count),
          raw_(d.rawCodes),
          table_(valueTable(d.channels[channel])),
          piece_(o.pieceSamples == 0 ? 1 : o.pieceSamples),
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
        archive.add(
            ch.name + ".npy", stream->size(),
            [stream](uint64_t position, uint8_t* out, std::size_t max) { return stream->read(position, out, max); },
            d.compress);
        archive.add(ch.name + "_units.npy", text(ch.unit));
        archive.add(ch.name + "_unit.npy", scalar("<i8", int64_t{ch.unitCode}));
        archive.add(ch.name + "_yRef.npy", scalar("<i8", int64_t{ch.yRef}));
        archive.add(ch.name + "_yOr.npy", scalar("<i8", int64_t{ch.yOr}));
        archive.add(ch.name + "_yInc.npy", scalar("<f8", ch.yInc));
        archive.add(ch.name + "_xOr.npy", scalar("<f8", ch.xOr));
        archive.add(ch.name + "_xInc.npy", scalar("<f8", ch.xInc));
        archive.add(ch.name + "_sampleRate.npy", scalar("<f8", sampleRate(ch)));
    }
    if (interleaveReason(d).empty()) {  // one time base
        const auto& ch = d.channels.front();
        archive.add("xOr.npy", scalar("<f8", ch.xOr));
        archive.add("xInc.npy", scalar("<f8", ch.xInc));
        archive.add("sampleRate.npy", scalar("<f8", sampleRate(ch)));
    }
    archive.add("content.npy", text(d.rawCodes ? "raw codes" : "values"));
    archive.add("family.npy", text(d.family));
    archive.add("sourceFile.npy", text(absoluteSource(d)));
    archive.add("firstSample.npy", scalar("<i8", d.first));
    archive.add("scaling.npy", text("(raw - yRef - yOr) * yInc"));
    archive.close();
    return {};
}

}  // namespace
}  // namespace ostrel::export_formats

OSTREL_WFM_MODULE_WRITER(wfmtoolExportNpz, ostrel::export_formats::noRefusal, ostrel::export_formats::writeNpz)
