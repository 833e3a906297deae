/*
 * Holds the table of export formats and answers questions about it: by name, by extension, by
 * option and for the files an export writes. The lookups walk the one static table, so a new entry
 * reaches the name list, the messages and the choice of format without further code.
 * chooseExportFormat combines them: it settles the format from --format and the output's
 * extension, then checks the options given against the bits in the format's entry and throws a
 * usage error for the first one that does not fit.
 */
#include "tools/wfmtool/export_table.h"

#include <algorithm>
#include <cctype>

#include <CLI/CLI.hpp>

#include "tools/wfmtool/array_writer.h"
#include "tools/wfmtool/csv_writer.h"

namespace ostrel::wfmtool {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct OptionRule {
    unsigned option;
    const char* flag;
    const char* phrase;  // what the option does; null: "applies to" the formats that take it
};

// chooseExportFormat reports the first rule that is broken, so the order here decides which
// message a user sees when several options do not fit.
const OptionRule kOptionRules[] = {
    {kToStdout, "-o", nullptr},
    {kTimes, "--times", "stores a time axis in HDF5 only"},
    {kCompress, "--compress", nullptr},
    {kEvery, "--every", nullptr},
    {kRelative, "--relative", nullptr},
    {kLogic, "--logic", "stores logic lines in a sigrok session only"},
    {kMatVersion, "--mat-version", nullptr},
    {kNormalize, "--normalize", nullptr},
};

}  // namespace

const std::vector<ExportFormatEntry>& exportFormats() {
    // Each entry sets either writer or moduleSymbol and leaves the other null. The table is built
    // on the first call and lives to the end of the program, so references to its entries stay
    // valid.
    static const std::vector<ExportFormatEntry> kFormats{
        {ExportFormat::Csv,
         "csv",
         {"csv"},
         kToStdout | kEvery | kRelative,
         OutputLayout::OneFile,
         writeCsv,
         nullptr,
         false},
        {ExportFormat::Npy, "npy", {"npy"}, 0, OutputLayout::FilePerChannel, writeNpy, nullptr, false},
        {ExportFormat::Raw, "raw", {"bin"}, 0, OutputLayout::FilePerChannel, writeRaw, nullptr, false},
        {ExportFormat::Hdf5,
         "hdf5",
         {"h5", "hdf5"},
         kTimes | kCompress,
         OutputLayout::OneFile,
         nullptr,
         "wfmtoolExportHdf5",
         true},
        {ExportFormat::Mat,
         "mat",
         {"mat"},
         kCompress | kMatVersion,
         OutputLayout::OneFile,
         nullptr,
         "wfmtoolExportMat",
         true},
        {ExportFormat::Wav, "wav", {"wav"}, kNormalize, OutputLayout::OneFile, nullptr, "wfmtoolExportWav", false},
        {ExportFormat::Npz, "npz", {"npz"}, kCompress, OutputLayout::OneFile, nullptr, "wfmtoolExportNpz", false},
        {ExportFormat::SigrokSession,
         "sigrok",
         {"sr"},
         kLogic,
         OutputLayout::OneFile,
         nullptr,
         "wfmtoolExportSigrokSession",
         false},
    };
    return kFormats;
}

const ExportFormatEntry& exportFormatEntry(ExportFormat format) {
    const auto& all = exportFormats();
    // The search result is dereferenced without a check, so every ExportFormat value must have an
    // entry in the table.
    return *std::find_if(all.begin(), all.end(), [&](const ExportFormatEntry& e) { return e.format == format; });
}

const char* formatName(ExportFormat format) { return exportFormatEntry(format).name; }

std::string formatExtension(ExportFormat format) {
    return std::string(".") + exportFormatEntry(format).extensions.front();
}

std::optional<ExportFormat> formatFromName(const std::string& name) {
    for (const ExportFormatEntry& e : exportFormats())
        if (name == e.name) return e.format;
    return std::nullopt;
}

std::optional<ExportFormat> formatFromPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "run.d/out" has no extension, and neither
    // has "out." with nothing after the dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return std::nullopt;
    const std::string extension = lower(path.substr(dot + 1));
    for (const ExportFormatEntry& e : exportFormats())
        for (const char* own : e.extensions)
            if (extension == own) return e.format;
    return std::nullopt;
}

std::vector<std::string> exportFormatNames() {
    std::vector<std::string> names;
    for (const ExportFormatEntry& e : exportFormats()) names.emplace_back(e.name);
    return names;
}

std::string formatsTaking(unsigned option) {
    std::vector<std::string> names;
    for (const ExportFormatEntry& e : exportFormats())
        if (e.options & option) names.emplace_back(e.name);
    std::string list;
    // With three names the separators are nothing, ", " and " and "; with two, only " and " is
    // used.
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

ExportOutputNames exportOutputNames(ExportFormat format, const std::string& out,
                                    const std::vector<std::string>& channelNames) {
    if (exportFormatEntry(format).layout == OutputLayout::OneFile) return {{out}, {}};
    const std::string extension = formatExtension(format);
    std::string stem = out;
    // For npy, "run.npy" and "run.NPY" both give the stem "run", hence the cut at the last dot
    // rather than a comparison of text. "run.bin" names another format and stays whole, giving
    // "run.bin_CH1.npy". A bare ".npy" is kept too, since cutting it would leave an empty stem.
    if (formatFromPath(out) == format && out.size() > extension.size()) stem.resize(out.find_last_of('.'));
    ExportOutputNames names;
    for (const std::string& channel : channelNames) names.channelFiles.push_back(stem + "_" + channel + extension);
    names.description = stem + ".json";
    return names;
}

ExportFormat chooseExportFormat(const std::string& formatOption, const std::string& out, unsigned options) {
    const std::optional<ExportFormat> byPath = out == "-" ? std::nullopt : formatFromPath(out);
    ExportFormat format = byPath.value_or(ExportFormat::Csv);
    if (!formatOption.empty()) {
        const std::optional<ExportFormat> byName = formatFromName(formatOption);
        if (!byName) throw CLI::ValidationError("--format", "unknown format \"" + formatOption + "\"");
        // An extension outside the table does not contradict --format: "--format mat" is accepted
        // with "out.dat" but refused with "out.h5".
        if (byPath && *byPath != *byName)
            throw CLI::ValidationError("--format", std::string("--format ") + formatName(*byName) +
                                                       " does not match the extension of \"" + out + "\" (" +
                                                       formatName(*byPath) + ")");
        format = *byName;
    }
    const ExportFormatEntry& entry = exportFormatEntry(format);
#if defined(_WIN32)
    // Debian has no Windows builds of the writers' libraries: no module there.
    if (entry.writer == nullptr)
        throw CLI::ValidationError("--format", std::string(entry.name) +
                                                   " is not in the Windows build of wfmtool (its library has no "
                                                   "Windows build); export to csv, npy or raw");
#endif
    for (const OptionRule& rule : kOptionRules) {
        // Passes over options that were not given and those the format takes; what remains is an
        // error. For example, kEvery with an npy output gets through to the throw, since npy's
        // option bits are 0.
        if (!(options & rule.option) || (entry.options & rule.option)) continue;
        if (rule.option == kToStdout)
            throw CLI::ValidationError("-o", std::string("-o - (stdout) takes CSV only, not ") + entry.name);
        const std::string phrase = rule.phrase ? rule.phrase : "applies to " + formatsTaking(rule.option);
        throw CLI::ValidationError(rule.flag, std::string(rule.flag) + " " + phrase + ", not to " + entry.name);
    }
    return format;
}

}  // namespace ostrel::wfmtool
