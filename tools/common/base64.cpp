/*
 * Packs three bytes into 24 bits and writes them as four six-bit digits, the highest first.
 */
#include "tools/common/base64.h"

namespace ostrel::tools {

std::string base64(const uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as 0: a lone 0xFF gives digits 63 and 48, so "/w==".
        const uint32_t b0 = bytes[i], b1 = i + 1 < size ? bytes[i + 1] : 0, b2 = i + 2 < size ? bytes[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out.push_back(kDigits[v >> 18 & 63]);
        out.push_back(kDigits[v >> 12 & 63]);
        out.push_back(i + 1 < size ? kDigits[v >> 6 & 63] : '=');
        out.push_back(i + 2 < size ? kDigits[v & 63] : '=');
    }
    return out;
}

}  // namespace ostrel::tools
