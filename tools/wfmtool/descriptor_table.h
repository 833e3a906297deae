// A worker thread's own table of file descriptors.
#pragma once

namespace ostrel::wfmtool {

// Gives the calling thread a descriptor table of its own, a copy of the
// process's, where the system allows it (Linux). Every open and close of a
// process takes one lock on its shared table; many threads each opening and
// closing small files spend most of their time waiting for that lock. After
// the call the thread's descriptors are its own: others do not see the ones
// it opens, and those still open close when the thread ends. For threads whose
// every descriptor is closed before they hand their work on. Elsewhere, and
// when the system refuses, the thread keeps the shared table.
void takeOwnDescriptorTable() noexcept;

}  // namespace ostrel::wfmtool
