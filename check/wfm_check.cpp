// The check library's functions: run the loader's own open pipeline and turn
// the verdict it records into a stage, a rule and one line of text.
#include "ostrel/wfm_check.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "check/family_fields.h"
#include "core/channel.h"
#include "core/format_module.h"
#include "core/wfm_file.h"

namespace {

using ostrel::Check;
using ostrel::Verdict;

int32_t stageOf(Check check) noexcept {
    switch (check) {
        case Check::Accepted: return WFM_CHECK_ACCEPTED;
        case Check::NullPath:
        case Check::CannotOpen:
        case Check::NotRegular:
        case Check::Held:
        case Check::IoError:
        case Check::OutOfMemory: return WFM_CHECK_UNOPENED;
        case Check::FileLength:
        case Check::LeadInShort:
        case Check::LeadIn:
        case Check::HeaderShort:
        case Check::Magic: return WFM_CHECK_FOREIGN;
        case Check::HeaderSize:
        case Check::Model:
        case Check::FormatVersion: return WFM_CHECK_HEADER;
        case Check::BlockShort:
        case Check::BlockVersion:
        case Check::BlockSize:
        case Check::BlockChecksum: break;
    }
    return WFM_CHECK_BLOCK;
}

int32_t ruleOf(Check check) noexcept {
    switch (check) {
        case Check::Accepted: return WFM_RULE_NONE;
        case Check::NullPath: return WFM_RULE_PATH;
        case Check::CannotOpen: return WFM_RULE_OPEN;
        case Check::NotRegular: return WFM_RULE_REGULAR;
        case Check::Held: return WFM_RULE_HELD;
        case Check::IoError: return WFM_RULE_READ;
        case Check::OutOfMemory: return WFM_RULE_MEMORY;
        case Check::FileLength: return WFM_RULE_FILE_LENGTH;
        case Check::LeadInShort: return WFM_RULE_LEAD_IN_SHORT;
        case Check::LeadIn: return WFM_RULE_LEAD_IN;
        case Check::HeaderShort: return WFM_RULE_HEADER_SHORT;
        case Check::Magic: return WFM_RULE_MAGIC;
        case Check::HeaderSize: return WFM_RULE_HEADER_SIZE;
        case Check::Model: return WFM_RULE_MODEL;
        case Check::FormatVersion: return WFM_RULE_FORMAT_VERSION;
        case Check::BlockShort: return WFM_RULE_BLOCK_SHORT;
        case Check::BlockVersion: return WFM_RULE_BLOCK_VERSION;
        case Check::BlockSize: return WFM_RULE_BLOCK_SIZE;
        case Check::BlockChecksum: break;
    }
    return WFM_RULE_BLOCK_CHECKSUM;
}

std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

// Quoted, with every byte outside printable ASCII written \xNN.
std::string quoted(const uint8_t* bytes, std::size_t count) {
    std::string text = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"' && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", bytes[i]);
            text += escape;
        }
    }
    return text + "\"";
}

std::string quoted(const char* text) { return quoted(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); }

std::string modelReason(uint64_t stored) {
    uint8_t model[4];
    for (int i = 0; i < 4; ++i) model[i] = static_cast<uint8_t>(stored >> (8 * i));
    const ostrel::check::ModelPrefixes prefixes = ostrel::check::modelPrefixes();
    std::string expected = quoted(prefixes.main);
    if (prefixes.second != nullptr) expected += " or " + quoted(prefixes.second);
    return "model begins " + quoted(model, 4) + ", expected " + expected;
}

std::string ends(const Verdict& v, const char* what) {
    return "file ends at byte " + std::to_string(v.stored) + ", " + what + " needs " + std::to_string(v.expected);
}

std::string compared(const char* field, const Verdict& v, int digits) {
    const auto show = [digits](uint64_t value) { return digits == 0 ? std::to_string(value) : hex(value, digits); };
    return std::string(field) + " " + show(v.stored) + ", expected " + show(v.expected);
}

std::string reasonOf(const Verdict& v, int openErrno) {
    switch (v.check) {
        case Check::Accepted: return "";
        case Check::NullPath: return "no path given";
        case Check::CannotOpen: return std::string("cannot be opened: ") + std::strerror(openErrno);
        case Check::NotRegular: return "not a regular file";
        case Check::Held: return "held open by another open of the file";
        case Check::IoError: return "read error";
        case Check::OutOfMemory: return "out of memory";
        case Check::FileLength:
            return "file is " + std::to_string(v.stored) + " bytes long, a header needs " + std::to_string(v.expected);
        case Check::LeadInShort: return ends(v, "lead-in");
        case Check::LeadIn: return compared("lead-in", v, 8);
        case Check::HeaderShort: return ends(v, "header");
        case Check::Magic: return compared("magic", v, 4);
        case Check::HeaderSize: return compared("header size", v, 0);
        case Check::Model: return modelReason(v.stored);
        case Check::FormatVersion: return compared("format version", v, 0);
        case Check::BlockShort: return ends(v, "block");
        case Check::BlockVersion: return compared("block version", v, 4);
        case Check::BlockSize: return compared("block size", v, 0);
        case Check::BlockChecksum:
            return "block checksum " + hex(v.stored, 8) + " stored, " + hex(v.expected, 8) + " computed over bytes " +
                   std::to_string(v.first) + ".." + std::to_string(v.last);
    }
    return "";
}

void copyReason(const std::string& text, char* reason, int32_t reasonSize) noexcept {
    if (reason == nullptr || reasonSize <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(reasonSize) - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// The bytes of WfmStoredFields as first published.
constexpr uint32_t kStoredFieldsSize = sizeof(WfmStoredFields);

void fillStored(const WfmFile& file, WfmStoredFields& fields) noexcept {
    fields = WfmStoredFields{};
    fields.size = kStoredFieldsSize;
    fields.channelBitmap = ostrel::format::channelBitmap(file.infoBlock);
    fields.channelCount = ostrel::check::channelCount();
    fields.splitStorage = ostrel::check::splitStorage(file.infoBlock) ? 1 : 0;
    for (int32_t n = 0; n < fields.channelCount && n < 4; ++n) {
        const ostrel::ChannelInfo info(file.infoBlock.data() + ostrel::check::channelInfoOffset() +
                                       ostrel::ChannelInfo::kSize * static_cast<uint32_t>(n));
        fields.scale[n] = info.scale();
        fields.offset[n] = info.offset();
    }
}

int32_t check(const char* path, char* reason, int32_t reasonSize, int32_t* rule, WfmStoredFields* fields) noexcept {
    Verdict verdict;
    int openErrno = 0;
    try {
        errno = 0;
        const std::unique_ptr<WfmFile> file = ostrel::openWfmFile(path, verdict);
        openErrno = errno;
        if (file && fields != nullptr) fillStored(*file, *fields);
    } catch (...) {  // std::bad_alloc is the only one
        verdict = Verdict{Check::OutOfMemory};
    }
    if (rule != nullptr) *rule = ruleOf(verdict.check);
    try {
        copyReason(reasonOf(verdict, openErrno), reason, reasonSize);
    } catch (...) {
        copyReason("out of memory", reason, reasonSize);
    }
    return stageOf(verdict.check);
}

}  // namespace

extern "C" {

int32_t wfmCheck(const char* path, char* reason, int32_t reasonSize) {
    return check(path, reason, reasonSize, nullptr, nullptr);
}

int32_t wfmCheckRule(const char* path, char* reason, int32_t reasonSize, int32_t* rule) {
    return check(path, reason, reasonSize, rule, nullptr);
}

int32_t wfmStoredFields(const char* path, WfmStoredFields* fields, char* reason, int32_t reasonSize) {
    if (fields == nullptr || fields->size < kStoredFieldsSize) {
        copyReason("no room for the stored fields", reason, reasonSize);
        return WFM_CHECK_UNOPENED;
    }
    return check(path, reason, reasonSize, nullptr, fields);
}

int32_t wfmFamilyFacts(WfmFamilyFacts* facts) {
    if (facts == nullptr || facts->size < sizeof(WfmFamilyFacts)) return -1;
    *facts = WfmFamilyFacts{};
    facts->size = sizeof(WfmFamilyFacts);
    std::snprintf(facts->name, sizeof facts->name, "%s", ostrel::check::familyName());
    facts->channelCount = ostrel::check::channelCount();
    facts->levelsPerDiv = ostrel::check::levelsPerDiv();
    facts->checksummed = ostrel::check::checksummed() ? 1 : 0;
    return 0;
}

}  // extern "C"
