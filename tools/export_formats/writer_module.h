// The writers of the formats that need a heavy library (libhdf5, libmatio,
// libsndfile, libzip and what they pull in: TLS, compression, some fifty
// libraries) sit in a module the tool loads only when it exports to one of
// them. Each such format's writer file exports one symbol (named in the
// tool's export table) that gives its ModuleWriter. Nothing is thrown across
// the boundary: every failure comes back as an exception_ptr the host
// rethrows, so its type (bad_alloc, the source's own runtime_error) is kept.
#pragma once

#include <exception>
#include <string>

#include "tools/export_formats/export_writer.h"

namespace ostrel::export_formats {

// A writer of the module: it writes one file by path, which the host reserved.
using PathWriterFn = std::string (*)(const std::string& path, const ExportDescription& description,
                                     SampleSource& source, const WriteOptions& options);

struct ModuleWriter {
    int version;  // kWriterModuleVersion
    // The format's refusal (RefusalFn) into reason; empty when it can hold the channels.
    void (*refusal)(const ExportDescription& description, std::string& reason) noexcept;
    // The PathWriterFn into stated; on failure, false and failure set.
    bool (*write)(const std::string& path, const ExportDescription& description, SampleSource& source,
                  const WriteOptions& options, std::string& stated, std::exception_ptr& failure) noexcept;
};

inline constexpr int kWriterModuleVersion = 3;
inline constexpr const char* kWriterModuleFile = "libwfmtool_export_formats.so";
using ModuleWriterEntry = const ModuleWriter* (*)();

template <RefusalFn Refuse>
void refusalAcross(const ExportDescription& description, std::string& reason) noexcept {
    try {
        reason = description.channels.empty() ? std::string("no channel to export") : Refuse(description);
    } catch (...) {
        reason = "out of memory";
    }
}

template <RefusalFn Refuse, PathWriterFn Write>
bool writeAcross(const std::string& path, const ExportDescription& description, SampleSource& source,
                 const WriteOptions& options, std::string& stated, std::exception_ptr& failure) noexcept {
    try {
        std::string reason;
        refusalAcross<Refuse>(description, reason);
        if (!reason.empty()) throw ExportError(reason);
        stated = Write(path, description, source, options);
        return true;
    } catch (...) {
        failure = std::current_exception();
        return false;
    }
}

// A format that can hold any channels.
inline std::string noRefusal(const ExportDescription&) { return {}; }

}  // namespace ostrel::export_formats

// Defines the module's symbol for one format's writer: its refusal and its writer.
#define OSTREL_WFM_MODULE_WRITER(symbol, refusal, writer)                                                      \
    extern "C" __attribute__((visibility("default"))) const ::ostrel::export_formats::ModuleWriter* symbol() { \
        static constexpr ::ostrel::export_formats::ModuleWriter kWriter{                                       \
            ::ostrel::export_formats::kWriterModuleVersion, &::ostrel::export_formats::refusalAcross<refusal>, \
            &::ostrel::export_formats::writeAcross<refusal, writer>};                                          \
        return &kWriter;                                                                                       \
    }
