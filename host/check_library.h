// The check libraries (include/ostrel/wfm_check.h) loaded at run time, and
// one family's answer for a file, which host/diagnosis.h ranks with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/diagnosis.h"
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
    wfmStoredFieldsOfBlock_fn wfmStoredFieldsOfBlock;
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

    // The family's answer for the file at path.
    FamilyVerdict check(const std::string& path) const;
    // The stage the file reaches; when accepted, fields holds its stored
    // fields, else *reason (when not null) says why.
    int32_t storedFields(const std::string& path, WfmStoredFields& fields, std::string* reason = nullptr) const;
    // The stored fields from the information block's bytes, read at
    // facts().blockOffset from a file the loader accepted; false when they
    // do not hold the whole block.
    bool storedFieldsOfBlock(const uint8_t* block, std::size_t size, WfmStoredFields& fields) const;

private:
    CheckLibrary(std::unique_ptr<SharedLibrary> library, std::string family) noexcept
        : library_(std::move(library)), family_(std::move(family)) {}
    std::unique_ptr<SharedLibrary> library_;
    std::string family_;
    CheckApi api_{};
    WfmFamilyFacts facts_{};
};

}  // namespace ostrel::host
