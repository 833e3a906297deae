// The export formats, one entry each: the name a user gives, the extensions
// that pick it, the options it takes, how its files are laid out, and its
// writer, in the tool or in the writers' module. Adding a format is its
// writer's file and one entry here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/export_formats/export_writer.h"

namespace ostrel::wfmtool {

enum class ExportFormat { Csv, Npy, Raw, Hdf5, Mat, Wav, Npz, SigrokSession };

// The options of export that only some formats take.
enum ExportOption : unsigned {
    kToStdout = 1u << 0,    // -o - (one stream)
    kTimes = 1u << 1,       // --times: a stored time axis
    kCompress = 1u << 2,    // --compress: deflate
    kEvery = 1u << 3,       // --every N
    kRelative = 1u << 4,    // --relative times
    kLogic = 1u << 5,       // --logic, --logic-only, --levels: logic lines
    kMatVersion = 1u << 6,  // --mat-version 5|7.3
    kNormalize = 1u << 7,   // --normalize: values scaled into ±1
};

enum class OutputLayout {
    OneFile,         // the output itself
    FilePerChannel,  // OUT_CH1.ext for each channel and the description OUT.json
};

struct ExportFormatEntry {
    ExportFormat format;
    const char* name;                     // for --format: "hdf5"
    std::vector<const char*> extensions;  // without the dot, lower case; the first is the one written
    unsigned options;                     // ExportOption bits
    OutputLayout layout;
    // In the tool: the writer. Else null, and moduleSymbol names the writer
    // in the writers' module (writer_module.h).
    ostrel::export_formats::WriterFn writer;
    const char* moduleSymbol;
    bool oneAtATime;  // its library is not thread-safe: one file at a time
};

// Every format, in the order help and messages list them.
const std::vector<ExportFormatEntry>& exportFormats();
const ExportFormatEntry& exportFormatEntry(ExportFormat format);

// "hdf5": the name a user gives.
const char* formatName(ExportFormat format);
// ".h5": the extension of the files it writes.
std::string formatExtension(ExportFormat format);
// The format of a name ("hdf5").
std::optional<ExportFormat> formatFromName(const std::string& name);
// The format an output's extension names, if it names one.
std::optional<ExportFormat> formatFromPath(const std::string& path);
// The formats that take an option (ExportOption), in words: "hdf5, mat and npz".
std::string formatsTaking(unsigned option);
// The names --format takes.
std::vector<std::string> exportFormatNames();

// The files an export to out writes: out itself for a format of one file;
// for a file per channel OUT_CH1.npy for each channel and the description
// OUT.json, where OUT is out without the format's extension.
struct ExportOutputNames {
    std::vector<std::string> channelFiles;  // one file: out alone
    std::string description;                // empty for one file
};
ExportOutputNames exportOutputNames(ExportFormat format, const std::string& out,
                                    const std::vector<std::string>& channelNames);

// The format to write: --format (empty when not given), else the output's
// extension, else CSV. A usage error (CLI::ValidationError) when the two
// disagree or an option is given that the format does not take.
ExportFormat chooseExportFormat(const std::string& formatOption, const std::string& out, unsigned options);

}  // namespace ostrel::wfmtool
