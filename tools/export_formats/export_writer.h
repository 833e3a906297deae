// The one interface of every export format's writer (CSV, NumPy arrays, bare
// binary in the tool; HDF5, MATLAB, WAV, NumPy bundle, sigrok session in the
// writers' module): a description of the chosen channels, a source of their
// 8-bit codes, and the files to write. Each writer pulls the codes in bounded
// pieces in the order its format lays them out (CSV and WAV all channels piece
// by piece; a zip entry one channel from start to end), so memory does not
// grow with the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::export_formats {

// One chosen channel over the exported window. Sample i of the window is sample
// (first + i) of the channel: value = (code - yRef - yOr) * yInc, time = xOr +
// (first + i) * xInc.
struct ChannelDescription {
    std::string name;  // "CH1"
    int32_t unitCode = 0;
    std::string unit;  // the unit's symbol when the host knows it, else empty
    int32_t yRef = 0;
    int32_t yOr = 0;
    double yInc = 0.0;
    double xOr = 0.0;
    double xInc = 0.0;
    int64_t count = 0;                   // samples of this channel in the window
    int64_t channelSamples = 0;          // samples of the whole channel
    double logicLow = 0, logicHigh = 0;  // a sigrok session's logic channel: the line's levels, in the unit

    double value(uint8_t code) const noexcept {
        return static_cast<double>(static_cast<int64_t>(code) - yRef - yOr) * yInc;
    }
    // xOr + index * xInc for a sample index of the channel, never accumulated.
    double time(int64_t index) const noexcept { return xOr + static_cast<double>(index) * xInc; }
    // Bit for bit the same times for every index: the same origin, step and length.
    bool sameTimeBase(const ChannelDescription& other) const noexcept;
};

// A sigrok session's channels: the analog values, their logic lines
// (tools/common/hysteresis.h) beside them, or the logic lines alone.
enum class LogicChannels { None, Beside, Only };

struct ExportDescription {
    std::string family;      // "Belvo"
    std::string sourceFile;  // the path of the waveform file, as given
    int64_t first = 0;       // first sample of the window
    std::vector<ChannelDescription> channels;
    bool rawCodes = false;                      // the stored codes instead of values
    bool storeTimes = false;                    // a stored time axis besides its origin and increment (HDF5)
    bool compress = false;                      // deflate where the format offers it (HDF5, MATLAB 7.3, NumPy bundle)
    int64_t every = 1;                          // CSV: every Nth sample of the window, from its first
    bool relative = false;                      // CSV: times from the first sample exported
    LogicChannels logic = LogicChannels::None;  // sigrok session
    int matVersion = 0;                         // MATLAB: 5 or 73; 0: 5 where every channel fits
    bool normalize = false;                     // WAV: values scaled into ±1 by a power of two
};

// Where the codes come from: the host reads channel `channel` (an index into
// ExportDescription::channels) from window sample `offset`, `count` codes into
// out. Throws std::runtime_error when the channel cannot deliver them. Called
// on the thread that called the writer only.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) = 0;
};

// Bytes streamed into one output.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, std::size_t size) = 0;
    void write(const std::string& text) { write(text.data(), text.size()); }
};

// The outputs of one export: the host makes each under a temporary name and
// gives them their names together, only when the writer returned.
class ExportFiles {
public:
    virtual ~ExportFiles() = default;
    // A file the writer streams into; "-" is standard output.
    virtual ByteSink& stream(const std::string& name) = 0;
    // The path where a library writes the file by name itself.
    virtual std::string path(const std::string& name) = 0;
};

// Counts the samples (of all channels) as they are written.
using ProgressFn = std::function<void(uint64_t samples)>;

struct WriteOptions {
    std::size_t pieceSamples = std::size_t{1} << 20;  // per channel and piece
    unsigned threads = 1;                             // workers a writer may use besides the caller
    ProgressFn progress;                              // may be empty
};

// A failed export, with the reason in words the tool prints as they are.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A writer: the whole export to out (a name the files of the export derive
// from), into files. Throws ExportError (or the source's std::runtime_error) on
// any failure: nothing is reported as written that was not. Returns the lines
// that state the choice the writer made when the format has one (the MATLAB
// version, WAV or RF64), else empty; a line that starts with kWarning says
// that what is stored differs from what was asked (a rounded rate).
inline constexpr const char* kWarning = "warning: ";
using WriterFn = std::string (*)(const std::string& out, const ExportDescription& description, SampleSource& source,
                                 ExportFiles& files, const WriteOptions& options);

// Why the format cannot hold these channels (e.g. WAV needs one length and
// one sample rate for all), or empty when it can.
using RefusalFn = std::string (*)(const ExportDescription& description);

}  // namespace ostrel::export_formats
