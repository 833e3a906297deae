// wfmtool view through the built binary: the address it prints, the token on
// every request, the page's measurements against the measurement library's
// C interface, the end by SIGINT or SIGTERM with no temporary file left, the
// self-contained page, --open, and busy and rejected inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ostrel/wfm_host.h"
#include "ostrel/wfm_measure.h"
#include "tests/wfmtool/tool_fixtures.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// wfmtool view running in the background: its first line of stdout, its
// stderr in a file, and its end.
class RunningView {
public:
    explicit RunningView(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
        args.insert(args.begin(), {OSTREL_WFM_TOOL, "view"});
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        errPath_ = streams_.path() + "/err";
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~RunningView() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // The first line of stdout (without its newline); empty when the tool ended first.
    std::string firstLine() {
        std::string line;
        char ch = 0;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0 || ::read(out_, &ch, 1) != 1 || ch == '\n') return line;
            line += ch;
        }
    }
    // Sends the signal and gives the raw wait status.
    int endBy(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    std::string err() const { return readWholeFile(errPath_); }

private:
    TempDir streams_;
    std::string errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
};

struct Address {
    int port = 0;
    std::string token;
};

Address parseAddress(const std::string& line) {
    static const std::regex form(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,}))");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {};
    return {std::stoi(m[1]), m[2]};
}

std::string synth(const TempDir& dir, const std::string& name, const std::vector<std::string>& options) {
    const std::string path = dir.path() + "/" + name;
    std::vector<std::string> args{"synth", "-o", path};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramRun run = runTool(args);
    if (run.status != 0) throw std::runtime_error("synth failed: " + run.err);
    return path;
}

// The measurement library's result for a window of a file's first channel, through its C interface.
WfmMeasureResult measured(const std::string& path, int64_t first, int64_t count) {
    WfmHost* host = wfmHostCreate(libraryDir().c_str());
    WfmHostFile* file = nullptr;
    WfmHostDiagnosis diagnosis{};
    diagnosis.size = sizeof diagnosis;
    WfmMeasureResult result{};
    result.size = sizeof result;
    result.status = -1;
    if (host != nullptr && wfmHostOpen(host, path.c_str(), &file, &diagnosis) == WFM_HOST_OK) {
        const WfmLoaderApi* api = wfmHostFileApi(file);
        WfmChannel* ch = api->chOpen(wfmHostFileHandle(file), 0);
        WfmMeasureOptions options;
        wfmMeasureDefaults(&options);
        options.window = WFM_MEASURE_SAMPLES;
        options.start = first;
        options.count = count;
        if (ch != nullptr) wfmMeasureChannel(api, ch, &options, &result);
        if (ch != nullptr) api->chClose(ch);
        wfmHostClose(file);
    }
    wfmHostDestroy(host);
    return result;
}

void expectValue(const json& shown, const WfmMeasureValue& v, const char* name) {
    if (v.status == WFM_MEASURE_OK) EXPECT_EQ(shown.at(name).get<double>(), v.value) << name;
    else EXPECT_EQ(shown.at(name), wfmMeasureStatusText(v.status)) << name;
}
void expectStats(const json& shown, const WfmMeasureStats& s, const char* name) {
    if (s.status != WFM_MEASURE_OK) {
        EXPECT_EQ(shown.at(name), wfmMeasureStatusText(s.status)) << name;
        return;
    }
    const json& x = shown.at(name);
    EXPECT_EQ(x.at("count").get<int64_t>(), s.count) << name;
    for (const auto& [key, value] : {std::pair{"mean", s.mean}, {"min", s.min}, {"max", s.max}, {"stddev", s.stddev}})
        EXPECT_EQ(x.at(key).get<double>(), value) << name << "." << key;
}

TEST(ViewCommand, ServesWithTheTokenMeasuresTheWindowAndEndsCleanlyBySignal) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string square =
            synth(dir, "square.wfm", {"--family", "Corvel", "--wave", "square", "--samples", "200000", "--frequency", "1250"});
        // The server holds its file open, so the library measures an identical copy.
        TempDir copies;
        const std::string copy = copies.path() + "/square.wfm";
        fs::copy_file(square, copy);
        const auto before = folderEntries(dir.path());

        RunningView view({square});
        const Address address = parseAddress(view.firstLine());
        ASSERT_GT(address.port, 0) << view.err();
        httplib::Client client("127.0.0.1", address.port);
        for (const std::string& query : {std::string(), "?token=" + std::string(address.token.size(), '0')}) {
            const auto refused = client.Get("/api/files" + query);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 403) << query;
        }
        const auto files = client.Get("/api/files?token=" + address.token);
        ASSERT_TRUE(files);
        ASSERT_EQ(files->status, 200);
        const json listed = json::parse(files->body);
        EXPECT_EQ(listed.at("files").at(0).at("family"), "Corvel");
        EXPECT_EQ(listed.at("files").at(0).at("channels").at(0).at("samples"), 200000);
        // The page names the quantities from the measurement library's table.
        ASSERT_EQ(listed.at("measurementFields").size(), static_cast<std::size_t>(wfmMeasureFieldCount()));
        for (int32_t i = 0; i < wfmMeasureFieldCount(); ++i) {
            WfmMeasureField field{};
            field.size = sizeof field;
            ASSERT_EQ(wfmMeasureFieldAt(i, &field), WFM_MEASURE_OK);
            const json& sent = listed.at("measurementFields").at(static_cast<std::size_t>(i));
            EXPECT_EQ(sent, (json{{"key", field.key}, {"label", field.label}, {"unit", wfmMeasureUnitName(field.unit)},
                                  {"kind", wfmMeasureKindName(field.kind)}}));
        }

        for (const auto& [first, count] : {std::pair<int64_t, int64_t>{0, 200000}, {1234, 5678}, {150001, 49999}, {7, 300}}) {
            const auto answer = client.Get("/api/measure?token=" + address.token + "&file=0&channel=0&first=" +
                                           std::to_string(first) + "&count=" + std::to_string(count));
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->status, 200) << answer->body;
            const json shown = json::parse(answer->body);
            const WfmMeasureResult r = measured(copy, first, count);
            ASSERT_EQ(r.status, WFM_MEASURE_OK);
            SCOPED_TRACE("window " + std::to_string(first) + " + " + std::to_string(count));
            EXPECT_EQ(shown.at("first").get<int64_t>(), r.first);
            EXPECT_EQ(shown.at("count").get<int64_t>(), r.count);
            expectValue(shown, r.maximum, "maximum");
            expectValue(shown, r.minimum, "minimum");
            expectValue(shown, r.top, "top");
            expectValue(shown, r.base, "base");
            expectValue(shown, r.mean, "mean");
            expectValue(shown, r.rms, "rms");
            expectValue(shown, r.firstRising, "firstRising");
            expectStats(shown, r.period, "period");
            expectStats(shown, r.frequency, "frequency");
            expectStats(shown, r.dutyCycle, "dutyCycle");
            expectStats(shown, r.riseTime, "riseTime");
            expectValue(shown, r.lowLevel, "lowLevel");
            expectValue(shown, r.midLevel, "midLevel");
            expectValue(shown, r.highLevel, "highLevel");
            expectStats(shown, r.riseSlew, "riseSlew");
            expectStats(shown, r.fallSlew, "fallSlew");
            EXPECT_EQ(shown.at("risingEdges").get<int64_t>(), r.risingEdges);
            // Every quantity of one channel in the library's table, and nothing else.
            std::vector<std::string> expectedKeys = {"count", "first"}, shownKeys;
            for (const json& field : listed.at("measurementFields"))
                if (field.at("kind") != "delay") expectedKeys.push_back(field.at("key"));
            std::sort(expectedKeys.begin(), expectedKeys.end());
            for (const auto& item : shown.items()) shownKeys.push_back(item.key());
            EXPECT_EQ(shownKeys, expectedKeys);
        }
        const int status = view.endBy(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << view.err();
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST(ViewCommand, TheSelfContainedPageHoldsTheFilesAndIsNeverWrittenOverAnInput) {
    TempDir dir;
    const std::string wave = synth(dir, "sine.wfm", {"--family", "Tavik", "--channels", "2", "--samples", "100000"});
    const std::string page = dir.path() + "/page.html";
    const ProgramRun run = runTool({"view", wave, "--html", page, "--budget", "20000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"page.html", "sine.wfm"}));
    const std::string html = readWholeFile(page);
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u) << html.substr(0, 40);
    const std::string open = "<script id=\"embedded\" type=\"application/json\">";
    const std::size_t start = html.find(open);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = html.find("</script>", start);
    const json data = json::parse(html.substr(start + open.size(), end - start - open.size()));
    EXPECT_NE(data.dump().find("Tavik"), std::string::npos);
    EXPECT_NE(data.dump().find("sine.wfm"), std::string::npos);

    // Any bytes in a name: the page still holds valid JSON, and the name is shown.
    const std::string odd = synth(dir, "a\xff\n<script>.wfm", {"--samples", "5000"});
    const std::string oddPage = dir.path() + "/odd \xfe.html";
    ASSERT_EQ(runTool({"view", odd, "--html", oddPage}).status, 0);
    const std::string oddHtml = readWholeFile(oddPage);
    const std::size_t oddStart = oddHtml.find(open) + open.size();
    const json oddData = json::parse(oddHtml.substr(oddStart, oddHtml.find("</script>", oddStart) - oddStart));
    EXPECT_NE(oddData.dump().find("<script>.wfm"), std::string::npos);
    fs::remove(odd);
    fs::remove(oddPage);

    const auto before = folderSnapshot(dir.path());
    fs::create_hard_link(wave, dir.path() + "/other-name.html");
    for (const std::string& target : {wave, dir.path() + "/other-name.html"}) {
        const ProgramRun refused = runTool({"view", wave, "--html", target});
        EXPECT_EQ(refused.status, 1) << target;
        EXPECT_NE(refused.err.find("is the input " + wave), std::string::npos) << refused.err;
    }
    fs::remove(dir.path() + "/other-name.html");
    EXPECT_EQ(folderSnapshot(dir.path()), before);

    // A page that cannot be written: an error, and no temporary file beside it.
    const std::string locked = dir.path() + "/locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramRun failed = runTool({"view", wave, "--html", locked + "/page.html"});
    fs::permissions(locked, fs::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_TRUE(fs::is_empty(locked));
    }
    const ProgramRun missing = runTool({"view", wave, "--html", dir.path() + "/no/such/page.html"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("page.html"), std::string::npos) << missing.err;
}

TEST(ViewCommand, BusyAndRejectedInputsAreReportedAndNothingIsServed) {
    TempDir dir;
    const std::string good = synth(dir, "good.wfm", {"--samples", "1000"});
    const std::string held = synth(dir, "held.wfm", {"--samples", "1000"});
    const std::string junk = dir.write(std::vector<uint8_t>(500, 0x5a), "junk.wfm");
    const Held holding(held);
    struct Case {
        std::vector<std::string> paths;
        int status;
        std::vector<std::string> lines;
    };
    for (const Case& c : {Case{{good, held}, 3, {"wfmtool: " + held + ": busy: "}},
                          Case{{junk, good}, 1, {"wfmtool: " + junk + ": rejected: "}},
                          Case{{held, junk}, 1, {"wfmtool: " + held + ": busy: ", "wfmtool: " + junk + ": rejected: "}}}) {
        const ProgramRun run = runTool([&] {
            std::vector<std::string> args{"view"};
            args.insert(args.end(), c.paths.begin(), c.paths.end());
            return args;
        }());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = run.err.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << run.err;
        }
    }
}

TEST(ViewCommand, APortInUseIsAnErrorAndBadPortsAreUsageErrors) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "1000"});
    RunningView first({wave});
    const Address address = parseAddress(first.firstLine());
    ASSERT_GT(address.port, 0) << first.err();
    // The first server holds its file, so the second shows a copy.
    const std::string copy = dir.path() + "/copy.wfm";
    fs::copy_file(wave, copy);
    const ProgramRun taken = runTool({"view", copy, "--port", std::to_string(address.port)});
    EXPECT_EQ(taken.status, 1) << taken.err;
    EXPECT_EQ(taken.err.rfind("wfmtool: view: ", 0), 0u) << taken.err;
    EXPECT_EQ(taken.out, "");
    for (const char* port : {"65536", "-1", "0x50", "80a", ""}) {
        const ProgramRun bad = runTool({"view", wave, "--port", port});
        EXPECT_EQ(bad.status, 2) << port;
        EXPECT_EQ(bad.out, "") << port;
    }
    EXPECT_EQ(runTool({"view", wave, "--budget", "100"}).status, 2) << "--budget needs --html";
}

TEST(ViewCommand, OpenStartsTheBrowserOnTheAddressAndAFailureToStartItOnlyWarns) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "1000"});
    const std::string seen = dir.path() + "/seen";
    const std::string browser = dir.path() + "/browser";
    {
        std::ofstream script(browser);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen << ".part' && mv '" << seen << ".part' '" << seen << "'\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    RunningView view({wave, "--open"}, {"BROWSER=" + browser});
    const std::string line = view.firstLine();
    ASSERT_GT(parseAddress(line).port, 0) << view.err();
    for (int i = 0; i < 600 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readWholeFile(seen), line + "\n");
    const int status = view.endBy(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << view.err();

    RunningView unopened({wave, "--open"}, {"BROWSER=" + dir.path() + "/no-such-browser"});
    const Address address = parseAddress(unopened.firstLine());
    ASSERT_GT(address.port, 0) << unopened.err();
    httplib::Client client("127.0.0.1", address.port);
    const auto page = client.Get("/?token=" + address.token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(unopened.err().find("wfmtool: warning: cannot start"), std::string::npos) << unopened.err();
}

}  // namespace
}  // namespace ostrel::test
