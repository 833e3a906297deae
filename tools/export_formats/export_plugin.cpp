// The entry of the writers' module: the one symbol it exports.
#include "tools/export_formats/export_plugin.h"

namespace ostrel::export_formats {
namespace {

// Building the reason allocates and may throw, which would end the process in a noexcept function.
// The fallback text is not empty, so it reads as a refusal.
void unsupported(Format format, const ExportDescription& description, std::string& reason) noexcept {
    try {
        reason = unsupportedReason(format, description);
    } catch (...) {
        reason = "out of memory";
    }
}

// On success stated holds the writer's lines and failure is untouched; on false it is the other
// way round.
bool write(Format format, const std::string& path, const ExportDescription& description, SampleSource& source,
           const WriteOptions& options, std::string& stated, std::exception_ptr& failure) noexcept {
    try {
        stated = writeExport(format, path, description, source, options);
        return true;
    } catch (...) {
        failure = std::current_exception();
        return false;
    }
}

// Static storage keeps the pointer handed out below valid while the module stays loaded.
constexpr WriterModule kModule{kWriterModuleVersion, unsupported, write};

}  // namespace
}  // namespace ostrel::export_formats

extern "C" __attribute__((visibility("default"))) const ostrel::export_formats::WriterModule* wfmtoolExportWriters() {
    return &ostrel::export_formats::kModule;
}
