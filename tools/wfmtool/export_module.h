// The writers' module (tools/export_formats/writer_module.h), loaded for one
// run of export when its format's writer lives there (tool_module.h).
#pragma once

#include <mutex>
#include <string>

#include "tools/export_formats/writer_module.h"
#include "tools/wfmtool/tool_module.h"

namespace ostrel::wfmtool {

class LoadedWriters {
public:
    // The module beside wfmtool's libraries: the install's library folder, the
    // build's, the program's own. std::runtime_error when it is missing or broken.
    LoadedWriters();
    // The module at path.
    explicit LoadedWriters(const std::string& path);
    LoadedWriters(const LoadedWriters&) = delete;
    LoadedWriters& operator=(const LoadedWriters&) = delete;

    // The writer the module exports as symbol; std::runtime_error when it has none.
    const ostrel::export_formats::ModuleWriter& writer(const char* symbol) const;

    // Debian's libhdf5 is built without thread safety: the writers whose
    // library it is write one file at a time, whatever the jobs.
    std::mutex& oneAtATime() noexcept { return oneAtATime_; }

private:
    ToolModule module_;
    std::mutex oneAtATime_;
};

}  // namespace ostrel::wfmtool
