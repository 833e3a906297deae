// What the tests of the wfmtool subcommands share: running the built tool
// (or another program) as a child with its exit status, output and peak
// memory, and long captures written quickly.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ostrel::test {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the child did not exit normally
    std::string out;
    std::string err;
    long peakRssKiB = 0;  // the child's own peak resident set, from wait4
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv[0] with the arguments; stdout and stderr go to files, so a child
// that writes much cannot block on a full pipe. inChild, when given, runs in
// the child just before the program starts (to set limits, signal
// dispositions or other descriptors).
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::function<void()>& inChild = {}) {
    TempDir streams;
    const std::string outPath = streams.path() + "/out";
    const std::string errPath = streams.path() + "/err";
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        ::close(out);
        ::close(err);
        if (inChild) inChild();
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakRssKiB = usage.ru_maxrss;
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    return run;
}

// The built wfmtool with the arguments.
inline ProgramRun runTool(std::vector<std::string> args, const std::function<void()>& inChild = {}) {
    args.insert(args.begin(), OSTREL_WFM_TOOL);
    return runProgram(args, inChild);
}

// Every file below a folder with its bytes, to show that a run changed nothing.
inline std::map<std::string, std::string> folderSnapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string relative = std::filesystem::relative(entry.path(), dir).string();
        files[relative] = entry.is_regular_file() ? readWholeFile(entry.path().string()) : std::string("<not a file>");
    }
    return files;
}

// A Corvel file of one channel (scale 1 V/div, so 32 levels per division,
// 1 MS/s) with count samples of code fill, or a sparse file of zeros when fill
// is empty, and the given samples changed. Written without holding the
// capture in memory, so a capture of hundreds of MiB takes a moment.
inline std::string writeLongCapture(const std::string& path, int32_t count, std::optional<uint8_t> fill,
                                    const std::map<int64_t, uint8_t>& changed = {}) {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    file.channels[0].samples = {0};
    file.pointCount = count;
    std::vector<uint8_t> image = writer::build(file);
    const auto dataOffset = static_cast<off_t>(image.size() - 1);  // the one sample stands right behind the block
    image.pop_back();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    bool ok = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    if (fill) {
        const std::vector<uint8_t> chunk(std::size_t{1} << 20, *fill);
        for (int64_t at = 0; ok && at < count; at += static_cast<int64_t>(chunk.size())) {
            const auto n = static_cast<std::size_t>(std::min<int64_t>(count - at, static_cast<int64_t>(chunk.size())));
            ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
        }
    } else {
        ok = ok && ::ftruncate(fd, dataOffset + count) == 0;
    }
    for (const auto& [index, code] : changed) ok = ok && ::pwrite(fd, &code, 1, dataOffset + index) == 1;
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + path);
    return path;
}

// A Corvel file whose block promises more samples than the file holds: CH1
// is whole, CH2 ends early, after several pieces have been written.
inline std::vector<uint8_t> endsEarly() {
    writer::ChecksummedFile f = writer::makeChecksummed(Family::Corvel);
    f.channels[0].samples = patternSamples(300000, 1);
    f.channels[1].samples = patternSamples(300000, 2);
    std::vector<uint8_t> image = writer::build(f);
    image.resize(image.size() - 100000);
    return image;
}

// The file held as another program holds it (the loaders' unshared open).
class Held {
public:
    explicit Held(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot hold " + path);
    }
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The names in a folder, sorted.
inline std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ostrel::test
