#include "tools/wfmtool/output_set.h"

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

OutputSink& OutputSet::add(const std::string& target) {
    sinks_.push_back(std::make_unique<OutputSink>(target, guard_));
    return *sinks_.back();
}

void OutputSet::commit() {
    std::vector<InterruptGuard::Move> moves;
    for (const auto& sink : sinks_) {
        if (!sink->file_) {
            if (std::fflush(stdout) != 0)
                throw std::runtime_error(std::string("cannot write to stdout: ") + std::strerror(errno));
            continue;
        }
        sink->file_->finish();
        moves.push_back({sink->file_->temporary(), sink->file_->target()});
    }
    const std::string error = guard_.renameAll(moves);
    if (!error.empty()) throw std::runtime_error(error);
    for (const auto& sink : sinks_)
        if (sink->file_) sink->file_->renamed();
}

}  // namespace wfmtool
