#include "core/wfm_file.h"

#include "core/format_module.h"

namespace ostrel {

std::unique_ptr<WfmFile> openWfmFile(const char* path, Verdict& verdict, const SysCalls& sys) {
    verdict = Verdict{};
    auto file = std::make_shared<File>(sys);
    if (const Rule broken = file->open(path); broken != Rule::None) {
        reject(verdict, broken);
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
