// wfmtool when a file is held by another program, reached under several
// names in one run, or the loader folder is given in ways that must not
// depend on where the tool runs: through the built binary, exact lines and
// statuses, no input changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// A valid Ulmar file with the same content at each call. Tests that expect success look for the
// family name in the tool's line.
std::vector<uint8_t> ulmarFile() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Ulmar);
    file.channels[0].samples = patternSamples(64, 7);
    return writer::build(file);
}

// ---- busy is busy

struct BusyCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores; hence info_json.
    std::string name;
    // Here PATH stands for the empty output folder, unlike in the two expected texts, where it
    // stands for the held file.
    std::vector<std::string> args;  // the held file is appended
    std::string out;                // with PATH for the held file
    std::string err;
};

// Replaces each PATH in its own copy of the text. The search goes on behind the inserted path, so
// a path that itself contains PATH is not expanded again: with a path of 6 characters put in at 0,
// it continues at 6.
std::string withPath(std::string text, const std::string& path) {
    for (std::size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at + path.size()))
        text.replace(at, 4, path);
    return text;
}

class BusyFile : public ::testing::TestWithParam<BusyCase> {};

// Runs one command on a held file and compares both streams in full. The input folder must be
// unchanged afterwards and the output folder still empty.
TEST_P(BusyFile, IsReportedAsBusyWithStatusThree) {
    const BusyCase& c = GetParam();
    TempDir dir;
    TempDir out;
    const std::string path = dir.write(ulmarFile(), "held.wfm");
    const auto before = folderSnapshot(dir.path());
    std::vector<std::string> args = c.args;
    for (std::string& a : args) a = withPath(a, out.path());
    // Added after the replacement, so the held file's own path is never rewritten.
    args.push_back(path);
    // Taken once the file is written and snapshotted, and kept until the end of the test, so the
    // tool cannot find the file free at some point.
    const Held held(path);
    const ProgramRun run = runTool(args);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.out, withPath(c.out, path));
    EXPECT_EQ(run.err, withPath(c.err, path));
    EXPECT_EQ(folderSnapshot(dir.path()), before);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// For the commands that report on standard error. Check prints the same words on standard output
// without the program's name, so its cases spell them out.
const std::string kBusyLine = "wfmtool: PATH: busy: held open by another open of the file\n";

INSTANTIATE_TEST_SUITE_P(
    Commands, BusyFile,
    ::testing::Values(
        BusyCase{"check", {"check"}, "PATH: busy: held open by another open of the file\n", ""},
        BusyCase{"info", {"info"}, "", kBusyLine},
        BusyCase{"info_json",
                 {"info", "--json"},
                 "{\n  \"files\": [\n    {\n      \"path\": \"PATH\",\n      \"error\": \"busy: held open by another "
                 "open of the file\"\n    }\n  ]\n}\n",
                 kBusyLine},
        BusyCase{"export", {"-q", "export", "-o", "PATH/x.csv"}, "", kBusyLine},
        BusyCase{"plot", {"-q", "plot", "-o", "PATH/x.svg"}, "", kBusyLine},
        BusyCase{
            "a_short_wait", {"--wait", "0.2", "check"}, "PATH: busy: held open by another open of the file\n", ""}),
    [](const auto& param) { return param.param.name; });

// With one file of each kind the status is 1, not 3, even though the busy file comes first. The
// lines still follow the order of the command line.
TEST(BusyFile, ARejectedFileOutweighsABusyOne) {
    TempDir dir;
    const std::string held = dir.write(ulmarFile());
    const std::string bad = dir.write({1, 2, 3});
    const Held holding(held);
    const ProgramRun run = runTool({"check", held, bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind(held + ": busy: held open by another open of the file\n" + bad + ": rejected: ", 0), 0u)
        << run.out;
}

TEST(BusyFile, WaitGivesTheOtherProgramTimeToLetGo) {
    TempDir dir;
    const std::string path = dir.write(ulmarFile());
    Held held(path);
    // The main thread is blocked in runTool, so the release has to come from a second one. It
    // holds a reference to held, which must therefore outlive it.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.release();
    });
    // Read as octal, 030 would be 24. The file is free after 0.3 seconds, well inside the limit,
    // and the run must then succeed.
    const ProgramRun run = runTool({"--wait", "030", "check", path});  // decimal: thirty seconds at most
    // Joined before the checks, as destroying a thread that is still joinable ends the whole
    // program.
    letGo.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": ok, Ulmar\n");
}

TEST(BusyFile, WaitTakesOnlyADecimalNumberOfSeconds) {
    // The C library's strtod would take 0x10, nan and inf by itself, so the option has to be
    // stricter than that.
    for (const char* wait : {"-1", "0x10", "nan", "inf", "1s", ""}) {
        SCOPED_TRACE(wait);
        // A missing file alone would give status 1. Getting 2 with nothing on standard output
        // shows that the wait value is refused first.
        const ProgramRun run = runTool({"--wait", wait, "check", "/nonexistent"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
    }
}

// Ties the help text to the statuses the tool returns: a change to the wording or the numbers has
// to be made here as well. Status 4 belongs to check and must also be in that command's own help.
TEST(ExitStatus, EveryStatusIsInTheHelp) {
    const ProgramRun help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* line :
         {"  0  every file was handled", "  1  a file was rejected", "  2  the command line is wrong",
          "  3  a file is held open by another program", "  4  check: a file ends before"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
    EXPECT_NE(runTool({"check", "--help"}).out.find("  4  check: a file ends before"), std::string::npos);
}

// ---- one file under many names

TEST(SameFile, ManyLinksWithSixteenJobsGiveTheLinesOfOneJob) {
    TempDir dir;
    const std::string original = dir.write(ulmarFile(), "original.wfm");
    const std::string links = dir.path() + "/links";
    fs::create_directory(links);
    // Makes 40 hard and 40 symbolic links to one file. Two digits keep the names in number order.
    for (int k = 0; k < 40; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/hard%02d.wfm", k);
        fs::create_hard_link(original, links + name);
        std::snprintf(name, sizeof name, "/soft%02d.wfm", k);
        fs::create_symlink(original, links + name);
    }
    // The same file named again and again beside the folder.
    const std::vector<std::string> names{original, links, original, links + "/hard07.wfm"};
    std::vector<std::string> one{"-j", "1", "check"};
    one.insert(one.end(), names.begin(), names.end());
    const ProgramRun reference = runTool(one);
    ASSERT_EQ(reference.status, 0) << reference.err;
    // 1 for the original, 80 for the folder of links, 1 for the original again and 1 for hard07
    // make 83: a file gets a line for each time it is named.
    ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'), 83);
    EXPECT_EQ(reference.out.find("busy"), std::string::npos);
    std::vector<std::string> sixteen = one;
    sixteen[1] = "16";
    // Two threads opening the same file at once would make one of them see it as busy. That
    // depends on timing, hence twenty rounds against the serial reference.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const ProgramRun run = runTool(sixteen);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out, reference.out);
        ASSERT_EQ(run.err, "");
    }
    std::vector<std::string> info = sixteen;
    // Index 2 is the command word and index 1 the job count, so info runs over exactly the same
    // names.
    info[2] = "info";
    std::vector<std::string> infoOne = info;
    infoOne[1] = "1";
    const ProgramRun infoReference = runTool(infoOne);
    EXPECT_EQ(infoReference.status, 0) << infoReference.err;
    EXPECT_EQ(runTool(info).out, infoReference.out);
}

// In a folder large enough that several threads find the files' identities,
// the links to one file are still known as one file: never two at once, so
// never busy.
TEST(SameFile, LinksInALargeFolderAreOneFileWithSixteenJobs) {
    TempDir dir;
    const std::string original = dir.write(ulmarFile(), "original.wfm");
    const std::string folder = dir.path() + "/many";
    fs::create_directory(folder);
    for (int k = 0; k < 1200; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.wfm", k);
        // Even numbers are links to the one original, odd numbers are copies with an identity of
        // their own. So 600 names share a file, mixed in with 600 separate files.
        if (k % 2 == 0)
            fs::create_hard_link(original, folder + name);
        else
            fs::copy_file(original, folder + name);
    }
    const ProgramRun reference = runTool({"-j", "1", "check", folder});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // The original lies outside the folder and is not counted.
    ASSERT_EQ(std::count(reference.out.begin(), reference.out.end(), '\n'), 1200);
    for (int round = 0; round < 5; ++round) {
        const ProgramRun run = runTool({"-j", "16", "check", folder});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.out, reference.out);
    }
}

// ---- the loader folder

TEST(LoaderFolder, ARelativeFolderIsTakenFromTheWorkingDirectoryAtStart) {
    TempDir dir;
    const std::string path = dir.write(ulmarFile());
    const fs::path libraries = libraryDir();
    // Splits the library folder in two: for /build/lib the tool starts in /build and is told
    // "lib". This needs libraryDir() to have no trailing slash, or the last part would be empty.
    const std::string parent = libraries.parent_path().string();
    const ProgramRun run =
        runTool({"--loaders", libraries.filename().string(), "check", path}, [&] { (void)::chdir(parent.c_str()); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": ok, Ulmar\n");
    EXPECT_EQ(run.err, "");
}

// Unlike the option, the environment variable has to be an absolute path. A relative one costs a
// warning but not the run, which still finds its loaders and ends with 0.
TEST(LoaderFolder, ARelativeVariableIsIgnoredWithTheHostsWarning) {
    TempDir dir;
    const std::string path = dir.write(ulmarFile());
    // A folder of that name in the working directory holds nothing usable:
    // were it used, no loader would be found.
    TempDir cwd;
    fs::create_directory(cwd.path() + "/lib");
    const ProgramRun run = runTool({"check", path}, [&] {
        (void)::chdir(cwd.path().c_str());
        ::setenv("OSTREL_WFM_LOADER_DIR", "lib", 1);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": ok, Ulmar\n");
    EXPECT_EQ(run.err, "wfmtool: OSTREL_WFM_LOADER_DIR=\"lib\" ignored: not an absolute path\n");
}

TEST(LoaderFolder, UnusableLibrariesAreSkippedWithTheHostsWarningsAndTheOthersServe) {
    TempDir folder;
    for (const char* family : {"Corvel", "Ulmar"})
        for (const std::string kind : {"WfmLoader", "WfmCheck"}) {
            // Gives names such as /libUlmarWfmCheck.so. Both the loader and the check library are
            // copied for each of the two families, so those two can be served in full.
            const std::string name = "/lib" + std::string(family) + kind + ".so";
            fs::copy_file(libraryDir() + name, folder.path() + name);
        }
    // Bytes that are no library, under a loader's name; a library that lacks
    // all but the first two functions under another.
    const std::string broken = folder.path() + "/libBelvoWfmLoader.so";
    { std::ofstream(broken) << "not a library"; }
    const std::string incomplete = folder.path() + "/libTavikWfmLoader.so";
    fs::copy_file(OSTREL_WFM_INCOMPLETE_LOADER, incomplete);
    TempDir dir;
    const std::string path = dir.write(ulmarFile());
    const ProgramRun run = runTool({"--loaders", folder.path(), "check", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, path + ": ok, Ulmar\n");
    const std::string incompleteLine = "wfmtool: " + incomplete + ": skipped: no function wfmGetBm\n";
    // Exactly two warnings, one for each unusable library. The last check depends on this, as it
    // splits the text at the first newline.
    ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    // Belvo's warning comes before Tavik's. Its reason is left open, while the incomplete
    // library's line is compared word for word.
    EXPECT_EQ(run.err.rfind("wfmtool: " + broken + ": skipped: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), incompleteLine);
}

}  // namespace
}  // namespace ostrel::test
