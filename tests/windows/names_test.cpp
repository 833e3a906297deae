// Names on Windows: a path in UTF-8 opens the file of that UTF-16 name; bytes
// that are not UTF-8 are taken in the ANSI code page.
#include "tests/support/test_support.h"
#include "tests/windows/windows_support.h"

#include "tests/core/family_files.h"

namespace ostrel::test {
namespace {

// Writes bytes to the file of that UTF-16 name, through the wide call.
void writeWide(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size());
    CloseHandle(file);
}

class Names : public ::testing::TestWithParam<Family> {
protected:
    TempDir dir;
    std::vector<uint8_t> samples = patternSamples(300, 7);
    std::vector<uint8_t> image = fileWithSamples(GetParam(), samples);

    // The samples of the first stored channel of the file at path (bytes as given).
    std::vector<uint8_t> firstChannel(const std::string& path) {
        Opened file(GetParam(), path);
        if (!file) return {};
        const uint32_t bitmap = file.api().wfmGetBm(file.get());
        int32_t n = 0;
        while (n < 32 && ((bitmap >> n) & 1u) == 0) ++n;
        OpenedChannel channel(file.api(), file.get(), n);
        return channel ? channel.readAt(0, 300) : std::vector<uint8_t>{};
    }
};

TEST_P(Names, AUtf8PathOpensTheFileOfThatName) {
    // Latin, Greek, CJK and a character beyond the BMP (a UTF-16 surrogate pair).
    for (const std::string name : {"Messung \xC3\xA4\xC3\xB6\xC3\xBC \xCE\xA9.wfm", "\xE6\xB3\xA2\xE5\xBD\xA2.wfm",
                                   "\xF0\x9F\x93\x88 capture.wfm"}) {
        const std::string utf8 = dir.path() + "/" + name;
        writeWide(wide(utf8), image);
        EXPECT_EQ(firstChannel(utf8), samples) << name;
        // Backslashes are separators as well.
        std::string backslashed = utf8;
        for (char& c : backslashed)
            if (c == '/') c = '\\';
        EXPECT_EQ(firstChannel(backslashed), samples) << backslashed;
    }
}

TEST_P(Names, BytesThatAreNotUtf8AreTakenInTheAnsiCodePage) {
    // "é" in the ANSI code page: one byte (0xE9 in 1252) that is no UTF-8.
    const std::wstring name = L"caf\u00E9.wfm";
    char ansi[32] = {};
    BOOL lossy = FALSE;
    const int bytes =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
    if (bytes == 0 || lossy || GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no é apart from UTF-8";
    writeWide(wide(dir.path() + "/") + name, image);
    EXPECT_EQ(firstChannel(dir.path() + "/" + ansi), samples) << "ANSI code page " << GetACP();
    EXPECT_EQ(firstChannel(dir.path() + "/caf\xC3\xA9.wfm"), samples) << "the same name in UTF-8";
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, Names, ::testing::ValuesIn(allFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
