/*
 * Looks up export writers by symbol in a module that is loaded once, when a LoadedWriters is
 * built.
 */
#include "tools/wfmtool/export_module.h"

#include <stdexcept>

namespace ostrel::wfmtool {

namespace ef = ostrel::export_formats;

LoadedWriters::LoadedWriters() : module_(ef::kWriterModuleFile, "the export writers") {}

LoadedWriters::LoadedWriters(const std::string& path) : module_(ToolModule::AtPath{path}, "the export writers") {}

const ef::ModuleWriter& LoadedWriters::writer(const char* symbol) const {
    const auto entry = reinterpret_cast<ef::ModuleWriterEntry>(module_.symbol(symbol));
    const ef::ModuleWriter* found = entry != nullptr ? entry() : nullptr;
    // A null symbol, a null result and another version end in one error, so callers get a writer
    // whose version matches this build.
    if (found == nullptr || found->version != ef::kWriterModuleVersion)
        throw std::runtime_error(module_.path() + " is not the export writers of this wfmtool (no " + symbol + ")");
    return *found;
}

}  // namespace ostrel::wfmtool
