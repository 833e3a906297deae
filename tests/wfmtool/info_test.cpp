// wfmtool info through the built binary: the JSON document against the
// loaders' getters bit for bit, the stored fields against what the writer
// stored, and rejected files listed with their reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A double of the document; NaN and infinities are written as strings.
double numberOf(const json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
        return text == "Infinity" ? HUGE_VAL : -HUGE_VAL;
    }
    return value.get<double>();
}

// One written file and what the tool should report of it. Scale and offset are kept because they
// are checked against what was written, while lengths, increments and origins are checked against
// the getters.
struct InfoCase {
    std::string name;
    Family family;
    std::vector<uint8_t> image;
    std::vector<float> scale;  // as written, per stored channel
    std::vector<float> offset;
    bool split = false;
};

// Values that do not survive a short decimal form: every getter's double has
// to come through exactly.
std::vector<InfoCase> infoCases() {
    std::vector<InfoCase> cases;
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar}) {
        writer::ChecksummedFile file = writer::makeChecksummed(family);
        // 3000000 / 7 has no finite binary form, so the stored float is already rounded, and its
        // reciprocal in double can need 17 significant digits to come through unchanged.
        file.timeBase.sampleRate = 3.0e6f / 7.0f;
        file.timeBase.timeOffset = -123456789;
        file.timeBase.originSpan = 777;
        file.channels[0] = {0.1f, 0.033f, 7, patternSamples(300)};
        file.channels[1] = {1.0f / 3.0f, -0.7f, 2, patternSamples(300, 1)};
        cases.push_back(
            {writer::familyName(family), family, writer::build(file), {0.1f, 1.0f / 3.0f}, {0.033f, -0.7f}});
    }
    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.splitCapture = patternSamples(301);
    split.channelMask = 0x0103;
    split.timeBase.timeMode = 2;
    split.channels[0].scale = 0.2f;
    split.channels[1] = {5.0f, 1.25f, 1, {}};
    cases.push_back({"BelvoSplit", Family::Belvo, writer::build(split), {0.2f, 5.0f}, {0.0f, 1.25f}, true});

    writer::TavikFile tavik = writer::makeTavik();
    tavik.gigaSampleRate = 0.3f;
    tavik.timeOffset = 987654321;
    tavik.timeMode = 1;
    // The products must equal the float literals expected below bit for bit: 0.01f doubled is
    // 0.02f, and 0.01f times 3 is exactly 0.03f. Check this again before changing a factor.
    for (std::size_t k = 0; k < 3; ++k)
        tavik.channels[k] = {0.01f * static_cast<float>(k + 1), 0.001f, static_cast<uint8_t>(k), patternSamples(100)};
    cases.push_back({"Tavik", Family::Tavik, writer::build(tavik), {0.01f, 0.02f, 0.03f}, {0.001f, 0.001f, 0.001f}});
    return cases;
}

class InfoJson : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoJson, EveryNumberIsTheGetterBitForBit) {
    const InfoCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write(c.image);
    const ProgramRun run = runTool({"info", "--json", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["files"].size(), 1u);
    const json& file = doc["files"][0];
    EXPECT_EQ(file["path"], path);
    EXPECT_EQ(file["family"], writer::familyName(c.family));

    Opened opened(c.family, path);
    ASSERT_TRUE(opened);
    const WfmLoaderApi& f = opened.api();
    EXPECT_EQ(file["channelBitmap"].get<uint32_t>(), f.wfmGetBm(opened.get()));
    // For Belvo the key must be there whether it is true or false; for the other families it must
    // be missing.
    if (c.family == Family::Belvo)
        EXPECT_EQ(file["splitStorage"], c.split);
    else
        EXPECT_FALSE(file.contains("splitStorage"));

    const json& channels = file["channels"];
    // Stops on a different count, since c.scale and c.offset are indexed below by the document's
    // channels.
    ASSERT_EQ(channels.size(), c.scale.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const json& ch = channels[i];
        const auto n = static_cast<int32_t>(i);
        SCOPED_TRACE("channel " + std::to_string(n));
        OpenedChannel channel(f, opened.get(), n);
        ASSERT_TRUE(channel);
        WfmChannel* h = channel.get();
        EXPECT_EQ(ch["name"], "CH" + std::to_string(n + 1));
        EXPECT_EQ(ch["number"], n);
        EXPECT_EQ(ch["samples"], f.chGetLength(h));
        EXPECT_EQ(ch["yOr"], f.chGetYOr(h));
        EXPECT_EQ(ch["yRef"], f.chGetYRef(h));
        EXPECT_EQ(ch["unit"], f.chGetYUnit(h));
        EXPECT_TRUE(sameBits(numberOf(ch["yInc"]), f.chGetYInc(h)));
        EXPECT_TRUE(sameBits(numberOf(ch["xInc"]), f.chGetXInc(h)));
        EXPECT_TRUE(sameBits(numberOf(ch["xOr"]), f.chGetXOr(h)));
        // The last sample lies length - 1 intervals after the first, 299 for 300 samples. Adding
        // the interval step by step instead could round differently and fail the bit comparison.
        const double last = f.chGetXOr(h) + static_cast<double>(f.chGetLength(h) - 1) * f.chGetXInc(h);
        EXPECT_TRUE(sameBits(numberOf(ch["firstTime"]), f.chGetXOr(h)));
        EXPECT_TRUE(sameBits(numberOf(ch["lastTime"]), last));
        // The rate is a float32 in the file; xInc is 1 / rate in double.
        EXPECT_TRUE(sameBits(1.0 / numberOf(ch["sampleRate"]), f.chGetXInc(h)));
        // Widening a float to double is exact, so a stored 0.1f must come back as
        // 0.10000000149011612 and not as 0.1.
        EXPECT_TRUE(sameBits(numberOf(ch["scale"]), c.scale[i]));
        EXPECT_TRUE(sameBits(numberOf(ch["offset"]), c.offset[i]));
    }
}

// The case's name becomes part of the test's name, so it has to be unique: the two Belvo cases
// need different ones.
INSTANTIATE_TEST_SUITE_P(EveryFamily, InfoJson, ::testing::ValuesIn(infoCases()),
                         [](const auto& param) { return param.param.name; });

TEST(InfoJsonNumbers, NonFiniteValuesBecomeStrings) {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Corvel);
    file.channels[0] = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, patternSamples(10)};
    file.channels[1] = {-HUGE_VALF, 0.0f, 0, patternSamples(10)};
    // A rate of 0 makes xInc 1 / 0, positive infinity, which adds the third string to the two the
    // scales give.
    file.timeBase.sampleRate = 0.0f;
    TempDir dir;
    const ProgramRun run = runTool({"info", "--json", dir.write(writer::build(file))});
    ASSERT_EQ(run.status, 0) << run.err;
    const json channels = json::parse(run.out)["files"][0]["channels"];
    EXPECT_EQ(channels[0]["yInc"], "NaN");
    EXPECT_EQ(channels[0]["scale"], "NaN");
    EXPECT_EQ(channels[1]["yInc"], "-Infinity");
    EXPECT_EQ(channels[0]["xInc"], "Infinity");
}

TEST(InfoText, NamesTheFieldsOfEachChannel) {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
    file.splitCapture = patternSamples(10);
    file.channels[0] = {0.5f, 0.25f, 3, {}};
    TempDir dir;
    const std::string path = dir.write(writer::build(file));
    const ProgramRun run = runTool({"info", path});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves open what follows yOr. A scale of 0.5 with a yInc of 0.02 means 25 codes per
    // division; the offset is 0.25 / 0.02 = 12.5 codes, shown as the whole number 12.
    EXPECT_EQ(
        run.out.rfind(
            path + "\n  family          Belvo\n  channel bitmap  0x00000001\n  stored split    yes\n"
                   "  CH1\n    samples       10\n    readable      10\n    scale         0.5 per division, as stored\n"
                   "    offset        0.25, as stored\n    yInc          0.02\n    yOr           12\n",
            0),
        0u)
        << run.out;
}

TEST(InfoRejected, ListsTheFileWithItsReason) {
    TempDir dir;
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Ulmar);
    file.header.formatVersion = 12;
    const std::string bad = dir.write(writer::build(file));
    const std::string good = dir.write(writer::build(writer::makeChecksummed(Family::Ulmar)));
    // The rejected file goes first, so the second entry shows that the tool carries on after it,
    // although the exit status is 1.
    const ProgramRun run = runTool({"info", "--json", bad, good});
    EXPECT_EQ(run.status, 1);
    const json files = json::parse(run.out)["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["error"], "rejected: Ulmar header, format version 12, expected 13");
    EXPECT_EQ(files[1]["family"], "Ulmar");
    EXPECT_EQ(run.err, "wfmtool: " + bad + ": rejected: Ulmar header, format version 12, expected 13\n");
}

}  // namespace
}  // namespace ostrel::test
