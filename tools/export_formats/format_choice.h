// Which writer a name or an output's extension asks for: "--format h5" or
// "capture.h5". A format given both ways must agree.
#pragma once

#include <optional>
#include <string>

#include "tools/export_formats/format_writer.h"

namespace ostrel::export_formats {

// "hdf5", "mat", "wav", "npz", "sigrok": the name a user gives.
const char* formatName(Format format) noexcept;
// ".h5", ".mat", ".wav", ".npz", ".sr": the extension of its files.
const char* formatExtension(Format format) noexcept;

// The format of a name ("hdf5" or "h5", case-insensitive), if it is one of these.
std::optional<Format> formatFromName(const std::string& name) noexcept;
// The format of an output path's extension (".h5"/".hdf5", ".mat", ".wav", ".npz", ".sr").
std::optional<Format> formatFromPath(const std::string& path) noexcept;

// The format to write: the named one, else the one the path's extension
// gives. std::invalid_argument (a usage error) when neither gives one, the
// name is unknown, or the name and the extension disagree.
Format chooseFormat(const std::optional<std::string>& name, const std::string& path);

}  // namespace ostrel::export_formats
