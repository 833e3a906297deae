#include "tools/wfmtool/temporary_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::wfmtool {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> TemporaryFiles::removeAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    std::error_code ignored;
    for (const std::string& folder : folders_) fs::remove_all(folder, ignored);
    return lock;
}

int TemporaryFiles::createFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) paths_.push_back(path);
    return fd;
}

int TemporaryFiles::createFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int made = ::mkdir(path.c_str(), 0700);
    if (made == 0) folders_.push_back(path);
    return made;
}

std::string TemporaryFiles::renameAll(const std::vector<Move>& moves) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With more than one file, each old target is kept under a name of its
    // own (a hard link, else moved away) until every rename has worked.
    struct Kept {
        std::string name;  // empty: the target did not exist
        bool movedAway = false;
    };
    std::vector<Kept> kept(moves.size());
    std::string error;
    for (std::size_t i = 0; moves.size() > 1 && i < moves.size() && error.empty(); ++i) {
        struct stat st {};
        if (::lstat(moves[i].to.c_str(), &st) != 0) continue;
        const std::string backup = temporaryName(moves[i].to);
        if (!S_ISREG(st.st_mode))
            error = moves[i].to + " exists and is not a regular file";
        else if (::link(moves[i].to.c_str(), backup.c_str()) == 0)
            kept[i] = {backup, false};
        else if (::rename(moves[i].to.c_str(), backup.c_str()) == 0)
            kept[i] = {backup, true};
        else
            error = "cannot keep " + moves[i].to + " until the others are written: " + std::strerror(errno);
    }
    std::size_t renamed = 0;  // the targets that hold their new file
    while (error.empty() && renamed < moves.size()) {
        if (::rename(moves[renamed].from.c_str(), moves[renamed].to.c_str()) != 0)
            error = "cannot replace " + moves[renamed].to + ": " + std::strerror(errno);
        else
            ++renamed;
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const bool isNew = i < renamed;  // the target holds the new file
        if (isNew) forget(moves[i].from);
        if (error.empty() || !isNew) {
            // Done, or never replaced: the old file stays (or comes back) at its name.
            if (kept[i].movedAway && !error.empty()) ::rename(kept[i].name.c_str(), moves[i].to.c_str());
            else if (!kept[i].name.empty()) ::unlink(kept[i].name.c_str());
        } else if (kept[i].name.empty()) {
            ::unlink(moves[i].to.c_str());  // new beside old: the new file goes
        } else {
            ::rename(kept[i].name.c_str(), moves[i].to.c_str());  // the old file comes back
        }
    }
    return error;
}

void TemporaryFiles::removeFile(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(path.c_str());
    forget(path);
}

void TemporaryFiles::removeFolder(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ignored;
    try {
        fs::remove_all(path, ignored);
    } catch (...) {
        // Out of memory while walking it: the folder stays, as after a crash.
    }
    folders_.erase(std::remove(folders_.begin(), folders_.end(), path), folders_.end());
}

void TemporaryFiles::forget(const std::string& path) noexcept {
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

std::string TemporaryFiles::temporaryName(const std::string& target) {
    const fs::path path(target);
    const std::string dir = path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
    const std::string own = ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++created_);
    // Within NAME_MAX however long the target's name: its own part is cut.
    std::string name = path.filename().string();
    constexpr std::size_t kNameMax = 255;
    if (1 + name.size() + own.size() > kNameMax) name.resize(kNameMax - 1 - own.size());
    return dir + "." + name + own;
}

}  // namespace ostrel::wfmtool
