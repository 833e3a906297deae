#include "tools/wfmtool/descriptor_table.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace ostrel::wfmtool {

void takeOwnDescriptorTable() noexcept {
#ifdef __linux__
    // A refusal (a seccomp filter, say) leaves the shared table: slower, not wrong.
    (void)unshare(CLONE_FILES);
#endif
}

}  // namespace ostrel::wfmtool
