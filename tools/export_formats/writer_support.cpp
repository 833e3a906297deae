/*
 * Turns a channel's scaling and time base into what the format writers need: a value for each
 * code, sample rates, a descriptive comment, and the reason channels cannot share one stream. The
 * functions keep no state; where a reason is returned as text, empty means no objection.
 * writeFailureCause instead inspects the file and disk after a write has failed.
 */
#include "tools/export_formats/writer_support.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace ostrel::export_formats {

// Compares the doubles by their bits, so 0.0 and -0.0 differ while identical NaNs match.
bool ChannelDescription::sameTimeBase(const ChannelDescription& other) const noexcept {
    return channelSamples == other.channelSamples && std::memcmp(&xOr, &other.xOr, sizeof xOr) == 0 &&
           std::memcmp(&xInc, &other.xInc, sizeof xInc) == 0;
}

ValueTable valueTable(const ChannelDescription& channel) {
    ValueTable table{};
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int code = 0; code < 256; ++code)
        table[static_cast<std::size_t>(code)] = channel.value(static_cast<uint8_t>(code));
    return table;
}

double windowTimeOrigin(const ExportDescription& d, const ChannelDescription& channel) {
    return channel.xOr + static_cast<double>(d.first) * channel.xInc;
}

std::string absoluteSource(const ExportDescription& d) {
    std::error_code error;
    const auto path = std::filesystem::absolute(d.sourceFile, error);
    // An empty name stays empty instead of becoming the working directory.
    return error || d.sourceFile.empty() ? d.sourceFile : path.lexically_normal().string();
}

// Without channels the loop never reaches front() and the result is empty; refusalAcross turns
// such an export away beforehand.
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

double sampleRate(const ChannelDescription& channel) {
    // Rounding to float hides the error of an increment stored as float32: 1e-9 held that way
    // inverts to about 1000000028, which becomes 1000000000.
    return channel.xInc == 0.0 ? HUGE_VAL : static_cast<double>(static_cast<float>(1.0 / channel.xInc));
}

int64_t wholeHertz(double xInc) {
    // Written as a negation so that NaN is rejected too.
    if (!(xInc > 0.0) || !std::isfinite(xInc)) return 0;
    const double rate = std::round(1.0 / xInc);
    // 0 means no usable rate: an increment of 3 s rounds to 0 Hz. The upper bound keeps the cast
    // within int64_t.
    return rate >= 1.0 && rate < 9.0e18 ? static_cast<int64_t>(rate) : 0;
}

std::string scalingComment(const ExportDescription& d) {
    std::ostringstream text;
    // 17 significant digits let each double be read back exactly.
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

std::string writeFailureCause(const std::string& path) {
#if !defined(_WIN32)  // Windows has no file size limit of a process
    struct stat written {};
    rlimit limit{};
    // Checked before the disk, which may still have room when the process limit stops the file.
    if (::stat(path.c_str(), &written) == 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(written.st_size) >= limit.rlim_cur)
        return std::string(std::strerror(EFBIG)) + " (the file size limit of " + std::to_string(limit.rlim_cur) +
               " bytes)";
#endif
    const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    std::error_code error;
    const std::filesystem::space_info disk = std::filesystem::space(folder.empty() ? "." : folder, error);
    if (!error && (disk.available == 0 || disk.free == 0)) return std::strerror(ENOSPC);
    return "a write failed";
}

}  // namespace ostrel::export_formats
