// The server through HTTP on the loopback address: the token, the routes'
// answers against a plain min/max of the samples, strict parameters, and a
// few thousand malformed requests after which it still serves.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/test_support.h"
#include "tests/viewer/viewed_files.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

std::vector<uint8_t> noisy(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> s(n);
    std::mt19937 rng(seed);
    // About one sample in seven may be any byte, and the others lie in 120 to 135, so the extent
    // differs from column to column. The same seed gives the same samples each time.
    for (auto& v : s) v = static_cast<uint8_t>(rng() % 7 == 0 ? rng() % 256 : 120 + rng() % 16);
    return s;
}

// A row under the Tavik file's second channel: a short annotation every 10
// samples, a long one over most of the record, and instants (end = start).
viewer::AnnotationRow annotationRow() {
    viewer::AnnotationRow row;
    row.decoder = "uart";
    row.annotationClass = "rx-data";
    // The index of the file in the order it was added, so 1 is the Tavik file; the channel below
    // is likewise the index among the opened channels, not the number in its name.
    row.file = 1;
    row.channels = {1};
    // Makes 5000 short annotations, one long one and 50 instants, 5051 in all. They are appended
    // in order of start: at 20,000 the short one, then the long one, then the instant at 20,007,
    // before the next short one at 20,010.
    for (uint64_t s = 0; s + 5 <= 50'000; s += 10) {
        row.annotations.push_back({s, s + 5, "b" + std::to_string(s)});
        if (s == 20'000) row.annotations.push_back({s, s + 30'000, "long"});
        if (s % 1000 == 0) row.annotations.push_back({s + 7, s + 7, "instant"});
    }
    row.total = row.annotations.size();
    // The length of the long annotation above, and to be changed with it. The window at 49,000
    // expects that annotation although it starts 29,000 samples earlier.
    row.longest = 30'000;
    return row;
}

// Two files, a Corvel one of 3 million samples and a Tavik one of two
// channels, served on a free port until the fixture ends.
class ServerTest : public ::testing::Test {
protected:
    // Runs once for all tests of the suite, because writing the files and building their pyramids
    // is the slow part. The tests share one running server and only send requests to it, so none
    // may stop it or depend on another.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        corvel_ = new std::vector<uint8_t>(noisy(3'000'017, 1));
        writer::ChecksummedFile c = writer::makeChecksummed(Family::Corvel);
        c.channels[0].samples = *corvel_;
        writer::TavikFile t = writer::makeTavik();
        t.channels[0].samples = noisy(50'000, 2);
        // Channels 0 and 2 of the writer are filled, which leaves a gap: the file opens with two
        // channels, and index 1 is the one named CH3.
        t.channels[2].samples = noisy(50'000, 3);
        files_ = new ViewedFiles(libraryDir());
        // The order of adding gives the file numbers in the requests, 0 for Corvel and 1 for
        // Tavik. The angle brackets in the name have to come back unchanged in the list of files.
        ASSERT_TRUE(files_->add(dir_->write(writer::build(c), "capture <1>.wfm")));
        ASSERT_TRUE(files_->add(dir_->write(writer::build(t), "tavik.wfm")));
        viewer::ServerOptions options;
        // The hooks compute nothing and return what they were given, so a test sees exactly which
        // window and settings the server passed on.
        options.measure = [](const viewer::ChannelSource&, uint64_t first, uint64_t count) {
            return json{{"first", first}, {"count", count}};
        };
        options.spectrum = [](const viewer::ChannelSource&, uint64_t first, uint64_t count,
                              const viewer::SpectrumSettings& settings) {
            return json{{"first", first},
                        {"count", count},
                        {"window", settings.window},
                        {"scaling", settings.scaling},
                        {"segment", settings.segment}};
        };
        options.spectrumWindows = {"hann", "flat-top"};
        options.annotationRows.push_back(annotationRow());
        server_ = new viewer::ViewerServer(files_->files(), options);
        std::string error;
        // start comes before the thread, so the port is known and a failure is reported here.
        // serve then runs on its own thread until stop is called.
        ASSERT_TRUE(server_->start(&error)) << error;
        thread_ = new std::thread([] { server_->serve(); });
        // Without this wait the tests that expect finished progress and a ready channel would
        // depend on how fast the pyramids are built.
        server_->waitForPyramids();
    }
    // stop has to come first, as serve returns only after it and join would otherwise wait
    // forever. The server is deleted after its thread has ended and before the files it was built
    // from.
    static void TearDownTestSuite() {
        server_->stop();
        thread_->join();
        delete thread_;
        delete server_;
        delete files_;
        delete corvel_;
        delete dir_;
    }

    // A new client, and so a new connection, for each request. The read timeout of 20 seconds
    // turns a server that hangs into a failed test instead of a stuck one.
    static httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(20, 0);
        return client.Get(path.c_str());
    }
    // Joins with & when the path already has a query and with ? when it has none, and puts the
    // token last. A test of a broken query has to reckon with this tail.
    static std::string withToken(const std::string& path) {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + server_->token().text();
    }
    // Uses EXPECT because ASSERT cannot leave a function that returns a value. With no answer it
    // returns a null json. The content type is checked for errors too, so each status tested
    // through here must come with a JSON body.
    static json getJson(const std::string& path, int wantStatus = 200) {
        const auto res = get(withToken(path));
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, wantStatus) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
        return json::parse(res->body);
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::vector<uint8_t>* corvel_ = nullptr;
    static inline ViewedFiles* files_ = nullptr;
    static inline viewer::ViewerServer* server_ = nullptr;
    static inline std::thread* thread_ = nullptr;
};

TEST_F(ServerTest, TheAddressIsOnTheLoopbackWithTheToken) {
    EXPECT_EQ(server_->address(),
              "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + server_->token().text());
}

// Unknown paths are answered with 403 like the real routes, not with 404: the token is checked
// before the route, and the answer does not tell which paths exist.
TEST_F(ServerTest, EveryRouteRefusesARequestWithoutTheRightToken) {
    const std::string wrong = std::string(server_->token().text().size(), '0');
    for (const std::string& path : std::vector<std::string>{"/", "/api/files", "/api/status",
                                                            "/api/columns?file=0&channel=0&first=0&count=9&width=3",
                                                            "/nothing", "/../../etc/passwd"}) {
        // In turn: no token, an empty one, a wrong one of the right length, the right one without
        // its first character, and the right one given twice, which is refused like any repeated
        // parameter.
        for (const std::string& query :
             std::vector<std::string>{"", "token=", "token=" + wrong, "token=" + server_->token().text().substr(1),
                                      "token=" + server_->token().text() + "&token=" + server_->token().text()}) {
            const std::string url =
                path + (query.empty() ? "" : (path.find('?') == std::string::npos ? "?" : "&") + query);
            const auto res = get(url);
            ASSERT_TRUE(res) << url;
            EXPECT_EQ(res->status, 403) << url;
            EXPECT_EQ(json::parse(res->body).at("error"), "a valid token is required") << url;
        }
    }
}

TEST_F(ServerTest, ThePageIsServedWithItsScriptAndAStrictPolicy) {
    const auto res = get(withToken("/"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_NE(res->body.find("getContext(\"2d\")"), std::string::npos) << "the script is inlined";
    // The placeholder must be gone as well as the script present; a page that kept both would pass
    // the check above.
    EXPECT_EQ(res->body.find("/*@SCRIPT@*/"), std::string::npos);
    EXPECT_EQ(res->body.find("http://"), std::string::npos) << "nothing from the network";
    EXPECT_EQ(res->body.find("https://"), std::string::npos) << "nothing from the network";
}

TEST_F(ServerTest, FilesListTheChannelsWithTheirGetters) {
    const json files = getJson("/api/files").at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["family"], "Corvel");
    EXPECT_EQ(files[0]["name"], dir_->path() + "/capture <1>.wfm");
    EXPECT_EQ(files[0]["channels"][0]["samples"], 3'000'017);
    EXPECT_EQ(files[1]["family"], "Tavik");
    ASSERT_EQ(files[1]["channels"].size(), 2u);
    EXPECT_EQ(files[1]["channels"][1]["name"], "CH3");
    // One bit for each channel present in the file: the writer's channels 0 and 2 make 1 + 4 = 5.
    // The bitmap keeps the gap that the channel indexes 0 and 1 do not show.
    EXPECT_EQ(files[1]["channelBitmap"], 5);
    const json status = getJson("/api/status").at("files");
    // Equal to the number of samples because the suite waited for the pyramids before the first
    // test.
    EXPECT_EQ(status[0]["channels"][0]["done"], 3'000'017);
    EXPECT_EQ(status[0]["channels"][0]["ready"], true);
}

TEST_F(ServerTest, ColumnsEqualAPlainMinMaxOfTheSamplesForRandomWindows) {
    std::mt19937_64 rng(11);
    const uint64_t n = corvel_->size();
    for (int trial = 0; trial < 200; ++trial) {
        const uint64_t first = trial == 0 ? 0 : rng() % n;
        // first is below n, so at least one sample is left. Odd trials stay within 5000 samples,
        // which often gives a count no larger than the width; even trials may take all that is
        // left.
        const uint64_t count = trial == 0 ? n : 1 + rng() % std::min<uint64_t>(n - first, trial % 2 ? 5'000 : n);
        // Every third trial asks for at most 300 columns, so that long windows reach the 16384
        // samples a column where boundaries are aligned: 3,000,000 samples in 183 columns are
        // 16,393 each.
        const uint64_t width = trial % 3 == 0 ? 1 + rng() % 300 : 1 + rng() % 8192;
        const std::string q = "/api/columns?file=0&channel=0&first=" + std::to_string(first) +
                              "&count=" + std::to_string(count) + "&width=" + std::to_string(width);
        const json body = getJson(q);
        ASSERT_EQ(body["first"], first);
        ASSERT_EQ(body["count"], count);
        // With no more samples than columns the route answers with the samples themselves and no
        // min or max. The limit is inclusive: 300 samples at width 300 come back as samples.
        if (count <= width) {
            const std::vector<uint8_t> want(corvel_->begin() + first, corvel_->begin() + first + count);
            ASSERT_EQ(body.at("samples").get<std::vector<uint8_t>>(), want) << q;
            continue;
        }
        const auto mins = body.at("min").get<std::vector<int>>(), maxs = body.at("max").get<std::vector<int>>();
        ASSERT_EQ(mins.size(), width);
        ASSERT_EQ(maxs.size(), width);
        // Column c from first + c * count / width, the inner boundaries moved
        // down to a multiple of 256 when a column holds 16384 samples or more.
        const auto boundary = [&](uint64_t c) {
            const uint64_t plain = first + c * count / width;
            return c == 0 || c == width || count / width < 16384 ? plain : std::max(first, plain - plain % 256);
        };
        for (uint64_t c = 0; c < width; ++c) {
            const auto a = corvel_->begin() + boundary(c), b = corvel_->begin() + boundary(c + 1);
            ASSERT_EQ(mins[c], *std::min_element(a, b)) << q << ", column " << c;
            ASSERT_EQ(maxs[c], *std::max_element(a, b)) << q << ", column " << c;
        }
    }
}

TEST_F(ServerTest, BadNumbersUnknownFilesAndHugeWidthsAreCleanErrors) {
    struct Case {
        std::string query;
        int status;
    };
    // A window of 1000 samples, so the row with width 8192 asks for more columns than samples and
    // is still accepted: the route answers it with the samples, where the pyramid alone would
    // refuse.
    const std::string ok = "file=0&channel=0&first=0&count=1000";
    // 400 is a number that is malformed or out of bounds, 404 a well-formed one that names no file
    // or channel; so file 4294967295 gives 404 and the 64-bit maximum 400. The two 403 rows have a
    // query that is itself broken, by an empty parameter before the appended token or by a % with
    // one digit, and are answered like requests without a token. 3,000,000 + 18 is one sample past
    // the end.
    const Case cases[] = {
        {ok + "&width=8192", 200},
        {ok + "&width=8193", 400},
        {ok + "&width=99999999999999999999999999", 400},
        {ok + "&width=0", 400},
        {ok + "&width=-1", 400},
        {ok + "&width=1e3", 400},
        {ok + "&width=0x10", 400},
        {ok + "&width=%2010", 400},
        {ok + "&width=10&width=10", 400},
        {ok + "&width=10&path=/etc/passwd", 400},
        {ok, 400},
        {"file=0&channel=0&first=3000017&count=1&width=1", 400},
        {"file=0&channel=0&first=3000000&count=18&width=1", 400},
        {"file=0&channel=0&first=0&count=0&width=1", 400},
        {"file=2&channel=0&first=0&count=1&width=1", 404},
        {"file=18446744073709551615&channel=0&first=0&count=1&width=1", 400},
        {"file=4294967295&channel=0&first=0&count=1&width=1", 404},
        {"file=0&channel=0&first=0&count=1&width=1&", 403},
        {"file=0&channel=0&first=%31&count=1&width=1", 200},
        {"file=0&channel=0&first=%3&count=1&width=1", 403},
        {"file=0&channel=1&first=0&count=1&width=1", 404},
        {"file=../x&channel=0&first=0&count=1&width=1", 400},
        {"file=1&channel=1&first=49999&count=1&width=1", 200},
    };
    for (const Case& c : cases) {
        const json body = getJson("/api/columns?" + c.query, c.status);
        if (c.status != 200) {
            EXPECT_TRUE(body.contains("error")) << c.query;
        }
    }
    EXPECT_TRUE(getJson("/nowhere", 404).contains("error"));
    // A route that takes no parameters refuses them as well, apart from the token.
    EXPECT_TRUE(getJson("/api/files?x=1", 400).contains("error"));
}

TEST_F(ServerTest, MeasurementsComeFromTheHookOverTheWindow) {
    const json body = getJson("/api/measure?file=1&channel=1&first=10&count=40");
    EXPECT_EQ(body, (json{{"first", 10}, {"count", 40}}));
    // 10 + 49,991 = 50,001 is one sample past the end of the channel, so the request is refused.
    // The status is checked inside getJson.
    getJson("/api/measure?file=1&channel=1&first=10&count=49991", 400);
}

// The spectrum's window and settings reach the hook as asked, its segment the
// largest power of two within the window up to 65536; anything else is refused.
TEST_F(ServerTest, SpectraComeFromTheHookWithASegmentThatFitsTheWindow) {
    // segment is compared only for status 200; the refused rows carry 0 as a filler.
    struct Case {
        std::string query;
        int status;
        uint64_t segment;
    };
    const std::string at = "file=0&channel=0&first=5&count=";
    // 1000 samples give 512, 1024 give 1024 and 100 give 64; from 65,536 on the segment stays
    // there. The smallest segment is 2, even for a window of one sample. The window starts at 5,
    // so a count of 3,000,012 ends exactly at the last of the 3,000,017 samples and 3,000,013 is
    // refused. blackman-harris is refused because the suite offers only hann and flat-top.
    const Case cases[] = {
        {at + "1000", 200, 512},
        {at + "1024", 200, 1024},
        {at + "3", 200, 2},
        {at + "1", 200, 2},
        {at + "65536", 200, 65536},
        {at + "3000000", 200, 65536},
        {at + "3000012", 200, 65536},
        {at + "3000013", 400, 0},
        {at + "0", 400, 0},
        {at + "18446744073709551615", 400, 0},
        {at + "1e3", 400, 0},
        {at + "-5", 400, 0},
        {"file=0&channel=0&first=x&count=10", 400, 0},
        {"file=0&channel=0&count=10", 400, 0},
        {"file=0&channel=0&first=0", 400, 0},
        {"file=1&channel=2&first=0&count=10", 404, 0},
        {at + "100&window=flat-top&scaling=power", 200, 64},
        {at + "100&window=blackman-harris", 400, 0},
        {at + "100&window=", 400, 0},
        {at + "100&scaling=dB", 400, 0},
        {at + "100&window=hann&window=hann", 400, 0},
        {at + "100&segment=8", 400, 0},
    };
    for (const Case& c : cases) {
        // view goes with every query, the good and the bad, so a 400 here is not due to view
        // itself, which the route accepts.
        const json body = getJson("/api/spectrum?" + c.query + "&view=v1", c.status);
        if (c.status != 200) {
            EXPECT_TRUE(body.contains("error")) << c.query;
            continue;
        }
        EXPECT_EQ(body.at("segment"), c.segment) << c.query;
        EXPECT_EQ(body.at("first"), 5) << c.query;
        // Only the flat-top row names a window and a scaling; the other accepted rows leave them
        // out and so check the defaults, hann and density.
        const bool flat = c.query.find("flat-top") != std::string::npos;
        EXPECT_EQ(body.at("window"), flat ? "flat-top" : "hann") << c.query;
        EXPECT_EQ(body.at("scaling"), flat ? "power" : "density") << c.query;
    }
    EXPECT_EQ(getJson("/api/files").at("spectrumWindows"), (json{"hann", "flat-top"}));
    const auto untokened = get("/api/spectrum?file=0&channel=0&first=0&count=10");
    ASSERT_TRUE(untokened);
    EXPECT_EQ(untokened->status, 403);
}

// The annotations that overlap a window are those a plain scan finds, in
// order; a window with too many is answered with their number; bad rows,
// ranges and parameters are clean errors.
TEST_F(ServerTest, AnnotationsOfAWindowAreThoseThatOverlapIt) {
    const viewer::AnnotationRow row = annotationRow();
    // End is exclusive, but an instant counts as one sample long, hence the larger of end and
    // start + 1. In the window from 5 for 5 samples, the annotation from 0 to 5 is out, the one
    // starting at 10 is out, and the instant at 7 is the only one in.
    const auto expected = [&](uint64_t first, uint64_t count) {
        json want = json::array();
        for (const viewer::ProtocolAnnotation& a : row.annotations)
            if (a.start < first + count && std::max(a.end, a.start + 1) > first)
                want.push_back({a.start, a.end, a.text});
        return want;
    };
    // The windows sit on the edges of that rule: one sample, the last sample of a short
    // annotation, an instant alone, the start of the long one, and places far behind its start. At
    // 49,999 only the long one, which ends at 50,000, is left.
    const std::pair<uint64_t, uint64_t> windows[] = {{0, 1},         {3, 2},      {5, 5},
                                                     {7, 1},         {19'998, 3}, {20'004, 1},
                                                     {49'000, 1000}, {49'999, 1}, {30'000, 900}};
    for (const auto& [first, count] : windows) {
        const json body =
            getJson("/api/annotations?row=0&first=" + std::to_string(first) + "&count=" + std::to_string(count));
        EXPECT_EQ(body.at("annotations"), expected(first, count)) << first << " " << count;
    }
    // All 5051 annotations overlap the whole record. The answer then holds their number in place
    // of the list, never a shortened list that could be taken for complete.
    const json dense = getJson("/api/annotations?row=0&first=0&count=50000");
    EXPECT_FALSE(dense.contains("annotations"));
    EXPECT_EQ(dense.at("tooMany"), expected(0, 50'000).size());
    const json rows = getJson("/api/files").at("annotationRows");
    ASSERT_EQ(rows.size(), 1u);
    // The list of files describes the row without its annotations. The row holds as many as its
    // total says, so it is not marked as capped.
    EXPECT_EQ(rows[0], (json{{"decoder", "uart"},
                             {"class", "rx-data"},
                             {"file", 1},
                             {"channels", json::array({1})},
                             {"count", row.annotations.size()},
                             {"total", row.total},
                             {"capped", false}}));
    struct Case {
        std::string query;
        int status;
    };
    // The file has 50,000 samples, so 49,999 is the last valid start, and with a count of 2 it
    // already reaches past the end. A row that does not exist is 404, a row that is no number 400.
    // file belongs to other routes and is refused here.
    const Case cases[] = {
        {"row=1&first=0&count=10", 404},        {"row=x&first=0&count=10", 400},
        {"row=0&first=50000&count=1", 400},     {"row=0&first=49999&count=2", 400},
        {"row=0&first=0&count=0", 400},         {"row=0&first=0&count=99999999999999999999", 400},
        {"row=0&first=-1&count=10", 400},       {"row=0&first=0", 400},
        {"row=0&first=0&count=10&file=0", 400}, {"row=0&row=0&first=0&count=10", 400},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(getJson("/api/annotations?" + c.query, c.status).contains("error")) << c.query;
    const auto untokened = get("/api/annotations?row=0&first=0&count=10");
    ASSERT_TRUE(untokened);
    EXPECT_EQ(untokened->status, 403);
}

// One connection: the bytes sent, the first line of the answer read back.
// A request that is not complete is ended by closing our side, after which
// the server closes the connection without an answer (an empty line here).
std::string exchange(uint16_t port, const std::string& bytes, bool complete) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket";
    // Limits each receive to 20 seconds, so a server that neither answers nor closes shows up as a
    // timeout rather than blocking the test.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // The result of send is ignored on purpose, since the server may close the connection while a
    // bad request is still being sent. MSG_NOSIGNAL keeps that from ending the test program with
    // SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Closes only the sending side: the server sees the end of the request, while an answer
        // can still be received.
        if (!complete) ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        ssize_t n = 0;
        // Reads until the first line is whole, since it may arrive in pieces. A return of 0 means
        // the server closed, and whatever came before is kept.
        while (reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<std::size_t>(n));
        // A failed receive replaces what was read so far, so half a line is never taken for an
        // answer.
        if (n < 0) reply = "timeout";
    } else {
        reply = "no connection";
    }
    ::close(fd);
    // When no line end was found, find gives npos and the whole reply is returned; for a
    // connection closed without an answer that is the empty string.
    return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServerTest, SurvivesThousandsOfMalformedRequestsAndStillServes) {
    // A fixed seed, so a failing request number can be run again with the same bytes.
    std::mt19937 rng(5);
    const std::string token = server_->token().text();
    // Fragments of valid and broken requests, joined at random. The real token is among them, so
    // that some requests can get past the token check and reach the parsing of parameters.
    const std::vector<std::string> parts = {
        "GET ",
        "POST ",
        "PUT ",
        "DELETE ",
        "BREW ",
        "/",
        "/api/columns",
        "/api/files",
        "?",
        "&",
        "=",
        "token=",
        token,
        "file=",
        "channel=",
        "first=",
        "count=",
        "width=",
        "0",
        "1",
        "-1",
        "99999999999999999999",
        "%00",
        "%zz",
        "%2e%2e/",
        " HTTP/1.1",
        " HTTP/9.9",
        "\r\n",
        "\n",
        "Host: x\r\n",
        "Content-Length: -9\r\n",
        "Content-Length: 99999999999999999999999\r\n",
        "Range: bytes=0-1,3-\r\n",
        "Range: bytes=-\r\n",
        std::string(9000, 'A'),
        std::string(1, '\0'),
        "\xff\xfe",
    };
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string request;
        bool complete = false;
        // Every fifth request is up to 199 random bytes and counts as incomplete, since nothing
        // says where it would end.
        if (i % 5 == 0) {
            const std::size_t n = rng() % 200;
            for (std::size_t k = 0; k < n; ++k) request.push_back(static_cast<char>(rng()));
        } else {
            for (std::size_t k = 0, n = 1 + rng() % 14; k < n; ++k) request += parts[rng() % parts.size()];
            // Only a request marked complete gets a proper ending and must be answered. Every
            // third is left open, and so is any that holds a NUL byte.
            complete = i % 3 != 0 && request.find(std::string(1, '\0')) == std::string::npos;
            if (complete) request += " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
        }
        const std::string line = exchange(server_->port(), request, complete);
        ASSERT_NE(line, "no connection") << "request " << i;
        ASSERT_NE(line, "timeout") << "request " << i;
        if (line.empty()) {  // closed without an answer: only for what was no whole request
            EXPECT_FALSE(complete) << json(request).dump();
            continue;
        }
        ++answered;
        // HTTP/1.1 and its space take 9 characters, so the three digits of the status start at
        // position 9.
        ASSERT_EQ(line.rfind("HTTP/1.1 ", 0), 0u) << line;
        const int status = std::stoi(line.substr(9, 3));
        // Any 5xx status fails the test: a malformed request must be refused as the client's
        // mistake, not end in an error inside the server.
        EXPECT_TRUE(status == 200 || (status >= 400 && status < 500)) << line << " for " << json(request).dump();
    }
    // Guards the test itself: if the server closed nearly every connection unanswered, the checks
    // on the answers would hardly have run.
    EXPECT_GT(answered, 1000);
    // The last request is an ordinary one after the 3000 others, and has to bring all 100 columns.
    EXPECT_EQ(getJson("/api/columns?file=1&channel=0&first=0&count=50000&width=100")["min"].size(), 100u);
}

// One Corvel file of noisy samples, served with the given options from
// construction; stop() ends the server (the destructor does it too).
class ServedCapture {
public:
    // configure runs before the server is built, because the options are handed over at
    // construction. The ViewedFiles object ends with this constructor while the server runs on, so
    // the server can only rely on what files() gave it.
    ServedCapture(std::size_t samples, uint32_t seed, const std::function<void(viewer::ServerOptions&)>& configure) {
        writer::ChecksummedFile c = writer::makeChecksummed(Family::Corvel);
        c.channels[0].samples = noisy(samples, seed);
        ViewedFiles files(libraryDir());
        EXPECT_TRUE(files.add(dir_.write(writer::build(c), "c.wfm")));
        viewer::ServerOptions options;
        configure(options);
        server_ = std::make_unique<viewer::ViewerServer>(files.files(), options);
        std::string error;
        EXPECT_TRUE(server_->start(&error)) << error;
        serving_ = std::thread([this] { server_->serve(); });
        server_->waitForPyramids();
    }
    ~ServedCapture() { stop(); }
    // May be called more than once, as the destructor calls it again after a test has done so.
    // joinable is false after the first join, and a second join would throw.
    void stop() {
        server_->stop();
        if (serving_.joinable()) serving_.join();
    }
    // Comes with its parameter name, ready to be put into a query, unlike the token text of the
    // server.
    std::string token() const { return "token=" + server_->token().text(); }
    httplib::Result get(const std::string& target) const {
        httplib::Client client("127.0.0.1", server_->port());
        client.set_read_timeout(30, 0);
        return client.Get(target.c_str());
    }

private:
    // Declared first and so destroyed last, after the server that reads the file in it.
    TempDir dir_;
    std::unique_ptr<viewer::ViewerServer> server_;
    std::thread serving_;
};

// A measurement that a newer one of the same view and channel replaces is
// stopped at its next read and answered as superseded; traces meanwhile are
// answered at once, and another view's measurement is left alone.
TEST(ServerLanes, ANewerMeasurementOfTheSameViewSupersedesTheRunningOneAndTracesDoNotWait) {
    // Declared before the served capture, whose hooks refer to it, so it is still there when the
    // destructor stops the server and joins its thread.
    std::atomic<int> running{0};
    // Reads the window again and again until a read delivers nothing, as a
    // long measurement would: that happens only once it is cancelled.
    const auto measureLong = [&](const viewer::ChannelSource& source, uint64_t first, uint64_t count) {
        ++running;
        std::vector<uint8_t> piece(1000);
        // Shorter than the client's read timeout of 30 seconds, so a measurement that is never
        // cancelled ends with an answer of its own, which then fails the check for 409.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Seeks before each read, so the loop never runs out of samples by itself. A read
            // takes at most 1000 samples, the size of piece.
            if (source.api->chSeek(source.channel, static_cast<int32_t>(first), WFM_SEEK_FIRST) != 0 ||
                source.api->chRead(source.channel, static_cast<int32_t>(std::min<uint64_t>(count, 1000)),
                                   piece.data()) <= 0)
                return json{{"stopped", true}};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return json{{"stopped", false}};
    };
    ServedCapture served(100'000, 4, [&](viewer::ServerOptions& options) { options.measure = measureLong; });
    const std::string token = served.token();
    const auto get = [&](const std::string& target) { return served.get(target); };
    // Ends with the name of the view still open; each request adds its own.
    const std::string measure = "/api/measure?" + token + "&file=0&channel=0&first=0&count=5000&view=";
    auto older = std::async(std::launch::async, [&] { return get(measure + "a1"); });
    // Both requests block until they are answered, so each needs its own thread. The loop that
    // follows waits until both hooks have been entered; a newer request sent earlier might find no
    // running measurement to replace.
    auto otherView = std::async(std::launch::async, [&] { return get(measure + "b2"); });
    while (running < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    const auto trace = get("/api/columns?" + token + "&file=0&channel=0&first=10&count=3000&width=100");
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a trace waited for measurements";
    // Same view and channel as the older request, so it replaces that one, while the request of
    // view b2 differs in its view only and must stay.
    auto newer = std::async(std::launch::async, [&] { return get(measure + "a1"); });
    const auto superseded = older.get();
    ASSERT_TRUE(superseded);
    EXPECT_EQ(superseded->status, 409) << superseded->body;
    // A timeout is the wanted result here: after 200 milliseconds the request is still unanswered,
    // so its measurement was not cancelled along with the older one.
    EXPECT_EQ(otherView.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "another view's measurement runs on";
    // Stopping ends the newer and the other view's measurements too, and their
    // clients learn it at once rather than at their read timeout.
    const auto stopped = std::chrono::steady_clock::now();
    // Called by hand rather than left to the destructor, so that the time the waiting clients need
    // can be measured.
    served.stop();
    for (auto* pending : {&newer, &otherView}) {
        EXPECT_EQ(pending->wait_for(std::chrono::seconds(2)), std::future_status::ready);
        const auto res = pending->get();
        // A stopping server may close the connection without an answer or still send the 409; both
        // count as learning of the end, and a 200 does not.
        EXPECT_TRUE(!res || res->status == 409) << res->status << " " << res->body;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
}

// A spectrum and a measurement of the same view and channel run side by
// side: each is replaced only by a newer one of its own kind.
TEST(ServerLanes, ASpectrumDoesNotSupersedeTheMeasurementOfTheSameView) {
    // running tells the test that a hook has been entered, and release lets the hooks go on. Both
    // are declared before the served capture because its hooks refer to them.
    std::atomic<int> running{0};
    std::atomic<bool> release{false};
    // Holds until released, then answers whether a read still delivers.
    const auto hold = [&](const viewer::ChannelSource& source) {
        ++running;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint8_t sample = 0;
        // A cancelled request's read delivers nothing, as in the test above, so reads is true only
        // if nothing has superseded this request while it was held.
        const bool reads = source.api->chSeek(source.channel, 0, WFM_SEEK_FIRST) == 0 &&
                           source.api->chRead(source.channel, 1, &sample) == 1;
        return json{{"reads", reads}};
    };
    ServedCapture served(10'000, 5, [&](viewer::ServerOptions& options) {
        options.measure = [&](const viewer::ChannelSource& source, uint64_t, uint64_t) { return hold(source); };
        options.spectrum = [&](const viewer::ChannelSource& source, uint64_t, uint64_t,
                               const viewer::SpectrumSettings&) { return hold(source); };
        options.spectrumWindows = {"hann"};
    });
    // One query for both routes, so that view, channel and window are the same and only the kind
    // of request differs.
    const std::string query = "?" + served.token() + "&file=0&channel=0&first=0&count=5000&view=a1";
    const auto get = [&](const std::string& target) { return served.get(target); };
    auto measured = std::async(std::launch::async, [&] { return get("/api/measure" + query); });
    while (running < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent only once the measurement is held in its hook. The loop that follows ends only when
    // both hooks are inside at the same time: if the spectrum had to wait for the measurement,
    // running would stay at 1, as the measurement itself waits for release.
    auto spectrum = std::async(std::launch::async, [&] { return get("/api/spectrum" + query); });
    while (running < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set after both have started, so each hook does its read at a time when the other request has
    // already had its chance to cancel it.
    release = true;
    for (auto* answer : {&measured, &spectrum}) {
        const auto res = answer->get();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(json::parse(res->body), (json{{"reads", true}}));
    }
}

}  // namespace
}  // namespace ostrel::test
