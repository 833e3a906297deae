// The exported boundary of every loader: the null-handle results, and the
// one function behind chGetXRef and chGetXUnit.
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

class Exports : public ::testing::TestWithParam<Family> {};

TEST_P(Exports, NullHandlesGiveTheDocumentedResults) {
    const WfmLoaderApi& f = api(GetParam());
    EXPECT_EQ(f.wfmOpen(nullptr), nullptr);
    EXPECT_EQ(f.wfmClose(nullptr), -1);
    EXPECT_EQ(f.wfmGetBm(nullptr), 0u);
    for (int32_t n : {-1, 0, 1, 3, 32}) EXPECT_EQ(f.chOpen(nullptr, n), nullptr) << n;
    EXPECT_EQ(f.chClose(nullptr), -1);
    EXPECT_EQ(f.chSeek(nullptr, 0, 0), -1);
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(f.chRead(nullptr, 4, buffer), -1);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(f.chGetLength(nullptr), 0);
    EXPECT_EQ(f.chGetDotSize(nullptr), 0);
    EXPECT_EQ(f.chGetYUnit(nullptr), -1);
    EXPECT_EQ(f.chGetYOr(nullptr), -1);
    EXPECT_EQ(f.chGetYRef(nullptr), -1);
    EXPECT_EQ(f.chGetYInc(nullptr), -1.0);
    EXPECT_EQ(f.chGetXRef(nullptr), -1);
    EXPECT_EQ(f.chGetXUnit(nullptr), -1);
    EXPECT_EQ(f.chGetXOr(nullptr), -1.0);
    EXPECT_EQ(f.chGetXInc(nullptr), -1.0);
}

TEST_P(Exports, XRefAndXUnitAreOneFunction) {
    const host::LoaderLibrary& library = loader(GetParam());
    ASSERT_NE(library.symbol("chGetXRef"), nullptr);
    EXPECT_EQ(library.symbol("chGetXRef"), library.symbol("chGetXUnit"));
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, Exports, ::testing::ValuesIn(allFamilies()), FamilyName());

}  // namespace
}  // namespace ostrel::test
