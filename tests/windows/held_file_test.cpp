// A file held by another Windows process: every loader's open refuses it, and
// opens it once that process lets go; a file a loader holds is refused to
// another process's open, however much sharing it allows.
#include "tests/support/test_support.h"
#include "tests/windows/windows_support.h"

#include "tests/core/family_files.h"

namespace ostrel::test {
namespace {

// Runs both directions of a file lock for each loader family, with wfm_hold_file.exe as the other
// process. Each test gets its own sample file; one lets the helper hold it and tries the opens
// here, the other opens it here and lets the helper probe it.
class HeldFile : public ::testing::TestWithParam<Family> {
protected:
    const WfmLoaderApi& f = api(GetParam());
    TempDir dir;
    // Must stay declared after dir, since members initialise in declaration order and this one
    // writes through dir.
    std::string path = dir.write(fileWithSamples(GetParam(), patternSamples(64)));
};

TEST_P(HeldFile, AnotherProcessHoldingTheFileMakesEveryOpenFailUntilItLetsGo) {
    // Event names are visible to other processes, so process id and tick count keep concurrent
    // runs apart.
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring readyName = L"ostrel-ready-" + suffix, releaseName = L"ostrel-release-" + suffix;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_NE(ready, nullptr);
    ASSERT_NE(release, nullptr);
    HANDLE holder = nullptr;
    // Both events must exist by now, because the helper opens them by name and exits with 2 if
    // either is absent.
    ASSERT_EQ(runBeside(L"wfm_hold_file.exe", {L"hold", wide(path), readyName, releaseName}, false, &holder), 0);
    // The helper signals only once it has the file, so the opens below cannot run too early.
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the holding process did not start";

    EXPECT_EQ(f.wfmOpen(path.c_str()), nullptr);
    for (Family other : allFamilies())
        EXPECT_EQ(api(other).wfmOpen(path.c_str()), nullptr) << writer::familyName(other);

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed exit code query cannot pass as success.
    DWORD code = 1;
    GetExitCodeProcess(holder, &code);
    EXPECT_EQ(code, 0u) << "the holding process could not open the file";
    CloseHandle(holder);
    CloseHandle(ready);
    CloseHandle(release);
    Opened file(GetParam(), path);
    EXPECT_TRUE(file) << "the file stays refused after the other process let go";
}

TEST_P(HeldFile, AFileALoaderHoldsIsRefusedToAnotherProcess) {
    {
        Opened file(GetParam(), path);
        ASSERT_TRUE(file);
        EXPECT_EQ(runBeside(L"wfm_hold_file.exe", {L"probe", wide(path)}), 0) << "another process opened a held file";
    }
    // Exactly 1 means the probe opened the file; an unrelated error gives 2 and fails too.
    EXPECT_EQ(runBeside(L"wfm_hold_file.exe", {L"probe", wide(path)}), 1) << "the file stays held after wfmClose";
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, HeldFile, ::testing::ValuesIn(allFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
