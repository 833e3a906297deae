/*
 * Checks and converts text through one walk, forEachSequence, which asks sequenceLength at each
 * position, so all three public functions agree on which bytes are bad. After a bad byte the walk
 * moves on by one, so good text behind it is still found.
 */
#include "tools/common/utf8.h"

namespace ostrel::tools {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t sequenceLength(const std::string& text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // A narrower second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // points above U+10FFFF after F4.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else
        return 0;
    // Must come before the later bytes are read; a sequence cut off by the end counts as bad.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
    return length;
}

// Calls visit(at, length) for each well-formed sequence and with length 0 for
// each byte that is not part of one, while visit returns true.
template <typename Visit>
void forEachSequence(const std::string& bytes, Visit&& visit) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, at);
        if (!visit(at, length)) return;
        // E2 82 at the end of the text is two bad bytes, so it becomes two replacement characters.
        at += length == 0 ? 1 : length;
    }
}

}  // namespace

bool isValidUtf8(const std::string& bytes) noexcept {
    bool valid = true;
    // The value assigned is also the answer to the walk, so the first bad byte ends it. Empty text
    // is valid.
    forEachSequence(bytes, [&](std::size_t, std::size_t length) { return valid = length != 0; });
    return valid;
}

std::string validUtf8(const std::string& bytes) {
    std::string out;
    forEachSequence(bytes, [&](std::size_t at, std::size_t length) {
        if (length == 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes, at, length);
        return true;
    });
    return out;
}

std::u16string utf16(const std::string& bytes) {
    std::u16string out;
    forEachSequence(bytes, [&](std::size_t at, std::size_t length) {
        if (length == 0) {
            out += u'\uFFFD';
            return true;
        }
        const auto lead = static_cast<unsigned char>(bytes[at]);
        // The mask drops the length bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        char32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = point << 6 | (static_cast<unsigned char>(bytes[at + k]) & 0x3Fu);
        if (point < 0x10000) {
            out += static_cast<char16_t>(point);
        } else {
            // Splits the 20 bits left into a surrogate pair: U+1F4C8 leaves 0xF4C8, giving D83D
            // and DCC8.
            point -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (point >> 10));
            out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        }
        return true;
    });
    return out;
}

}  // namespace ostrel::tools
