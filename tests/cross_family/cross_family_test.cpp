// Every loader accepts the valid files of its own family and no other: each
// kind of valid file of every family is given to all four loaders.
#include <string>
#include <tuple>

#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

struct ValidFile {
    std::string name;
    Family family;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> channel0;  // what channel 0 of the file reads
};

ValidFile checkedFile(const std::string& name, Family family, const std::string& model) {
    writer::ChecksummedFile file = writer::makeChecksummed(family);
    file.header.model = model;
    const std::vector<uint8_t> samples = patternSamples(40, 3);
    file.channels[0].samples = samples;
    file.channels[1].samples = patternSamples(40, 4);
    return {name, family, writer::build(file), samples};
}

ValidFile belvoSplit() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    const std::vector<uint8_t> capture = patternSamples(41, 5);
    file.splitCapture = capture;
    return {"BelvoSplit", Family::Belvo, writer::build(file), capture};
}

ValidFile tavikFile(const std::string& name, const std::string& model) {
    writer::TavikFile file = writer::makeTavik();
    file.header.model = model;
    const std::vector<uint8_t> samples = patternSamples(40, 6);
    file.channels[0].samples = samples;
    file.channels[2].samples = patternSamples(40, 7);
    return {name, Family::Tavik, writer::build(file), samples};
}

const std::vector<ValidFile>& validFiles() {
    static const std::vector<ValidFile> files{
        checkedFile("BelvoBLV", Family::Belvo, "BLV1000"),
        checkedFile("BelvoQBLV", Family::Belvo, "QBLV1000"),
        belvoSplit(),
        checkedFile("CorvelCRV", Family::Corvel, "CRV1000"),
        checkedFile("CorvelQCRV", Family::Corvel, "QCRV1000"),
        checkedFile("UlmarULM", Family::Ulmar, "ULM1000"),
        tavikFile("TavikTVK", "TVK1000"),
        tavikFile("TavikQTVK", "QTVK1000"),
    };
    return files;
}

using Pairing = std::tuple<std::size_t, Family>;  // a file of validFiles(), a loader

class CrossFamily : public ::testing::TestWithParam<Pairing> {};

TEST_P(CrossFamily, OnlyTheFilesOwnLoaderAcceptsIt) {
    const ValidFile& file = validFiles()[std::get<0>(GetParam())];
    const Family loaderFamily = std::get<1>(GetParam());
    TempDir dir;
    Opened opened(loaderFamily, dir.write(file.bytes));
    if (file.family != loaderFamily) {
        EXPECT_FALSE(opened);
        return;
    }
    ASSERT_TRUE(opened);
    OpenedChannel channel(opened.api(), opened.get(), 0);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel.readAt(0, static_cast<int32_t>(file.channel0.size())), file.channel0);
}

std::string pairingName(const ::testing::TestParamInfo<Pairing>& param) {
    return validFiles()[std::get<0>(param.param)].name + "_to_" + writer::familyName(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(AllLoaders, CrossFamily,
                         ::testing::Combine(::testing::Range<std::size_t>(0, validFiles().size()),
                                            ::testing::ValuesIn(allFamilies())),
                         pairingName);

}  // namespace
}  // namespace ostrel::test
