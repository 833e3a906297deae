/*
 * Maps user-given format names and output paths to a Format through one constant table. Names are
 * matched in lower case against the table, and a path is reduced to its extension and then looked
 * up the same way. chooseFormat combines both results and turns a missing, unknown or conflicting
 * choice into std::invalid_argument.
 */
#include "tools/export_formats/format_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace ostrel::export_formats {
namespace {

struct FormatNames {
    Format format;
    const char* name;
    const char* extension;
    const char* alias;  // a second name, also accepted as an extension
};

constexpr std::array<FormatNames, 5> kFormats{{
    {Format::Hdf5, "hdf5", ".h5", "hdf5"},
    {Format::Mat, "mat", ".mat", "matlab"},
    {Format::Wav, "wav", ".wav", "wave"},
    {Format::Npz, "npz", ".npz", "npz"},
    {Format::SigrokSession, "sigrok", ".sr", "sr"},
}};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The search result is used without an end check, so every Format value needs a row in kFormats.
const FormatNames& namesOf(Format format) noexcept {
    return *std::find_if(kFormats.begin(), kFormats.end(), [&](const FormatNames& f) { return f.format == format; });
}

}  // namespace

const char* formatName(Format format) noexcept { return namesOf(format).name; }
const char* formatExtension(Format format) noexcept { return namesOf(format).extension; }

std::optional<Format> formatFromName(const std::string& name) noexcept {
    const std::string wanted = lower(name);
    // Adding 1 skips the dot: ".h5" is compared as "h5".
    for (const auto& f : kFormats)
        if (wanted == f.name || wanted == f.alias || wanted == f.extension + 1) return f.format;
    return std::nullopt;
}

std::optional<Format> formatFromPath(const std::string& path) noexcept {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "runs.d/capture" has no extension,
    // nor has "capture.".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return std::nullopt;
    const std::string extension = lower(path.substr(dot + 1));
    // Narrower than formatFromName: "matlab" or "wave" work as names but not as extensions.
    if (extension == "mat" || extension == "wav" || extension == "npz" || extension == "sr" || extension == "h5" ||
        extension == "hdf5")
        return formatFromName(extension);
    return std::nullopt;
}

Format chooseFormat(const std::optional<std::string>& name, const std::string& path) {
    const auto byPath = formatFromPath(path);
    if (!name) {
        if (!byPath) throw std::invalid_argument("cannot tell the format from the name \"" + path + "\"; give --format");
        return *byPath;
    }
    const auto byName = formatFromName(*name);
    if (!byName) throw std::invalid_argument("unknown format \"" + *name + "\"");
    // An unrecognised extension is no conflict: hdf5 with "out.txt" passes, while mat with
    // "out.h5" throws.
    if (byPath && *byPath != *byName)
        throw std::invalid_argument(std::string("--format ") + formatName(*byName) + " does not match the extension of \"" +
                                    path + "\" (" + formatName(*byPath) + ")");
    return *byName;
}

}  // namespace ostrel::export_formats
