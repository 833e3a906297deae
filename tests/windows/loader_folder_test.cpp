// A loader DLL loaded from a folder of its own, as a host loads it by path,
// finds the OstrelMisc.dll beside it (as $ORIGIN makes it on Linux). A program
// of its own that imports no OstrelMisc.dll (the test support's writer does).
#include <gtest/gtest.h>

#include <filesystem>

#include "host/loader_library.h"
#include "tests/windows/windows_support.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

TEST(LoaderFolder, ALoaderInAFolderOfItsOwnUsesTheOstrelMiscBesideIt) {
    ASSERT_EQ(GetModuleHandleW(L"OstrelMisc.dll"), nullptr) << "an OstrelMisc.dll is loaded already";
    const fs::path folder =
        fs::temp_directory_path() / (L"ostrel loaders \u00E5 " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string loaderName = host::loaderFileName("Belvo"), misc = host::sharedLibraryFileName("OstrelMisc");
    for (const std::string& name : {loaderName, misc})
        fs::copy_file(wide(std::string(OSTREL_WFM_TEST_LIB_DIR) + "/" + name), folder / wide(name));

    std::string error;
    const std::string folderUtf8 = reinterpret_cast<const char*>(folder.u8string().c_str());
    auto loader = host::LoaderLibrary::load(folderUtf8 + "\\" + loaderName, "Belvo", &error);
    ASSERT_NE(loader, nullptr) << error;
    // The one the loader imports is the copy beside it, not the one of the build.
    wchar_t used[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(L"OstrelMisc.dll"), used, MAX_PATH), 0u);
    EXPECT_TRUE(fs::equivalent(used, folder / wide(misc))) << fs::path(used).u8string();
    // And the checksum through it works: a checksummed file opens.
    WfmFile* file = loader->api().wfmOpen(OSTREL_WFM_TEST_SAMPLE);
    EXPECT_NE(file, nullptr);
    if (file) loader->api().wfmClose(file);
    loader.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace ostrel::test
