// A file the tool works on, open through the loader of its family.
#pragma once

#include <string>

#include "tools/wfmtool/libraries.h"

namespace ostrel::wfmtool {

struct SourceFile {
    const WfmLoaderApi* api;
    WfmFile* file;
    std::string path;
    std::string family;
    unsigned threads = 1;  // the threads the work on this file may use
};

}  // namespace ostrel::wfmtool
