/*
 * Wraps the C interface of the loader host in C++ types: status codes become diagnoses, empty
 * optionals or exceptions. One host handle, made in the constructor, serves every later call.
 * Opening and checking a file both go through one retry loop, which repeats the attempt while the
 * file is busy and the wait time lasts; any other outcome comes back at once.
 */
#include "tools/wfmtool/libraries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace ostrel::wfmtool {
namespace {

// The first and the longest pause between two tries of a busy file.
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{500};

WfmHostDiagnosis emptyDiagnosis() {
    WfmHostDiagnosis diagnosis{};
    diagnosis.size = sizeof diagnosis;
    return diagnosis;
}

Diagnosis toolDiagnosis(const WfmHostDiagnosis& host) { return {host.status, host.family, host.reason}; }

}  // namespace

std::string Diagnosis::failure() const { return (busy() ? "busy: " : "rejected: ") + reason; }

// Needs two answers from the host, the stored fields and the family's facts; if either call fails
// there is no result, never a half-filled one.
std::optional<StoredFields> SourceHandle::storedFields() const {
    WfmHostStoredFields stored{};
    stored.size = sizeof stored;
    if (wfmHostFileStoredFields(file_, &stored) != WFM_HOST_OK) return std::nullopt;
    WfmHostFamily family{};
    family.size = sizeof family;
    if (wfmHostFileFamily(file_, &family) != WFM_HOST_OK) return std::nullopt;
    StoredFields fields;
    // Capped at 4: a family with 6 channels gives 4, one with 2 stays at 2.
    fields.channelCount = std::min(family.channelCount, 4);
    fields.splitStorage = stored.splitStorage != 0;
    std::copy(std::begin(stored.scale), std::end(stored.scale), fields.scale);
    std::copy(std::begin(stored.offset), std::end(stored.offset), fields.offset);
    return fields;
}

Libraries::Libraries(const std::string& folder, double waitSeconds)
    : host_(wfmHostCreate(folder.c_str())), waitSeconds_(waitSeconds) {
    if (!host_) throw std::runtime_error("out of memory");
    for (int32_t i = 0; i < wfmHostWarningCount(host_.get()); ++i)
        std::fprintf(stderr, "wfmtool: %s\n", wfmHostWarning(host_.get(), i));
}

void Libraries::requireLoaders() const {
    if (wfmHostFamilyCount(host_.get()) == 0)
        throw std::runtime_error(std::string(wfmHostLoaderDir(host_.get())) + ": no loader libraries");
}

// Tries at least once, even with a wait of zero. The pause doubles from 10 ms up to 500 ms and is
// cut to the time left. With a wait of 1 s and instant attempts, the pauses are 10, 20, 40, 80,
// 160 and 320 ms, then the remaining 370 ms, and a last try follows at the deadline.
template <typename Attempt>
Diagnosis Libraries::waitingForBusy(const Attempt& attempt) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds_));
    auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
    for (;;) {
        Diagnosis diagnosis = attempt();
        const auto now = Clock::now();
        if (!diagnosis.busy() || now >= deadline) return diagnosis;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<Clock::duration>(pause * 2, kLongestPause);
    }
}

Diagnosis Libraries::open(const std::string& path, std::optional<SourceHandle>& source) const {
    // Emptied first, so a failed open cannot leave the caller with the handle of an earlier file.
    source.reset();
    return waitingForBusy([&] {
        WfmHostDiagnosis diagnosis = emptyDiagnosis();
        WfmHostFile* file = nullptr;
        if (wfmHostOpen(host_.get(), path.c_str(), &file, &diagnosis) == WFM_HOST_OK)
            source.emplace(file, diagnosis.family);
        // Thrown rather than returned, so lack of memory leaves the retry loop and is not taken
        // for a rejection of the file.
        if (diagnosis.status == WFM_HOST_NO_MEMORY) throw std::bad_alloc();
        return toolDiagnosis(diagnosis);
    });
}

Diagnosis Libraries::check(const std::string& path) const {
    return waitingForBusy([&] {
        WfmHostDiagnosis diagnosis = emptyDiagnosis();
        // The result is read from the diagnosis, so the call's own return value is not needed.
        wfmHostCheck(host_.get(), path.c_str(), &diagnosis);
        if (diagnosis.status == WFM_HOST_NO_MEMORY) throw std::bad_alloc();
        return toolDiagnosis(diagnosis);
    });
}

std::optional<HostFamily> Libraries::facts(const std::string& family) const {
    WfmHostFamily facts{};
    facts.size = sizeof facts;
    if (wfmHostFamilyNamed(host_.get(), family.c_str(), &facts) != WFM_HOST_OK || facts.levelsPerDiv <= 0)
        return std::nullopt;  // unknown, or its check library is not installed
    return HostFamily{facts.name, facts.channelCount, facts.levelsPerDiv};
}

}  // namespace ostrel::wfmtool
