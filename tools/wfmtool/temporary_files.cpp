#include "tools/wfmtool/temporary_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/wfmtool/system_files.h"

namespace ostrel::wfmtool {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> TemporaryFiles::removeAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) system::removeFile(path);
    std::error_code ignored;
    for (const std::string& folder : folders_) fs::remove_all(fs::u8path(folder), ignored);
    return lock;
}

int TemporaryFiles::createFile(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = system::createNew(path, error);
    if (fd >= 0) paths_.push_back(path);
    return fd;
}

std::string TemporaryFiles::createFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string error = system::makePrivateFolder(path);
    if (error.empty()) folders_.push_back(path);
    return error;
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
        const system::PathKind kind = system::kindOf(moves[i].to);
        if (kind == system::PathKind::Missing) continue;
        const std::string backup = temporaryName(moves[i].to);
        std::string moveError;
        if (kind != system::PathKind::Regular)
            error = moves[i].to + " exists and is not a regular file";
        else if (system::hardLink(moves[i].to, backup))
            kept[i] = {backup, false};
        else if ((moveError = system::replace(moves[i].to, backup)).empty())
            kept[i] = {backup, true};
        else
            error = "cannot keep " + moves[i].to + " until the others are written: " + moveError;
    }
    std::size_t renamed = 0;  // the targets that hold their new file
    while (error.empty() && renamed < moves.size()) {
        const std::string moveError = system::replace(moves[renamed].from, moves[renamed].to);
        if (!moveError.empty())
            error = "cannot replace " + moves[renamed].to + ": " + moveError;
        else
            ++renamed;
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const bool isNew = i < renamed;  // the target holds the new file
        if (isNew) forget(moves[i].from);
        if (error.empty() || !isNew) {
            // Done, or never replaced: the old file stays (or comes back) at its name.
            if (kept[i].movedAway && !error.empty())
                system::replace(kept[i].name, moves[i].to);
            else if (!kept[i].name.empty())
                system::removeFile(kept[i].name);
        } else if (kept[i].name.empty()) {
            system::removeFile(moves[i].to);  // new beside old: the new file goes
        } else {
            system::replace(kept[i].name, moves[i].to);  // the old file comes back
        }
    }
    return error;
}

void TemporaryFiles::removeFile(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    system::removeFile(path);
    forget(path);
}

void TemporaryFiles::removeFolder(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ignored;
    try {
        fs::remove_all(fs::u8path(path), ignored);
    } catch (...) {
        // Out of memory while walking it: the folder stays, as after a crash.
    }
    folders_.erase(std::remove(folders_.begin(), folders_.end(), path), folders_.end());
}

void TemporaryFiles::forget(const std::string& path) noexcept {
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

std::string TemporaryFiles::temporaryName(const std::string& target) {
    // The folder part as written ("dir/", "C:" or "" for the working folder),
    // so the temporary file lies where the target will.
    std::string name = fs::u8path(target).filename().u8string();
    const std::string dir = target.substr(0, target.size() - name.size());
    const std::string own = ".tmp" + std::to_string(system::processId()) + "-" + std::to_string(++created_);
    // Within NAME_MAX however long the target's name: its own part is cut.
    constexpr std::size_t kNameMax = 255;
    if (1 + name.size() + own.size() > kNameMax) name.resize(kNameMax - 1 - own.size());
    return dir + "." + name + own;
}

}  // namespace ostrel::wfmtool
