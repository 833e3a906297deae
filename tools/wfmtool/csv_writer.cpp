#include "tools/wfmtool/csv_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/wfmtool/piece_pipeline.h"
#include "tools/wfmtool/shortest_number.h"

namespace ostrel::wfmtool {

namespace ef = ostrel::export_formats;

namespace {

constexpr std::size_t kMaxNumberText = 32;  // a shortest-form double has at most 24 characters
// Past the rows' bound: a cell's copy, or a number's, may reach past its text.
constexpr std::size_t kCellSlack = kShortestNumberRoom;

// The shortest text that reads back as the same double; a NaN of either sign
// is "nan" (std::to_chars would write "-nan" for the NaN of 0 * inf).
char* number(char* out, double value) noexcept {
    if (std::isnan(value)) return static_cast<char*>(std::memcpy(out, "nan", 3)) + 3;
    return shortestNumber(out, value);
}

// A sample has only 256 codes: the text of each code's cell is made once,
// each in a slot of the same width, so a row copies a whole slot (a fixed-size
// copy the compiler makes two stores) and moves on by the text's length.
struct CodeCell {
    char text[kMaxNumberText];
    std::size_t size;
};
using CodeCells = std::array<CodeCell, 256>;

CodeCells codeCells(const ef::ChannelDescription& channel, bool rawCodes) {
    CodeCells cells{};
    for (int code = 0; code < 256; ++code) {
        CodeCell& cell = cells[static_cast<std::size_t>(code)];
        char text[kShortestNumberRoom];
        const char* end = rawCodes ? std::to_chars(text, text + sizeof text, code).ptr
                                   : number(text, channel.value(static_cast<uint8_t>(code)));
        cell.size = static_cast<std::size_t>(end - text);
        std::memcpy(cell.text, text, cell.size);
    }
    return cells;
}

bool sharesOneTimeBase(const ef::ExportDescription& d) {
    return std::all_of(d.channels.begin(), d.channels.end(),
                       [&](const ef::ChannelDescription& c) { return c.sameTimeBase(d.channels.front()); });
}

std::string csvHeader(const ef::ExportDescription& d) {
    const bool sharedTime = sharesOneTimeBase(d);
    std::string header = sharedTime ? "time_s" : "";
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        if (!sharedTime) header += (c == 0 ? "" : ",") + d.channels[c].name + "_time_s";
        header += "," + d.channels[c].name + "_" + valueUnitName(d.channels[c], d.rawCodes);
    }
    return header + "\n";
}

// The rows of one CSV piece formatted into text: the same text whichever
// thread formats it and however the rows are cut into pieces.
class CsvRows {
public:
    explicit CsvRows(const ef::ExportDescription& d) : d_(d), sharedTime_(sharesOneTimeBase(d)) {
        for (const ef::ChannelDescription& c : d.channels) cells_.push_back(codeCells(c, d.rawCodes));
        rowBound_ = (sharedTime_ ? kMaxNumberText : 0) + 1;
        for (const CodeCells& cells : cells_) {
            std::size_t widest = 0;
            for (const CodeCell& cell : cells) widest = std::max(widest, cell.size);
            rowBound_ += 1 + widest + (sharedTime_ ? 0 : kMaxNumberText + 1);
        }
    }

    // The most text one row can take.
    std::size_t rowBound() const noexcept { return rowBound_; }

    // Formats rows whose samples start at window sample first, every d.every
    // samples; samples[c] holds present[c] samples of channel c from first.
    // Gives the end of the text written from out (room for rows * rowBound
    // plus kCellSlack: a cell's copy may reach past its text).
    char* format(int64_t first, int64_t rows, const std::vector<std::vector<uint8_t>>& samples,
                 const std::vector<std::size_t>& present, char* out) const {
        for (int64_t k = 0; k < rows; ++k) {
            const int64_t offset = k * d_.every;
            const int64_t index = first + offset;
            if (sharedTime_) out = number(out, timeOf(d_.channels.front(), index));
            for (std::size_t c = 0; c < d_.channels.size(); ++c) {
                const bool here = offset < static_cast<int64_t>(present[c]);
                if (!sharedTime_) {
                    if (c != 0) *out++ = ',';
                    if (here) out = number(out, timeOf(d_.channels[c], index));
                }
                *out++ = ',';
                if (here) {
                    const CodeCell& cell = cells_[c][samples[c][static_cast<std::size_t>(offset)]];
                    std::memcpy(out, cell.text, sizeof cell.text);
                    out += cell.size;
                }
            }
            *out++ = '\n';
        }
        return out;
    }

private:
    // xOr + i * xInc of the channel's sample i; relative: (i - first exported)
    // * xInc, each computed on its own.
    double timeOf(const ef::ChannelDescription& channel, int64_t windowIndex) const noexcept {
        return d_.relative ? static_cast<double>(windowIndex) * channel.xInc : channel.time(d_.first + windowIndex);
    }

    const ef::ExportDescription& d_;
    bool sharedTime_;
    std::vector<CodeCells> cells_;
    std::size_t rowBound_ = 0;
};

}  // namespace

std::string valueUnitName(const ef::ChannelDescription& channel, bool rawCodes) {
    if (rawCodes) return "code";
    return channel.unit.empty() ? "unit" + std::to_string(channel.unitCode) : channel.unit;
}

std::string writeCsv(const std::string& outName, const ef::ExportDescription& d, ef::SampleSource& source,
                     ef::ExportFiles& files, const ef::WriteOptions& options) {
    if (d.every < 1) throw std::logic_error("every must be at least 1");
    ef::ByteSink& out = files.stream(outName);
    out.write(csvHeader(d));
    const CsvRows formatter(d);
    int64_t count = 0;  // the window: the longest channel's samples in it
    for (const ef::ChannelDescription& c : d.channels) count = std::max(count, c.count);
    const int64_t every = d.every;
    const int64_t rows = count == 0 ? 0 : (count - 1) / every + 1;
    // A piece reads at most kCsvSpanSamples samples of each channel.
    const auto spanLimit =
        std::min<int64_t>(static_cast<int64_t>(std::max<std::size_t>(options.pieceSamples, 1)), kCsvSpanSamples);
    const auto textRows = static_cast<int64_t>(kCsvPieceText / formatter.rowBound());
    const int64_t pieceRows = std::max<int64_t>(1, std::min({kCsvRows, textRows, spanLimit / every}));
    const int64_t span = (pieceRows - 1) * every + 1;

    struct Slot {
        std::vector<std::vector<uint8_t>> samples;
        std::vector<std::size_t> present;
        std::unique_ptr<char[]> text;  // not zeroed: only what the rows write is touched
        std::size_t used = 0;
    };
    PiecePipeline pipeline(options.threads, 2 * std::size_t{options.threads} + 2);
    const auto held = static_cast<std::size_t>(std::min(span, std::max<int64_t>(count, 1)));
    const std::size_t textBytes =
        static_cast<std::size_t>(std::min(pieceRows, std::max<int64_t>(rows, 1))) * formatter.rowBound();
    std::vector<Slot> slots(pipeline.slots());
    for (Slot& slot : slots) {
        slot.samples.assign(d.channels.size(), std::vector<uint8_t>(held));
        slot.present.assign(d.channels.size(), 0);
        slot.text.reset(new char[textBytes + kCellSlack]);
    }
    const auto rowsOf = [&](int64_t p) { return std::min(pieceRows, rows - p * pieceRows); };
    const auto firstOf = [&](int64_t p) { return p * pieceRows * every; };
    pipeline.run((rows + pieceRows - 1) / pieceRows,
                 [&](int64_t p, std::size_t s) {
                     const int64_t n = (rowsOf(p) - 1) * every + 1;
                     for (std::size_t c = 0; c < d.channels.size(); ++c) {
                         const auto present =
                             static_cast<std::size_t>(std::clamp<int64_t>(d.channels[c].count - firstOf(p), 0, n));
                         if (present > 0) source.read(c, firstOf(p), slots[s].samples[c].data(), present);
                         slots[s].present[c] = present;
                     }
                 },
                 [&](int64_t p, std::size_t s) {
                     Slot& slot = slots[s];
                     const char* end =
                         formatter.format(firstOf(p), rowsOf(p), slot.samples, slot.present, slot.text.get());
                     slot.used = static_cast<std::size_t>(end - slot.text.get());
                 },
                 [&](int64_t, std::size_t s) {
                     out.write(slots[s].text.get(), slots[s].used);
                     uint64_t cells = 0;
                     for (std::size_t present : slots[s].present)
                         cells += present == 0 ? 0 : (present - 1) / static_cast<uint64_t>(every) + 1;
                     if (options.progress) options.progress(cells);
                 });
    return {};
}

}  // namespace ostrel::wfmtool
