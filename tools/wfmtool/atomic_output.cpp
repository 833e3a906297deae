/*
 * Writes output through a temporary path beside its target, so the target's name never shows a
 * half-written file. AtomicOutput streams bytes into a temporary file: write() may be called until
 * finish() closes the stream, and commit() finishes, then renames. ReservedOutput makes a folder
 * instead and hands out a path in it for a library to fill. Both refuse an unsuitable target
 * before they create anything, and both clean up in their destructors.
 */
#include "tools/wfmtool/atomic_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "tools/wfmtool/system_files.h"

namespace ostrel::wfmtool {

namespace fs = std::filesystem;

namespace {

// The rename at the end replaces whatever stands at the target: a link (such
// as /dev/stdout), a device or a FIFO would be replaced, not written.
void refuseTargetThatIsNotAFile(const std::string& target) {
    if (const std::string reason = system::forbiddenNameReason(target); !reason.empty())
        throw std::runtime_error("cannot write " + target + ": " + reason);
    std::error_code error;
    const auto status = fs::symlink_status(fs::u8path(target), error);
    // symlink_status does not follow links, so a link to a regular file is refused too. A target
    // that does not exist yet passes.
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw std::runtime_error(target + " exists and is not a regular file; name a file, or - for stdout");
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& target, TemporaryFiles& temporaries)
    : temporaries_(temporaries), target_(target), temporary_(temporaries.temporaryName(target)) {
    refuseTargetThatIsNotAFile(target);
    std::string error;
    const int fd = temporaries_.createFile(temporary_, &error);
    if (fd < 0) throw std::runtime_error("cannot create " + temporary_ + ": " + error);
    stream_ = ::fdopen(fd, "wb");
    // The destructor does not run when a constructor throws, so the descriptor and the temporary
    // file are released here by hand.
    if (stream_ == nullptr) {
        ::close(fd);
        temporaries_.removeFile(temporary_);
        throw std::runtime_error("cannot write " + temporary_);
    }
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::write(const void* data, std::size_t size) {
    if (stream_ == nullptr) throw std::logic_error("write after commit");
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size)
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
}

void AtomicOutput::finish() {
    if (stream_ == nullptr) throw std::logic_error("finish twice");
    std::FILE* stream = stream_;
    // Cleared before anything can throw, so discard() does not close the stream a second time.
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0;
    // Kept because fclose may overwrite errno before the message is built.
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed)
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(flushed ? errno : flushError));
}

void AtomicOutput::commit() {
    finish();
    const std::string error = temporaries_.renameAll({{temporary_, target_}});
    // temporary_ is still set here, so the destructor removes the temporary file.
    if (!error.empty()) throw std::runtime_error(error);
    renamed();
}

void AtomicOutput::discard() noexcept {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    // The name is empty after renamed(), so a committed file is left alone.
    if (!temporary_.empty()) temporaries_.removeFile(temporary_);
    temporary_.clear();
}

ReservedOutput::ReservedOutput(const std::string& target, TemporaryFiles& temporaries)
    : temporaries_(temporaries), target_(target), folder_(temporaries.temporaryName(target)) {
    refuseTargetThatIsNotAFile(target);
    if (const std::string error = temporaries_.createFolder(folder_); !error.empty())
        throw std::runtime_error("cannot create " + folder_ + ": " + error);
    // A short name with the target's extension, so a library that looks at
    // the extension sees it and one that writes beside it stays within NAME_MAX.
    const std::string extension = fs::u8path(target).extension().u8string();
    // For "a/plot.png" the path ends in "/output.png"; an extension over 16 bytes, dot included,
    // is dropped.
    path_ = folder_ + "/output" + (extension.size() <= 16 ? extension : std::string());
}

ReservedOutput::~ReservedOutput() { temporaries_.removeFolder(folder_); }

void ReservedOutput::finish() const {
    if (system::kindOf(path_) != system::PathKind::Regular)
        throw std::runtime_error("cannot write " + target_ + ": no file was written");
}

}  // namespace ostrel::wfmtool
