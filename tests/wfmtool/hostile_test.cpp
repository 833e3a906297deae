// wfmtool under the mistakes and hostile uses a user or a script makes,
// through the built binary: each case asserts the exact status and lines and
// that no input changed.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/wfmtool/tool_fixtures.h"
#include "tools/wfmtool/interrupts.h"

namespace ostrel::test {
namespace {

std::vector<uint8_t> twoChannelCorvel() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    file.channels[0].samples = patternSamples(40, 1);
    file.channels[1].samples = patternSamples(40, 2);
    return writer::build(file);
}

// ---- no input is ever destroyed

struct OverInput {
    std::string name;
    std::vector<std::string> files;  // made in the folder as valid captures (a name "sub/x" makes sub/)
    std::vector<std::string> links;  // "link=target": a symbolic link; "link:target": a hard link
    std::vector<std::string> args;   // in the folder: every "D/" stands for the folder
    bool stdoutToInput = false;      // stdout appended to D/cap.wfm
    std::string error;               // the one error line, with D/ for the folder
};

void PrintTo(const OverInput& c, std::ostream* os) { *os << c.name; }

std::string inFolder(std::string text, const std::string& dir) {
    for (std::size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += dir.size() + 1)
        text.replace(at, 2, dir + "/");
    return text;
}

class OutputOverInput : public ::testing::TestWithParam<OverInput> {};

TEST_P(OutputOverInput, IsRefusedBeforeAnythingIsWritten) {
    const OverInput& c = GetParam();
    TempDir dir;
    for (const std::string& file : c.files) {
        std::filesystem::create_directories(std::filesystem::path(dir.path() + "/" + file).parent_path());
        dir.write(twoChannelCorvel(), file);
    }
    for (const std::string& link : c.links) {
        const std::size_t sym = link.find('='), hard = link.find(':');
        const bool symbolic = sym != std::string::npos;
        const std::string from = dir.path() + "/" + link.substr(0, symbolic ? sym : hard);
        const std::string to = link.substr((symbolic ? sym : hard) + 1);
        ASSERT_EQ(symbolic ? ::symlink(to.c_str(), from.c_str())
                           : ::link((dir.path() + "/" + to).c_str(), from.c_str()),
                  0);
    }
    const auto before = folderSnapshot(dir.path());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(inFolder(a, dir.path()));
    const std::string input = dir.path() + "/cap.wfm";
    const ProgramRun run = runTool(args, [&] {
        if (!c.stdoutToInput) return;
        const int fd = ::open(input.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, inFolder("wfmtool: " + c.error + "\n", dir.path()));
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverInput,
    ::testing::Values(
        OverInput{"ExportOntoItself",
                  {"cap.wfm"},
                  {},
                  {"export", "D/cap.wfm", "-o", "D/cap.wfm"},
                  false,
                  "D/cap.wfm: its output D/cap.wfm is the input D/cap.wfm; name another output"},
        OverInput{"PlotThroughAnotherPath",
                  {"cap.wfm"},
                  {},
                  {"plot", "D/cap.wfm", "-o", "D/./cap.wfm"},
                  false,
                  "D/cap.wfm: its output D/./cap.wfm is the input D/cap.wfm; name another output"},
        OverInput{"ExportOntoAHardLink",
                  {"cap.wfm"},
                  {"other.csv:cap.wfm"},
                  {"export", "D/cap.wfm", "-o", "D/other.csv"},
                  false,
                  "D/cap.wfm: its output D/other.csv is the input D/cap.wfm; name another output"},
        OverInput{"InputThroughASymbolicLink",
                  {"cap.wfm"},
                  {"link.wfm=cap.wfm"},
                  {"plot", "D/link.wfm", "-o", "D/cap.wfm"},
                  false,
                  "D/link.wfm: its output D/cap.wfm is the input D/link.wfm; name another output"},
        OverInput{"Hdf5OntoItself",
                  {"cap.wfm"},
                  {},
                  {"export", "D/cap.wfm", "--format", "hdf5", "-o", "D/cap.wfm"},
                  false,
                  "D/cap.wfm: its output D/cap.wfm is the input D/cap.wfm; name another output"},
        OverInput{"NpzOntoAHardLink",
                  {"cap.wfm"},
                  {"other.npz:cap.wfm"},
                  {"export", "D/cap.wfm", "-o", "D/other.npz"},
                  false,
                  "D/cap.wfm: its output D/other.npz is the input D/cap.wfm; name another output"},
        OverInput{"NpySideFileOverTheInput",
                  {"cap.json"},
                  {},
                  {"export", "D/cap.json", "--format", "npy", "-o", "D/cap"},
                  false,
                  "D/cap.json: its output D/cap.json is the input D/cap.json; name another output"},
        OverInput{"AFolderExportedIntoItself",
                  {"sub/cap.csv"},
                  {},
                  {"export", "D/sub", "-o", "D/sub"},
                  false,
                  "D/sub/cap.csv: its output D/sub/cap.csv is the input D/sub/cap.csv; name another output"},
        OverInput{"StdoutAppendedToTheInput",
                  {"cap.wfm"},
                  {},
                  {"export", "D/cap.wfm", "-o", "-"},
                  true,
                  "D/cap.wfm: its output (stdout) is the input D/cap.wfm; name another output"}),
    [](const auto& param) { return param.param.name; });

// ---- output sets are all or nothing

// The description is the one file that passes a size limit of 400 bytes, so
// it fails after both channel files were written in full: none of the three
// may take its name, and the older set stays as it was.
TEST(OutputSet, AFileThatFailsLeavesTheWholeOldSet) {
    TempDir dir;
    const std::string input = dir.write(twoChannelCorvel(), "cap.wfm");
    const std::string out = dir.path() + "/r";
    ASSERT_EQ(runTool({"export", input, "--format", "raw", "--raw", "-c", "1", "-o", out}).status, 0);
    const auto before = folderSnapshot(dir.path());
    const ProgramRun run = runTool({"export", input, "--format", "raw", "--raw", "-o", out}, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 400, 400 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wfmtool: " + input + ": cannot write " + out + ".json: File too large\n");
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

// A zip archive's file is written on a thread of its own: a write refused in
// the middle (a size limit of 1 MiB against 32 MiB of values) still fails the
// export with the system's reason, and leaves no file.
TEST(OutputSet, AZipArchiveThatFailsInTheMiddleLeavesNoFile) {
    TempDir dir;
    const std::string input = dir.path() + "/cap.wfm";
    ASSERT_EQ(runTool({"synth", "-o", input, "--family", "Corvel", "--channels", "2", "--samples", "2000000"}).status,
              0);
    for (const std::string name : {"out.npz", "out.sr"}) {
        const std::string out = dir.path() + "/" + name;
        const ProgramRun run = runTool({"export", input, "-o", out}, [] {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit { 1 << 20, 1 << 20 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.err, "wfmtool: " + input + ": cannot write " + out + ": Write error: File too large\n");
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"cap.wfm"});
    }
}

// Renames that fail halfway (the third file has gone) give every renamed
// target its old file back, and remove a new file whose target did not exist.
TEST(OutputSet, RenamesThatFailHalfwayAreUndone) {
    TempDir dir;
    const std::string kept = dir.write({'o', 'l', 'd'}, "kept");
    const std::string fresh = dir.path() + "/fresh";
    const std::string last = dir.write({'l', 'a', 's', 't'}, "last");
    ostrel::wfmtool::InterruptGuard guard;
    std::vector<ostrel::wfmtool::InterruptGuard::Move> moves;
    for (const std::string& target : {kept, fresh, last}) {
        const std::string temporary = guard.temporaryName(target);
        std::string error;
        const int fd = guard.createFile(temporary, &error);
        ASSERT_GE(fd, 0) << error;
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        moves.push_back({temporary, target});
    }
    guard.removeFile(moves[2].from);
    EXPECT_EQ(guard.renameAll(moves), "cannot replace " + last + ": No such file or directory");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"kept", "last"}));
    EXPECT_EQ(readWholeFile(kept), "old");
    EXPECT_EQ(readWholeFile(last), "last");
}

// a.wfm and a.npy.wfm both write OUT/a_CH1.npy and OUT/a.json: the clash is
// found on the names written, and the second input is refused.
TEST(OutputSet, AClashIsFoundOnTheNamesWritten) {
    TempDir in, out;
    const std::string first = in.write(twoChannelCorvel(), "a.npy.wfm");  // sorted first
    const std::string second = in.write(twoChannelCorvel(), "a.wfm");
    const ProgramRun run = runTool({"export", in.path(), "--format", "npy", "-o", out.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "wfmtool: " + second + ": its output " + out.path() + "/a would also be the output of " + first + "\n");
    EXPECT_EQ(folderEntries(out.path()), (std::vector<std::string>{"a.json", "a_CH1.npy", "a_CH2.npy"}));
    EXPECT_NE(readWholeFile(out.path() + "/a.json").find("\"sourceFile\": \"" + first + "\""), std::string::npos);
}

// ---- every write checked, standard output included

struct LostOutput {
    std::string name;
    std::vector<std::string> command;  // before the file
    std::string stdoutIs;              // "full", "closed" or "broken pipe"
    std::string reason;
};

void PrintTo(const LostOutput& c, std::ostream* os) { *os << c.name; }

class StdoutLost : public ::testing::TestWithParam<LostOutput> {};

TEST_P(StdoutLost, IsAnErrorLineAndStatusOne) {
    const LostOutput& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.command;
    args.push_back(dir.write(twoChannelCorvel(), "cap.wfm"));
    const auto before = folderSnapshot(dir.path());
    const ProgramRun run = runTool(args, [&] {
        if (c.stdoutIs == "full") {
            const int fd = ::open("/dev/full", O_WRONLY);
            if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
        } else if (c.stdoutIs == "closed") {
            ::close(1);
        } else {
            int ends[2];
            if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(125);
            ::close(ends[0]);
            ::signal(SIGPIPE, SIG_IGN);
        }
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wfmtool: standard output: " + c.reason + "\n");
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

std::vector<LostOutput> lostOutputs() {
    std::vector<LostOutput> cases;
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands{{"Info", {"info"}},
                                                                                 {"InfoJson", {"info", "--json"}},
                                                                                 {"Check", {"check"}},
                                                                                 {"ExportToStdout",
                                                                                  {"export", "-o", "-"}}};
    const std::vector<std::pair<std::string, std::string>> outputs{{"full", "No space left on device"},
                                                                   {"closed", "Bad file descriptor"},
                                                                   {"broken pipe", "Broken pipe"}};
    for (const auto& [name, command] : commands)
        for (const auto& [stdoutIs, reason] : outputs) {
            std::string caseName = name + "To" + stdoutIs;
            caseName.erase(std::remove(caseName.begin(), caseName.end(), ' '), caseName.end());
            cases.push_back({caseName, command, stdoutIs, reason});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StdoutLost, ::testing::ValuesIn(lostOutputs()),
                         [](const auto& param) { return param.param.name; });

// ---- numbers are decimal

TEST(Numbers, ALeadingZeroIsDecimal) {
    TempDir dir;
    const std::string a = dir.path() + "/a.wfm", b = dir.path() + "/b.wfm";
    ASSERT_EQ(runTool({"synth", "-o", a, "--samples", "0100", "--seed", "008", "--wave", "noise"}).status, 0);
    ASSERT_EQ(runTool({"synth", "-o", b, "--samples", "100", "--seed", "8", "--wave", "noise"}).status, 0);
    EXPECT_EQ(readWholeFile(a), readWholeFile(b));
    const ProgramRun zeros = runTool({"-j", "02", "export", a, "-o", "-", "--raw", "--start", "010", "--count", "02"});
    const ProgramRun plain = runTool({"export", a, "-o", "-", "--raw", "--start", "10", "--count", "2"});
    EXPECT_EQ(zeros.status, 0) << zeros.err;
    EXPECT_EQ(std::count(zeros.out.begin(), zeros.out.end(), '\n'), 3);
    EXPECT_EQ(zeros.out, plain.out);
}

struct BadNumber {
    std::vector<std::string> args;  // FILE and OUT stand for an input and an output in the folder
    std::string error;              // the first line on stderr
};

TEST(Numbers, AnythingButADecimalNumberIsAUsageError) {
    const std::string range = " is not a decimal number from 0 to 9223372036854775807";
    const std::vector<BadNumber> cases{
        {{"export", "FILE", "-o", "OUT", "--start", "0x10"}, "--start: '0x10'" + range},
        {{"export", "FILE", "-o", "OUT", "--start", "10x"}, "--start: '10x'" + range},
        {{"export", "FILE", "-o", "OUT", "--start", "-1"}, "--start: '-1'" + range},
        {{"export", "FILE", "-o", "OUT", "--start", "+5"}, "--start: '+5'" + range},
        {{"export", "FILE", "-o", "OUT", "--start", " 5"}, "--start: ' 5'" + range},
        {{"export", "FILE", "-o", "OUT", "--count", "1e3"}, "--count: '1e3'" + range},
        {{"plot", "FILE", "-o", "OUT", "--count", "99999999999999999999"}, "--count: '99999999999999999999'" + range},
        {{"-j", "0x2", "check", "FILE"}, "--jobs: '0x2' is not a decimal number from 1 to 4096"},
        {{"-j", "4097", "check", "FILE"}, "--jobs: '4097' is not a decimal number from 1 to 4096"},
        {{"synth", "-o", "OUT", "--seed", "-1"}, "--seed: '-1' is not a decimal number from 0 to 4294967295"},
        {{"synth", "-o", "OUT", "--samples", "0o17"}, "--samples: '0o17' is not a decimal number from 1 to 268435456"},
        {{"synth", "-o", "OUT", "--channels", "5"}, "--channels: '5' is not a decimal number from 1 to 4"},
        {{"synth", "-o", "OUT", "--frequency", "0x10"}, "--frequency: '0x10' is not a finite decimal number"},
        {{"synth", "-o", "OUT", "--frequency", "nan"}, "--frequency: 'nan' is not a finite decimal number"},
        {{"synth", "-o", "OUT", "--amplitude", "0x1p3"}, "--amplitude: '0x1p3' is not a decimal number"},
        {{"synth", "-o", "OUT", "--scale", "0"}, "--scale: '0' must be above 0"},
        {{"synth", "-o", "OUT", "--sample-rate", "1e6Hz"}, "--sample-rate: '1e6Hz' is not a finite decimal number"},
    };
    TempDir dir;
    const std::string input = dir.write(twoChannelCorvel(), "cap.wfm");
    const auto before = folderSnapshot(dir.path());
    for (const BadNumber& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args) a = a == "FILE" ? input : a == "OUT" ? dir.path() + "/out" : a;
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error);
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

// ---- resource limits: fewer threads, or an error line, never an abort

std::function<void()> addressSpaceLimit(rlim_t bytes) {
    return [bytes] {
        const struct rlimit limit { bytes, bytes };
        ::setrlimit(RLIMIT_AS, &limit);
    };
}

TEST(ResourceLimits, ThreadsThatCannotBeMadeLeaveFewerThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    TempDir dir;
    for (int i = 0; i < 20; ++i) dir.write(twoChannelCorvel(), "f" + std::to_string(100 + i) + ".wfm");
    const auto before = folderSnapshot(dir.path());
    const ProgramRun unlimited = runTool({"-j", "1", "check", dir.path()});
    ASSERT_EQ(unlimited.status, 0);
    const std::string fullInfo = runTool({"info", dir.path()}).out;
    // 30 MB leave room for the libraries but for few 8 MB thread stacks. The
    // tool runs with the threads it can make; a file whose job then finds no
    // memory is an error line of its own, and every other file's lines stay
    // as they are, in order. Never an abort.
    for (const char* jobs : {"16", "4096"}) {
        SCOPED_TRACE(jobs);
        for (const char* command : {"check", "info"}) {
            SCOPED_TRACE(command);
            const ProgramRun limited = runTool({"-j", jobs, command, dir.path()}, addressSpaceLimit(30u << 20));
            const std::string& full = std::string(command) == "check" ? unlimited.out : fullInfo;
            if (limited.status == 0) {
                EXPECT_EQ(limited.err, "");
                EXPECT_EQ(limited.out, full);
                continue;
            }
            ASSERT_EQ(limited.status, 1) << limited.err;
            std::istringstream errors(limited.err);
            std::set<std::string> outOfMemory;
            for (std::string line; std::getline(errors, line);) {
                const std::string prefix = "wfmtool: " + dir.path() + "/f", suffix = ".wfm: out of memory";
                ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
                ASSERT_GE(line.size(), prefix.size() + suffix.size()) << line;
                ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
                outOfMemory.insert(line.substr(9, line.size() - 9 - std::string(": out of memory").size()));
            }
            EXPECT_FALSE(outOfMemory.empty());
            // What was printed is the full output without the blocks of the files that failed.
            std::string expected;
            std::istringstream lines(full);
            bool skipping = false;
            for (std::string line; std::getline(lines, line);) {
                // A file's block begins with its name: "PATH: ok, ..." (check), "PATH" (info).
                if (line.compare(0, dir.path().size(), dir.path()) == 0)
                    skipping = outOfMemory.count(line.substr(0, line.find(": "))) != 0;
                if (!skipping) expected += line + "\n";
            }
            EXPECT_EQ(limited.out, expected);
        }
    }
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

TEST(ResourceLimits, MemoryThatRunsOutIsAnErrorLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    TempDir dir;
    // Long enough that the export's pieces in flight need more than the limit leaves.
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    file.channels[0].samples = patternSamples(1 << 20, 1);
    file.channels[1].samples = patternSamples(1 << 20, 2);
    const std::string input = dir.write(writer::build(file), "cap.wfm");
    const auto before = folderSnapshot(dir.path());
    // Room for the tool and its loaders to map (15 MiB no longer is, and then a
    // loader is skipped instead), too little for the export's pieces in flight.
    const ProgramRun run = runTool({"export", input, "-o", dir.path() + "/out.csv"}, addressSpaceLimit(20u << 20));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "wfmtool: " + input + ": out of memory\n");
    EXPECT_EQ(folderSnapshot(dir.path()), before);
}

// ---- signals

struct Stopped {
    bool sawTemporary = false;
    int status = 0;  // as waitpid gives it
};

// Whether a file below the folder has bytes in it: the export is writing.
bool somethingWrittenBelow(const std::string& dir) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error) && it->file_size(error) > 0 && !error) return true;
    return false;
}

// Starts an export of a 64 MiB capture into out/name (a slow one; CSV unless
// the options say), waits until its temporary file holds bytes, sends the
// signals and waits for the end.
[[maybe_unused]] Stopped exportAndSignal(const std::string& capture, const std::string& out,
                                         const std::vector<int>& signals, const std::function<void()>& inChild = {},
                                         const std::string& name = "long.csv",
                                         const std::vector<std::string>& options = {}) {
    Stopped result;
    std::vector<std::string> args{OSTREL_WFM_TOOL, "export", capture, "-o", out + "/" + name};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        const struct rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (inChild) inChild();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (int i = 0; i < 2000 && !result.sawTemporary; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result.sawTemporary = somethingWrittenBelow(out);
    }
    for (int signal : signals) ::kill(pid, signal);
    ::waitpid(pid, &result.status, 0);
    return result;
}

struct NamedSignal {
    int number;
    const char* name;
};

void PrintTo(const NamedSignal& s, std::ostream* os) { *os << s.name; }

class EndingSignal : public ::testing::TestWithParam<NamedSignal> {};

TEST_P(EndingSignal, LeavesNoTemporaryFileAndStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow to catch in the middle under the sanitizers";
#else
    TempDir input, out;
    const std::string capture = writeLongCapture(input.path() + "/long.wfm", 64 << 20, std::nullopt);
    const Stopped stopped = exportAndSignal(capture, out.path(), {GetParam().number});
    ASSERT_TRUE(stopped.sawTemporary);
    EXPECT_TRUE(WIFSIGNALED(stopped.status) && WTERMSIG(stopped.status) == GetParam().number)
        << "status " << stopped.status;
    EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(input.path()), std::vector<std::string>{"long.wfm"});
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(NamedSignal{SIGHUP, "SIGHUP"}, NamedSignal{SIGINT, "SIGINT"},
                                           NamedSignal{SIGQUIT, "SIGQUIT"}, NamedSignal{SIGPIPE, "SIGPIPE"},
                                           NamedSignal{SIGALRM, "SIGALRM"}, NamedSignal{SIGTERM, "SIGTERM"},
                                           NamedSignal{SIGUSR1, "SIGUSR1"}, NamedSignal{SIGUSR2, "SIGUSR2"},
                                           NamedSignal{SIGXCPU, "SIGXCPU"}, NamedSignal{SIGRTMIN, "SIGRTMIN"}),
                         [](const auto& param) { return std::string(param.param.name); });

// SIGTERM in the middle of an export through each format's library (which
// may write files of its own beside the one it was given) leaves nothing.
class SignalDuringFormatExport : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SignalDuringFormatExport, LeavesNoTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow to catch in the middle under the sanitizers";
#else
    TempDir input, out;
    const std::string capture = writeLongCapture(input.path() + "/long.wfm", 64 << 20, std::nullopt);
    const std::vector<std::string>& c = GetParam();
    const Stopped stopped = exportAndSignal(capture, out.path(), {SIGTERM}, {}, c.front(),
                                            std::vector<std::string>(c.begin() + 1, c.end()));
    ASSERT_TRUE(stopped.sawTemporary);
    EXPECT_TRUE(WIFSIGNALED(stopped.status) && WTERMSIG(stopped.status) == SIGTERM) << "status " << stopped.status;
    EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{});
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, SignalDuringFormatExport,
                         ::testing::Values(std::vector<std::string>{"long.h5", "--compress"},
                                           std::vector<std::string>{"long.mat"}, std::vector<std::string>{"long.wav"},
                                           std::vector<std::string>{"long.npz"}, std::vector<std::string>{"long.sr"}),
                         [](const auto& p) {
                             return std::filesystem::path(p.param.front()).extension().string().substr(1);
                         });

// A background job in a script: SIGINT and SIGTERM ignored by the caller stay
// ignored, and the export completes.
TEST(IgnoredSignals, StayIgnored) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow to catch in the middle under the sanitizers";
#else
    TempDir input, out;
    const std::string capture = writeLongCapture(input.path() + "/long.wfm", 8 << 20, 127);
    const Stopped stopped = exportAndSignal(capture, out.path(), {SIGINT, SIGTERM}, [] {
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
    });
    ASSERT_TRUE(stopped.sawTemporary);
    EXPECT_TRUE(WIFEXITED(stopped.status) && WEXITSTATUS(stopped.status) == 0) << "status " << stopped.status;
    EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{"long.csv"});
    const std::string csv = readWholeFile(out.path() + "/long.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), (8 << 20) + 1);
#endif
}

// A reader that goes away ends the tool by SIGPIPE, silently, as any program
// (with SIGPIPE ignored it is an error line; see StdoutLost).
TEST(BrokenPipe, EndsTheToolBySigpipe) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) dir.write(twoChannelCorvel(), "f" + std::to_string(100 + i) + ".wfm");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(125);
        ::close(ends[0]);
        ::execl(OSTREL_WFM_TOOL, OSTREL_WFM_TOOL, "info", dir.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
}

// ---- names are bytes

// Names of every kind of byte, each with the form text output shows it in.
const std::vector<std::pair<std::string, std::string>>& oddNames() {
    static const std::vector<std::pair<std::string, std::string>> names{
        {"plain.wfm", "plain.wfm"},
        {"\xff\xfe latin\xe9.wfm", "\xff\xfe latin\xe9.wfm"},
        {"bell\x01.wfm", "\"bell\\001.wfm\""},
        {"new\nline.wfm", "\"new\\nline.wfm\""},
        {"q\"uo'te.wfm", "\"q\\\"uo'te.wfm\""},
        {"<&>.wfm", "<&>.wfm"},
    };
    return names;
}

TEST(Names, EveryByteGoesThroughCheckAndInfo) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const auto& [name, shown] : oddNames()) paths.push_back(dir.write(twoChannelCorvel(), name));
    dir.write({1, 2, 3}, "bad\xff\n.wfm");
    std::vector<std::pair<std::string, std::string>> sorted = oddNames();
    std::sort(sorted.begin(), sorted.end());

    const ProgramRun check = runTool({"check", dir.path()});
    EXPECT_EQ(check.status, 1);
    std::string expected;
    for (const auto& [name, shown] : sorted) {
        if (name > "bad\xff\n.wfm" && expected.find("bad") == std::string::npos)
            expected += "\"" + dir.path() +
                        "/bad\xff\\n.wfm\": rejected: not a waveform file, it begins 01 02 03: "
                        "Belvo, Corvel, Ulmar, Tavik: file is 3 bytes long, a header needs 56\n";
        expected +=
            (shown[0] == '"' ? "\"" + dir.path() + "/" + shown.substr(1) : dir.path() + "/" + shown) + ": ok, Corvel\n";
    }
    EXPECT_EQ(check.out, expected);

    const ProgramRun info = runTool({"info", "--json", dir.path()});
    EXPECT_EQ(info.status, 1);
    const nlohmann::json doc = nlohmann::json::parse(info.out);
    ASSERT_EQ(doc["files"].size(), oddNames().size() + 1);
    int withBytes = 0;
    for (const nlohmann::json& file : doc["files"]) {
        if (!file.contains("pathBytes")) continue;
        ++withBytes;
    }
    EXPECT_EQ(withBytes, 2);  // the two names that are not UTF-8
    // Every name that is valid UTF-8 comes back exactly.
    for (const auto& [name, shown] : oddNames()) {
        const std::string path = dir.path() + "/" + name;
        const bool found = std::any_of(doc["files"].begin(), doc["files"].end(), [&](const nlohmann::json& f) {
            return f["path"] == path && f["family"] == "Corvel";
        });
        if (name.find('\xff') == std::string::npos) {
            EXPECT_TRUE(found) << shown;
        }
    }
    const std::string text = runTool({"info", dir.path()}).out;
    EXPECT_NE(text.find("\"" + dir.path() + "/new\\nline.wfm\"\n  family          Corvel\n"), std::string::npos)
        << text;
}

// Debian's python3 decodes what the tool wrote: the base64 bytes of each name
// that is not UTF-8, and every SVG title through its XML parser.
TEST(Names, JsonBytesAndSvgReadBack) {
    TempDir in, out;
    for (const auto& [name, shown] : oddNames()) in.write(twoChannelCorvel(), name);
    const ProgramRun plot = runTool({"plot", in.path(), "-o", out.path()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const ProgramRun exported = runTool({"export", in.path(), "--format", "npy", "-o", out.path() + "/npy"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ProgramRun info = runTool({"info", "--json", in.path()});
    const std::string script =
        "import base64, json, os, sys, xml.etree.ElementTree as ET\n"
        "names = set()\n"
        "for f in json.loads(open(sys.argv[1], encoding='utf-8').read())['files']:\n"
        "    names.add(base64.b64decode(f['pathBytes']) if 'pathBytes' in f else os.fsencode(f['path']))\n"
        "want = {os.path.join(os.fsencode(sys.argv[2]), n) for n in os.listdir(os.fsencode(sys.argv[2]))}\n"
        "assert names == want, (names, want)\n"
        "svgs = [n for n in os.listdir(os.fsencode(sys.argv[3])) if n.endswith(b'.svg')]\n"
        "assert len(svgs) == 6, svgs\n"
        "for n in svgs: ET.parse(os.path.join(os.fsencode(sys.argv[3]), n))\n"
        "for n in os.listdir(os.fsencode(sys.argv[3]) + b'/npy'):\n"
        "    if n.endswith(b'.json'):\n"
        "        d = json.loads(open(os.path.join(os.fsencode(sys.argv[3]) + b'/npy', n), 'rb').read())\n"
        "        src = base64.b64decode(d['sourceFileBytes']) if 'sourceFileBytes' in d else os.fsencode(d['sourceFile'])\n"
        "        assert src in want, src\n"
        "print('ok')\n";
    const std::string jsonPath = out.path() + "/info.json";
    ASSERT_TRUE(writer::writeFile(jsonPath, std::vector<uint8_t>(info.out.begin(), info.out.end())));
    const ProgramRun python = runProgram({"/usr/bin/python3", "-c", script, jsonPath, in.path(), out.path()});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "ok\n");
}

// An output name as long as the file system allows: the temporary name
// shortens its own part and stays within NAME_MAX.
TEST(Names, AnOutputNameOfNameMaxBytes) {
    TempDir dir;
    const std::string input = dir.write(twoChannelCorvel(), "cap.wfm");
    const std::string longName = std::string(251, 'n') + ".csv";
    const ProgramRun run = runTool({"export", input, "-o", dir.path() + "/" + longName});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"cap.wfm", longName}));
}

}  // namespace
}  // namespace ostrel::test
