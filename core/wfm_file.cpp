#include "core/wfm_file.h"

#include "core/format_module.h"

namespace ostrel {
namespace {

Check checkOf(OpenError error) {
    switch (error) {
        case OpenError::NullPath: return Check::NullPath;
        case OpenError::NotRegular: return Check::NotRegular;
        case OpenError::Held: return Check::Held;
        case OpenError::None:
        case OpenError::CannotOpen: break;
    }
    return Check::CannotOpen;
}

}  // namespace

std::unique_ptr<WfmFile> openWfmFile(const char* path, Verdict& verdict, const SysCalls& sys) {
    verdict = Verdict{};
    auto file = std::make_shared<File>(sys);
    if (const OpenError error = file->open(path); error != OpenError::None) {
        reject(verdict, checkOf(error));
        return nullptr;
    }
    // On every failure below the file object is released on return, which
    // closes the file and frees its lock.
    if (!format::recogniseHeader(*file, verdict)) return nullptr;
    auto block = format::readInfoBlock(*file, verdict);
    if (!block) return nullptr;
    return std::make_unique<WfmFile>(std::move(file), std::move(*block));
}

}  // namespace ostrel
