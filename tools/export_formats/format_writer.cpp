/*
 * Checks whether a format can hold the chosen channels and dispatches the export to that format's
 * writer. writeExport runs the same check a host can make beforehand through unsupportedReason, so
 * a refused description does not reach a writer. The other functions are helpers for code scaling,
 * window times, sample rates, text encoding and a description of the scaling.
 */
#include "tools/export_formats/format_writer.h"

#include <cmath>
#include <sstream>

#include "tools/export_formats/writers.h"

namespace ostrel::export_formats {

// Precomputes the value of all 256 codes, so converting a sample is a lookup. With yRef 128, yOr 0
// and yInc 0.5, code 130 gives 1.0.
ValueTable valueTable(const ChannelDescription& channel) {
    ValueTable table{};
    for (int code = 0; code < 256; ++code) table[static_cast<std::size_t>(code)] = channel.value(static_cast<uint8_t>(code));
    return table;
}

double windowTimeOrigin(const ExportDescription& d, const ChannelDescription& channel) {
    return channel.xOr + static_cast<double>(d.first) * channel.xInc;
}

// Compares each channel with the first, time bases exactly and without tolerance. Empty means they
// can be interleaved.
std::string interleaveReason(const ExportDescription& d) {
    for (const auto& c : d.channels) {
        const auto& first = d.channels.front();
        if (c.count != first.count)
            return "the channels differ in length (" + first.name + " " + std::to_string(first.count) + ", " + c.name +
                   " " + std::to_string(c.count) + " samples); export them separately";
        if (c.xInc != first.xInc || c.xOr != first.xOr)
            return "the channels " + first.name + " and " + c.name + " differ in time base; export them separately";
    }
    return {};
}

// Returns 0 when no whole rate of at least 1 Hz exists: an xInc of 4 s gives 0.25, which rounds to
// 0. The negated test also catches NaN, and the upper bound keeps the cast within int64_t.
int64_t wholeHertz(double xInc) {
    if (!(xInc > 0.0) || !std::isfinite(xInc)) return 0;
    const double rate = std::round(1.0 / xInc);
    return rate >= 1.0 && rate < 9.0e18 ? static_cast<int64_t>(rate) : 0;
}

bool isUtf8(const std::string& bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one. For C3 A9, C3 gives 2 and A9 passes as a continuation byte because its top bits are
        // 10.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return false;
        i += length;
    }
    return true;
}

std::string scalingComment(const ExportDescription& d) {
    std::ostringstream text;
    // 17 significant digits let a reader recover each double exactly.
    text.precision(17);
    text << (d.rawCodes ? "raw codes" : "values") << " of " << d.family << " file " << d.sourceFile << " from sample "
         << d.first;
    for (const auto& c : d.channels) {
        text << "; " << c.name << ": value = (code - " << c.yRef << " - " << c.yOr << ") * " << c.yInc;
        text << (c.unit.empty() ? " (unit " + std::to_string(c.unitCode) + ")" : " " + c.unit);
        text << ", time = " << windowTimeOrigin(d, c) << " + i * " << c.xInc << " s";
    }
    return text.str();
}

std::string unsupportedReason(Format format, const ExportDescription& d) {
    if (d.channels.empty()) return "no channel to export";
    switch (format) {
    case Format::Wav: {
        // Must precede the rate check, which looks only at the first channel and so relies on all
        // sharing one time base.
        if (auto reason = interleaveReason(d); !reason.empty()) return reason;
        const int64_t rate = wholeHertz(d.channels.front().xInc);
        if (rate < 1 || rate > INT32_MAX) return "a WAV file cannot state the sample rate of " + d.channels.front().name;
        return {};
    }
    case Format::SigrokSession:
        if (d.rawCodes) return "a sigrok session holds analog values only; export without raw codes";
        if (auto reason = interleaveReason(d); !reason.empty()) return reason;
        if (wholeHertz(d.channels.front().xInc) < 1) return "a sigrok session cannot state the sample rate";
        return {};
    case Format::Hdf5:
    case Format::Mat:
    case Format::Npz:
        return {};
    }
    // Reached only by a value outside the enum.
    return "unknown format";
}

std::string writeExport(Format format, const std::string& path, const ExportDescription& description,
                        SampleSource& source, const WriteOptions& options) {
    if (auto reason = unsupportedReason(format, description); !reason.empty()) throw ExportError(reason);
    switch (format) {
    case Format::Hdf5: return writeHdf5(path, description, source, options);
    case Format::Mat: return writeMat(path, description, source, options);
    case Format::Wav: return writeWav(path, description, source, options);
    case Format::Npz: return writeNpz(path, description, source, options);
    case Format::SigrokSession: return writeSigrokSession(path, description, source, options);
    }
    throw ExportError("unknown format");
}

}  // namespace ostrel::export_formats
