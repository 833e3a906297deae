// A sigrok session (.sr, version 2): a zip (libzip) of a "version" entry, an
// INI "metadata" entry naming the device's channels and its sample rate, the
// samples of analog channel K as little-endian float32 in entries
// "analog-1-K-N", one per piece N, and the logic lines, one bit each of a
// byte per sample, in entries "logic-1-N". The session's own keys keep no
// units and only a whole-hertz rate: the exact time base and the units go in
// a [wfmtool] section of the metadata (see sessionNote).
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "tools/common/hysteresis.h"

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

// The logic lines of every channel, a piece at a time in order, each line's
// level carried from one piece to the next.
class LogicStream {
public:
    LogicStream(const ExportDescription& d, SampleSource& source, const WriteOptions& o)
        : source_(source), progress_(o.progress) {
        for (const auto& c : d.channels) {
            lines_.emplace_back(int64_t{c.yRef} + c.yOr, c.yInc, c.logicLow, c.logicHigh);
            if (c.count > 0) {
                uint8_t first = 0;
                source_.read(lines_.size() - 1, 0, &first, 1);
                lines_.back().startAt(first);
            }
        }
    }

    std::size_t read(int64_t first, std::size_t count, uint64_t position, uint8_t* out, std::size_t max) {
        if (first != first_) {
            bytes_.assign(count, 0);
            codes_.resize(count);
            for (std::size_t k = 0; k < lines_.size(); ++k) {
                source_.read(k, first, codes_.data(), count);
                lines_[k].convert(codes_.data(), count, bytes_.data(), static_cast<unsigned>(k));
            }
            first_ = first;
            if (progress_) progress_(count * lines_.size());
        }
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(max, count - position));
        std::memcpy(out, bytes_.data() + position, n);
        return n;
    }

private:
    SampleSource& source_;
    ProgressFn progress_;
    std::vector<tools::Hysteresis> lines_;
    std::vector<uint8_t> codes_, bytes_;
    int64_t first_ = -1;
};

// Analog values and logic lines of interleaved channels at a whole rate.
std::string sessionRefusal(const ExportDescription& d) {
    if (d.rawCodes) return "a sigrok session holds analog values and logic lines only; export without raw codes";
    if (d.logic != LogicChannels::None && d.channels.size() > 8)
        return "a sigrok session holds at most 8 logic lines here";
    if (auto reason = interleaveReason(d); !reason.empty()) return reason;
    if (wholeHertz(d.channels.front().xInc) < 1) return "a sigrok session cannot state the sample rate";
    return {};
}

// What the session's own keys cannot hold (its rate is whole hertz, its
// values carry no unit), in a section of our own that sigrok-cli and
// PulseView pass over: each channel's exact increment and origin, its unit
// and the export's first sample. Time of session sample i = xOr +
// (firstSample + i) * xInc.
std::string sessionNote(const ExportDescription& d) {
    std::string note = "\n[wfmtool]\nfamily=" + d.family + "\nfirstSample=" + std::to_string(d.first) + "\n";
    char number[64];
    for (const auto& ch : d.channels) {
        std::snprintf(number, sizeof number, "%.17g", ch.xInc);
        note += ch.name + ".xInc=" + number + "\n";
        std::snprintf(number, sizeof number, "%.17g", ch.xOr);
        note += ch.name + ".xOr=" + number + "\n";
        note += ch.name + ".units=" + ch.unit + "\n" + ch.name + ".unit=" + std::to_string(ch.unitCode) + "\n";
    }
    return note;
}

std::string writeSigrokSession(const std::string& path, const ExportDescription& d, SampleSource& source,
                               const WriteOptions& o) {
    const int64_t rate = wholeHertz(d.channels.front().xInc);
    const bool analog = d.logic != LogicChannels::Only, logic = d.logic != LogicChannels::None;
    std::string metadata = "[global]\n\n[device 1]\nsamplerate=" + std::to_string(rate) + " Hz\n";
    // The logic lines are named after their channels, with "L" behind when the analog ones are there too.
    if (logic) {
        metadata += "capturefile=logic-1\ntotal probes=" + std::to_string(d.channels.size()) + "\nunitsize=1\n";
        for (std::size_t c = 0; c < d.channels.size(); ++c)
            metadata += "probe" + std::to_string(c + 1) + "=" + d.channels[c].name + (analog ? "L" : "") + "\n";
    }
    if (analog) {
        metadata += "total analog=" + std::to_string(d.channels.size()) + "\n";
        for (std::size_t c = 0; c < d.channels.size(); ++c)
            metadata +=
                "analog" + std::to_string(c + (logic ? d.channels.size() : 0) + 1) + "=" + d.channels[c].name + "\n";
    }
    metadata += sessionNote(d);

    ZipArchive archive(path);
    archive.add("version", "2");
    archive.add("metadata", metadata);
    // libzip pulls every entry's bytes at close: the streams live until then.
    std::optional<LogicStream> lines;
    if (logic) {
        lines.emplace(d, source, o);
        int chunk = 0;
        forEachPiece(d.channels.front().count, o.pieceSamples, [&](int64_t first, std::size_t n) {
            archive.add("logic-1-" + std::to_string(++chunk), n,
                        [&lines, first, n](uint64_t position, uint8_t* out, std::size_t max) {
                            return lines->read(first, n, position, out, max);
                        });
        });
    }
    PieceStream stream(d, source, o);
    for (std::size_t c = 0; analog && c < d.channels.size(); ++c) {
        int chunk = 0;
        forEachPiece(d.channels[c].count, o.pieceSamples, [&](int64_t first, std::size_t n) {
            const std::string name =
                "analog-1-" + std::to_string(c + (logic ? d.channels.size() : 0) + 1) + "-" + std::to_string(++chunk);
            archive.add(name, n * sizeof(float),
                        [&stream, c, first, n](uint64_t position, uint8_t* out, std::size_t max) {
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
