/*
 * Sends one output to stdout or to a file, as the constructor chose: an empty file_ means stdout
 * in write and commit alike. commit has to come after the last write.
 */
#include "tools/wfmtool/output_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace wfmtool {

OutputSink::OutputSink(const std::string& target, InterruptGuard& guard) {
    if (target == kStdout) return;
    file_ = std::make_unique<AtomicOutput>(target, guard);
}

void OutputSink::write(const void* data, std::size_t size) {
    if (file_) {
        file_->write(data, size);
    } else if (size != 0 && std::fwrite(data, 1, size, stdout) != size) {
        throw std::runtime_error(std::string("cannot write to stdout: ") + std::strerror(errno));
    }
}

void OutputSink::commit() {
    // Stdout is buffered, so a write error may show only at this flush.
    if (file_) {
        file_->commit();
    } else if (std::fflush(stdout) != 0) {
        throw std::runtime_error(std::string("cannot write to stdout: ") + std::strerror(errno));
    }
}

}  // namespace wfmtool
