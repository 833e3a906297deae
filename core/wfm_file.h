// The file handle and the open pipeline.
#pragma once

#include <memory>

#include "core/file.h"
#include "core/info_block.h"
#include "core/sys_calls.h"
#include "core/verdict.h"

// An open, validated waveform file. The file object is shared with the file's
// channels so that a channel left open after its WfmFile is closed finds a
// closed file (its reads give 0) instead of released memory.
struct WfmFile {
public:
    WfmFile(std::shared_ptr<ostrel::File> openFile, ostrel::InfoBlock block) noexcept
        : file(std::move(openFile)), infoBlock(std::move(block)) {}
    ~WfmFile() { file->close(); }
    WfmFile(const WfmFile&) = delete;
    WfmFile& operator=(const WfmFile&) = delete;

    const std::shared_ptr<ostrel::File> file;
    const ostrel::InfoBlock infoBlock;
};

namespace ostrel {

// Opens and validates a file of the loader's family; null with the reason in
// the verdict when any step fails, with everything released and the file free.
// Throws only std::bad_alloc.
std::unique_ptr<WfmFile> openWfmFile(const char* path, Verdict& verdict, const SysCalls& sys = systemCalls());

}  // namespace ostrel
