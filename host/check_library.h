// The check libraries (include/ostrel/wfm_check.h) loaded at run time, and the
// rule that turns the four families' answers into one reason for a file.
//
// The rule, which every host of the check libraries follows:
// - a family that accepts the file wins (the first, in familyNames() order);
// - else the families that got furthest (highest stage) decide. When that is
//   no further than WFM_CHECK_FOREIGN, the file is "not a waveform file": the
//   reason shows its first bytes and every family's reason;
// - from WFM_CHECK_HEADER on, the file is of the family whose rules it passed
//   furthest (highest stage, then highest rule number), and that family's
//   reason is given; families tied on both give their reasons together.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/shared_library.h"
#include "ostrel/wfm_check.h"

namespace ostrel::host {

// "libBelvoWfmCheck.so" for "Belvo".
std::string checkFileName(const std::string& family);

struct CheckApi {
    wfmCheck_fn wfmCheck;
    wfmCheckRule_fn wfmCheckRule;
    wfmStoredFields_fn wfmStoredFields;
    wfmFamilyFacts_fn wfmFamilyFacts;
};

class CheckLibrary {
public:
    // Nothing, with the reason in *error, when it cannot be loaded.
    static std::unique_ptr<CheckLibrary> load(const std::string& path, const std::string& family,
                                              std::string* error = nullptr);

    const CheckApi& api() const noexcept { return api_; }
    const std::string& family() const noexcept { return family_; }
    // The family's facts: name, channel count, levels per division.
    const WfmFamilyFacts& facts() const noexcept { return facts_; }

private:
    CheckLibrary(std::unique_ptr<SharedLibrary> library, std::string family) noexcept
        : library_(std::move(library)), family_(std::move(family)) {}
    std::unique_ptr<SharedLibrary> library_;
    std::string family_;
    CheckApi api_{};
    WfmFamilyFacts facts_{};
};

// One family's answer for a file.
struct FamilyVerdict {
    std::string family;
    int32_t stage = 0;  // WFM_CHECK_*
    int32_t rule = 0;   // WFM_RULE_*
    std::string reason;
};

struct Diagnosis {
    bool accepted = false;
    std::string family;  // the family that accepts it
    int32_t stage = 0;   // the highest stage any family reached
    std::string reason;  // one line when not accepted
};

// The rule above, applied to the families' answers; firstBytes is the start
// of the file (at most 8 bytes are shown).
Diagnosis diagnose(const std::vector<FamilyVerdict>& verdicts, const std::vector<uint8_t>& firstBytes);

class CheckSet {
public:
    // Loads every family's check library found in dir; errors lists the ones missing.
    static CheckSet loadFrom(const std::string& dir, std::vector<std::string>* errors = nullptr);

    const std::vector<std::unique_ptr<CheckLibrary>>& libraries() const noexcept { return libraries_; }
    const CheckLibrary* find(const std::string& family) const noexcept;

    // Every loaded family's answer, in familyNames() order.
    std::vector<FamilyVerdict> checkAll(const std::string& path) const;
    // checkAll, reduced by the rule above.
    Diagnosis diagnose(const std::string& path) const;

    // The stored fields of a file the family accepts; nothing, with the reason
    // in *reason, otherwise.
    std::optional<WfmStoredFields> storedFields(const std::string& family, const std::string& path,
                                                std::string* reason = nullptr) const;

private:
    std::vector<std::unique_ptr<CheckLibrary>> libraries_;
};

}  // namespace ostrel::host
