#include "host/check_library.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace ostrel::host {
namespace {

constexpr int32_t kReasonSize = 512;
constexpr std::size_t kShownBytes = 8;

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return text;
}

// "Belvo: reason; Corvel, Ulmar: other reason": families with the same reason
// share it, in the order given, with suffix behind the names.
std::string grouped(const std::vector<const FamilyVerdict*>& verdicts, const std::string& suffix) {
    std::vector<std::pair<std::string, std::string>> groups;  // names, reason
    for (const FamilyVerdict* v : verdicts) {
        auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second == v->reason; });
        if (same == groups.end())
            groups.emplace_back(v->family, v->reason);
        else
            same->first += ", " + v->family;
    }
    std::string text;
    for (const auto& [names, reason] : groups) text += (text.empty() ? "" : "; ") + names + suffix + reason;
    return text;
}

// The start of a regular file; nothing for anything else, which is never
// waited on (a FIFO without a writer).
std::vector<uint8_t> firstBytesOf(const std::string& path) {
    std::vector<uint8_t> bytes(kShownBytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

std::string checkFileName(const std::string& family) { return "lib" + family + "WfmCheck.so"; }

std::unique_ptr<CheckLibrary> CheckLibrary::load(const std::string& path, const std::string& family,
                                                 std::string* error) {
    auto shared = SharedLibrary::open(path, error);
    if (!shared) return nullptr;
    std::unique_ptr<CheckLibrary> library(new CheckLibrary(std::move(shared), family));
    const SharedLibrary& lib = *library->library_;
    CheckApi& api = library->api_;
    const bool complete = lib.resolve(api.wfmCheck, "wfmCheck", error) &&
                          lib.resolve(api.wfmCheckRule, "wfmCheckRule", error) &&
                          lib.resolve(api.wfmStoredFields, "wfmStoredFields", error) &&
                          lib.resolve(api.wfmFamilyFacts, "wfmFamilyFacts", error);
    if (!complete) return nullptr;
    library->facts_.size = sizeof library->facts_;
    if (api.wfmFamilyFacts(&library->facts_) != 0) {
        if (error) *error = path + ": wfmFamilyFacts fails";
        return nullptr;
    }
    return library;
}

Diagnosis diagnose(const std::vector<FamilyVerdict>& verdicts, const std::vector<uint8_t>& firstBytes) {
    Diagnosis diagnosis;
    if (verdicts.empty()) {
        diagnosis.reason = "no check library loaded";
        return diagnosis;
    }
    for (const FamilyVerdict& v : verdicts) {
        if (v.stage == WFM_CHECK_ACCEPTED) {
            diagnosis.accepted = true;
            diagnosis.family = v.family;
            return diagnosis;
        }
    }
    const auto further = [](const FamilyVerdict& a, const FamilyVerdict& b) {
        return a.stage != b.stage ? a.stage < b.stage : a.rule < b.rule;
    };
    const FamilyVerdict& best = *std::max_element(verdicts.begin(), verdicts.end(), further);
    diagnosis.stage = best.stage;
    if (best.stage == WFM_CHECK_UNOPENED) {
        diagnosis.reason = best.reason;
        return diagnosis;
    }
    std::vector<const FamilyVerdict*> deciding;
    for (const FamilyVerdict& v : verdicts) {
        const bool tied = v.stage == best.stage && v.rule == best.rule;
        if (best.stage == WFM_CHECK_FOREIGN || tied) deciding.push_back(&v);
    }
    if (best.stage == WFM_CHECK_FOREIGN) {
        diagnosis.reason = "not a waveform file";
        if (!firstBytes.empty()) diagnosis.reason += ", it begins " + hexBytes(firstBytes);
        diagnosis.reason += ": " + grouped(deciding, ": ");
    } else {
        diagnosis.reason = grouped(deciding, " header, ");
    }
    return diagnosis;
}

CheckSet CheckSet::loadFrom(const std::string& dir, std::vector<std::string>* errors) {
    CheckSet set;
    set.libraries_ = loadEachFamily<CheckLibrary>(dir, checkFileName, errors);
    return set;
}

const CheckLibrary* CheckSet::find(const std::string& family) const noexcept { return findFamily(libraries_, family); }

std::vector<FamilyVerdict> CheckSet::checkAll(const std::string& path) const {
    std::vector<FamilyVerdict> verdicts;
    for (const auto& library : libraries_) {
        char reason[kReasonSize];
        FamilyVerdict v;
        v.family = library->family();
        v.stage = library->api().wfmCheckRule(path.c_str(), reason, kReasonSize, &v.rule);
        v.reason = reason;
        verdicts.push_back(std::move(v));
    }
    return verdicts;
}

Diagnosis CheckSet::diagnose(const std::string& path) const {
    const std::vector<FamilyVerdict> verdicts = checkAll(path);
    // The first bytes are shown only for a file no family recognises.
    const bool foreign = !verdicts.empty() && std::all_of(verdicts.begin(), verdicts.end(), [](const FamilyVerdict& v) {
        return v.stage == WFM_CHECK_FOREIGN || v.stage == WFM_CHECK_UNOPENED;
    });
    return host::diagnose(verdicts, foreign ? firstBytesOf(path) : std::vector<uint8_t>{});
}

std::optional<WfmStoredFields> CheckSet::storedFields(const std::string& family, const std::string& path,
                                                      std::string* reason) const {
    const CheckLibrary* library = find(family);
    if (library == nullptr) {
        if (reason) *reason = "no check library for " + family;
        return std::nullopt;
    }
    WfmStoredFields fields{};
    fields.size = sizeof fields;
    char text[kReasonSize];
    if (library->api().wfmStoredFields(path.c_str(), &fields, text, kReasonSize) != WFM_CHECK_ACCEPTED) {
        if (reason) *reason = text;
        return std::nullopt;
    }
    return fields;
}

}  // namespace ostrel::host
