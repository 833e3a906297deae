// The writers as a module the tool loads only when it exports to one of these
// formats, so its other commands do not load libhdf5, libmatio, libsndfile,
// libzip and what they pull in (TLS, compression, some fifty libraries).
// Nothing is thrown across the boundary: every failure comes back as an
// exception_ptr the host rethrows, so its type (bad_alloc, the source's own
// runtime_error) is kept.
#pragma once

#include <exception>
#include <string>

#include "tools/export_formats/format_writer.h"

namespace ostrel::export_formats {

struct WriterModule {
    int version;  // kWriterModuleVersion
    // unsupportedReason(format, description) into reason.
    void (*unsupported)(Format format, const ExportDescription& description, std::string& reason) noexcept;
    // writeExport into stated; on failure, false and failure set.
    bool (*write)(Format format, const std::string& path, const ExportDescription& description, SampleSource& source,
                  const WriteOptions& options, std::string& stated, std::exception_ptr& failure) noexcept;
};

inline constexpr int kWriterModuleVersion = 1;
inline constexpr const char* kWriterModuleFile = "libwfmtool_export_formats.so";
inline constexpr const char* kWriterModuleEntry = "wfmtoolExportWriters";
using WriterModuleEntry = const WriterModule* (*)();

}  // namespace ostrel::export_formats
