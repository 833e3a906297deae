// The main command through the built binary: many files and folders in
// order past bad ones, the same output whatever -j, usage errors, synth, and
// output files that never stay half-written.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ostrel/wfm_check.h"
#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

// Builds the bytes of a file that its family's loader should accept. The seed sets the sample
// count as well as the pattern, so seed 0 gives 50 samples and seed 39 gives 89. Tavik takes a
// branch of its own because its writer uses another struct, and there channels 0 and 2 get the
// same samples.
std::vector<uint8_t> validFile(Family family, uint8_t seed) {
    if (family == Family::Tavik) {
        writer::TavikFile file = writer::makeTavik();
        file.channels[0].samples = patternSamples(50 + seed, seed);
        file.channels[2].samples = patternSamples(50 + seed, seed);
        return writer::build(file);
    }
    writer::ChecksummedFile file = writer::makeChecksummed(family);
    file.channels[0].samples = patternSamples(50 + seed, seed);
    return writer::build(file);
}

// A folder of 40 files of every family in subfolders, one of them broken.
struct Tree {
    TempDir dir;
    std::vector<std::string> sorted;  // every file's path in the order the tool walks them
    // Path of the one damaged file. It stays in the sorted list too, so tests either expect a
    // rejection at its place or take it out first.
    std::string broken;

    Tree() {
        std::filesystem::create_directories(dir.path() + "/b/inner");
        std::filesystem::create_directories(dir.path() + "/a");
        std::filesystem::create_directories(dir.path() + "/.hidden");
        // A valid file that is left out of the sorted list on purpose: a walk that entered the dot
        // folder would print one line too many and break the comparisons with that list.
        dir.write(validFile(Family::Belvo, 0), ".hidden/skipped.wfm");
        for (int i = 0; i < 40; ++i) {
            // Deals the files out over three folders: 0 goes to a/, 1 to b/, 2 to b/inner/, 3 to
            // a/ again. That makes 14, 13 and 13 files.
            const std::string folder = i % 3 == 0 ? "a/" : i % 3 == 1 ? "b/" : "b/inner/";
            // Starting at 100 keeps the numbers at three digits, f100 to f139, so sorting the
            // names as text also sorts them by number.
            const std::string name = folder + "f" + std::to_string(100 + i) + ".wfm";
            // Needs at least four entries in allFamilies(). Because 3 and 4 share no factor, the
            // folder and family cycles drift against each other and each of the four families
            // turns up in each folder.
            const Family family = allFamilies()[static_cast<std::size_t>(i) % 4];
            std::vector<uint8_t> image = validFile(family, static_cast<uint8_t>(i));
            // File 17 is b/inner/f117.wfm, since 17 % 3 is 2. XOR with 0xFF flips all eight bits,
            // so the byte changes whatever value it had.
            if (i == 17) image[80] ^= 0xFF;  // a block byte: the checksum fails, or Tavik's block version
            sorted.push_back(dir.write(image, name));
            if (i == 17) broken = sorted.back();
        }
        // Plain byte order of the whole paths: a/ first, then b/f101.wfm and its neighbours, then
        // b/inner/, because 'f' sorts before 'i'. The tool's walk has to agree with this order.
        std::sort(sorted.begin(), sorted.end());
    }
};

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives two
// lines and the size of the result can be compared with a number of files.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The missing file is named after the folder, and the bad file lies inside it. Neither may stop
// the run: the folder's files each get a line on standard output, and the missing one is reported
// on standard error alone.
TEST(ManyFiles, AFolderIsWalkedInOrderPastABadFile) {
    Tree tree;
    const std::string missing = tree.dir.path() + "/missing.wfm";
    const ProgramRun run = runTool({"check", tree.dir.path(), missing});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> out = lines(run.out);
    // Has to be an ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(out.size(), tree.sorted.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::string& path = tree.sorted[i];
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // What follows the prefix, the family or the reason, is left open here.
        EXPECT_EQ(out[i].rfind(path + (path == tree.broken ? ": rejected: " : ": ok, "), 0), 0u) << out[i];
    }
    EXPECT_EQ(run.err, "wfmtool: " + missing + ": No such file or directory\n");
}

TEST(ManyFiles, InfoGoesOnPastABadFileAndSaysWhy) {
    Tree tree;
    const ProgramRun run = runTool({"info", tree.dir.path()});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> listed;
    // Info prints several lines for a file. Those that begin with the folder's path are taken as
    // the headings, one for each file described, and the detail lines are passed over.
    for (const std::string& line : lines(run.out))
        if (line.rfind(tree.dir.path(), 0) == 0) listed.push_back(line);
    std::vector<std::string> good = tree.sorted;
    // The erase needs find to succeed, as erasing end() is undefined. It does, because the broken
    // path was copied from this very list.
    good.erase(std::find(good.begin(), good.end(), tree.broken));
    EXPECT_EQ(listed, good);
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].rfind("wfmtool: " + tree.broken + ": rejected: ", 0), 0u) << err[0];
}

// Compares a serial run with a parallel one over the same tree, on both output streams and the
// status, for three commands.
TEST(ManyFiles, OneJobAndEightJobsGiveTheSameOutput) {
    Tree tree;
    for (const std::vector<std::string>& command : {std::vector<std::string>{"info", "--json"}, {"info"}, {"check"}}) {
        std::vector<std::string> one{"-j", "1"};
        std::vector<std::string> eight{"-j", "8"};
        // The comma joins both pushes into one loop body. The two command lines end up the same
        // except for the number after -j.
        for (const std::string& a : command) one.push_back(a), eight.push_back(a);
        one.push_back(tree.dir.path());
        eight.push_back(tree.dir.path());
        const ProgramRun serial = runTool(one);
        const ProgramRun parallel = runTool(eight);
        // The tree holds one rejected file, so even the serial run ends with 1.
        EXPECT_EQ(serial.status, 1);
        EXPECT_EQ(parallel.status, serial.status);
        // Guards the comparison below: two empty outputs would also be equal.
        EXPECT_GT(serial.out.size(), 1000u);
        EXPECT_EQ(parallel.out, serial.out) << command[0];
        EXPECT_EQ(parallel.err, serial.err) << command[0];
    }
}

// Files of every family beside damaged ones of each kind the opening path
// tells apart (a family's facts matched but its loader refusing, no facts
// matched, not a regular file) and a busy one: one job and sixteen give the
// same bytes, and each damaged file the words the check libraries give.
TEST(ManyFiles, OneJobAndSixteenJobsGiveTheSameBytesOnDamagedAndBusyFiles) {
    TempDir dir;
    // File name without its extension, and the bytes. All of them are collected first and written
    // in one loop further down.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // Three intact files per family, named by family and seed. Corvel1, held open below, is one of
    // these, so nothing but the hold keeps it from being read.
    for (Family family : allFamilies())
        for (uint8_t seed = 0; seed < 3; ++seed)
            files.emplace_back(writer::familyName(family) + std::to_string(seed), validFile(family, seed));
    // Applies the change to the writer's struct before build turns it into bytes. This serves the
    // families that use ChecksummedFile; Tavik images are damaged as finished bytes instead.
    const auto checksummed = [](Family family, const std::function<void(writer::ChecksummedFile&)>& change) {
        writer::ChecksummedFile f = writer::makeChecksummed(family);
        f.channels[0].samples = patternSamples(64, 1);
        change(f);
        return writer::build(f);
    };
    // Taken from the writer's own Belvo header, so the Corvel file below carries exactly the model
    // text that a Belvo file has by default.
    const std::string belvoModel = writer::makeChecksummed(Family::Belvo).header.model;
    files.emplace_back("corvel-as-belvo", checksummed(Family::Corvel, [&](auto& f) { f.header.model = belvoModel; }));
    files.emplace_back("magic", checksummed(Family::Ulmar, [](auto& f) { f.header.magic = 0x1234; }));
    files.emplace_back("version", checksummed(Family::Corvel, [](auto& f) { f.header.formatVersion = 99; }));
    files.emplace_back("checksum", checksummed(Family::Belvo, [](auto& f) { f.crc = 1; }));
    files.emplace_back("model", checksummed(Family::Ulmar, [](auto& f) { f.header.model = "XYZW"; }));
    std::vector<uint8_t> leadIn = validFile(Family::Tavik, 1);
    leadIn[0] ^= 0xFF;
    files.emplace_back("lead-in", leadIn);
    std::vector<uint8_t> cut = validFile(Family::Belvo, 1);
    cut.resize(40);
    files.emplace_back("cut", cut);
    std::vector<uint8_t> headerOnly = validFile(Family::Tavik, 2);
    headerOnly.resize(100);
    files.emplace_back("header-only", headerOnly);
    files.emplace_back("empty", std::vector<uint8_t>{});
    for (const auto& [name, image] : files) dir.write(image, name + ".wfm");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // runs can finish only if the tool does not wait on such an entry.
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo.wfm").c_str(), 0600), 0);
    // Has to come after the write loop and stay in scope to the end of the test, so that each run
    // below meets the same busy file.
    const Held busy(dir.path() + "/Corvel1.wfm");

    for (const std::vector<std::string>& command : {std::vector<std::string>{"info", "--json"}, {"info"}, {"check"}}) {
        // Two of the three commands begin with "info", so the first word alone would not tell them
        // apart in a failure message.
        SCOPED_TRACE(command.size() == 2 ? "info --json" : command[0]);
        std::vector<std::string> one{"-j", "1"};
        one.insert(one.end(), command.begin(), command.end());
        one.push_back(dir.path());
        std::vector<std::string> sixteen = one;
        // Index 1 is the number after -j. Changing it in a copy keeps the folder and command the
        // same in both runs.
        sixteen[1] = "16";
        const ProgramRun serial = runTool(one);
        EXPECT_EQ(serial.status, 1);  // rejected outweighs busy
        // Both streams are searched because check reports a busy file on standard output while
        // info reports it on standard error.
        EXPECT_NE((serial.out + serial.err).find("Corvel1.wfm: busy: held open"), std::string::npos) << serial.err;
        // Thread timing differs from run to run, so a single match would prove little. Each of the
        // five rounds is compared with the one serial run.
        for (int round = 0; round < 5; ++round) {
            const ProgramRun parallel = runTool(sixteen);
            EXPECT_EQ(parallel.status, serial.status);
            ASSERT_EQ(parallel.out, serial.out);
            ASSERT_EQ(parallel.err, serial.err);
        }
    }
    // Each damaged file is worded as the family's check library words it.
    const ProgramRun check = runTool({"check", dir.path()});
    // These are the entries with damaged contents. The FIFO and the held file are left out, since
    // their contents are not what is wrong with them.
    for (const char* name :
         {"corvel-as-belvo", "magic", "version", "checksum", "model", "lead-in", "cut", "header-only", "empty"}) {
        const std::string path = dir.path() + "/" + name + ".wfm";
        const std::string line = path + ": rejected: ";
        const std::size_t at = check.out.find(line);
        ASSERT_NE(at, std::string::npos) << name << "\n" << check.out;
        // Cuts out the reason between the prefix and the end of the line. With the prefix at 100,
        // 40 characters long, and the newline at 160, it takes 160 - 100 - 40 = 20 characters from
        // position 140.
        const std::string said = check.out.substr(at + line.size(), check.out.find('\n', at) - at - line.size());
        // One matching family is enough. A damaged file may no longer show which family it came
        // from, so the test does not fix whose words the tool must choose.
        bool someFamilySaysSo = false;
        for (Family family : allFamilies()) {
            // Declared inside the loop, so the words of one family's library cannot be left over
            // when the next is asked.
            char reason[512] = "";
            const std::string library = libraryDir() + "/lib" + writer::familyName(family) + "WfmCheck.so";
            // RTLD_NOW resolves the library's functions at once, so one that cannot be linked
            // gives a null handle here and not a crash at the call. RTLD_LOCAL keeps its names out
            // of the global scope, which matters as these libraries all export the same name.
            void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(handle, nullptr) << library;
            // Looked up through this handle, so it is this library's function. The pointer is good
            // only until the dlclose at the end of the round.
            const auto wfmCheck = reinterpret_cast<wfmCheck_fn>(::dlsym(handle, "wfmCheck"));
            ASSERT_NE(wfmCheck, nullptr);
            // The library must refuse the file and its reason must occur in the tool's line.
            // Searching, not comparing for equality, leaves the tool room for words around the
            // reason.
            if (wfmCheck(path.c_str(), reason, sizeof reason) != WFM_CHECK_ACCEPTED &&
                said.find(reason) != std::string::npos)
                someFamilySaysSo = true;
            ::dlclose(handle);
        }
        EXPECT_TRUE(someFamilySaysSo) << name << ": " << said;
    }
}

// Runs each wrong command line in turn and wants status 2, which keeps usage errors apart from the
// 1 given for a bad file, and some message on standard error.
TEST(Usage, MistakesExitWithTwo) {
    // Each entry is a whole argument list. Some are wrong only in combination: --split is refused
    // for Corvel but works in the split test below, and Belvo is refused 3 channels but gets 2 in
    // the Synth test.
    const std::vector<std::vector<std::string>> mistakes{
        {},
        {"frobnicate"},
        {"info"},
        {"info", "--no-such-option", "x.wfm"},
        {"-j", "0", "check", "x.wfm"},
        {"-j", "many", "check", "x.wfm"},
        {"--loaders", "/no/such/folder", "info", "x.wfm"},
        {"synth"},
        {"synth", "-o", "x.wfm", "--family", "Zorbo"},
        {"synth", "-o", "x.wfm", "--family", "Corvel", "--split"},
        {"synth", "-o", "x.wfm", "--family", "Belvo", "--channels", "3"},
        {"synth", "-o", "x.wfm", "--wave", "triangle"},
        {"synth", "-o", "x.wfm", "--samples", "0"},
    };
    TempDir dir;
    for (const auto& args : mistakes) {
        std::vector<std::string> inDir = args;
        // Only arguments that are exactly x.wfm are moved into the temporary folder. Anything a
        // refused command still wrote would then show up in the check after the loop.
        for (std::string& a : inDir)
            if (a == "x.wfm") a = dir.path() + "/x.wfm";
        const ProgramRun run = runTool(inDir);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    // One look after all the runs covers them together: no synth line with a mistake may have
    // created its output or left a temporary file.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(Usage, HelpAndVersionExitWithZero) {
    const ProgramRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // Checks the program name and the space after it, so a new version number does not break the
    // test.
    EXPECT_EQ(version.out.rfind("wfmtool ", 0), 0u);
    for (const char* sub : {"info", "check", "export", "plot", "synth"}) {
        const ProgramRun help = runTool({sub, "--help"});
        EXPECT_EQ(help.status, 0) << sub;
        EXPECT_NE(help.out.find(std::string("wfmtool ") + sub), std::string::npos) << help.out;
    }
}

// The folder exists but is empty, which counts as a failure at run time, status 1. A --loaders
// folder that does not exist is a usage error with status 2, as the list of mistakes above shows.
TEST(Loaders, AFolderWithoutLoadersFailsWithOne) {
    TempDir empty;
    TempDir dir;
    const ProgramRun run = runTool({"--loaders", empty.path(), "info", dir.write(validFile(Family::Corvel, 1))});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("wfmtool: " + empty.path() + ": no loader libraries", 0), 0u) << run.err;
}

// ---- synth

class Synth : public ::testing::TestWithParam<Family> {};

// Writes each wave three times and opens every result with the family's real loader, so the files
// are tested for being readable as well as repeatable.
TEST_P(Synth, EveryWaveIsAcceptedAndTheSameForTheSameSeed) {
    const Family family = GetParam();
    const std::string name = writer::familyName(family);
    // Belvo is given 2 channels because the tool refuses 3 for it; the other families are tried
    // with 4.
    const int channels = family == Family::Belvo ? 2 : 4;
    TempDir dir;
    for (const char* wave : {"sine", "square", "ramp", "noise"}) {
        SCOPED_TRACE(wave);
        std::vector<std::string> bytes;
        // The repeated 5 tests repeatability and the 6 tests whether the seed matters. They become
        // bytes[0], bytes[1] and bytes[2].
        for (const char* seed : {"5", "5", "6"}) {
            const std::string out = dir.path() + "/" + wave + seed + ".wfm";
            const ProgramRun run =
                runTool({"synth", "-o", out, "--family", name, "--channels", std::to_string(channels), "--samples",
                         "333", "--wave", wave, "--seed", seed});
            ASSERT_EQ(run.status, 0) << run.err;
            // Read at once, because the second run with seed 5 writes to the same path and
            // replaces the first file.
            bytes.push_back(readWholeFile(out));
            Opened opened(family, out);
            ASSERT_TRUE(opened);
            // One bit per channel from bit 0 up: 4 channels give (1 << 4) - 1 = 15, and 2 channels
            // give 3.
            EXPECT_EQ(opened.api().wfmGetBm(opened.get()), (1u << channels) - 1u);
            OpenedChannel last(opened.api(), opened.get(), channels - 1);
            ASSERT_TRUE(last);
            EXPECT_EQ(opened.api().chGetLength(last.get()), 333);
        }
        EXPECT_EQ(bytes[0], bytes[1]);
        // Compares two truths: the files for seeds 5 and 6 must differ for noise and must be the
        // same for the other waves, which do not use the seed.
        EXPECT_EQ(bytes[0] != bytes[2], std::string(wave) == "noise");
    }
    // Two names per wave (the second run of a seed replaced the first), and no temporary file.
    EXPECT_EQ(folderEntries(dir.path()).size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, Synth, ::testing::ValuesIn(allFamilies()), FamilyName());

// A square wave of amplitude 1 V on 0.5 V/div: +-1 V, read back through the
// getters. Four samples per period at 1 MS/s and 250 kHz; CH2 lags a quarter.
TEST(SynthValues, ASquareWaveReadsBackAsPlusAndMinusTheAmplitude) {
    TempDir dir;
    for (Family family : allFamilies()) {
        SCOPED_TRACE(writer::familyName(family));
        const std::string out = dir.path() + "/" + writer::familyName(family) + ".wfm";
        ASSERT_EQ(runTool({"synth", "-o", out, "--family", writer::familyName(family), "--channels", "2", "--samples",
                           "8", "--wave", "square", "--frequency", "250000", "--amplitude", "1", "--scale", "0.5",
                           "--sample-rate", "1e6"})
                      .status,
                  0);
        Opened opened(family, out);
        ASSERT_TRUE(opened);
        const WfmLoaderApi& f = opened.api();
        const std::vector<std::vector<double>> expected{{1, 1, -1, -1, 1, 1, -1, -1}, {1, -1, -1, 1, 1, -1, -1, 1}};
        for (int32_t n = 0; n < 2; ++n) {
            OpenedChannel ch(f, opened.get(), n);
            ASSERT_TRUE(ch);
            const std::vector<uint8_t> raw = ch.readAt(0, 8);
            ASSERT_EQ(raw.size(), 8u);
            for (std::size_t i = 0; i < 8; ++i) {
                // Turns a stored code into volts: take off the reference and the origin, then
                // multiply by the volts per step. With reference 128, origin 0 and step 0.02, a
                // code of 178 would give 50 * 0.02 = 1 V.
                const double value = (raw[i] - f.chGetYRef(ch.get()) - f.chGetYOr(ch.get())) * f.chGetYInc(ch.get());
                // EXPECT_DOUBLE_EQ allows four units in the last place, which absorbs rounding in
                // the product but not a code that is off by a whole step.
                EXPECT_DOUBLE_EQ(value, expected[static_cast<std::size_t>(n)][i]) << "CH" << n + 1 << " sample " << i;
            }
        }
    }
}

TEST(SynthValues, ASplitBelvoCaptureReadsLikeThePlainOne) {
    TempDir dir;
    const std::string plain = dir.path() + "/plain.wfm";
    const std::string split = dir.path() + "/split.wfm";
    // Shared by both commands, seed included, so the samples must agree. Noise does not repeat
    // itself as a periodic wave does, so misplaced samples would show.
    const std::vector<std::string> wave{"--samples", "101", "--wave", "noise", "--seed", "9"};
    std::vector<std::string> a{"synth", "-o", plain};
    std::vector<std::string> b{"synth", "-o", split, "--split"};
    a.insert(a.end(), wave.begin(), wave.end());
    b.insert(b.end(), wave.begin(), wave.end());
    ASSERT_EQ(runTool(a).status, 0);
    ASSERT_EQ(runTool(b).status, 0);
    // Shows that --split really changed the file. Without this, an ignored option would pass the
    // sample comparison below.
    EXPECT_NE(readWholeFile(plain), readWholeFile(split));
    // Neither command names a family, so opening both files as Belvo also relies on that being
    // synth's default. The files are declared before their channels and therefore outlive them.
    Opened p(Family::Belvo, plain);
    Opened s(Family::Belvo, split);
    OpenedChannel pc(p.api(), p.get(), 0);
    OpenedChannel sc(s.api(), s.get(), 0);
    ASSERT_TRUE(pc && sc);
    EXPECT_EQ(pc.readAt(0, 101), sc.readAt(0, 101));
}

// ---- output files

TEST(AtomicOutput, AFailedWriteLeavesNothingAndKeepsTheOldFile) {
    TempDir dir;
    // A neighbour in the folder, named as output by neither failing run. The listing and the bytes
    // at the end show that it came through unchanged.
    const std::string target = dir.path() + "/kept.wfm";
    ASSERT_TRUE(writer::writeFile(target, {1, 2, 3}));
    const ProgramRun intoMissing = runTool({"synth", "-o", dir.path() + "/no/such/dir/x.wfm"});
    EXPECT_EQ(intoMissing.status, 1);
    EXPECT_EQ(intoMissing.err.rfind("wfmtool: cannot create ", 0), 0u) << intoMissing.err;
    // A folder in the way of the rename: the temporary file goes again.
    std::filesystem::create_directory(dir.path() + "/taken.wfm");
    // A file cannot be renamed onto a folder, and with something inside, the folder cannot simply
    // be removed to make room either.
    std::filesystem::create_directory(dir.path() + "/taken.wfm/inside");
    const ProgramRun ontoFolder = runTool({"synth", "-o", dir.path() + "/taken.wfm"});
    EXPECT_EQ(ontoFolder.status, 1);
    // The full listing is compared, so a temporary file left behind would appear as a third name.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"kept.wfm", "taken.wfm"}));
    EXPECT_EQ(readWholeFile(target), std::string("\x01\x02\x03"));
}

// Starts a long export in a child process, waits until its output folder is no longer empty, sends
// SIGINT and then checks both how the process ended and what it left.
TEST(AtomicOutput, AnInterruptRemovesTheTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "too slow to catch in the middle under the sanitizers";
#else
    TempDir input;
    // 64 MiB of samples make a CSV export that takes seconds.
    const std::string capture = writeLongCapture(input.path() + "/long.wfm", 64 << 20, std::nullopt);
    // Kept apart from the input folder, so that whatever appears in it must come from the export.
    // The waiting loop depends on this.
    TempDir out;
    // Forked by hand because the test needs the process id while the tool is still running.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child either becomes the tool or, if execl fails, leaves through _exit. It must not run
    // on into the rest of the test or flush output buffers copied from the parent.
    if (pid == 0) {
        const std::string target = out.path() + "/long.csv";
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::execl(OSTREL_WFM_TOOL, OSTREL_WFM_TOOL, "export", capture.c_str(), "-o", target.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait for the temporary file to appear, then interrupt.
    bool seen = false;
    // Looks every 10 ms and gives up after 500 tries, about 5 seconds. On giving up, the signal is
    // still sent and the child is waited for before the test fails.
    for (int i = 0; i < 500 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = !folderEntries(out.path()).empty();
    }
    ::kill(pid, SIGINT);
    int status = 0;
    // The folder can be judged only after the child has ended, since it may still be cleaning up
    // when kill returns.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(seen) << "the export never created its file";
    // The tool has to die of SIGINT itself, not exit with a code of its own, so that a calling
    // shell sees an interrupt. An export that finished before the signal fails here too.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_TRUE(folderEntries(out.path()).empty()) << ::testing::PrintToString(folderEntries(out.path()));
#endif
}

}  // namespace
}  // namespace ostrel::test
