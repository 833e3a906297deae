// The loader and check libraries of the tool, loaded at run time from one
// folder: the one room of the tool that knows how the host side finds and
// ranks them. Every command reaches the families through this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/loader_library.h"

namespace wfmtool {

// The seventeen functions of one loader.
using LoaderApi = ostrel::host::WfmApi;

// A file open through the loader of its family; closed when destroyed.
class SourceHandle {
public:
    struct State;
    explicit SourceHandle(std::unique_ptr<State> state) noexcept;
    SourceHandle(SourceHandle&&) noexcept;
    SourceHandle& operator=(SourceHandle&&) noexcept;
    ~SourceHandle();

    const LoaderApi& api() const noexcept;
    WfmFile* file() const noexcept;
    const std::string& family() const noexcept;

private:
    std::unique_ptr<State> state_;
};

// What the tool needs to know of a family beyond the loader's getters.
struct FamilyFacts {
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

// Whether a loader accepts a file, and if not, why.
struct Verdict {
    bool accepted = false;
    std::string family;  // the family that accepts it
    std::string reason;  // one line when not accepted
};

// The libraries of one folder, each kind loaded on its first use; safe to use
// from several threads.
class Libraries {
public:
    // folder empty: $OSTREL_WFM_LOADER_DIR, else beside the program.
    explicit Libraries(const std::string& folder);
    ~Libraries();
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;

    // Loads the loaders now; throws std::runtime_error when there is none.
    void requireLoaders();
    // Loads the check libraries now; throws std::runtime_error when there is none.
    void requireChecks();

    // Opens the file with the first loader that accepts it.
    std::optional<SourceHandle> open(const std::string& path);
    // The check libraries' verdict on the file.
    Verdict check(const std::string& path);
    // Why no loader accepts the file, from the check libraries where they are
    // there: "rejected: <the first rule it breaks>".
    std::string rejection(const std::string& path);
    // The stored fields of a file the family accepts; nothing without its
    // check library or when it does not accept the file.
    std::optional<StoredFields> storedFields(const std::string& family, const std::string& path);
    // The facts of a family whose check library is there.
    std::optional<FamilyFacts> facts(const std::string& family);

    struct Sets;  // the loaded sets, defined where they are loaded

private:
    std::unique_ptr<Sets> sets_;
};

}  // namespace wfmtool
