// The exit statuses of wfmtool, said once here for the code, the help and
// the README alike.
#pragma once

namespace ostrel::wfmtool {

enum ExitStatus : int {
    kExitOk = 0,         // every file handled: accepted, complete, written
    kExitFailed = 1,     // a file rejected or unreadable, an output not written, standard output lost
    kExitUsage = 2,      // the command line cannot be used
    kExitBusy = 3,       // a file held open by another program (after --wait), and nothing worse
    kExitEndsEarly = 4,  // check: a file ends before its stored length, and nothing worse
};

// The status of a run from the statuses of its files: failed over ends
// early over busy over ok.
constexpr int worseStatus(int a, int b) noexcept {
    const auto rank = [](int status) {
        switch (status) {
            case kExitOk: return 0;
            case kExitBusy: return 1;
            case kExitEndsEarly: return 2;
            default: return 3;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  every file was handled (check: accepted and complete)\n"
    "  1  a file was rejected or could not be read, an output was not written, or standard output was lost\n"
    "  2  the command line is wrong\n"
    "  3  a file is held open by another program (busy, after --wait), and nothing worse\n"
    "  4  check: a file ends before its stored length, and nothing worse\n"
    "When several apply, 1 wins over 4, and 4 over 3.";

}  // namespace ostrel::wfmtool
