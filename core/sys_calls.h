// The seam through which the file layer makes every system call, so that a
// test can make any one of them fail, come up short or be interrupted. One
// table per operating system; systemCalls() is the system's own.
#pragma once

#if defined(_WIN32)
#include "core/sys_calls_win32.h"
#else
#include "core/sys_calls_posix.h"
#endif
