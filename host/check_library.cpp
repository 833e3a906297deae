/*
 * Binds one family's check library to a C++ object and turns its C calls into verdicts and stored
 * fields. load hands out the object only after every entry point is resolved and the family's
 * facts are fetched, so the other methods call through api_ without testing pointers. They rely on
 * those facts too: the block length passed on comes from there.
 */
#include "host/check_library.h"

namespace ostrel::host {
namespace {

constexpr int32_t kReasonSize = 512;

}  // namespace

std::string checkFileName(const std::string& family) { return sharedLibraryFileName(family + "WfmCheck"); }

std::unique_ptr<CheckLibrary> CheckLibrary::load(const std::string& path, const std::string& family,
                                                 std::string* error) {
    auto shared = SharedLibrary::open(path, error);
    if (!shared) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<CheckLibrary> library(new CheckLibrary(std::move(shared), family));
    const SharedLibrary& lib = *library->library_;
    CheckApi& api = library->api_;
    // The chain stops at the first name that does not resolve, so no later lookup can replace its
    // error.
    const bool complete = lib.resolve(api.wfmCheck, "wfmCheck", error) &&
                          lib.resolve(api.wfmCheckRule, "wfmCheckRule", error) &&
                          lib.resolve(api.wfmStoredFields, "wfmStoredFields", error) &&
                          lib.resolve(api.wfmFamilyFacts, "wfmFamilyFacts", error) &&
                          lib.resolve(api.wfmStoredFieldsOfBlock, "wfmStoredFieldsOfBlock", error);
    if (!complete) return nullptr;
    library->facts_.size = sizeof library->facts_;
    if (api.wfmFamilyFacts(&library->facts_) != 0) {
        if (error) *error = path + ": wfmFamilyFacts fails";
        return nullptr;
    }
    return library;
}

FamilyVerdict CheckLibrary::check(const std::string& path) const {
    char reason[kReasonSize];
    FamilyVerdict v;
    v.family = family_;
    v.stage = api_.wfmCheckRule(path.c_str(), reason, kReasonSize, &v.rule);
    v.reason = reason;
    return v;
}

int32_t CheckLibrary::storedFields(const std::string& path, WfmStoredFields& fields, std::string* reason) const {
    fields = WfmStoredFields{};
    fields.size = sizeof fields;
    char text[kReasonSize];
    const int32_t stage = api_.wfmStoredFields(path.c_str(), &fields, text, kReasonSize);
    // On acceptance *reason keeps whatever the caller had in it.
    if (stage != WFM_CHECK_ACCEPTED && reason) *reason = text;
    return stage;
}

bool CheckLibrary::storedFieldsOfBlock(const uint8_t* block, std::size_t size, WfmStoredFields& fields) const {
    // A short block is refused before fields is touched. Of a longer one, just the first blockSize
    // bytes count.
    if (size < facts_.blockSize) return false;
    fields = WfmStoredFields{};
    fields.size = sizeof fields;
    return api_.wfmStoredFieldsOfBlock(block, static_cast<int32_t>(facts_.blockSize), &fields) == 0;
}

}  // namespace ostrel::host
