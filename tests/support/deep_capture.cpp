/*
 * Writes a long capture by letting the writer produce the part before the samples and then
 * streaming generated codes in behind it, and runs a tool in a child process. The child's stdout
 * goes to a file rather than a pipe, so the parent can wait for the exit first and read the output
 * afterwards. Failures on the parent's side throw; those in the child show in its status.
 */
#include "tests/support/deep_capture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "writer/wfm_writer.h"

namespace ostrel::test {

void writeDeepCapture(const std::string& path, int64_t samples, float sampleRate, const CodePattern& pattern) {
    writer::ChecksummedFile file = writer::makeChecksummed(writer::Family::Corvel);
    // Built without samples, so the size is where the samples will start; the second build carries
    // that offset and the point count.
    const std::size_t dataStart = writer::build(file).size();
    file.pointCount = static_cast<int32_t>(samples);
    file.channelMask = 0x0001;
    file.dataOffset[0] = static_cast<uint32_t>(dataStart);
    file.timeBase.sampleRate = sampleRate;
    if (!writer::writeFile(path, writer::build(file))) throw std::runtime_error("cannot write " + path);
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> chunk(8 << 20);
    bool ok = true;
    for (int64_t done = 0; ok && done < samples;) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), samples - done));
        pattern(done, chunk.data(), n);
        // A short write counts as a failure. 20 MiB of samples go out as 8, 8 and 4 MiB.
        ok = ::pwrite(fd, chunk.data(), n, static_cast<off_t>(dataStart) + done) == static_cast<ssize_t>(n);
        done += static_cast<int64_t>(n);
    }
    // close comes first in the test, so the descriptor is released even after a failed write.
    if (::close(fd) != 0 || !ok) throw std::runtime_error("cannot write the samples of " + path);
}

ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments, const std::string& folder) {
    const std::string out = folder + "/tool-output";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 marks a failed redirection and 127 a failed execv; _exit keeps the child from
        // flushing buffers copied from the parent.
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ToolRun run;
    // wait4 gives the usage of this one child, so earlier runs do not raise the peak.
    if (::wait4(child, &status, 0, &usage) != child) throw std::runtime_error("cannot wait for the tool");
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;
    std::ifstream in(out, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

}  // namespace ostrel::test
