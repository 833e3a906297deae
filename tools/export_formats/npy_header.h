// The NPY 1.0 header, as numpy.save writes it. Shared by every writer of .npy
// data (the NumPy bundle here, wfmtool's per-channel .npy files).
#pragma once

#include <string>

namespace ostrel::export_formats {

// The header of an array with the descr ("<f8", "|u1") and shape ("()" or
// "(N,)"), padded with spaces and a newline so the data starts on a 64-byte boundary.
std::string npyHeader(const std::string& descr, const std::string& shape);

}  // namespace ostrel::export_formats
