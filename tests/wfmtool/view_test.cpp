// wfmtool view through the built binary: the address it prints, the token on
// every request, the page's measurements against the measurement library's
// C interface, the end by SIGINT or SIGTERM with no temporary file left, the
// self-contained page, --open, and busy and rejected inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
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
    // Stdout goes through a pipe because the test has to read the address while the tool still
    // runs; stderr goes to a file, so warnings cannot fill a pipe that nobody empties. args is
    // taken by value because execv wants writable char pointers, which the child takes from these
    // strings.
    explicit RunningView(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
        args.insert(args.begin(), {OSTREL_WFM_TOOL, "view"});
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        errPath_ = streams_.path() + "/err";
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The child reports its own trouble by exit status: 126 when its streams cannot be set
            // up, 127 when the program cannot be started. It leaves through _exit, so the copied
            // test process runs no exit handlers or destructors.
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            // putenv keeps the pointer rather than a copy. The strings stay valid because the
            // child goes straight on to execv, and the parent's own environment is untouched.
            for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent keeps just the reading end. Had it kept the writing end open as well, read
        // would never report end of file, and firstLine would wait out its timeout when the tool
        // ends early.
        out_ = out[0];
    }
    // pid_ is still positive when the test did not call endBy, for example after a failed ASSERT.
    // The server would run on without a signal, so it is killed here and then reaped, which leaves
    // no zombie behind.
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
            // The 60 seconds apply to each byte, not to the whole line. Reading a byte at a time
            // takes nothing beyond the newline out of the pipe. A timeout, an error or end of file
            // returns whatever has been collected so far.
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
        // The process is reaped, so the destructor must not signal this number again: the system
        // may have given it to another process. It also means endBy is for one call per object,
        // since kill with -1 addresses every process the user may signal.
        pid_ = -1;
        // Callers must decode this with WIFEXITED before WEXITSTATUS. A tool that dies of the
        // signal gives a status for which WIFEXITED is false, which is how the tests tell a clean
        // end from a killed one.
        return status;
    }
    // The file is read afresh on each call, so this works while the tool runs, for failure
    // messages, as well as after it has ended.
    std::string err() const { return readWholeFile(errPath_); }

private:
    // Members are destroyed after the destructor's body, so the child has been reaped before the
    // folder that holds its stderr goes.
    TempDir streams_;
    std::string errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
};

// Port 0 stands for no address. Tests assert a port above 0 before they connect, and print the
// tool's stderr when that fails.
struct Address {
    int port = 0;
    std::string token;
};

// The whole line has to match, so extra text before or after the address gives port 0 just as an
// empty line does. The token must be at least 32 lowercase hexadecimal digits.
Address parseAddress(const std::string& line) {
    static const std::regex form(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{32,}))");
    std::smatch m;
    if (!std::regex_match(line, m, form)) return {};
    return {std::stoi(m[1]), m[2]};
}

// Makes a capture with the tool's own synth command and returns its path. A failure throws with
// the tool's stderr, so a test does not go on with a file that was not made.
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
    // Each structure the C interface fills gets its size set before the call, here and for the
    // result and the field descriptions below.
    diagnosis.size = sizeof diagnosis;
    WfmMeasureResult result{};
    result.size = sizeof result;
    // This value stays when the host, the file or the channel cannot be opened. The caller checks
    // status against WFM_MEASURE_OK before it compares any number, so a failed opening shows up
    // there.
    result.status = -1;
    if (host != nullptr && wfmHostOpen(host, path.c_str(), &file, &diagnosis) == WFM_HOST_OK) {
        const WfmLoaderApi* api = wfmHostFileApi(file);
        WfmChannel* ch = api->chOpen(wfmHostFileHandle(file), 0);
        WfmMeasureOptions options;
        wfmMeasureDefaults(&options);
        // With this window kind start and count are given in samples, the same units as first and
        // count in the server's query.
        options.window = WFM_MEASURE_SAMPLES;
        options.start = first;
        options.count = count;
        // The outcome is read from result.status, so the call's own return value is not looked at.
        if (ch != nullptr) wfmMeasureChannel(api, ch, &options, &result);
        if (ch != nullptr) api->chClose(ch);
        // Things are closed in the reverse order of opening: the channel, then its file, then the
        // host.
        wfmHostClose(file);
    }
    wfmHostDestroy(host);
    return result;
}

// The comparison of doubles is exact, with no tolerance: the number text in the JSON has to carry
// enough digits to read back as the same double. A quantity without a value is sent as its status
// text in place of the number.
void expectValue(const json& shown, const WfmMeasureValue& v, const char* name) {
    if (v.status == WFM_MEASURE_OK)
        EXPECT_EQ(shown.at(name).get<double>(), v.value) << name;
    else
        EXPECT_EQ(shown.at(name), wfmMeasureStatusText(v.status)) << name;
}
void expectStats(const json& shown, const WfmMeasureStats& s, const char* name) {
    // Without a result the server sends a string where the object would be, so there are no count,
    // mean or other members to look up.
    if (s.status != WFM_MEASURE_OK) {
        EXPECT_EQ(shown.at(name), wfmMeasureStatusText(s.status)) << name;
        return;
    }
    const json& x = shown.at(name);
    EXPECT_EQ(x.at("count").get<int64_t>(), s.count) << name;
    // The first pair spells out its type, and the braces after it are converted to that type.
    for (const auto& [key, value] : {std::pair{"mean", s.mean}, {"min", s.min}, {"max", s.max}, {"stddev", s.stddev}})
        EXPECT_EQ(x.at(key).get<double>(), value) << name << "." << key;
}

TEST(ViewCommand, ServesWithTheTokenMeasuresTheWindowAndEndsCleanlyBySignal) {
    // The whole scenario runs once for each signal, with a new folder and a new server, because a
    // server can be ended just once.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string square =
            synth(dir, "square.wfm",
                  {"--family", "Corvel", "--wave", "square", "--samples", "200000", "--frequency", "1250"});
        // The library measures an identical copy, so the served file is only the server's.
        TempDir copies;
        const std::string copy = copies.path() + "/square.wfm";
        fs::copy_file(square, copy);
        // Taken before the server starts and compared after it has ended, so a temporary file left
        // beside the capture would show as an extra name.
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
            // The two objects are compared whole, so a missing member, an extra one or a different
            // text all fail.
            EXPECT_EQ(sent, (json{{"key", field.key},
                                  {"label", field.label},
                                  {"unit", wfmMeasureUnitName(field.unit)},
                                  {"kind", wfmMeasureKindName(field.kind)}}));
        }

        // The windows are the whole capture, a piece from its middle, one that ends exactly at the
        // last sample (150001 + 49999 = 200000) and a short one near the start.
        for (const auto& [first, count] :
             {std::pair<int64_t, int64_t>{0, 200000}, {1234, 5678}, {150001, 49999}, {7, 300}}) {
            const auto answer =
                client.Get("/api/measure?token=" + address.token + "&file=0&channel=0&first=" + std::to_string(first) +
                           "&count=" + std::to_string(count));
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->status, 200) << answer->body;
            const json shown = json::parse(answer->body);
            // The expected numbers are computed anew for each window, directly from the copy and
            // without the server, so both sides must agree on the window as well as on the
            // arithmetic.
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
            // Fields of kind delay are in the table but not in the answer for a single channel, so
            // they are left out of the expected keys.
            for (const json& field : listed.at("measurementFields"))
                if (field.at("kind") != "delay") expectedKeys.push_back(field.at("key"));
            // The JSON object hands out its keys in sorted order, so the expected list has to be
            // sorted before the two can be compared.
            std::sort(expectedKeys.begin(), expectedKeys.end());
            for (const auto& item : shown.items()) shownKeys.push_back(item.key());
            EXPECT_EQ(shownKeys, expectedKeys);
        }
        const int status = view.endBy(signal);
        // A handler that shuts the server down gives a normal exit with status 0. The signal's
        // default action would make WIFEXITED false.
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
    // The exact listing also shows that writing the page left no temporary file next to it.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"page.html", "sine.wfm"}));
    const std::string html = readWholeFile(page);
    // Searching backwards from position 0 can match nowhere but at the very start, so this is a
    // test for a prefix.
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u) << html.substr(0, 40);
    const std::string open = "<script id=\"embedded\" type=\"application/json\">";
    const std::size_t start = html.find(open);
    ASSERT_NE(start, std::string::npos);
    // The data ends at the first closing tag after the opening one. A file name or other text that
    // put such a tag unescaped into the JSON would cut it short here, and the parse below would
    // throw.
    const std::size_t end = html.find("</script>", start);
    const json data = json::parse(html.substr(start + open.size(), end - start - open.size()));
    EXPECT_NE(data.dump().find("Tavik"), std::string::npos);
    EXPECT_NE(data.dump().find("sine.wfm"), std::string::npos);

    // Any bytes in a name: the page still holds valid JSON, and the name is shown.
    const std::string odd = synth(dir, "a\xff\n<script>.wfm", {"--samples", "5000"});
    // The page's own name holds a byte that is not valid UTF-8 either, so output paths are tried
    // with odd bytes as well as input paths.
    const std::string oddPage = dir.path() + "/odd \xfe.html";
    ASSERT_EQ(runTool({"view", odd, "--html", oddPage}).status, 0);
    const std::string oddHtml = readWholeFile(oddPage);
    const std::size_t oddStart = oddHtml.find(open) + open.size();
    // The parser throws on invalid UTF-8 inside a string, so this line fails the test if the
    // name's raw byte went into the page unchanged.
    const json oddData = json::parse(oddHtml.substr(oddStart, oddHtml.find("</script>", oddStart) - oddStart));
    EXPECT_NE(oddData.dump().find("<script>.wfm"), std::string::npos);
    fs::remove(odd);
    fs::remove(oddPage);

    const auto before = folderSnapshot(dir.path());
    // The link is a second name for the same file, so comparing path texts would not reveal that
    // the target is the input. The tool has to recognize the file itself, and its message still
    // names the input by the path it was given.
    fs::create_hard_link(wave, dir.path() + "/other-name.html");
    for (const std::string& target : {wave, dir.path() + "/other-name.html"}) {
        const ProgramRun refused = runTool({"view", wave, "--html", target});
        EXPECT_EQ(refused.status, 1) << target;
        EXPECT_NE(refused.err.find("is the input " + wave), std::string::npos) << refused.err;
    }
    // The link was made after the snapshot, so it has to go before the folder is compared.
    fs::remove(dir.path() + "/other-name.html");
    // The snapshot holds contents as well as names, so this shows that neither the capture nor the
    // earlier page was touched by the refused runs.
    EXPECT_EQ(folderSnapshot(dir.path()), before);

    // A page that cannot be written: an error, and no temporary file beside it.
    const std::string locked = dir.path() + "/locked";
    fs::create_directory(locked);
    // Without the write permission no file can be created in the folder, neither the page nor a
    // temporary one.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramRun failed = runTool({"view", wave, "--html", locked + "/page.html"});
    // The permissions are restored before the checks, so that the folder can be cleaned up even if
    // one of them fails.
    fs::permissions(locked, fs::perms::owner_all);
    // Root is not bound by the permission bits, so its run may well write the page. The result is
    // checked for other users alone.
    if (::geteuid() != 0) {
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_TRUE(fs::is_empty(locked));
    }
    const ProgramRun missing = runTool({"view", wave, "--html", dir.path() + "/no/such/page.html"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("page.html"), std::string::npos) << missing.err;

    // An empty name is a usage error; - is standard output, as the refusal offers.
    const ProgramRun unnamed = runTool({"view", wave, "--html", ""});
    // Status 2 marks a usage error, against status 1 for a run that failed on its files, such as
    // the missing folder above.
    EXPECT_EQ(unnamed.status, 2);
    EXPECT_EQ(unnamed.out, "");
    EXPECT_NE(unnamed.err.find("the page needs a file name, or - for stdout"), std::string::npos) << unnamed.err;
    const auto entries = folderEntries(dir.path());
    const ProgramRun toStdout = runTool({"view", wave, "--html", "-"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.rfind("<!doctype html>", 0), 0u);
    // The path is turned into a JSON string first, quotes and escapes included, since that is the
    // form in which the page holds it.
    EXPECT_NE(toStdout.out.find(json(wave).dump()), std::string::npos) << "the page holds the file";
    EXPECT_EQ(folderEntries(dir.path()), entries) << "no file named -";
}

TEST(ViewCommand, BusyAndRejectedInputsAreReportedAndNothingIsServed) {
    TempDir dir;
    const std::string good = synth(dir, "good.wfm", {"--samples", "1000"});
    const std::string held = synth(dir, "held.wfm", {"--samples", "1000"});
    const std::string junk = dir.write(std::vector<uint8_t>(500, 0x5a), "junk.wfm");
    // The lock lasts until the end of the test, so each case that names this file meets it.
    const Held holding(held);
    struct Case {
        std::vector<std::string> paths;
        int status;
        std::vector<std::string> lines;
    };
    // A busy file alone gives status 3 and a rejected one gives 1. With both kinds the status is
    // 1, and both files are still reported. A good file beside a bad one, before or after it, does
    // not get a server started.
    for (const Case& c :
         {Case{{good, held}, 3, {"wfmtool: " + held + ": busy: "}},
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
            // The search goes on from the last match, so the messages must come in the order of
            // the arguments. Once a line is missing, the position is npos and the lines after it
            // are reported as missing too.
            at = run.err.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in\n" << run.err;
        }
    }
}

// More annotations than a view keeps: the first ones are kept and served,
// every one is counted, and the page is told where the cap fell.
TEST(ViewCommand, ProtocolAnnotationsPastTheCapAreCountedAndSaidNotKept) {
    TempDir dir;
    // At 8 MS/s and 1,000,000 baud a bit takes 8 samples. The 2,200,000 samples leave 88 for each
    // of the 25,000 bytes, which is 11 bit times.
    const std::string uart = synth(dir, "uart.wfm",
                                   {"--family", "Tavik", "--wave", "uart", "--data", std::string(25'000, 'U'), "--baud",
                                    "1000000", "--sample-rate", "8e6", "--samples", "2200000"});
    RunningView view({"-P", "uart:rx=CH1:baudrate=1000000", uart});
    const Address address = parseAddress(view.firstLine());
    ASSERT_GT(address.port, 0) << view.err();
    httplib::Client client("127.0.0.1", address.port);
    client.set_read_timeout(60, 0);
    const auto files = client.Get("/api/files?token=" + address.token);
    ASSERT_TRUE(files);
    const json listed = json::parse(files->body);
    uint64_t kept = 0, total = 0;
    bool capped = false;
    // The cap applies to the view as a whole, so the counts are added up over the rows, and one
    // capped row is enough to set the flag.
    for (const json& row : listed.at("annotationRows")) {
        kept += row.at("count").get<uint64_t>();
        total += row.at("total").get<uint64_t>();
        capped |= row.at("capped").get<bool>();
    }
    // 25000 bytes of 11 annotations each: the start bit, 8 data bits, the byte, its parity.
    EXPECT_EQ(total, 275'000u);
    // The total of 275,000 is 12,856 more than this cap, so those annotations are counted but not
    // kept.
    EXPECT_EQ(kept, 262'144u);
    EXPECT_TRUE(capped);
    EXPECT_NE(listed.at("annotationNotice").get<std::string>().find("262144"), std::string::npos);
    // The row's index is needed for the query below, so the row is looked up by its class instead
    // of by a fixed position. If no row has the class, at() throws past the last one and ends the
    // loop.
    std::size_t dataRow = 0;
    while (listed.at("annotationRows").at(dataRow).at("class") != "rx-data") ++dataRow;
    const auto first = client.Get("/api/annotations?token=" + address.token + "&row=" + std::to_string(dataRow) +
                                  "&first=0&count=2000");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const json shown = json::parse(first->body).at("annotations");
    ASSERT_FALSE(shown.empty());
    // The letter U is 0x55 in ASCII, and the third element of an annotation is its text.
    EXPECT_EQ(shown.at(0).at(2), "55");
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
    // The first server is still listening on this port, so the second cannot bind it. That is a
    // failure of the run, status 1, not a usage error.
    const ProgramRun taken = runTool({"view", copy, "--port", std::to_string(address.port)});
    EXPECT_EQ(taken.status, 1) << taken.err;
    EXPECT_EQ(taken.err.rfind("wfmtool: view: ", 0), 0u) << taken.err;
    EXPECT_EQ(taken.out, "");
    // The first is one above the largest port, 65535. The others are a negative number, a
    // hexadecimal form, digits followed by a letter, and no digits at all; none may be read in
    // part, such as 80 from 80a.
    for (const char* port : {"65536", "-1", "0x50", "80a", ""}) {
        const ProgramRun bad = runTool({"view", wave, "--port", port});
        EXPECT_EQ(bad.status, 2) << port;
        EXPECT_EQ(bad.out, "") << port;
    }
    EXPECT_EQ(runTool({"view", wave, "--budget", "100"}).status, 2) << "--budget needs --html";
}

// Every process's command line, NUL-separated arguments joined by spaces.
std::vector<std::string> commandLines() {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Entries of /proc that are not made of digits alone are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this open. The read then gives an empty line,
        // which matches no search.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        lines.push_back(line);
    }
    return lines;
}

TEST(ViewCommand, OpenHandsTheBrowserAPrivatePageSoTheTokenIsInNoCommandLine) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "1000"});
    const std::string seen = dir.path() + "/seen";
    const std::string browser = dir.path() + "/browser";
    {
        // A browser that stays: it notes its argument and waits, as a real one would.
        std::ofstream script(browser);
        // The argument is written under another name and then moved into place, so the file
        // appears with its full contents and the waiting test cannot read half of it. The exec
        // keeps the process alive as the sleep, for the command line check further down.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen << ".part' && mv '" << seen << ".part' '" << seen
               << "'\nexec sleep 30\n";
    }
    fs::permissions(browser, fs::perms::owner_all);
    // BROWSER selects the script above, and XDG_RUNTIME_DIR brings the private page into the
    // test's folder, where its path can be checked.
    RunningView view({wave, "--open"}, {"BROWSER=" + browser, "XDG_RUNTIME_DIR=" + dir.path()});
    const std::string line = view.firstLine();
    const Address address = parseAddress(line);
    ASSERT_GT(address.port, 0) << view.err();
    // Waits up to 30 seconds (600 times 50 ms) for the script to have run. If it never does, the
    // file reads as empty and the next assertion fails.
    for (int i = 0; i < 600 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string url = readWholeFile(seen);
    ASSERT_EQ(url.rfind("file://" + dir.path() + "/wfmtool-view-", 0), 0u) << url;
    // Drops the newline that printf wrote after the argument. The assertion above has shown that
    // the text is not empty.
    url.pop_back();
    const fs::path page = url.substr(7);
    // The folder is open to its owner alone, and the page inside can be read and written by its
    // owner alone. The page contains the token, so other users must not be able to read it.
    EXPECT_EQ(fs::status(page.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(page).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(readWholeFile(page).find("url=" + line + "\""), std::string::npos) << "the page sends on to the address";
    // The server and the browser script are both still running here, so their command lines are
    // among those searched.
    for (const std::string& command : commandLines())
        EXPECT_EQ(command.find(address.token), std::string::npos) << command;
    const int status = view.endBy(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << view.err();
    EXPECT_FALSE(fs::exists(page.parent_path())) << "the private folder goes with the server";
    EXPECT_EQ(view.err().find(address.token), std::string::npos) << "the address is written to stdout only";

    // A browser that cannot be started costs a warning and nothing more: the address is still
    // printed and the page is still served.
    RunningView unopened({wave, "--open"}, {"BROWSER=" + dir.path() + "/no-such-browser"});
    const Address other = parseAddress(unopened.firstLine());
    ASSERT_GT(other.port, 0) << unopened.err();
    httplib::Client client("127.0.0.1", other.port);
    const auto answer = client.Get("/?token=" + other.token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(unopened.err().find("wfmtool: warning: cannot start"), std::string::npos) << unopened.err();
}

// A raw connection to the server, for clients that behave badly.
class RawClient {
public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection does not throw; tests that depend on it ask connected() or see the
        // send fail.
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor and closes it once, so it must not be copied. Tests keep
    // several of them in a vector through unique_ptr.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const noexcept { return connected_; }
    bool send(const std::string& bytes) const {
        // MSG_NOSIGNAL turns a write to a connection the server has closed into an error. Without
        // it, SIGPIPE would end the test program, and the trickling test does write to such
        // connections.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // One answer: its status (0 when the connection ended or timeoutMs passed first).
    int answer(int timeoutMs = 20000) {
        std::string reply;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The length of the answer is unknown until its headers are complete, so the loop reads on
        // until then. Bytes after the answer would be dropped with the local buffer, so a caller
        // should send one request and take its answer before sending the next.
        std::size_t need = std::string::npos;
        while (reply.size() < need) {
            // The time left is worked out anew on each turn, so the limit holds for the whole
            // answer and a server that sends in small pieces cannot stretch it.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            reply.append(buffer, static_cast<std::size_t>(n));
            const std::size_t head = reply.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                const std::size_t at = reply.find("Content-Length: ");
                // The 4 is the blank line's bytes and the 16 the length of the header's name with
                // its colon and space. With the headers ending at 100 and a length of 20, the
                // answer is complete at 124 bytes. A match beyond the headers, or none, counts as
                // no body.
                need = head + 4 + (at < head ? std::stoul(reply.substr(at + 16)) : 0);
            }
        }
        // The status follows the 9 characters of the protocol version and its space, as in
        // HTTP/1.1 200.
        return std::stoi(reply.substr(9, 3));
    }
    // Whether the server has closed its side (waiting up to timeoutMs).
    bool closedByServer(int timeoutMs) const {
        pollfd p{fd_, POLLIN, 0};
        char ch = 0;
        // A closed connection is readable and gives 0 bytes. The peek leaves a waiting byte in
        // place for answer(), and such a byte makes this false, as a timeout or an error does.
        return ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd_, &ch, 1, MSG_PEEK) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

// A HTTP/1.1 connection stays open after the answer by default, which the tests of idle
// connections rely on.
std::string getRequest(const std::string& target, int port, const std::string& host = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
           "\r\n\r\n";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ViewServer, TricklingClientsHoldNoOneAndSigtermEndsTheServerAtOnce) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "100000"});
    RunningView view({wave});
    const Address address = parseAddress(view.firstLine());
    ASSERT_GT(address.port, 0) << view.err();
    // Four clients send the start of a request, then a byte at a time.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawClient>(address.port));
        ASSERT_TRUE(slow.back()->connected());
        // The request line is not finished, so the server has nothing to answer yet. The bytes
        // sent later only lengthen the token.
        ASSERT_TRUE(slow.back()->send("GET /?token="));
    }
    // And one kept alive after its answer, then idle.
    RawClient idle(address.port);
    ASSERT_TRUE(idle.send(getRequest("/api/status?token=" + address.token, address.port)));
    ASSERT_EQ(idle.answer(), 200);
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling) {
            // The results are ignored on purpose: once the server has cut a client off, its sends
            // fail.
            for (auto& c : slow) c->send("0");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        RawClient valid(address.port);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(valid.send(getRequest("/api/files?token=" + address.token, address.port)));
        // The wait allows 5 seconds although the answer must come within 1, so a slow answer is
        // reported as slow and not just as missing.
        EXPECT_EQ(valid.answer(5000), 200);
        EXPECT_LT(secondsSince(start), 1.0) << "a valid request waited behind trickling clients";
    }
    // The whole request has a deadline: a trickler is cut off within seconds.
    for (auto& c : slow) EXPECT_TRUE(c->closedByServer(6000));
    EXPECT_TRUE(idle.closedByServer(8000)) << "an idle connection is closed in the end";
    for (auto& c : slow) {
        c = std::make_unique<RawClient>(address.port);
        // Each new connection is in the middle of a request when the signal arrives, so a server
        // that first waited for its open requests would miss the limit below.
        c->send("GET /api/files?tok");
    }
    const auto start = std::chrono::steady_clock::now();
    // endBy returns when the process has ended, so the time measured covers the whole shutdown.
    const int status = view.endBy(SIGTERM);
    EXPECT_LT(secondsSince(start), 1.0) << "SIGTERM waited for the clients";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << view.err();
    // The thread uses the flag and the clients by reference, so it is stopped and joined before
    // they go out of scope.
    trickling = false;
    trickle.join();
}

TEST(ViewServer, IdleKeepAliveConnectionsAndAFloodOfThemLeaveRoomForANewRequest) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "100000"});
    RunningView view({wave});
    const Address address = parseAddress(view.firstLine());
    ASSERT_GT(address.port, 0) << view.err();
    const std::string files = "/api/files?token=" + address.token;
    // Eight connections as a browser leaves them: one answer each, then idle.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawClient>(address.port));
        ASSERT_TRUE(idle.back()->send(getRequest(files, address.port)));
        ASSERT_EQ(idle.back()->answer(), 200);
    }
    RawClient next(address.port);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(next.send(getRequest(files, address.port)));
    EXPECT_EQ(next.answer(5000), 200);
    EXPECT_LT(secondsSince(start), 1.0);
    // Each kept-alive connection still serves, three answers in a row.
    for (int i = 0; i < 3; ++i) {
        // These requests also make this connection the most recently used of the eight, which
        // leaves idle[1] as the one idle longest for the check at the end.
        ASSERT_TRUE(idle[0]->send(getRequest(files, address.port)));
        EXPECT_EQ(idle[0]->answer(), 200);
    }
    // Hundreds of connections that send nothing: the server closes the ones
    // waiting longest to make room, so a new one is still answered.
    std::vector<std::unique_ptr<RawClient>> flood;
    // These connect but send nothing, so the server holds 400 more connections with no request to
    // work on.
    for (int i = 0; i < 400; ++i) flood.push_back(std::make_unique<RawClient>(address.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawClient late(address.port);
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(late.send(getRequest(files, address.port)));
    EXPECT_EQ(late.answer(5000), 200);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_TRUE(idle[1]->closedByServer(1000)) << "the connection idle longest made room";
}

TEST(ViewServer, ARequestWhoseHostIsNotTheServersAddressIsRefused) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "1000"});
    RunningView view({wave});
    const Address address = parseAddress(view.firstLine());
    ASSERT_GT(address.port, 0) << view.err();
    const std::string port = std::to_string(address.port);
    const std::string target = "/api/files?token=" + address.token;
    // The token is right in each case, so a 403 comes from the Host header. The port must be there
    // and be the right one, a missing header is refused, and a second, foreign header is refused
    // even after a correct first one.
    const std::pair<std::string, int> cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: evil.example\r\n", 403},
        {"Host: evil.example:" + port + "\r\n", 403},
        {"Host: 127.0.0.1\r\n", 403},
        {"Host: 127.0.0.1:" + std::to_string(address.port + 1) + "\r\n", 403},
        {"", 403},
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n", 403},
    };
    for (const auto& [headers, want] : cases) {
        RawClient client(address.port);
        ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\n" + headers + "\r\n"));
        EXPECT_EQ(client.answer(), want) << headers;
    }
}

// The answer to a GET through its own connection: status and body parsed.
std::pair<int, json> getJson(int port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    const auto res = client.Get(target);
    // Status 0 means that no answer came. A body that is not JSON gives a discarded value instead
    // of an exception, so the status can still be checked.
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
}

TEST(ViewServer, TheFileIsFreeBetweenRequestsAndAHolderOrAChangeIsSaidAsSuch) {
    TempDir dir;
    const std::string wave = synth(dir, "wave.wfm", {"--samples", "300000", "--wave", "square"});
    RunningView view({wave, wave});
    const Address address = parseAddress(view.firstLine());
    ASSERT_GT(address.port, 0) << view.err();
    EXPECT_NE(view.err().find(wave + " is named more than once; it is shown once"), std::string::npos) << view.err();
    const std::string token = "?token=" + address.token;
    EXPECT_EQ(getJson(address.port, "/api/files" + token).second.at("files").size(), 1u);
    for (int i = 0; i < 600; ++i) {
        // Lookups with [] on a value that is not const give null for a missing key, so an answer
        // without the flag counts as not ready. The loop makes up to 600 tries, 20 ms apart.
        if (getJson(address.port, "/api/status" + token).second["files"][0]["channels"][0]["ready"] == true) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 3000 samples over 1000 columns is 3 samples per column.
    const std::string deep = "/api/columns" + token + "&file=0&channel=0&first=1001&count=3000&width=1000";
    ASSERT_EQ(getJson(address.port, deep).first, 200);

    // Other tools open the file while it is viewed.
    EXPECT_EQ(runTool({"info", wave}).status, 0);
    const ProgramRun exported = runTool({"export", wave, "-o", dir.path() + "/wave.csv"});
    EXPECT_EQ(exported.status, 0) << exported.err;

    {
        // A program that holds the file: the request waits briefly, then says busy.
        const Held holding(wave);
        const auto [status, body] = getJson(address.port, deep);
        EXPECT_EQ(status, 503);
        EXPECT_EQ(body.value("busy", false), true) << body.dump();
    }
    EXPECT_EQ(getJson(address.port, deep).first, 200) << "served again once the holder lets go";

    // Rewritten in place with other samples, then replaced by another file:
    // each is reported as a change, never drawn.
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // Both captures have 300,000 samples, so the number of samples alone does not give the
    // exchange away.
    const std::string other = synth(dir, "other.wfm", {"--samples", "300000", "--wave", "sine"});
    // The order matters: the first change reads the other file, and the second moves it away.
    const Change changes[] = {
        {"rewritten in place",
         [&] {
             // Opening for both reading and writing keeps the existing contents, where writing
             // alone would empty the file. So the file stays the same one with the same size, and
             // just its first 4096 bytes differ. The temporary string lives until the end of the
             // statement, so its pointer is valid during the write.
             std::ofstream(wave, std::ios::binary | std::ios::in | std::ios::out)
                 .write(readWholeFile(other).data(), 4096);
         }},
        {"replaced", [&] { fs::rename(other, wave); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // A new server for each change starts from the file as it is now, so the second case does
        // not inherit the change already reported in the first.
        RunningView fresh({wave});
        const Address at = parseAddress(fresh.firstLine());
        ASSERT_GT(at.port, 0) << fresh.err();
        const std::string t = "?token=" + at.token;
        for (int i = 0; i < 600; ++i) {
            if (getJson(at.port, "/api/status" + t).second["files"][0]["channels"][0]["ready"] == true) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string q = "/api/columns" + t + "&file=0&channel=0&first=1001&count=3000&width=1000";
        ASSERT_EQ(getJson(at.port, q).first, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a modification time of its own
        change.make();
        const auto [status, body] = getJson(at.port, q);
        EXPECT_EQ(status, 409);
        EXPECT_EQ(body.value("changed", false), true) << body.dump();
        // The status request reports the change as well, so a page that only asks for the status
        // can learn of it.
        EXPECT_EQ(getJson(at.port, "/api/status" + t).second["files"][0]["changed"], true);
        const auto measured = getJson(at.port, "/api/measure" + t + "&file=0&channel=0&first=0&count=1000");
        EXPECT_EQ(measured.first, 409) << "no measurement of another capture";
    }
}

// A loader may give samples of 8 bytes; the viewer draws 1-byte codes and
// says so as export and measure do, naming the file and channel.
TEST(ViewCommand, ALoadersWideSamplesAreRefusedAsExportAndMeasureRefuseThem) {
    TempDir loaders;
    // The test's loader is copied under the name of the Corvel loader into a folder of its own,
    // which --loaders then names to the tool.
    fs::copy_file(OSTREL_WFM_WIDE_LOADER, loaders.path() + "/libCorvelWfmLoader.so");
    TempDir dir;
    const std::string wide = dir.write(std::vector<uint8_t>{'W', 'I', 'D', 'E', 0, 0, 0, 0}, "wide.wfm");
    const std::string said = "CH1 has 8 bytes per sample; only 1 is supported";
    for (const std::vector<std::string>& command : {std::vector<std::string>{"view", wide},
                                                    {"view", wide, "--html", dir.path() + "/page.html"},
                                                    {"export", wide, "-o", dir.path() + "/wide.csv"},
                                                    {"measure", wide}}) {
        // The option comes before the subcommand, so the same two arguments serve view, export and
        // measure alike.
        std::vector<std::string> args{"--loaders", loaders.path()};
        args.insert(args.end(), command.begin(), command.end());
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
        EXPECT_NE(run.err.find(wide), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(said), std::string::npos) << command[0] << ": " << run.err;
        // Checked after each command, so the refused view must not have left a page behind.
        EXPECT_FALSE(fs::exists(dir.path() + "/page.html"));
    }
}

}  // namespace
}  // namespace ostrel::test
