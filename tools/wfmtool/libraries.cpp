#include "tools/wfmtool/libraries.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "host/check_library.h"
#include "tools/wfmtool/error_line.h"

namespace wfmtool {

namespace host = ostrel::host;

struct SourceHandle::State {
    const host::LoaderLibrary* loader;
    host::OpenFile file;
};

SourceHandle::SourceHandle(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
SourceHandle::SourceHandle(SourceHandle&&) noexcept = default;
SourceHandle& SourceHandle::operator=(SourceHandle&&) noexcept = default;
SourceHandle::~SourceHandle() = default;

const LoaderApi& SourceHandle::api() const noexcept { return state_->loader->api(); }
WfmFile* SourceHandle::file() const noexcept { return state_->file.get(); }
const std::string& SourceHandle::family() const noexcept { return state_->loader->family(); }

struct Libraries::Sets {
    std::string folder;
    std::mutex loading;
    std::optional<host::LoaderSet> loaders;
    std::optional<host::CheckSet> checks;
};

namespace {

// Loads a set of libraries from dir once; warns of the ones missing and fails
// when none is there.
template <typename Set>
const Set& loadOnce(std::optional<Set>& slot, const std::string& dir, const char* what, bool (*empty)(const Set&)) {
    if (!slot) {
        std::vector<std::string> errors;
        Set set = Set::loadFrom(dir, &errors);
        if (empty(set))
            throw std::runtime_error(dir + ": no " + what + (errors.empty() ? "" : " (" + errors.front() + ")"));
        for (const std::string& error : errors) std::fputs(errorLine(dir, error).c_str(), stderr);
        slot.emplace(std::move(set));
    }
    return *slot;
}

const host::LoaderSet& loadersOf(Libraries::Sets& sets) {
    std::lock_guard<std::mutex> lock(sets.loading);
    return loadOnce<host::LoaderSet>(sets.loaders, sets.folder, "loader libraries",
                                     [](const host::LoaderSet& set) { return set.loaders().empty(); });
}

const host::CheckSet& checksOf(Libraries::Sets& sets) {
    std::lock_guard<std::mutex> lock(sets.loading);
    return loadOnce<host::CheckSet>(sets.checks, sets.folder, "check libraries",
                                    [](const host::CheckSet& set) { return set.libraries().empty(); });
}

}  // namespace

Libraries::Libraries(const std::string& folder) : sets_(std::make_unique<Sets>()) {
    sets_->folder = folder.empty() ? host::defaultLoaderDir() : folder;
}

Libraries::~Libraries() = default;

void Libraries::requireLoaders() { loadersOf(*sets_); }
void Libraries::requireChecks() { checksOf(*sets_); }

std::optional<SourceHandle> Libraries::open(const std::string& path) {
    auto match = loadersOf(*sets_).open(path);
    if (!match) return std::nullopt;
    return SourceHandle(std::make_unique<SourceHandle::State>(SourceHandle::State{match->loader, std::move(match->file)}));
}

Verdict Libraries::check(const std::string& path) {
    const host::Diagnosis diagnosis = checksOf(*sets_).diagnose(path);
    return {diagnosis.accepted, diagnosis.family, diagnosis.reason};
}

std::string Libraries::rejection(const std::string& path) {
    try {
        return "rejected: " + check(path).reason;
    } catch (const std::runtime_error&) {
        return "no loader accepts it";
    }
}

std::optional<StoredFields> Libraries::storedFields(const std::string& family, const std::string& path) {
    std::optional<WfmStoredFields> stored;
    try {
        stored = checksOf(*sets_).storedFields(family, path);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // no check libraries
    }
    if (!stored) return std::nullopt;
    StoredFields fields;
    fields.channelCount = stored->channelCount;
    fields.splitStorage = stored->splitStorage != 0;
    for (int n = 0; n < 4; ++n) {
        fields.scale[n] = stored->scale[n];
        fields.offset[n] = stored->offset[n];
    }
    return fields;
}

std::optional<FamilyFacts> Libraries::facts(const std::string& family) {
    const host::CheckLibrary* library = nullptr;
    try {
        library = checksOf(*sets_).find(family);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (library == nullptr) return std::nullopt;
    const WfmFamilyFacts& facts = library->facts();
    return FamilyFacts{facts.name, facts.channelCount, facts.levelsPerDiv};
}

}  // namespace wfmtool
