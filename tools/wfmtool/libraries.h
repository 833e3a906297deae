// The loaders of the tool, reached through the public host library
// (include/ostrel/wfm_host.h): the one file of the tool that talks to it.
// Every command opens files, words rejections and learns family facts here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/wfm_host.h"

namespace ostrel::wfmtool {

// What the tool needs to know of a family beyond the loader's getters.
struct HostFamily {
    std::string name;
    int32_t channelCount = 0;
    int32_t levelsPerDiv = 0;  // sample levels per vertical division
};

// Fields of an accepted file as stored, which the getters only give scaled.
struct StoredFields {
    int32_t channelCount = 0;  // entries of scale and offset that hold a channel
    bool splitStorage = false;
    float scale[4] = {};
    float offset[4] = {};
};

// What the host library said of a file: accepted (with its family), or why not.
struct Diagnosis {
    int32_t status = WFM_HOST_OK;  // a WfmHostStatus
    std::string family;            // the accepting family, or the one the file came furthest with
    std::string reason;            // one line when not accepted

    bool accepted() const noexcept { return status == WFM_HOST_OK; }
    bool busy() const noexcept { return status == WFM_HOST_BUSY; }
    // "busy: <reason>" for a held file, else "rejected: <reason>".
    std::string failure() const;
};

// A file open through the loader of its family; closed when destroyed.
class SourceHandle {
public:
    SourceHandle(WfmHostFile* file, std::string family) noexcept : file_(file), family_(std::move(family)) {}
    SourceHandle(SourceHandle&& other) noexcept : file_(other.file_), family_(std::move(other.family_)) {
        other.file_ = nullptr;
    }
    SourceHandle& operator=(SourceHandle&&) = delete;
    SourceHandle(const SourceHandle&) = delete;
    SourceHandle& operator=(const SourceHandle&) = delete;
    ~SourceHandle() { wfmHostClose(file_); }

    const WfmLoaderApi& api() const noexcept { return *wfmHostFileApi(file_); }
    WfmFile* file() const noexcept { return wfmHostFileHandle(file_); }
    const std::string& family() const noexcept { return family_; }
    // The stored fields; nothing when the family's check library is not installed.
    std::optional<StoredFields> storedFields() const;

private:
    WfmHostFile* file_;
    std::string family_;
};

// The loaders of one folder, loaded once; safe to use from several threads
// at once, with no lock of the tool's own.
class Libraries {
public:
    // folder empty: $OSTREL_WFM_LOADER_DIR, else the install's library folder.
    // A file held by another program is tried again for up to waitSeconds.
    // The host library's warnings (libraries skipped, folders refused) go to
    // stderr as it gives them. Throws std::runtime_error when out of memory.
    Libraries(const std::string& folder, double waitSeconds);
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;

    // Throws std::runtime_error when the folder has no usable loader.
    void requireLoaders() const;

    // Opens the file with the first loader that accepts it; source holds it
    // when the diagnosis is accepted().
    Diagnosis open(const std::string& path, std::optional<SourceHandle>& source) const;
    // What open would say, with the file closed again.
    Diagnosis check(const std::string& path) const;
    // The facts of a family whose check library is there.
    std::optional<HostFamily> facts(const std::string& family) const;

private:
    struct HostDeleter {
        void operator()(WfmHost* host) const noexcept { wfmHostDestroy(host); }
    };
    // Calls attempt until it is not busy or the wait is over.
    template <typename Attempt>
    Diagnosis waitingForBusy(const Attempt& attempt) const;

    std::unique_ptr<WfmHost, HostDeleter> host_;
    double waitSeconds_;
};

}  // namespace ostrel::wfmtool
