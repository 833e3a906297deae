/*
 * Builds the text that precedes .npy data: an 8-byte preamble, a two-byte length with the low byte
 * first, then a dict padded to fit.
 */
#include "tools/export_formats/npy_header.h"

namespace ostrel::export_formats {

std::string npyHeader(const std::string& descr, const std::string& shape) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    const std::size_t unpadded = 10 + dict.size() + 1;  // magic, version, length, dict, newline
    // For "<f8" and "()" the dict has 55 characters, so unpadded is 66 and 62 spaces bring the
    // header to 128.
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict.push_back('\n');
    std::string header("\x93NUMPY\x01\x00", 8);
    header.push_back(static_cast<char>(dict.size() & 0xFF));
    header.push_back(static_cast<char>(dict.size() >> 8));
    return header + dict;
}

}  // namespace ostrel::export_formats
