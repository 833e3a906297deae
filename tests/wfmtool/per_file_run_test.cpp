// Every subcommand goes through its files in one way: a file that is busy,
// one no loader accepts, a path that names nothing and a file whose job
// fails are each reported for that file alone, with the same reason and
// status whatever the subcommand, and in JSON the entry's error is the
// reason of the file's error line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

std::vector<uint8_t> ulmarFile() {
    writer::ChecksummedFile file = writer::makeChecksummed(Family::Ulmar);
    file.channels[0].samples = patternSamples(64, 7);
    return writer::build(file);
}

struct Inputs {
    TempDir dir, out;
    std::string good = dir.write(ulmarFile(), "good.wfm");
    std::string held = dir.write(ulmarFile(), "held.wfm");
    std::string junk = dir.write(std::vector<uint8_t>(300, 0x5a), "junk\n\xff.wfm");
    std::string missing = dir.path() + "/missing.wfm";
    // The reasons, as the error lines and the JSON entries give them.
    const std::string busy = "busy: held open by another open of the file";
    const std::string noSuchFile = "No such file or directory";
};

// The reasons of the "wfmtool: PATH: reason" lines of stderr, in order.
std::vector<std::string> reasonsOf(const std::string& err) {
    std::vector<std::string> reasons;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        at = end == std::string::npos ? err.size() : end + 1;
        // The path ends in ".wfm", or ".wfm\"" where it is quoted for its odd bytes.
        for (const std::string ending : {".wfm: ", ".wfm\": "}) {
            const std::size_t split = line.rfind(ending);
            if (line.rfind("wfmtool: ", 0) == 0 && split != std::string::npos) {
                reasons.push_back(line.substr(split + ending.size()));
                break;
            }
        }
    }
    return reasons;
}

TEST(PerFileRun, EverySubcommandReportsEachFailedFileAloneWithOneReasonAndStatus) {
    Inputs in;
    const Held holding(in.held);
    struct Case {
        std::vector<std::string> args;
        bool failuresOnStdout;  // check answers for every file on stdout
    };
    const Case cases[] = {
        {{"check"}, true},
        {{"info"}, false},
        {{"measure"}, false},
        {{"measure", "--csv"}, false},
        {{"-q", "export", "-o", in.out.path() + "/csv"}, false},
        {{"-q", "plot", "-o", in.out.path() + "/svg"}, false},
        {{"view", "--html", in.out.path() + "/page.html"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        for (const std::string& path : {in.good, in.held, in.junk, in.missing}) args.push_back(path);
        const ProgramRun run = runTool(args);
        // A rejected file and a missing one outweigh a busy one.
        EXPECT_EQ(run.status, 1) << run.err;
        const std::vector<std::string> reasons = reasonsOf(run.err);
        if (c.failuresOnStdout) {
            EXPECT_NE(run.out.find(in.held + ": " + in.busy + "\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(": rejected: "), std::string::npos) << run.out;
            ASSERT_EQ(reasons, std::vector<std::string>{in.noSuchFile});
            continue;
        }
        ASSERT_EQ(reasons.size(), 3u) << run.err;
        EXPECT_EQ(reasons[0], in.busy);
        EXPECT_EQ(reasons[1].rfind("rejected: ", 0), 0u) << reasons[1];
        EXPECT_EQ(reasons[2], in.noSuchFile);
    }
}

TEST(PerFileRun, AJsonEntryHoldsTheReasonOfItsFilesErrorLine) {
    Inputs in;
    const Held holding(in.held);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"info", "--json"}, {"measure", "--json"}, {"measure", "--json", "-c", "2"}}) {
        SCOPED_TRACE(form.back());
        std::vector<std::string> args = form;
        for (const std::string& path : {in.good, in.held, in.junk, in.missing}) args.push_back(path);
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << run.err;
        const json files = json::parse(run.out).at("files");
        ASSERT_EQ(files.size(), 4u);
        std::vector<std::string> errors;
        for (const json& entry : files)
            if (entry.contains("error")) errors.push_back(entry["error"]);
        EXPECT_EQ(errors, reasonsOf(run.err));
        // The good file: its entry, unless the channel asked for is not stored, which fails it alone.
        const bool channelMissing = form.back() == "2";
        EXPECT_EQ(files[0].contains("error"), channelMissing) << files[0].dump();
        EXPECT_EQ(files[0].contains("channels"), !channelMissing) << files[0].dump();
        EXPECT_EQ(errors.size(), channelMissing ? 4u : 3u);
        // The name that is not UTF-8 is kept as bytes beside it.
        EXPECT_TRUE(files[2].contains("pathBytes")) << files[2].dump();
    }
}

}  // namespace
}  // namespace ostrel::test
