#include "tools/wfmtool/tool_module.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ostrel::wfmtool {

namespace {

// The folders a module may stand in: the install's library folder beside
// bin, the build's, the program's own.
std::vector<std::string> moduleFolders(const std::string& own) {
    return {
#ifdef OSTREL_WFM_LIBDIR_FROM_BINDIR
        own + "/" + OSTREL_WFM_LIBDIR_FROM_BINDIR,
#endif
        own + "/../lib", own};
}

}  // namespace

ToolModule::ToolModule(const std::string& file, const std::string& what) : what_(what) {
    for (const std::string& folder : moduleFolders(programFolder())) {
        const std::string path = folder + "/" + file;
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::u8path(path), error)) continue;
        open(path);
        return;
    }
    throw std::runtime_error("cannot find " + what + " (" + file + ") beside wfmtool's libraries");
}

ToolModule::ToolModule(const AtPath& at, const std::string& what) : what_(what) { open(at.path); }

}  // namespace ostrel::wfmtool
