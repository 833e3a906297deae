// The one interface of the export format writers (HDF5, MATLAB, WAV, NumPy
// bundle, sigrok session): a description of the chosen channels, a source of
// their 8-bit codes, and a path to write. Each writer pulls the codes in
// bounded pieces in the order its format lays them out (WAV interleaves all
// channels piece by piece; a zip entry holds one channel from start to end),
// so memory does not grow with the capture.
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
    int64_t count = 0;  // samples of this channel in the window

    double value(uint8_t code) const noexcept {
        return static_cast<double>(static_cast<int64_t>(code) - yRef - yOr) * yInc;
    }
};

struct ExportDescription {
    std::string family;      // "Belvo"
    std::string sourceFile;  // the path of the waveform file, as given
    int64_t first = 0;       // first sample of the window
    std::vector<ChannelDescription> channels;
    bool rawCodes = false;   // the stored codes instead of values
    bool storeTimes = false; // a stored time axis besides its origin and increment (HDF5)
    bool compress = false;   // deflate where the format offers it (HDF5, MATLAB 7.3, NumPy bundle)
};

// Where the codes come from: the host reads channel `channel` (an index into
// ExportDescription::channels) from window sample `offset`, `count` codes into
// out. Throws std::runtime_error when the channel cannot deliver them.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) = 0;
};

// Counts the samples (of all channels) as they are written.
using ProgressFn = std::function<void(uint64_t samples)>;

struct WriteOptions {
    std::size_t pieceSamples = std::size_t{1} << 20;  // per channel and piece
    ProgressFn progress;                              // may be empty
};

// A failed export, with the reason in words the tool prints as they are.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Format { Hdf5, Mat, Wav, Npz, SigrokSession };

// Writes the whole export to path (a temporary name the caller renames on
// success and removes on failure). Throws ExportError (or the source's
// std::runtime_error) on any failure: nothing is reported as written that was not.
// Returns one line that states the choice the writer made when the format has
// one (the MATLAB version, WAV or RF64), else empty.
std::string writeExport(Format format, const std::string& path, const ExportDescription& description,
                        SampleSource& source, const WriteOptions& options = {});

// Why the format cannot hold these channels (e.g. WAV needs one length and one
// sample rate for all), or empty when it can. Checked by writeExport too; a
// host asks first so the refusal is a usage error before any file exists.
std::string unsupportedReason(Format format, const ExportDescription& description);

}  // namespace ostrel::export_formats
