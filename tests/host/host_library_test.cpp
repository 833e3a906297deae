// libOstrelWfmHost through its C interface, loaded at run time: every family
// opened and read, rejections worded as wfmtool check words them, busy files,
// unusable libraries in the loader folder, refused folders, null arguments.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/host/host_api.h"
#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

TEST(HostLibrary, OpensEveryFamilyAndGivesItsLoaderAndFacts) {
    // One host serves all four families; each file is opened and closed within its own turn of the
    // loop.
    const Host host(libraryDir());
    EXPECT_EQ(host.warnings(), std::vector<std::string>{});
    EXPECT_EQ(host.families(), (std::vector<std::string>{"Belvo", "Corvel", "Ulmar", "Tavik"}));
    EXPECT_EQ(std::string(hostApi().loaderDir(host.get())), libraryDir());
    struct Facts {
        int32_t channels, levels, checksummed;
    };
    // The expected facts are written out here rather than taken from the library, so a wrong table
    // there cannot agree with itself. Tavik is the one family without a checksum.
    const std::map<Family, Facts> expected{{Family::Belvo, {2, 25, 1}},
                                           {Family::Corvel, {4, 32, 1}},
                                           {Family::Ulmar, {4, 32, 1}},
                                           {Family::Tavik, {4, 25, 0}}};
    TempDir dir;
    for (Family family : allFamilies()) {
        const std::string name = writer::familyName(family);
        SCOPED_TRACE(name);
        // The family's number seeds the pattern, so the expected samples are tied to the family
        // under test.
        const std::vector<uint8_t> samples = patternSamples(300, static_cast<uint8_t>(family));
        const HostFile opened(host, dir.write(fileWithSamples(family, samples)));
        ASSERT_EQ(opened.status, WFM_HOST_OK) << opened.diagnosis.reason;
        // A successful open still names the family, and leaves the reason empty.
        EXPECT_EQ((std::vector<std::string>{opened.diagnosis.family, opened.diagnosis.reason}),
                  (std::vector<std::string>{name, ""}));
        EXPECT_EQ(opened.diagnosis.status, WFM_HOST_OK);
        EXPECT_EQ(channel1(opened.file), samples);

        WfmHostFamily facts{};
        facts.size = sizeof facts;
        ASSERT_EQ(hostApi().fileFamily(opened.file, &facts), WFM_HOST_OK);
        EXPECT_STREQ(facts.name, name.c_str());
        const Facts& e = expected.at(family);
        EXPECT_EQ((std::vector<int32_t>{facts.channelCount, facts.levelsPerDiv, facts.checksummed}),
                  (std::vector<int32_t>{e.channels, e.levels, e.checksummed}));
        WfmHostFamily named{};
        named.size = sizeof named;
        ASSERT_EQ(hostApi().familyNamed(host.get(), name.c_str(), &named), WFM_HOST_OK);
        // Compares the structs byte for byte: asking by name and asking through an open file must
        // give the same facts in every field, not just in those checked above.
        EXPECT_EQ(std::memcmp(&named, &facts, sizeof facts), 0);

        WfmHostStoredFields fields{};
        fields.size = sizeof fields;
        ASSERT_EQ(hostApi().fileStoredFields(opened.file, &fields), WFM_HOST_OK);
        // The bitmap is reached by two routes, the host's stored fields and the loader's own
        // wfmGetBm, and both must agree.
        EXPECT_EQ(fields.channelBitmap, hostApi().fileApi(opened.file)->wfmGetBm(hostApi().fileHandle(opened.file)));
        EXPECT_EQ(fields.splitStorage, 0);
    }
    WfmHostFamily unknown{};
    unknown.size = sizeof unknown;
    EXPECT_EQ(hostApi().familyNamed(host.get(), "Nonesuch", &unknown), WFM_HOST_INVALID);
}

// Each bad file goes through wfmtool as a separate program and through the host library in this
// process, and the two must give the same reason word for word. A change of wording on one side
// alone fails here.
TEST(HostLibrary, WordsEveryRejectionAsWfmtoolCheckDoes) {
    TempDir dir;
    std::vector<uint8_t> corvelVersion = fileWithSamples(Family::Corvel, patternSamples(40));
    corvelVersion[46] = 23;  // formatVersion
    std::vector<uint8_t> belvoBlock = fileWithSamples(Family::Belvo, patternSamples(40));
    // XOR with 0xFF flips every bit, so byte 156 is sure to change whatever it held, for example
    // 0x00 to 0xFF.
    belvoBlock[56 + 100] ^= 0xFF;  // inside the checksummed block
    std::vector<uint8_t> tavikShort = fileWithSamples(Family::Tavik, patternSamples(40));
    // Enough of the file remains for it to be recognized: the case below still expects the family
    // Tavik.
    tavikShort.resize(100);
    const std::string text(200, 'x');
    const std::string fifo = dir.path() + "/fifo.wfm";
    // A plain blocking open of a FIFO for reading waits until a writer appears. None does here, so
    // this case would hang if either side opened it that way.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name, path;
        int32_t status;
        std::string family;
    };
    // The family is empty where the content belongs to no known one, or was never read. The FIFO
    // alone counts as unopened rather than rejected.
    const std::vector<Case> cases{
        {"another format version", dir.write(corvelVersion), WFM_HOST_REJECTED, "Corvel"},
        {"a broken block", dir.write(belvoBlock), WFM_HOST_REJECTED, "Belvo"},
        {"a Tavik file cut short", dir.write(tavikShort), WFM_HOST_REJECTED, "Tavik"},
        {"text", dir.write(std::vector<uint8_t>(text.begin(), text.end())), WFM_HOST_REJECTED, ""},
        {"an empty file", dir.write({}), WFM_HOST_REJECTED, ""},
        {"a FIFO", fifo, WFM_HOST_UNOPENED, ""},
    };
    const Host host(libraryDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runTool({"--loaders", libraryDir(), "check", c.path});
        // wfmtool ends with status 1 for every case here, the FIFO included, although the host
        // library gives the FIFO another status than the rest.
        ASSERT_EQ(run.status, 1) << run.err;
        const HostFile opened(host, c.path);
        EXPECT_EQ(opened.status, c.status);
        EXPECT_EQ(opened.file, nullptr);
        // The whole output is compared, so an extra line from wfmtool fails too.
        EXPECT_EQ(run.out, c.path + ": rejected: " + opened.diagnosis.reason + "\n");
        EXPECT_EQ(opened.diagnosis.family, c.family);
        // The failed open above holds nothing, so check can look at the same path while opened is
        // still in scope.
        const WfmHostDiagnosis checked = host.check(c.path);
        EXPECT_EQ(checked.status, c.status);
        EXPECT_STREQ(checked.reason, opened.diagnosis.reason);
    }
    // wfmtool reports these as errors of its own, not as rejections.
    const WfmHostDiagnosis missing = host.check(dir.path() + "/missing.wfm");
    // When the system refuses the open, systemError carries its errno value beside the text.
    EXPECT_EQ((std::vector<int32_t>{missing.status, missing.systemError}),
              (std::vector<int32_t>{WFM_HOST_UNOPENED, ENOENT}));
    EXPECT_STREQ(missing.reason, "cannot be opened: No such file or directory");
    const WfmHostDiagnosis folder = host.check(dir.path());
    // A folder is turned down for what it is and not by a system error, so systemError is 0.
    EXPECT_EQ((std::vector<int32_t>{folder.status, folder.systemError}), (std::vector<int32_t>{WFM_HOST_UNOPENED, 0}));
    EXPECT_STREQ(folder.reason, "not a regular file");
}

TEST(HostLibrary, CallsAFileHeldByAnotherOpenBusy) {
    TempDir dir;
    const std::string path = dir.write(fileWithSamples(Family::Ulmar, patternSamples(40)));
    const Host host(libraryDir());
    {
        // An flock lock belongs to the open file description, not to the process. A second open in
        // this same process therefore conflicts with it, and no other process is needed to play
        // the holder.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // The lock must still be held while this constructor runs. Its outcome is stored in held,
        // so the descriptor can be closed before the checks.
        const HostFile held(host, path);
        ::close(fd);
        EXPECT_EQ(held.status, WFM_HOST_BUSY);
        EXPECT_EQ(held.file, nullptr);
        EXPECT_STREQ(held.diagnosis.reason, "held open by another open of the file");
        EXPECT_STREQ(hostApi().statusText(held.status), "busy");
    }
    {
        // The block ends the life of first, which closes the file and frees it for the last check.
        const HostFile first(host, path);
        ASSERT_EQ(first.status, WFM_HOST_OK);
        // check only reports on a file, yet it meets the same lock as an open does.
        EXPECT_EQ(host.check(path).status, WFM_HOST_BUSY);  // held by the host's own open
    }
    EXPECT_EQ(host.check(path).status, WFM_HOST_OK);  // free again once closed
}

// A folder with links to the built libraries, some of them replaced.
std::string folderWith(const TempDir& dir, const std::map<std::string, std::string>& replaced) {
    // Replaced names are left out of this loop, because copy_file below fails when its target
    // already exists.
    for (const auto& entry : fs::directory_iterator(libraryDir())) {
        const std::string name = entry.path().filename().string();
        // The length is tested first because size() is unsigned: for a name of two characters,
        // size() - 3 would wrap round and compare would throw. For "libOstrelMisc.so", 16
        // characters, the comparison starts at 13 and finds ".so".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && replaced.count(name) == 0)
            fs::create_symlink(entry.path(), dir.path() + "/" + name);
    }
    for (const auto& [name, source] : replaced) fs::copy_file(source, dir.path() + "/" + name);
    return dir.path();
}

// Three libraries fail in three ways: one is no library at all, one is a real library with none of
// a loader's functions, and one has wfmOpen but lacks wfmGetBm. Each costs only its own family,
// and Belvo goes on working.
TEST(HostLibrary, SkipsBrokenForeignAndIncompleteLibrariesWithAWarning) {
    TempDir files;
    const std::string garbage = files.path() + "/garbage";
    std::ofstream(garbage) << std::string(4096, '\x7f');
    TempDir folder;
    const std::string dir = folderWith(folder, {{"libCorvelWfmLoader.so", garbage},
                                                {"libUlmarWfmLoader.so", libraryDir() + "/libOstrelMisc.so"},
                                                {"libTavikWfmLoader.so", OSTREL_WFM_INCOMPLETE_LOADER}});
    const Host host(dir);
    const std::vector<std::string> warnings = host.warnings();
    ASSERT_EQ(warnings.size(), 3u);
    // rfind with position 0 matches only at the start, so this is a test for a prefix. The rest of
    // the line is left open because it is the dynamic linker's wording, which differs between
    // systems.
    EXPECT_EQ(warnings[0].rfind(dir + "/libCorvelWfmLoader.so: skipped: ", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1], dir + "/libUlmarWfmLoader.so: skipped: no function wfmOpen");
    // The warnings come in the order of the families, Corvel, Ulmar, Tavik, and not in the
    // alphabetical order of the file names, which would put Tavik before Ulmar.
    EXPECT_EQ(warnings[2], dir + "/libTavikWfmLoader.so: skipped: no function wfmGetBm");
    EXPECT_EQ(host.families(), std::vector<std::string>{"Belvo"});
    const std::vector<uint8_t> samples = patternSamples(77);
    const HostFile belvo(host, files.write(fileWithSamples(Family::Belvo, samples)));
    ASSERT_EQ(belvo.status, WFM_HOST_OK) << belvo.diagnosis.reason;
    EXPECT_EQ(channel1(belvo.file), samples);
    // The file is sound, but the loader that could read it was skipped, so the host rejects it as
    // it would a file of no known family.
    EXPECT_EQ(host.check(files.write(fileWithSamples(Family::Tavik, samples))).status, WFM_HOST_REJECTED);
}

// The folder holds two loaders and libOstrelMisc.so but nothing that can check a file. Opening and
// reading depend on the loaders alone; the stored fields, the family's facts and the precise
// reasons are what goes missing.
TEST(HostLibrary, WithoutCheckLibrariesTheLoadersStillOpenAndTheFileLayerSaysWhy) {
    TempDir folder;
    for (const char* name : {"libBelvoWfmLoader.so", "libTavikWfmLoader.so", "libOstrelMisc.so"})
        fs::create_symlink(libraryDir() + "/" + name, folder.path() + "/" + name);
    const Host host(folder.path());
    EXPECT_EQ(host.families(), (std::vector<std::string>{"Belvo", "Tavik"}));
    TempDir files;
    const HostFile tavik(host, files.write(fileWithSamples(Family::Tavik, patternSamples(9))));
    ASSERT_EQ(tavik.status, WFM_HOST_OK);
    WfmHostStoredFields fields{};
    fields.size = sizeof fields;
    // Only the stored fields are refused; the file itself is open and stays usable.
    EXPECT_EQ(hostApi().fileStoredFields(tavik.file, &fields), WFM_HOST_INVALID);
    WfmHostFamily facts{};
    facts.size = sizeof facts;
    ASSERT_EQ(hostApi().fileFamily(tavik.file, &facts), WFM_HOST_OK);
    // The call still succeeds, and 0 stands for a fact that is not known, so callers must not
    // divide by levelsPerDiv unchecked.
    EXPECT_EQ((std::vector<int32_t>{facts.channelCount, facts.levelsPerDiv}), (std::vector<int32_t>{0, 0}));
    const WfmHostDiagnosis missing = host.check(files.path() + "/missing.wfm");
    // A missing file is still told apart from a rejected one, with the same text and errno as when
    // every library is installed.
    EXPECT_EQ(missing.status, WFM_HOST_UNOPENED);
    EXPECT_STREQ(missing.reason, "cannot be opened: No such file or directory");
    EXPECT_EQ(missing.systemError, ENOENT);
    const WfmHostDiagnosis corvel = host.check(files.write(fileWithSamples(Family::Corvel, patternSamples(9))));
    EXPECT_EQ(corvel.status, WFM_HOST_REJECTED);
    // Without a Corvel loader or a check library, the host can say only that nobody accepted the
    // file, and it adds why it knows no more.
    EXPECT_STREQ(corvel.reason, "no installed loader accepts it (no check library is installed to say why)");
}

// Sets a variable for one scope, restoring the old value after.
class ScopedVariable {
public:
    // A null value removes the variable for the scope, which is not the same as setting it to an
    // empty text.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may no longer be valid
        // after setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is removed again. The optional keeps that case apart from
    // one that was set but empty.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the callers pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A loader folder that cannot be read warns; an empty one does not (no
// library in it is no fault of a library), and opens say so alike.
TEST(HostLibrary, AFolderThatCannotBeReadWarns) {
    TempDir dir;
    // This file serves twice: as a path that is not a folder, and as the file to check. It also
    // means the last folder below holds a file, but no library.
    const std::string file = dir.write(std::vector<uint8_t>{1, 2, 3});
    struct Case {
        std::string folder;
        std::vector<std::string> warnings;
    };
    for (const Case& c :
         {Case{"/nonexistent", {"loader folder \"/nonexistent\" cannot be read: No such file or directory"}},
          Case{file, {"loader folder \"" + file + "\" cannot be read: not a folder"}}, Case{dir.path(), {}}}) {
        SCOPED_TRACE(c.folder);
        const Host host(c.folder);
        EXPECT_EQ(host.warnings(), c.warnings);
        EXPECT_EQ(host.families(), std::vector<std::string>{});
        // Whatever the reason for having no loaders, the status is the same, and the file's
        // content does not matter.
        EXPECT_EQ(host.check(file).status, WFM_HOST_NO_LOADERS);
    }
}

// A relative path is handled in two ways. Given by the caller, it is refused and the host has no
// loaders; given by the environment variable, it is ignored with a warning and the library's own
// folder is used.
TEST(HostLibrary, LoadsOnlyFromAbsoluteFolders) {
    const std::string built = libraryDir();
    {
        // Removes any value from the environment the tests run in, which would otherwise decide
        // the folder for the empty path below.
        const ScopedVariable unset("OSTREL_WFM_LOADER_DIR", nullptr);
        const Host own("");  // the host library's own folder
        EXPECT_EQ(std::string(hostApi().loaderDir(own.get())), built);
        EXPECT_EQ(own.families().size(), 4u);

        const Host relative("lib");
        EXPECT_EQ(relative.warnings(), std::vector<std::string>{"loader folder \"lib\" refused: not an absolute path"});
        EXPECT_EQ(relative.families(), std::vector<std::string>{});
        // The file does not exist either, but the lack of loaders is reported first, so the status
        // is not WFM_HOST_UNOPENED.
        EXPECT_EQ(relative.check("/nonexistent").status, WFM_HOST_NO_LOADERS);
    }
    TempDir empty;
    {
        // The variable must be set before the host is created and is restored after the host is
        // gone, since locals are destroyed in reverse order.
        const ScopedVariable variable("OSTREL_WFM_LOADER_DIR", empty.path().c_str());
        const Host fromVariable("");
        EXPECT_EQ(std::string(hostApi().loaderDir(fromVariable.get())), empty.path());
        const WfmHostDiagnosis none = fromVariable.check("/nonexistent");
        EXPECT_EQ(none.status, WFM_HOST_NO_LOADERS);
        // The folder taken from the variable is named in the reason, so a user can see where the
        // host looked.
        EXPECT_EQ(std::string(none.reason), "no usable loader library in " + empty.path());
    }
    {
        const ScopedVariable variable("OSTREL_WFM_LOADER_DIR", "build/lib");
        const Host relative("");
        EXPECT_EQ(relative.warnings(),
                  std::vector<std::string>{"OSTREL_WFM_LOADER_DIR=\"build/lib\" ignored: not an absolute path"});
        EXPECT_EQ(std::string(hostApi().loaderDir(relative.get())), built);
        EXPECT_EQ(relative.families().size(), 4u);
    }
}

TEST(HostLibrary, RefusesNullArgumentsAndSmallStructs) {
    const HostApi& h = hostApi();
    const Host host(libraryDir());
    TempDir dir;
    const std::string path = dir.write(fileWithSamples(Family::Belvo, patternSamples(5)));
    // Starts as a pointer that is not null, so that finding null afterwards proves that the failed
    // open wrote it.
    WfmHostFile* file = reinterpret_cast<WfmHostFile*>(&file);  // must be set to null
    WfmHostDiagnosis d{};
    d.size = sizeof d;
    EXPECT_EQ(h.open(nullptr, path.c_str(), &file, &d), WFM_HOST_INVALID);
    EXPECT_EQ(file, nullptr);
    // The diagnosis is filled in even when the call is refused for its arguments, as long as the
    // struct itself is usable.
    EXPECT_EQ(d.status, WFM_HOST_INVALID);
    EXPECT_EQ(h.open(host.get(), nullptr, &file, &d), WFM_HOST_INVALID);
    EXPECT_EQ(h.open(host.get(), path.c_str(), nullptr, &d), WFM_HOST_INVALID);
    EXPECT_EQ(h.check(host.get(), nullptr, nullptr), WFM_HOST_INVALID);
    EXPECT_EQ(h.check(nullptr, path.c_str(), nullptr), WFM_HOST_INVALID);
    WfmHostDiagnosis small{};
    // One byte short is the closest size that must still be refused.
    small.size = sizeof small - 1;
    EXPECT_EQ(h.check(host.get(), path.c_str(), &small), WFM_HOST_INVALID);
    EXPECT_EQ(small.status, 0);                                          // a struct too small is not written
    EXPECT_EQ(h.check(host.get(), path.c_str(), nullptr), WFM_HOST_OK);  // the diagnosis is optional

    EXPECT_EQ(h.loaderDir(nullptr), nullptr);
    EXPECT_EQ(h.warningCount(nullptr), 0);
    // This host loaded without warnings, so even index 0 is past the end.
    EXPECT_EQ(h.warning(host.get(), 0), nullptr);
    EXPECT_EQ(h.warning(host.get(), -1), nullptr);
    EXPECT_EQ(h.familyCount(nullptr), 0);
    WfmHostFamily family{};
    family.size = sizeof family;
    // The four families have indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(h.familyAt(host.get(), 4, &family), WFM_HOST_INVALID);
    EXPECT_EQ(h.familyAt(host.get(), 0, nullptr), WFM_HOST_INVALID);
    EXPECT_EQ(h.familyNamed(host.get(), nullptr, &family), WFM_HOST_INVALID);
    family.size = sizeof family - 1;
    EXPECT_EQ(h.familyAt(host.get(), 0, &family), WFM_HOST_INVALID);
    EXPECT_EQ(h.fileHandle(nullptr), nullptr);
    EXPECT_EQ(h.fileApi(nullptr), nullptr);
    EXPECT_EQ(h.fileFamily(nullptr, &family), WFM_HOST_INVALID);
    EXPECT_EQ(h.fileStoredFields(nullptr, nullptr), WFM_HOST_INVALID);
    // Closing or destroying null must simply return. The HostFile destructor relies on this after
    // each failed open.
    h.close(nullptr);
    h.destroy(nullptr);
    // Walks the codes as consecutive numbers, so each one needs a text of its own. A code added
    // after WFM_HOST_NO_MEMORY is not covered until this bound is moved.
    for (int32_t status = WFM_HOST_OK; status <= WFM_HOST_NO_MEMORY; ++status)
        EXPECT_STRNE(h.statusText(status), "unknown status") << status;
    EXPECT_STREQ(h.statusText(-1), "unknown status");
    EXPECT_STREQ(h.statusText(WFM_HOST_UNOPENED), "cannot be opened");
}

}  // namespace
}  // namespace ostrel::test
