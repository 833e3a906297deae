// Strict UTF-8: the one rule every host uses to decide whether bytes are
// text, so a file name is UTF-8 in JSON exactly when it is in HDF5 or MATLAB.
// Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
#pragma once

#include <string>

namespace ostrel::tools {

// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(const std::string& bytes) noexcept;
// The bytes as valid UTF-8: every byte that is not part of a well-formed
// sequence becomes U+FFFD.
std::string validUtf8(const std::string& bytes);

// The text as UTF-16 code units (the characters of a MATLAB char array), each
// byte that is not part of a well-formed sequence as U+FFFD.
std::u16string utf16(const std::string& bytes);

}  // namespace ostrel::tools
