// The loaders and check libraries of one folder, loaded once, and the open
// of a file with whichever loader accepts it: what a WfmHost is inside.
// Nothing changes after it is made, so many threads may open files with one
// LoaderFolder at once without a lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/check_library.h"
#include "host/loader_library.h"
#include "ostrel/wfm_host.h"

namespace ostrel::host {

// One family: its loader, and its check library when that is installed.
struct FamilyLibraries {
    std::unique_ptr<LoaderLibrary> loader;
    std::unique_ptr<CheckLibrary> check;  // null when not installed
    WfmHostFamily facts{};
    // The check library gives the recognition facts and reads the stored
    // fields from bytes, so a file is opened only by the host's read of its
    // start and by the loader.
    bool recognisable = false;
};

// What an open or a check came to.
struct OpenOutcome {
    int32_t status = WFM_HOST_OK;  // a WfmHostStatus
    int32_t systemError = 0;       // errno, when the file cannot be opened
    std::string family;
    std::string reason;
};

// An open file with the family whose loader holds it.
struct OpenedFile {
    const FamilyLibraries* family = nullptr;
    WfmFile* handle = nullptr;
    bool hasStoredFields = false;
    WfmStoredFields storedFields{};
};

class LoaderFolder {
public:
    // The folder: dir when not empty (refused unless absolute), else
    // $OSTREL_WFM_LOADER_DIR when set (ignored with a warning unless
    // absolute), else ownDir.
    LoaderFolder(const std::string& dir, const std::string& ownDir);
    ~LoaderFolder();
    LoaderFolder(const LoaderFolder&) = delete;
    LoaderFolder& operator=(const LoaderFolder&) = delete;

    const std::string& dir() const noexcept { return dir_; }
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }
    const std::vector<FamilyLibraries>& families() const noexcept { return families_; }
    const FamilyLibraries* find(const std::string& name) const noexcept;

    // Opens path with the first loader that accepts it; on WFM_HOST_OK,
    // opened holds the file, which the caller closes with close().
    OpenOutcome open(const std::string& path, OpenedFile& opened) const;
    static void close(OpenedFile& opened) noexcept;

private:
    void load(const std::string& dir);
    // One pass: the file's start read once; the loader of each family whose
    // recognition facts match it (or, without them, whose check library or
    // loader accepts the file) opens it; false when none does.
    bool tryOpen(const std::string& path, OpenedFile& opened) const;
    // Why no loader opens the file, by the rule of host/diagnosis.h.
    OpenOutcome diagnose(const std::string& path) const;

    std::string dir_;
    std::vector<std::string> warnings_;
    std::vector<FamilyLibraries> families_;
};

}  // namespace ostrel::host
