#include "core/header.h"

#include <cstring>

#include "core/bytes.h"

namespace ostrel {
namespace {

// Exact byte comparison: a zero byte inside the compared length is a mismatch
// because no prefix holds one.
bool hasPrefix(const uint8_t* model, const char* prefix, std::size_t length) {
    return prefix != nullptr && std::memcmp(model, prefix, length) == 0;
}

// Reads exactly `count` bytes at the current position, recording why not.
bool readExactly(File& file, uint8_t* buffer, std::size_t count, Rule shortRule, Verdict& verdict) {
    const auto start = file.seek(0, SeekOrigin::Current);
    const auto got = file.read(buffer, count);
    if (!start || !got) return reject(verdict, Rule::IoError);
    if (*got != count) return reject(verdict, shortRule, *start + *got, *start + count);
    return true;
}

}  // namespace

bool recogniseHeader(File& file, const HeaderRules& rules, Verdict& verdict) {
    const auto length = file.length();
    if (!length) return reject(verdict, Rule::IoError);
    if (*length < header::kSize) return reject(verdict, Rule::FileLength, *length, header::kSize);
    // The position reached is not tested: a failed move shows in the reads.
    file.seek(0, SeekOrigin::Start);

    if (rules.hasLeadIn) {
        uint8_t leadIn[4];
        if (!readExactly(file, leadIn, sizeof leadIn, Rule::LeadInShort, verdict)) return false;
        if (loadU32(leadIn) != rules.leadIn) return reject(verdict, Rule::LeadIn, loadU32(leadIn), rules.leadIn);
    }

    uint8_t bytes[header::kSize];
    if (!readExactly(file, bytes, sizeof bytes, Rule::HeaderShort, verdict)) return false;
    const ByteView fields(bytes, sizeof bytes);
    if (fields.u16(header::kMagic) != rules.magic)
        return reject(verdict, Rule::Magic, fields.u16(header::kMagic), rules.magic);
    if (fields.u16(header::kHeaderSize) != header::kSize)
        return reject(verdict, Rule::HeaderSize, fields.u16(header::kHeaderSize), header::kSize);
    const uint8_t* model = bytes + header::kModel;
    if (!hasPrefix(model, rules.mainPrefix, 3) && !hasPrefix(model, rules.secondPrefix, 4))
        return reject(verdict, Rule::Model, loadU32(model));
    if (rules.checksVersion && fields.u16(header::kFormatVersion) != rules.formatVersion)
        return reject(verdict, Rule::FormatVersion, fields.u16(header::kFormatVersion), rules.formatVersion);
    return true;
}

}  // namespace ostrel
