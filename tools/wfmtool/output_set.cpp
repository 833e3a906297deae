/*
 * Collects the outputs of a run and gives the files their final names in one step. Sinks write to
 * stdout or a temporary file, and reserved outputs are written by path; commit finishes them all
 * before it hands the moves to a single renameAll.
 */
#include "tools/wfmtool/output_set.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/wfmtool/standard_streams.h"

namespace ostrel::wfmtool {

OutputSink::OutputSink(const std::string& target, TemporaryFiles& temporaries) {
    if (target == kStdout) return;
    file_ = std::make_unique<AtomicOutput>(target, temporaries);
}

void OutputSink::write(const void* data, std::size_t size) {
    if (file_) {
        file_->write(data, size);
    } else {
        writeStdout(data, size);
    }
}

OutputSink& OutputSet::add(const std::string& target) {
    sinks_.push_back(std::make_unique<OutputSink>(target, temporaries_));
    // The vector holds pointers, so this reference stays valid when later outputs make it grow.
    return *sinks_.back();
}

const std::string& OutputSet::reserve(const std::string& target) {
    if (target == OutputSink::kStdout) throw std::runtime_error("-o - (stdout) takes CSV only; name a file");
    reserved_.push_back(std::make_unique<ReservedOutput>(target, temporaries_));
    return reserved_.back()->path();
}

void OutputSet::commit() {
    std::vector<TemporaryFiles::Move> moves;
    for (const auto& sink : sinks_) {
        if (!sink->file_) {
            // Stdout has no name to take, so it adds no move.
            flushStdout();
            continue;
        }
        sink->file_->finish();
        moves.push_back({sink->file_->temporary(), sink->file_->target()});
    }
    for (const auto& output : reserved_) {
        output->finish();
        moves.push_back({output->path(), output->target()});
    }
    const std::string error = temporaries_.renameAll(moves);
    if (!error.empty()) throw std::runtime_error(error);
    // Reached only when renameAll reported no error, so no sink is marked as renamed after a
    // failed commit.
    for (const auto& sink : sinks_)
        if (sink->file_) sink->file_->renamed();
}

}  // namespace ostrel::wfmtool
