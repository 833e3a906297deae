// The 56-byte FileHeader common to every family, and its recognition.
#pragma once

#include <cstdint>

#include "core/file.h"
#include "core/verdict.h"

namespace ostrel {

namespace header {
inline constexpr uint32_t kSize = 56;  // also the minimum file length of every family
inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kHeaderSize = 2;
inline constexpr uint32_t kModel = 4;
inline constexpr uint32_t kFormatVersion = 46;
}  // namespace header

struct HeaderRules {
    bool hasLeadIn;  // four bytes before the header
    uint32_t leadIn;
    uint16_t magic;
    const char* mainPrefix;    // compared over 3 bytes
    const char* secondPrefix;  // compared over 4 bytes; null where the family has none
    bool checksVersion;
    uint16_t formatVersion;
};

// True when the file's header (and lead-in) follow the rules; the file is then
// positioned right behind the header.
bool recogniseHeader(File& file, const HeaderRules& rules, Verdict& verdict);

}  // namespace ostrel
