// The check library's functions: run the loader's own open pipeline and turn
// the verdict it records into a stage, a rule and one line of text.
#include "ostrel/wfm_check.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "check/declared_family.h"
#include "core/channel.h"
#include "core/format_module.h"
#include "core/wfm_file.h"
#include "formats/family_facts.h"

namespace {

using ostrel::Rule;
using ostrel::Verdict;

// The verdict's rule is published as its number: keep each one tied.
static_assert(static_cast<int>(Rule::None) == WFM_RULE_NONE);
static_assert(static_cast<int>(Rule::NullPath) == WFM_RULE_PATH);
static_assert(static_cast<int>(Rule::CannotOpen) == WFM_RULE_OPEN);
static_assert(static_cast<int>(Rule::NotRegular) == WFM_RULE_REGULAR);
static_assert(static_cast<int>(Rule::Held) == WFM_RULE_HELD);
static_assert(static_cast<int>(Rule::IoError) == WFM_RULE_READ);
static_assert(static_cast<int>(Rule::OutOfMemory) == WFM_RULE_MEMORY);
static_assert(static_cast<int>(Rule::FileLength) == WFM_RULE_FILE_LENGTH);
static_assert(static_cast<int>(Rule::LeadInShort) == WFM_RULE_LEAD_IN_SHORT);
static_assert(static_cast<int>(Rule::LeadIn) == WFM_RULE_LEAD_IN);
static_assert(static_cast<int>(Rule::HeaderShort) == WFM_RULE_HEADER_SHORT);
static_assert(static_cast<int>(Rule::Magic) == WFM_RULE_MAGIC);
static_assert(static_cast<int>(Rule::HeaderSize) == WFM_RULE_HEADER_SIZE);
static_assert(static_cast<int>(Rule::Model) == WFM_RULE_MODEL);
static_assert(static_cast<int>(Rule::FormatVersion) == WFM_RULE_FORMAT_VERSION);
static_assert(static_cast<int>(Rule::BlockShort) == WFM_RULE_BLOCK_SHORT);
static_assert(static_cast<int>(Rule::BlockVersion) == WFM_RULE_BLOCK_VERSION);
static_assert(static_cast<int>(Rule::BlockSize) == WFM_RULE_BLOCK_SIZE);
static_assert(static_cast<int>(Rule::BlockChecksum) == WFM_RULE_BLOCK_CHECKSUM);

// Maps the rule that stopped a file to its stage, so Rule::Model gives WFM_CHECK_HEADER. There is
// no default label, which lets a compiler warn about an enumerator left out; a new Rule needs a
// case here and in reasonOf.
int32_t stageOf(Rule rule) noexcept {
    switch (rule) {
        case Rule::None: return WFM_CHECK_ACCEPTED;
        case Rule::NullPath:
        case Rule::CannotOpen:
        case Rule::NotRegular:
        case Rule::Held:
        case Rule::IoError:
        case Rule::OutOfMemory: return WFM_CHECK_UNOPENED;
        case Rule::FileLength:
        case Rule::LeadInShort:
        case Rule::LeadIn:
        case Rule::HeaderShort:
        case Rule::Magic: return WFM_CHECK_FOREIGN;
        case Rule::HeaderSize:
        case Rule::Model:
        case Rule::FormatVersion: return WFM_CHECK_HEADER;
        case Rule::BlockShort:
        case Rule::BlockVersion:
        case Rule::BlockSize:
        case Rule::BlockChecksum: break;
    }
    // The four block rules break out to here, as would a value that is no enumerator, so each path
    // returns a stage.
    return WFM_CHECK_BLOCK;
}

// Pads with zeros to at least digits, so 0x1A with digits 4 becomes 0x001A. The widest 64-bit
// value takes 2 + 16 characters and the terminator, 19 of the 24 bytes; the callers pass widths of
// 4 or 8.
std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

// Quoted, with every byte outside printable ASCII written \xNN.
std::string quoted(const uint8_t* bytes, std::size_t count) {
    std::string text = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        // The quote and the backslash are escaped too, so a quote in the data cannot be taken for
        // the closing one: the bytes 41 22 00 come out as "A\x22\x00".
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

// Needs a terminated, non-null string, which is why modelReason tests secondPrefix before calling
// it.
std::string quoted(const char* text) { return quoted(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); }

// The four model bytes travel in the verdict's number with the first one lowest, so shifting
// unpacks them in file order: 0x34333231 gives 31 32 33 34, shown as "1234".
std::string modelReason(uint64_t stored) {
    uint8_t model[4];
    for (int i = 0; i < 4; ++i) model[i] = static_cast<uint8_t>(stored >> (8 * i));
    const ostrel::format::FamilyFacts facts = ostrel::format::familyFacts();
    std::string expected = quoted(facts.mainPrefix);
    if (facts.secondPrefix != nullptr) expected += " or " + quoted(facts.secondPrefix);
    return "model begins " + quoted(model, 4) + ", expected " + expected;
}

// For files that stop too early: stored is where the file ends and expected what the part needs,
// so 40 and 64 read "file ends at byte 40, header needs 64".
std::string ends(const Verdict& v, const char* what) {
    return "file ends at byte " + std::to_string(v.stored) + ", " + what + " needs " + std::to_string(v.expected);
}

// With digits 0 both values print in decimal; otherwise digits is the hex width, so a stored 7
// with digits 4 shows as 0x0007.
std::string compared(const char* field, const Verdict& v, int digits) {
    const auto show = [digits](uint64_t value) { return digits == 0 ? std::to_string(value) : hex(value, digits); };
    return std::string(field) + " " + show(v.stored) + ", expected " + show(v.expected);
}

// Builds strings and so may throw std::bad_alloc, which check catches. openErrno matters for
// CannotOpen alone, and what stored and expected mean depends on the rule.
std::string reasonOf(const Verdict& v, int openErrno) {
    switch (v.rule) {
        case Rule::None: return "";
        case Rule::NullPath: return "no path given";
        case Rule::CannotOpen: return std::string("cannot be opened: ") + std::strerror(openErrno);
        case Rule::NotRegular: return "not a regular file";
        case Rule::Held: return "held open by another open of the file";
        case Rule::IoError: return "read error";
        case Rule::OutOfMemory: return "out of memory";
        case Rule::FileLength:
            return "file is " + std::to_string(v.stored) + " bytes long, a header needs " + std::to_string(v.expected);
        case Rule::LeadInShort: return ends(v, "lead-in");
        case Rule::LeadIn: return compared("lead-in", v, 8);
        case Rule::HeaderShort: return ends(v, "header");
        case Rule::Magic: return compared("magic", v, 4);
        case Rule::HeaderSize: return compared("header size", v, 0);
        case Rule::Model: return modelReason(v.stored);
        case Rule::FormatVersion: return compared("format version", v, 0);
        case Rule::BlockShort: return ends(v, "block");
        case Rule::BlockVersion: return compared("block version", v, 4);
        case Rule::BlockSize: return compared("block size", v, 0);
        case Rule::BlockChecksum:
            return "block checksum " + hex(v.stored, 8) + " stored, " + hex(v.expected, 8) + " computed over bytes " +
                   std::to_string(v.first) + ".." + std::to_string(v.last);
    }
    return "";
}

// Writes nothing when there is no buffer or no room; otherwise the result is always terminated,
// and a long text is cut to fit. With reasonSize 8, "read error" becomes "read er" and the
// terminator lands in the last byte.
void copyReason(const std::string& text, char* reason, int32_t reasonSize) noexcept {
    if (reason == nullptr || reasonSize <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(reasonSize) - 1);
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// The bytes of WfmStoredFields as first published.
constexpr uint32_t kStoredFieldsSize = sizeof(WfmStoredFields);

// The bytes of WfmFamilyFacts as first published: up to checksummed.
constexpr uint32_t kFamilyFactsFirstSize = offsetof(WfmFamilyFacts, hasLeadIn);

// Overwrites the whole struct, including the size the caller set, so size is written again after
// the reset. Channels the loop does not reach keep their reset values.
void fillStored(const ostrel::InfoBlock& block, WfmStoredFields& fields) noexcept {
    const ostrel::format::FamilyFacts facts = ostrel::format::familyFacts();
    fields = WfmStoredFields{};
    fields.size = kStoredFieldsSize;
    fields.channelBitmap = ostrel::format::channelBitmap(block);
    fields.channelCount = facts.channelCount;
    // A family whose splitFlag is 0 gets 0 here, but the u16 is read either way, so splitFlagField
    // must lie inside the block.
    fields.splitStorage = (block.view().u16(facts.splitFlagField) & facts.splitFlag) != 0 ? 1 : 0;
    // Stops at four channels even if the family's count is larger. Records lie kSize = 28 bytes
    // apart, so channel 2 is read 56 bytes past channelInfo.
    for (int32_t n = 0; n < fields.channelCount && n < 4; ++n) {
        const ostrel::ChannelInfo info(block.data() + facts.channelInfo +
                                       ostrel::ChannelInfo::kSize * static_cast<uint32_t>(n));
        fields.scale[n] = info.scale();
        fields.offset[n] = info.offset();
    }
}

// The one path behind the functions that take a file path. It fills fields only if the open
// returned a file, and then writes the rule and the reason and returns the stage. The file's owner
// ends with the first try block, so the file object is gone before the text is built.
int32_t check(const char* path, char* reason, int32_t reasonSize, int32_t* rule, WfmStoredFields* fields) noexcept {
    Verdict verdict;
    int openErrno = 0;
    try {
        errno = 0;
        const std::unique_ptr<WfmFile> file = ostrel::openWfmFile(path, verdict);
        // Saved directly after the open, since later library calls may change errno; it was zeroed
        // before so that an older error is not reported.
        openErrno = errno;
        if (file && fields != nullptr) fillStored(file->infoBlock, *fields);
    } catch (...) {  // std::bad_alloc is the only one
        // Replaces whatever the pipeline had recorded, so that rule, reason and stage agree.
        verdict = Verdict{Rule::OutOfMemory};
    }
    // Written for accepted files too, as WFM_RULE_NONE.
    if (rule != nullptr) *rule = static_cast<int32_t>(verdict.rule);
    try {
        copyReason(reasonOf(verdict, openErrno), reason, reasonSize);
    } catch (...) {
        // Building the reason can itself run out of memory. Only the text changes then; rule and
        // stage still give the file's own verdict.
        copyReason("out of memory", reason, reasonSize);
    }
    return stageOf(verdict.rule);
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
    // The caller must set fields->size before the call. A struct that is too small is refused
    // before the path is looked at.
    if (fields == nullptr || fields->size < kStoredFieldsSize) {
        copyReason("no room for the stored fields", reason, reasonSize);
        return WFM_CHECK_UNOPENED;
    }
    return check(path, reason, reasonSize, nullptr, fields);
}

int32_t wfmFamilyFacts(WfmFamilyFacts* facts) {
    // The caller sets facts->size to the size of its own struct; one that ends before hasLeadIn is
    // the smallest accepted.
    if (facts == nullptr || facts->size < kFamilyFactsFirstSize) return -1;
    WfmFamilyFacts all{};
    // The smaller of the two sizes bounds the copy below, so a caller with a shorter struct gets
    // no bytes past its end, and one with a longer struct reads in size how much was filled.
    all.size = std::min<uint32_t>(facts->size, sizeof(WfmFamilyFacts));
    std::snprintf(all.name, sizeof all.name, "%s", ostrel::check::familyName());
    const ostrel::format::FamilyFacts family = ostrel::format::familyFacts();
    all.channelCount = family.channelCount;
    all.levelsPerDiv = family.levelsPerDiv;
    all.checksummed = ostrel::check::checksummed() ? 1 : 0;
    all.hasLeadIn = family.hasLeadIn ? 1 : 0;
    all.leadIn = family.leadIn;
    all.magic = family.magic;
    std::snprintf(all.mainPrefix, sizeof all.mainPrefix, "%s", family.mainPrefix);
    // A null must not reach %s, so a family without a second prefix reports an empty string.
    std::snprintf(all.secondPrefix, sizeof all.secondPrefix, "%s",
                  family.secondPrefix == nullptr ? "" : family.secondPrefix);
    all.blockOffset = family.blockOffset;
    all.blockSize = family.blockSize;
    std::memcpy(facts, &all, all.size);
    return 0;
}

int32_t wfmStoredFieldsOfBlock(const void* block, int32_t size, WfmStoredFields* fields) {
    const ostrel::format::FamilyFacts family = ostrel::format::familyFacts();
    // The sign is tested before the cast, because -1 would turn into 4294967295 and pass as long
    // enough. A longer block is accepted, and its first blockSize bytes are used.
    if (block == nullptr || fields == nullptr || fields->size < kStoredFieldsSize || size < 0 ||
        static_cast<uint32_t>(size) < family.blockSize)
        return -1;
    try {
        // The bytes are copied into an InfoBlock because fillStored reads from one; the allocation
        // may throw, and the catch keeps that inside the C boundary.
        ostrel::InfoBlock copy(family.blockSize);
        std::memcpy(copy.data(), block, family.blockSize);
        fillStored(copy, *fields);
        return 0;
    } catch (...) {  // std::bad_alloc
        return -1;
    }
}

}  // extern "C"
