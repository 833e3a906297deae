// The temporary files of a run: each made under a fresh name beside its
// target, renamed onto the targets all or none, or removed; every one still
// registered can be removed at once (when a signal ends the process).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::wfmtool {

class TemporaryFiles {
public:
    TemporaryFiles() = default;
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // A fresh name beside target for its temporary file.
    std::string temporaryName(const std::string& target);
    // Creates the file (it must not exist) and registers it; the descriptor,
    // or -1 with the reason in *error.
    int createFile(const std::string& path, std::string* error);
    // Makes a private folder (it must not exist) and registers it: it goes
    // with everything in it, whatever a library left there. "" or the reason.
    std::string createFolder(const std::string& path);
    // Renames registered files onto their targets, all or none: when one
    // rename fails, the targets renamed before it get their old files back
    // (or go, when they had none). No signal is taken in between. Gives ""
    // or the reason of the failure.
    struct Move {
        std::string from;
        std::string to;
    };
    std::string renameAll(const std::vector<Move>& moves);
    // Removes a registered file and forgets it.
    void removeFile(const std::string& path) noexcept;
    // Removes a registered folder with all it holds and forgets it.
    void removeFolder(const std::string& path) noexcept;

protected:
    // Removes every registered file and folder and gives the lock held, so
    // none is created or renamed until the process ends.
    std::unique_lock<std::mutex> removeAll();

private:
    void forget(const std::string& path) noexcept;

    // Creation, renaming and removal hold the lock, so a registered path and
    // an existing temporary file are the same thing when a signal comes.
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<std::string> folders_;
    std::atomic<uint64_t> created_{0};
};

}  // namespace ostrel::wfmtool
