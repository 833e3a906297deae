// The open pipeline as every loader shares it: which paths open, the unshared
// hold on an open file, what a failed open leaves behind, and the life of a
// channel whose file was closed first.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/core/family_files.h"

namespace ostrel::test {
namespace {

#if !defined(_WIN32)
// The descriptors of this process that refer to path.
std::vector<int> descriptorsOf(const std::string& path) {
    const std::filesystem::path target = std::filesystem::canonical(path);
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link == target) found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Runs wfmOpen on path in a child process; true when the child's open succeeded.
bool opensInChild(const WfmLoaderApi& f, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        WfmFile* file = f.wfmOpen(path.c_str());
        ::_exit(file != nullptr ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

class OpenPipeline : public ::testing::TestWithParam<Family> {
protected:
    const WfmLoaderApi& f = api(GetParam());
    TempDir dir;
    std::vector<uint8_t> valid = fileWithSamples(GetParam(), patternSamples(64));
};

TEST_P(OpenPipeline, OpensAValidFileAndRefusesMissingNullAndShortOnes) {
    Opened file(GetParam(), dir.write(valid));
    EXPECT_TRUE(file);
    EXPECT_EQ(f.wfmOpen(nullptr), nullptr);
    EXPECT_EQ(f.wfmOpen((dir.path() + "/missing.wfm").c_str()), nullptr);
    EXPECT_EQ(f.wfmOpen(""), nullptr);
    for (std::size_t size : {0, 1, 55, 56}) {
        const std::vector<uint8_t> cut(valid.begin(), valid.begin() + static_cast<long>(size));
        EXPECT_FALSE(opens(GetParam(), cut)) << size << " bytes";
    }
    for (Family other : allFamilies()) {
        if (other == GetParam()) continue;
        EXPECT_FALSE(opens(other, valid)) << writer::familyName(other);
    }
}

TEST_P(OpenPipeline, RefusesEveryPathThatIsNotARegularFileWithoutBlocking) {
#if defined(_WIN32)
    // A folder and the character devices; waiting on one would hang the test.
    for (const std::string& path : {dir.path(), std::string("NUL"), std::string("\\\\.\\NUL"), std::string("CONIN$")})
        EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr) << path;
#else
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.path() + "/socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // An open that waited for a writer of the FIFO would hang: the alarm's
    // default action then ends the test program, which fails the test.
    ::alarm(10);
    for (const std::string& path : {dir.path(), fifo, socketPath, std::string("/dev/null")})
        EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr) << path;
    ::alarm(0);
    ::close(sock);
#endif
}

TEST_P(OpenPipeline, HoldsTheFileAgainstOtherOpensUntilClosed) {
    const std::string path = dir.write(valid);
    WfmFile* held = f.wfmOpen(path.c_str());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr);
    EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr) << "a refused open must not disturb the hold";
#if !defined(_WIN32)  // another process: tests/windows/held_file_test.cpp on Windows
    EXPECT_FALSE(opensInChild(f, path));
#endif
    // The loader of another family is held off too.
    const Family other = GetParam() == Family::Belvo ? Family::Tavik : Family::Belvo;
    EXPECT_EQ(api(other).wfmOpen(path.c_str()), nullptr);

    EXPECT_EQ(f.wfmClose(held), 0);
#if !defined(_WIN32)
    EXPECT_TRUE(opensInChild(f, path));
#endif
    WfmFile* again = f.wfmOpen(path.c_str());
    EXPECT_NE(again, nullptr);
    if (again) f.wfmClose(again);
}

TEST_P(OpenPipeline, AFailedOpenReleasesTheFileAndItsDescriptor) {
    std::vector<uint8_t> broken = valid;
    broken[0] ^= 0xFF;  // the magic (the Tavik lead-in)
    const std::string path = dir.write(broken, "reused.wfm");
#if !defined(_WIN32)  // descriptors counted in /proc; the reopen below shows the hold is gone
    const std::size_t before = openDescriptorCount();
#endif
    EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr);
    EXPECT_EQ(f.wfmOpen(dir.path().c_str()), nullptr);
#if !defined(_WIN32)
    EXPECT_EQ(openDescriptorCount(), before);
#endif

    // The same file, repaired in place, opens: the failed open left no lock.
    ASSERT_EQ(dir.write(valid, "reused.wfm"), path);
    Opened file(GetParam(), path);
    EXPECT_TRUE(file);
}

TEST_P(OpenPipeline, DescriptorIsCloseOnExec) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX descriptors and exec; a Win32 handle is not inheritable unless asked for";
#else
    const std::string path = dir.write(valid);
    Opened file(GetParam(), path);
    ASSERT_TRUE(file);
    const std::vector<int> fds = descriptorsOf(path);
    ASSERT_EQ(fds.size(), 1u);
    const int flags = ::fcntl(fds[0], F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
#endif
}

TEST_P(OpenPipeline, TwoOpenFilesAreIndependent) {
    const std::vector<uint8_t> samplesA = patternSamples(40, 1);
    const std::vector<uint8_t> samplesB = patternSamples(50, 2);
    WfmFile* a = f.wfmOpen(dir.write(fileWithSamples(GetParam(), samplesA)).c_str());
    WfmFile* b = f.wfmOpen(dir.write(fileWithSamples(GetParam(), samplesB)).c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    {
        OpenedChannel chA(f, a, 0);
        OpenedChannel chB(f, b, 0);
        ASSERT_TRUE(chA && chB);
        EXPECT_EQ(chA.readAt(0, 100), samplesA);
        EXPECT_EQ(chB.readAt(0, 100), samplesB);
    }
    EXPECT_EQ(f.wfmClose(a), 0);
    EXPECT_EQ(f.wfmGetBm(b), 1u);
    {
        OpenedChannel chB(f, b, 0);
        ASSERT_TRUE(chB);
        EXPECT_EQ(chB.readAt(10, 100), std::vector<uint8_t>(samplesB.begin() + 10, samplesB.end()));
    }
    EXPECT_EQ(f.wfmClose(b), 0);
}

TEST_P(OpenPipeline, BitmapIsTheSameAtEveryCall) {
    Opened file(GetParam(), dir.write(valid));
    ASSERT_TRUE(file);
    const uint32_t first = f.wfmGetBm(file.get());
    EXPECT_EQ(first, 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.wfmGetBm(file.get()), first);
}

TEST_P(OpenPipeline, AChannelLeftOpenAfterItsFileIsClosedReadsNothing) {
    const std::string path = dir.write(valid);
    WfmFile* file = f.wfmOpen(path.c_str());
    ASSERT_NE(file, nullptr);
    WfmChannel* channel = f.chOpen(file, 0);
    ASSERT_NE(channel, nullptr);
    const double yInc = f.chGetYInc(channel);
    ASSERT_EQ(f.wfmClose(file), 0);

    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(f.chRead(channel, 16, buffer.data()), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));
    // The reader's own fields stay usable, and the file is free again.
    EXPECT_EQ(f.chSeek(channel, 3, 0), 0);
    EXPECT_EQ(f.chGetLength(channel), 64);
    EXPECT_EQ(f.chGetYInc(channel), yInc);
    Opened reopened(GetParam(), path);
    EXPECT_TRUE(reopened);
    EXPECT_EQ(f.chClose(channel), 0);
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, OpenPipeline, ::testing::ValuesIn(allFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
