/*
 * Loads the installed loaders of one folder and opens a waveform file with the first family, in
 * familyNames order, that takes it. The constructor settles the folder, and load fills families_.
 * After that, open alternates tryOpen, which looks for a loader that takes the file, with
 * diagnose, which explains why none did. An OpenedFile points into families_, so it must be closed
 * while its LoaderFolder still exists.
 */
#include "host/loader_folder.h"

#include <cstdlib>
#include <cstring>

#include "host/families.h"
#include "host/file_start.h"
#include "host/file_system.h"

namespace ostrel::host {
namespace {

constexpr const char* kLoaderDirVariable = "OSTREL_WFM_LOADER_DIR";
// Passes over the families before an open that keeps losing a race with
// another open of the file is called busy.
constexpr int kOpenAttempts = 3;
// The check libraries' own words for a held file.
constexpr const char* kHeldReason = "held open by another open of the file";

// dlerror's text without the path it starts with, as the warning names it.
std::string withoutPath(const std::string& error, const std::string& path) {
    // The caller puts the path in front itself, so leaving it here would print it twice. With path
    // "/a/x.so", the error "/a/x.so: no function wfmOpen" becomes "no function wfmOpen"; an error
    // that starts otherwise passes unchanged.
    const std::string lead = path + ": ";
    return error.compare(0, lead.size(), lead) == 0 ? error.substr(lead.size()) : error;
}

// Null covers both a file that is absent and one that fails to load; only the second adds a
// warning, so callers need test just the pointer.
template <typename Library>
std::unique_ptr<Library> loadOrWarn(const std::string& path, const std::string& family,
                                    std::vector<std::string>& warnings) {
    if (!pathExists(path)) return nullptr;  // not installed: no warning
    std::string error;
    auto library = Library::load(path, family, &error);
    if (!library) warnings.push_back(path + ": skipped: " + withoutPath(error, path));
    return library;
}

constexpr std::size_t kHeaderSize = 56;
constexpr std::size_t kLeadInSize = 4;
// Counted from the start of the header, not of the file: the model starts at byte 4, or at byte 8
// when a lead-in comes first.
constexpr std::size_t kModelOffset = 4;

// Walks from the last byte down so that the first byte ends up lowest: the bytes 34 12 (hex) give
// 0x1234. The result holds 32 bits, so count must not exceed 4.
uint32_t littleEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Decides whether the facts may be used to judge a file by its start alone. The size test comes
// first, since a check library with a smaller struct would not have filled every field read after
// it. The prefix lengths are those that matches compares, 3 and 4, and the block must lie wholly
// inside what FileStart can hold.
bool recognisable(const WfmFamilyFacts& facts) {
    return facts.size >= sizeof facts && std::strlen(facts.mainPrefix) == 3 &&
           (facts.secondPrefix[0] == '\0' || std::strlen(facts.secondPrefix) == 4) &&
           std::size_t{facts.blockOffset} + facts.blockSize <= FileStart::kCapacity;
}

// Whether the file's start has the family's lead-in, magic and model prefix.
bool matches(const WfmFamilyFacts& facts, const FileStart& start) {
    const std::size_t header = facts.hasLeadIn != 0 ? kLeadInSize : 0;
    // Guards every read below: at least 56 bytes are needed, or 60 with a lead-in, and the
    // furthest byte compared is well inside that.
    if (start.size < header + kHeaderSize) return false;
    if (facts.hasLeadIn != 0 && littleEndian(start.bytes, 4) != facts.leadIn) return false;
    if (littleEndian(start.bytes + header, 2) != facts.magic) return false;
    const uint8_t* model = start.bytes + header + kModelOffset;
    // Either prefix is enough. An empty second prefix means the family has none and must not be
    // compared.
    return std::memcmp(model, facts.mainPrefix, 3) == 0 ||
           (facts.secondPrefix[0] != '\0' && std::memcmp(model, facts.secondPrefix, 4) == 0);
}

// Zeroing first and copying at most 15 characters keeps the name terminated; a name of 20
// characters loses its last 5.
void copyName(char (&to)[16], const std::string& name) {
    std::memset(to, 0, sizeof to);
    name.copy(to, sizeof to - 1);
}

// What the file layer alone says of a file no check library judged: whether
// it can be opened, is a regular file and is free.
OpenOutcome probe(const std::string& path) {
    OpenOutcome outcome;
    const FileProbe file = probeFile(path);
    switch (file.kind) {
        case FileProbe::Kind::Unopened:
            outcome.status = WFM_HOST_UNOPENED;
            outcome.systemError = file.systemError;
            outcome.reason = "cannot be opened: " + file.error;
            break;
        case FileProbe::Kind::NotRegular:
            outcome.status = WFM_HOST_UNOPENED;
            outcome.reason = "not a regular file";
            break;
        case FileProbe::Kind::Held:
            outcome.status = WFM_HOST_BUSY;
            outcome.reason = kHeldReason;
            break;
        case FileProbe::Kind::Free:
            outcome.status = WFM_HOST_REJECTED;
            outcome.reason = "no installed loader accepts it (no check library is installed to say why)";
            break;
    }
    return outcome;
}

}  // namespace

// Runs once, before any open. A folder that cannot be used never makes construction fail; it
// leaves a warning and perhaps no families, which open later reports as WFM_HOST_NO_LOADERS.
LoaderFolder::LoaderFolder(const std::string& dir, const std::string& ownDir) {
    if (!dir.empty()) {
        // Stored before the test so that dir() and the message of open name the refused folder.
        // The return then skips both the fallbacks and load, so an explicit folder is never
        // silently replaced by another.
        dir_ = dir;
        if (!isAbsolutePath(dir)) {
            warnings_.push_back("loader folder \"" + dir + "\" refused: not an absolute path");
            return;
        }
    } else if (const char* variable = std::getenv(kLoaderDirVariable); variable != nullptr && *variable != '\0') {
        if (isAbsolutePath(variable))
            dir_ = variable;
        else
            warnings_.push_back(std::string(kLoaderDirVariable) + "=\"" + variable +
                                "\" ignored: not an absolute path");
    }
    // Reached with dir_ empty when no folder was given and the variable is unset, empty or
    // relative.
    if (dir_.empty()) dir_ = ownDir;
    // A folder that is not there says so: no family at all would say nothing of why.
    if (const std::string problem = folderProblem(dir_); !problem.empty())
        warnings_.push_back("loader folder \"" + dir_ + "\" cannot be read: " + problem);
    // Called even after the warning above; with nothing found in the folder, families_ simply
    // stays empty.
    load(dir_);
}

LoaderFolder::~LoaderFolder() = default;

void LoaderFolder::load(const std::string& dir) {
    // The order of the names becomes the order in which tryOpen offers a file to the families.
    for (const std::string& name : familyNames()) {
        FamilyLibraries family;
        family.loader = loadOrWarn<LoaderLibrary>(dir + "/" + loaderFileName(name), name, warnings_);
        // Without a loader the family could open nothing, so its check library is not even looked
        // for.
        if (!family.loader) continue;
        family.check = loadOrWarn<CheckLibrary>(dir + "/" + checkFileName(name), name, warnings_);
        family.facts.size = sizeof family.facts;
        copyName(family.facts.name, name);
        // Without a check library the channel count, levels and checksum flag stay zero and
        // recognisable stays false, so tryOpen hands files straight to the loader.
        if (family.check) {
            const WfmFamilyFacts& facts = family.check->facts();
            family.facts.channelCount = facts.channelCount;
            family.facts.levelsPerDiv = facts.levelsPerDiv;
            family.facts.checksummed = facts.checksummed;
            family.recognisable = recognisable(facts);
        }
        families_.push_back(std::move(family));
    }
}

const FamilyLibraries* LoaderFolder::find(const std::string& name) const noexcept {
    for (const FamilyLibraries& family : families_)
        if (family.loader->family() == name) return &family;
    return nullptr;
}

// Each family is tried in one of three ways: by the facts and the bytes already read, by its check
// library, or by its loader alone. A false result gives no reason; open asks diagnose for it.
// opened is written only on success.
bool LoaderFolder::tryOpen(const std::string& path, OpenedFile& opened) const {
    FileStart start;
    // A failed read is not final: it rules out the recognisable families, while the others still
    // try the path themselves.
    const bool started = readFileStart(path, start);
    for (const FamilyLibraries& family : families_) {
        OpenedFile candidate;
        candidate.family = &family;
        if (family.recognisable) {
            if (!started || !matches(family.check->facts(), start)) continue;
            candidate.handle = family.loader->api().wfmOpen(path.c_str());
            // The start matched but the loader refused the file, so the remaining families still
            // get their turn.
            if (candidate.handle == nullptr) continue;
            const uint32_t block = family.check->facts().blockOffset;
            // The size test also keeps the subtraction from wrapping below zero: with a block at
            // 60 and 100 bytes read, 40 bytes are passed on. When the fields cannot be read the
            // file still counts as open, only without them.
            candidate.hasStoredFields =
                start.size > block &&
                family.check->storedFieldsOfBlock(start.bytes + block, start.size - block, candidate.storedFields);
            opened = candidate;
            return true;
        }
        if (family.check) {
            // The check library opens and closes the file; only the family it
            // accepts then opens it for good.
            const int32_t stage = family.check->storedFields(path, candidate.storedFields);
            if (stage == WFM_CHECK_UNOPENED) return false;  // no family can open it now
            if (stage != WFM_CHECK_ACCEPTED) continue;
            candidate.hasStoredFields = true;
        }
        candidate.handle = family.loader->api().wfmOpen(path.c_str());
        if (candidate.handle != nullptr) {
            opened = candidate;
            return true;
        }
        if (family.check) return false;  // accepted a moment ago: another open took it
    }
    return false;
}

// Asks every installed check library, as the reason depends on all their verdicts together.
// WFM_HOST_OK here means that the file is accepted now, not that it is open; open takes it as a
// sign to try again.
OpenOutcome LoaderFolder::diagnose(const std::string& path) const {
    std::vector<FamilyVerdict> verdicts;
    for (const FamilyLibraries& family : families_)
        if (family.check) verdicts.push_back(family.check->check(path));
    if (verdicts.empty()) return probe(path);
    const FileVerdict diagnosis = diagnoseFile(verdicts, path);
    OpenOutcome outcome;
    outcome.family = diagnosis.family;
    outcome.reason = diagnosis.reason;
    if (diagnosis.accepted)
        outcome.status = WFM_HOST_OK;
    else if (diagnosis.busy)
        outcome.status = WFM_HOST_BUSY;
    else if (diagnosis.stage == WFM_CHECK_UNOPENED) {
        outcome.status = WFM_HOST_UNOPENED;
        // The errno comes from a new probe made after the checks, and stays 0 if that probe no
        // longer fails to open the file.
        outcome.systemError = probe(path).systemError;
    } else
        outcome.status = WFM_HOST_REJECTED;
    return outcome;
}

OpenOutcome LoaderFolder::open(const std::string& path, OpenedFile& opened) const {
    if (families_.empty()) {
        OpenOutcome outcome;
        outcome.status = WFM_HOST_NO_LOADERS;
        outcome.reason = "no usable loader library in " + dir_;
        return outcome;
    }
    // A pass ends the loop by opening the file or by a diagnosis other than accepted. Three passes
    // that each fail to open a file which diagnose then accepts lead to the busy result below.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (tryOpen(path, opened)) {
            OpenOutcome outcome;
            outcome.family = opened.family->loader->family();
            return outcome;
        }
        OpenOutcome outcome = diagnose(path);
        // Accepted now though no loader opened it a moment ago: the file was
        // held or changed in between, so try again.
        if (outcome.status != WFM_HOST_OK) return outcome;
    }
    OpenOutcome busy;
    busy.status = WFM_HOST_BUSY;
    busy.reason = kHeldReason;
    return busy;
}

// Clearing the handle makes a second close do nothing. The family is read only when there is a
// handle, so an OpenedFile that was never filled may be passed too.
void LoaderFolder::close(OpenedFile& opened) noexcept {
    if (opened.handle != nullptr) opened.family->loader->api().wfmClose(opened.handle);
    opened.handle = nullptr;
}

}  // namespace ostrel::host
