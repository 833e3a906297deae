// The number of descriptors this process has open, to show that nothing was
// left open behind a test's loop.
#pragma once

#include <dirent.h>

namespace ostrel::test {

inline int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1;  // less the one opendir holds
}

}  // namespace ostrel::test
