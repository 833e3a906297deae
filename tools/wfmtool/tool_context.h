// What every wfmtool subcommand shares: the options of the main command, the
// loader libraries, and the helpers for working on many files (expanding
// folders, running a job per file on several threads with the output kept in
// order, writing output files atomically, a progress line).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/check_library.h"
#include "host/loader_library.h"

namespace wfmtool {

struct ToolOptions {
    std::string loaderDir;  // empty: host::defaultLoaderDir()
    unsigned jobs = 0;      // 0: every core
    bool quiet = false;
};

// What one file's job produced: printed when every earlier file's report has
// been printed, so the output of parallel jobs never interleaves.
struct FileReport {
    std::string out;  // for stdout
    std::string err;  // for stderr: lines "wfmtool: PATH: reason"
    bool ok = true;

    // Records a failure of the file as one line on stderr.
    void fail(const std::string& path, const std::string& reason);
};

// "wfmtool: PATH: reason\n".
std::string errorLine(const std::string& path, const std::string& reason);

// A file given on the command line or found in a folder; error is set when
// the path named nothing usable.
struct InputFile {
    std::string path;
    std::string error;
};

// Files named stay as given; folders are walked recursively and their
// regular files (hidden ones skipped) taken in sorted order.
std::vector<InputFile> expandPaths(const std::vector<std::string>& paths);

// Removes registered temporary files when SIGINT or SIGTERM arrives, then
// lets the signal end the process as it would have. The signals are blocked
// in every thread and taken by one watcher thread, so no handler runs in an
// arbitrary context and no state is global. Blocked signals stay blocked in
// programs started from the tool.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // A fresh name beside target for its temporary file.
    std::string temporaryName(const std::string& target);
    // Creates the file (it must not exist) and registers it; the descriptor,
    // or -1 with errno set.
    int createFile(const std::string& path);
    // Renames a registered file and forgets it; false with errno set.
    bool renameFile(const std::string& from, const std::string& to);
    // Removes a registered file and forgets it.
    void removeFile(const std::string& path) noexcept;

private:
    void watch();
    void forget(const std::string& path) noexcept;

    // Creation, renaming and removal hold the lock, so a registered path and
    // an existing temporary file are the same thing when a signal comes.
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::atomic<uint64_t> created_{0};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// An output file written under a temporary name beside its target and
// renamed onto the target by commit(); destroyed uncommitted (a failure, an
// exception, an interrupt), it removes the temporary file.
class AtomicOutput {
public:
    // Creates the temporary file; throws std::runtime_error with the reason.
    AtomicOutput(const std::string& target, InterruptGuard& guard);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    std::FILE* stream() const noexcept { return stream_; }
    void write(const void* data, std::size_t size);  // throws on a write error
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Flushes, closes and renames onto the target; throws on failure.
    void commit();

    const std::string& target() const noexcept { return target_; }

private:
    void discard() noexcept;

    InterruptGuard& guard_;
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
};

// A line on stderr saying how far long work has got, shown only when stderr
// is a terminal, the work is large and --quiet is not given. Safe to advance
// from several threads; redrawn at most a few times a second.
class ProgressLine {
public:
    static constexpr uint64_t kShowFrom = 4u << 20;  // units of work (bytes) below which no line shows

    ProgressLine(std::string label, uint64_t total, bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void advance(uint64_t done);
    bool shown() const noexcept { return enabled_; }

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool enabled_;
    std::atomic<uint64_t> done_{0};
    std::mutex drawing_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

class ToolContext {
public:
    ToolOptions options;
    InterruptGuard interrupts;
    int status = 0;  // the exit status the subcommand that ran set

    // The loaders of options.loaderDir (or the default folder), loaded on the
    // first call; throws std::runtime_error when none can be loaded.
    const ostrel::host::LoaderSet& loaders();
    // The check libraries of the same folder, loaded on the first call;
    // throws std::runtime_error when none can be loaded.
    const ostrel::host::CheckSet& checks();
    // Why no loader accepts the file, from the check libraries where they are
    // there: "rejected: <the first rule it breaks>".
    std::string rejection(const std::string& path);
    std::string loaderDir() const;
    unsigned jobCount() const noexcept;

    using FileJob = std::function<void(const std::string& path, FileReport& report)>;
    using ReportSink = std::function<void(const InputFile& input, FileReport& report)>;

    // Expands the paths, runs the job for every file on jobCount() threads and
    // hands each report to the sink on this thread, in the order of the files.
    // A job's exception becomes a failure of its file; later files still run.
    // Gives the exit status: 0 when every file was handled, else 1.
    int forEachFile(const std::vector<std::string>& paths, const FileJob& job, const ReportSink& sink);
    // The same, printing each report's out and err.
    int forEachFile(const std::vector<std::string>& paths, const FileJob& job);

    // Prints a report: out on stdout, then err on stderr.
    static void print(const FileReport& report);

private:
    std::optional<ostrel::host::LoaderSet> loaders_;
    std::optional<ostrel::host::CheckSet> checks_;
    std::mutex loading_;
};

}  // namespace wfmtool
