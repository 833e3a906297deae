// What every wfmtool subcommand is given: the options of the main command,
// the guard of the run's temporary files, the libraries, and the exit status
// the subcommand sets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/wfmtool/interrupts.h"
#include "tools/wfmtool/job_runner.h"
#include "tools/wfmtool/libraries.h"

namespace ostrel::wfmtool {

struct ToolOptions {
    std::string loaderDir;     // absolute, or empty: the default folder of the libraries
    double waitSeconds = 0.0;  // how long a file another program holds is waited for
    unsigned jobs = 0;         // 0: every core
    bool quiet = false;
};

class ToolContext {
public:
    ToolOptions options;
    InterruptGuard interrupts;
    int status = 0;                  // the exit status the subcommand that ran set
    std::vector<std::string> words;  // of the command line, after the program's name

    // Whether a word of the command line is this subcommand's name: only then
    // can it run, so only then are its options made (making every
    // subcommand's options took longer than the rest of a short run).
    bool mayRun(const std::string& command) const;

    // The libraries of options.loaderDir, made on the first call.
    Libraries& libraries();
    unsigned jobCount() const noexcept;

private:
    std::unique_ptr<Libraries> libraries_;
    std::mutex making_;
};

}  // namespace ostrel::wfmtool
