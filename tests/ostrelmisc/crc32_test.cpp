// GetCRC32 of the built OstrelMisc library, resolved by name as the loaders
// import it: the standard CRC-32 on known vectors and, against a bitwise
// reference, on every start alignment and many lengths.
#include <cstring>
#include <string>

#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

using Crc32Fn = uint32_t (*)(const void*, uint32_t);

class Crc32 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        library_ = host::SharedLibrary::open(libraryDir() + "/" + host::sharedLibraryFileName("OstrelMisc"), &error);
        ASSERT_NE(library_, nullptr) << error;
        ASSERT_TRUE(library_->resolve(crc32_, "GetCRC32", &error)) << error;
    }
    static void TearDownTestSuite() { library_.reset(); }

    static uint32_t crcOf(const std::string& text) { return crc32_(text.data(), static_cast<uint32_t>(text.size())); }

    static std::unique_ptr<host::SharedLibrary> library_;
    static Crc32Fn crc32_;
};
std::unique_ptr<host::SharedLibrary> Crc32::library_;
Crc32Fn Crc32::crc32_ = nullptr;

// The CRC-32 bit by bit: reflected polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF.
uint32_t referenceCrc32(const uint8_t* bytes, std::size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST_F(Crc32, GivesTheStandardValuesOfKnownVectors) {
    struct Vector {
        std::string bytes;
        uint32_t crc;
    };
    std::string allBytes(256, '\0');
    for (int i = 0; i < 256; ++i) allBytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const Vector vectors[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"message digest", 0x20159D7Fu},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
        {allBytes, 0x29058C73u},
    };
    for (const Vector& v : vectors) EXPECT_EQ(crcOf(v.bytes), v.crc) << '"' << v.bytes.substr(0, 20) << '"';
    // A count of 0 reads nothing, so even a null address gives 0.
    EXPECT_EQ(crc32_(nullptr, 0), 0u);
}

TEST_F(Crc32, AgreesWithTheBitwiseReferenceAtEveryAlignment) {
    const std::vector<uint8_t> data = patternSamples(4096 + 16, 9);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length = 0; length < 80; ++length)
            ASSERT_EQ(crc32_(data.data() + start, static_cast<uint32_t>(length)),
                      referenceCrc32(data.data() + start, length))
                << "start " << start << " length " << length;
        for (std::size_t length : {416u, 412u, 356u, 1023u, 4096u})
            EXPECT_EQ(crc32_(data.data() + start, static_cast<uint32_t>(length)),
                      referenceCrc32(data.data() + start, length))
                << "start " << start << " length " << length;
    }
}

TEST_F(Crc32, LeavesTheBytesUnchanged) {
    const std::vector<uint8_t> original = patternSamples(420, 4);
    std::vector<uint8_t> block = original;
    crc32_(block.data() + 4, 416);
    EXPECT_EQ(block, original);
}

}  // namespace
}  // namespace ostrel::test
