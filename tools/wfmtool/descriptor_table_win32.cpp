#include "tools/wfmtool/descriptor_table.h"

namespace ostrel::wfmtool {

// Windows keeps one handle table per process, with no per-thread copy.
void takeOwnDescriptorTable() noexcept {}

}  // namespace ostrel::wfmtool
