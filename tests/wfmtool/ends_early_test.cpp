// wfmtool check and info on files that end before their stored length: for
// every reader kind (plain, split, strided) and every point the file can be
// cut at while it still opens, the samples each channel holds are the run
// from sample 0 that the loader delivers, read one sample at a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

struct CutCase {
    std::string name;
    Family family;
    std::vector<uint8_t> image;
};

std::vector<CutCase> cutCases() {
    writer::ChecksummedFile corvel = writer::makeChecksummed(Family::Corvel);
    corvel.channels[0].samples = patternSamples(13, 1);
    corvel.channels[2].samples = patternSamples(13, 2);

    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.splitCapture = patternSamples(15, 3);
    split.channelMask = 0x0103;

    writer::ChecksummedFile belvo = writer::makeChecksummed(Family::Belvo);
    belvo.channels[0].samples = patternSamples(9, 4);
    belvo.channels[1].samples = patternSamples(9, 5);

    auto tavik = [](std::size_t channels) {
        writer::TavikFile file = writer::makeTavik();
        for (std::size_t k = 0; k < channels; ++k)
            file.channels[k].samples = patternSamples(11, static_cast<uint8_t>(k));
        return writer::build(file);
    };
    return {{"plain_two_areas", Family::Corvel, writer::build(corvel)},
            {"plain_belvo", Family::Belvo, writer::build(belvo)},
            {"split", Family::Belvo, writer::build(split)},
            {"strided_four", Family::Tavik, tavik(4)},
            {"strided_three", Family::Tavik, tavik(3)}};
}

// The definition: the longest run of samples from 0 that single-sample reads deliver.
int64_t deliveredRun(const WfmLoaderApi& api, WfmFile* file, int32_t n, int32_t* stored) {
    const OpenedChannel channel(api, file, n);
    *stored = api.chGetLength(channel.get());
    int32_t run = 0;
    while (run < *stored && channel.readAt(run, 1).size() == 1) ++run;
    return run;
}

// The line check prints for the file, from the loader read directly; the
// readable samples of each stored channel in *readable.
std::string expectedLine(Family family, const std::string& path, std::vector<int64_t>* readable) {
    const Opened opened(family, path);
    const uint32_t bitmap = opened.api().wfmGetBm(opened.get());
    std::string channels;
    bool whole = true;
    for (int32_t n = 0; n < 4; ++n) {
        if ((bitmap & (1u << n)) == 0) continue;
        int32_t stored = 0;
        const int64_t run = deliveredRun(opened.api(), opened.get(), n, &stored);
        readable->push_back(run);
        whole = whole && run == stored;
        channels += ", CH" + std::to_string(n + 1) + " holds " + std::to_string(run) + " of " + std::to_string(stored) +
                    " samples";
    }
    const std::string familyName = writer::familyName(family);
    return path + (whole ? ": ok, " + familyName : ": ends early, " + familyName + channels) + "\n";
}

TEST(EndsEarly, CheckCountsWhatEachChannelHoldsAtEveryCut) {
    for (const CutCase& c : cutCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args{"-j", "8", "check"};
        std::string expected;
        int cutsShort = 0;
        for (std::size_t size = c.image.size(); size > 0; --size) {
            const std::vector<uint8_t> cut(c.image.begin(), c.image.begin() + static_cast<std::ptrdiff_t>(size));
            if (!opens(c.family, cut)) break;  // the header or block is cut: a rejection, tested elsewhere
            char name[32];
            std::snprintf(name, sizeof name, "cut%05zu.wfm", size);
            args.push_back(dir.write(cut, name));
            std::vector<int64_t> readable;
            expected += expectedLine(c.family, args.back(), &readable);
            if (size < c.image.size()) ++cutsShort;
        }
        ASSERT_GT(cutsShort, 10);
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.status, 4) << run.err;  // the whole file is ok, every shorter one ends early
        // Paths are given in the order written; check prints them in that order.
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(EndsEarly, AWholeFileIsOkWithStatusZero) {
    for (const CutCase& c : cutCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write(c.image);
        const ProgramRun run = runTool({"check", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, path + ": ok, " + writer::familyName(c.family) + "\n");
    }
}

TEST(EndsEarly, InfoShowsTheReadableLengthBesideTheStoredOne) {
    const CutCase c = cutCases()[2];  // split: the odd area is the one cut
    TempDir dir;
    const std::string path = dir.write({c.image.begin(), c.image.end() - 3});
    std::vector<int64_t> readable;
    expectedLine(c.family, path, &readable);
    ASSERT_EQ(readable.size(), 2u);
    ASSERT_LT(readable[0], 15);

    const ProgramRun json = runTool({"info", "--json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    const auto& channels = document["files"][0]["channels"];
    ASSERT_EQ(channels.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(channels[k]["samples"], 15);
        EXPECT_EQ(channels[k]["readableSamples"], readable[k]);
    }
    const ProgramRun text = runTool({"info", path});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::string line =
        "    samples       15\n    readable      " + std::to_string(readable[0]) + ", the file ends early\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
}

}  // namespace
}  // namespace ostrel::test
