// The writers of the export table called as wfmtool calls them: the module's
// writers from the built module (its exported symbols), through the one
// writer interface.
#pragma once

#include <exception>
#include <string>

#include "tools/export_formats/export_writer.h"
#include "tools/wfmtool/export_module.h"
#include "tools/wfmtool/export_table.h"

namespace ostrel::test {

using Format = ostrel::wfmtool::ExportFormat;

inline ostrel::wfmtool::LoadedWriters& loadedWriters() {
    static ostrel::wfmtool::LoadedWriters writers(OSTREL_WFM_EXPORT_MODULE);
    return writers;
}

// Why the module's writer of format refuses the channels, or empty.
inline std::string unsupportedReason(Format format, const export_formats::ExportDescription& d) {
    std::string reason;
    loadedWriters().writer(ostrel::wfmtool::exportFormatEntry(format).moduleSymbol).refusal(d, reason);
    return reason;
}

// The module's writer of format into path; its failure rethrown as it came.
inline std::string writeExport(Format format, const std::string& path, const export_formats::ExportDescription& d,
                               export_formats::SampleSource& source, const export_formats::WriteOptions& options = {}) {
    std::string stated;
    std::exception_ptr failure;
    if (!loadedWriters()
             .writer(ostrel::wfmtool::exportFormatEntry(format).moduleSymbol)
             .write(path, d, source, options, stated, failure))
        std::rethrow_exception(failure);
    return stated;
}

}  // namespace ostrel::test
