/*
 * Turns a command's paths into a list of files, runs a job on them in several threads and hands
 * the reports on in list order. Workers take files by index and park each finished report until
 * the calling thread reaches it. Output is written to a temporary file registered under the
 * interrupt guard's lock, so a signal can remove what is unfinished. The guard has to be built
 * before other threads start, since they inherit its blocked signals. Loader and check libraries
 * are loaded on first use under one lock.
 */
#include "tools/wfmtool/tool_context.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace wfmtool {

namespace fs = std::filesystem;

std::string errorLine(const std::string& path, const std::string& reason) {
    return "wfmtool: " + path + ": " + reason + "\n";
}

void FileReport::fail(const std::string& path, const std::string& reason) {
    err += errorLine(path, reason);
    ok = false;
}

namespace {

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// Every regular file below folder, and an error entry for each folder that
// cannot be read; walking goes on past those.
void walkFolder(const fs::path& folder, std::vector<InputFile>& found) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (isHidden(path)) continue;
        // Kept apart from error, so an entry whose type cannot be read is skipped instead of
        // ending the walk. Links to folders are not entered, which rules out endless loops; links
        // to regular files are taken.
        std::error_code typeError;
        if (entries->is_directory(typeError) && !entries->is_symlink(typeError))
            walkFolder(path, found);
        else if (entries->is_regular_file(typeError))
            found.push_back({path.string(), {}});
    }
    if (error) found.push_back({folder.string(), "cannot read folder: " + error.message()});
}

// Sorted in a list of its own, so the order of the command line's arguments stays. Whole paths are
// compared byte by byte: "d/a.x" comes before "d/a/x", as '.' (0x2E) is less than '/' (0x2F).
void addFolder(const std::string& folder, std::vector<InputFile>& inputs) {
    std::vector<InputFile> found;
    walkFolder(folder, found);
    std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace

std::vector<InputFile> expandPaths(const std::vector<std::string>& paths) {
    std::vector<InputFile> inputs;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            inputs.push_back({path, std::strerror(errno)});
        } else if (S_ISDIR(st.st_mode)) {
            addFolder(path, inputs);
        } else {
            inputs.push_back({path, {}});
        }
    }
    return inputs;
}

// ---- InterruptGuard

namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    const sigset_t set = interruptSignals();
    // Blocked before any other thread exists, so every thread inherits it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Started last: sigwait needs the signals blocked already, and the thread uses mutex_, paths_
    // and stopping_, which are declared before watcher_ and so exist by now.
    watcher_ = std::thread([this] { watch(); });
}

// stopping_ is set before the signal is sent, so the watcher returns instead of ending the
// process. The signal goes to the watcher alone, and unblocking waits for the join.
InterruptGuard::~InterruptGuard() {
    stopping_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptGuard::watch() {
    const sigset_t set = interruptSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    if (stopping_) return;
    // Keep the lock to the end: no temporary file can be created or renamed
    // between this clean-up and the end of the process.
    std::unique_lock<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    // The default action must be in place and the signal unblocked in this thread, or raise would
    // only leave it pending. The parent then sees a death by signal, which a shell shows as 130
    // for SIGINT (128 + 2).
    std::signal(signal, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

// O_EXCL makes an existing name fail, and only a file made here is registered, so the clean-up
// does not delete one that was there before.
int InterruptGuard::createFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) paths_.push_back(path);
    return fd;
}

bool InterruptGuard::renameFile(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    if (renamed) forget(from);
    return renamed;
}

void InterruptGuard::removeFile(const std::string& path) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(path.c_str());
    forget(path);
}

// The caller holds mutex_, which is not recursive, so no lock is taken here. A path that is not
// registered changes nothing.
void InterruptGuard::forget(const std::string& path) noexcept {
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
}

// The name stays in the target's folder so that the final rename need not cross file systems. For
// "out/a.bin" in process 4711 the first call gives "out/.a.bin.tmp4711-1" and the next one ends in
// "-2"; the leading dot makes walkFolder skip it.
std::string InterruptGuard::temporaryName(const std::string& target) {
    const fs::path path(target);
    const std::string dir = path.has_parent_path() ? path.parent_path().string() + "/" : std::string();
    return dir + "." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(++created_);
}

// ---- AtomicOutput

AtomicOutput::AtomicOutput(const std::string& target, InterruptGuard& guard)
    : guard_(guard), target_(target), temporary_(guard.temporaryName(target)) {
    // The rename at the end replaces whatever stands at the target: a link
    // (such as /dev/stdout), a device or a FIFO would be replaced, not written.
    std::error_code error;
    const auto status = fs::symlink_status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw std::runtime_error(target + " exists and is not a regular file; name a file, or - for stdout");
    const int fd = guard_.createFile(temporary_);
    if (fd < 0) throw std::runtime_error("cannot create " + temporary_ + ": " + std::strerror(errno));
    stream_ = ::fdopen(fd, "wb");
    // The destructor does not run for an object whose constructor throws, so the descriptor and
    // the file are given up here. After a successful fdopen the stream owns the descriptor.
    if (stream_ == nullptr) {
        ::close(fd);
        guard_.removeFile(temporary_);
        throw std::runtime_error("cannot write " + temporary_);
    }
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::write(const void* data, std::size_t size) {
    if (stream_ == nullptr) throw std::logic_error("write after commit");
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size)
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
}

void AtomicOutput::commit() {
    if (stream_ == nullptr) throw std::logic_error("commit twice");
    std::FILE* stream = stream_;
    // Cleared before anything can fail, so discard does not close the stream a second time; fclose
    // ends it even when it reports an error.
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed || !closed) {
        guard_.removeFile(temporary_);
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(flushed ? errno : flushError));
    }
    if (!guard_.renameFile(temporary_, target_)) {
        // Saved first, since the unlink in removeFile may change errno.
        const int renameError = errno;
        guard_.removeFile(temporary_);
        throw std::runtime_error("cannot replace " + target_ + ": " + std::strerror(renameError));
    }
    temporary_.clear();
}

// Does nothing after a successful commit, which leaves both members cleared. A close error is
// ignored because the contents are thrown away.
void AtomicOutput::discard() noexcept {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) guard_.removeFile(temporary_);
    temporary_.clear();
}

// ---- ProgressLine

ProgressLine::ProgressLine(std::string label, uint64_t total, bool quiet)
    : label_(std::move(label)), total_(total), enabled_(!quiet && total >= kShowFrom && ::isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(drawing_);
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressLine::advance(uint64_t done) {
    if (!enabled_) return;
    draw(done_ += done);
}

void ProgressLine::draw(uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    // A thread that finds another one drawing gives up rather than waits. The skipped update is
    // not lost: done_ already holds it for the next draw.
    std::unique_lock<std::mutex> lock(drawing_, std::try_to_lock);
    if (!lock || now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    // With 12,500,000 of 50,000,000 done the share is 0.25 and the line ends in " 25% of 50.0 MB";
    // min keeps it at 100% when more is counted than total_.
    const double share = total_ == 0 ? 1.0 : static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
    std::fprintf(stderr, "\r\033[K%s: %3.0f%% of %.1f MB", label_.c_str(), 100.0 * share,
                 static_cast<double>(total_) / 1e6);
    std::fflush(stderr);
}

// ---- ToolContext

std::string ToolContext::loaderDir() const {
    return options.loaderDir.empty() ? ostrel::host::defaultLoaderDir() : options.loaderDir;
}

unsigned ToolContext::jobCount() const noexcept {
    if (options.jobs != 0) return options.jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

namespace {

// Loads a set of libraries from dir once; warns of the ones missing and fails
// when none is there.
template <typename Set>
const Set& loadOnce(std::optional<Set>& slot, const std::string& dir, const char* what, bool (*empty)(const Set&)) {
    // Callers hold loading_. The slot is filled only once a set proved not empty, so a failed load
    // throws and the next call tries again.
    if (!slot) {
        std::vector<std::string> errors;
        Set set = Set::loadFrom(dir, &errors);
        if (empty(set))
            throw std::runtime_error(dir + ": no " + what + (errors.empty() ? "" : " (" + errors.front() + ")"));
        for (const std::string& error : errors) std::fputs(errorLine(dir, error).c_str(), stderr);
        slot.emplace(std::move(set));
    }
    return *slot;
}

}  // namespace

// The lock covers the whole load, so threads asking at once share one set; the reference stays
// valid after it because a filled slot is not filled again.
const ostrel::host::LoaderSet& ToolContext::loaders() {
    std::lock_guard<std::mutex> lock(loading_);
    return loadOnce<ostrel::host::LoaderSet>(loaders_, loaderDir(), "loader libraries",
                                             [](const ostrel::host::LoaderSet& set) { return set.loaders().empty(); });
}

const ostrel::host::CheckSet& ToolContext::checks() {
    std::lock_guard<std::mutex> lock(loading_);
    return loadOnce<ostrel::host::CheckSet>(checks_, loaderDir(), "check libraries",
                                            [](const ostrel::host::CheckSet& set) { return set.libraries().empty(); });
}

// checks() has released loading_ by the time diagnose runs. When no check library can be loaded,
// or diagnose throws a runtime_error, the general answer is given.
std::string ToolContext::rejection(const std::string& path) {
    try {
        return "rejected: " + checks().diagnose(path).reason;
    } catch (const std::runtime_error&) {
        return "no loader accepts it";
    }
}

void ToolContext::print(const FileReport& report) {
    if (!report.out.empty()) {
        std::fwrite(report.out.data(), 1, report.out.size(), stdout);
    }
    if (!report.err.empty()) {
        // stdout first, so a terminal shows both streams in file order.
        std::fflush(stdout);
        std::fwrite(report.err.data(), 1, report.err.size(), stderr);
    }
}

namespace {

// What the job put in the report before it threw is kept beside the failure. Exceptions are caught
// here because one leaving a worker thread would end the process.
void runJob(const ToolContext::FileJob& job, const InputFile& input, FileReport& report) {
    if (!input.error.empty()) {
        report.fail(input.path, input.error);
        return;
    }
    try {
        job(input.path, report);
    } catch (const std::exception& e) {
        report.fail(input.path, e.what());
    } catch (...) {
        report.fail(input.path, "unexpected failure");
    }
}

}  // namespace

// With three files and two threads, file 1 may finish first; its report then waits in reports[1]
// until file 0's has gone to the sink. An empty list starts no thread and gives 0.
int ToolContext::forEachFile(const std::vector<std::string>& paths, const FileJob& job, const ReportSink& sink) {
    const std::vector<InputFile> inputs = expandPaths(paths);
    std::vector<FileReport> reports(inputs.size());
    std::vector<char> finished(inputs.size(), 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};

    auto work = [&] {
        for (std::size_t i = next++; i < inputs.size(); i = next++) {
            FileReport report;
            runJob(job, inputs[i], report);
            std::lock_guard<std::mutex> lock(mutex);
            reports[i] = std::move(report);
            finished[i] = 1;
            ready.notify_all();
        }
    };
    const std::size_t threads = std::min<std::size_t>(jobCount(), inputs.size());
    std::vector<std::thread> workers;
    // With one job the work runs here, in order, with no thread at all.
    if (threads > 1)
        for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    else
        work();

    int result = 0;
    try {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            FileReport report;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return finished[i] != 0; });
                report = std::move(reports[i]);
            }
            // Called without the lock, so a slow sink does not hold up the workers. ok is read
            // afterwards, so a change the sink makes to it counts.
            sink(inputs[i], report);
            if (!report.ok) result = 1;
        }
    } catch (...) {
        // The sink failed: start no further file, let the running ones end.
        next = inputs.size();
        // The workers use this call's locals by reference, and destroying a joinable thread would
        // end the process, so they are joined before the exception leaves.
        for (std::thread& worker : workers) worker.join();
        throw;
    }
    for (std::thread& worker : workers) worker.join();
    return result;
}

int ToolContext::forEachFile(const std::vector<std::string>& paths, const FileJob& job) {
    return forEachFile(paths, job, [](const InputFile&, FileReport& report) { print(report); });
}

}  // namespace wfmtool
