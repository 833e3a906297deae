// Base64 (RFC 4648, with padding): the bytes of a name that is not UTF-8 in
// the tool's JSON, and the samples and pyramid a self-contained page carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::tools {

std::string base64(const uint8_t* bytes, std::size_t size);
inline std::string base64(const std::vector<uint8_t>& bytes) { return base64(bytes.data(), bytes.size()); }
inline std::string base64(const std::string& bytes) {
    return base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace ostrel::tools
