/*
 * Serves channel traces, measurements, spectra and annotations to a browser page over HTTP while
 * background threads build the pyramids. One builder thread per file fills the ChannelState
 * entries; requests take a pyramid by shared pointer and a Lease on the open file for the samples
 * it does not hold. A Lease that finds the file different marks it changed, and requests that need
 * the file are then refused until rebuild() adopts the new content and starts another builder. In
 * rebuild() openMutex is taken first and stateMutex, metaMutex_ and buildersMutex_ inside it, so
 * code holding one of those must not go on to take openMutex.
 */
#include "tools/viewer/viewer_server.h"

#include <algorithm>
#include <condition_variable>

#include "tools/common/engineering.h"
#include "tools/common/json_number.h"
#include "tools/common/palette.h"
#include "tools/viewer/channel_cursor.h"
#include "tools/viewer/http_server.h"
#include "tools/viewer/page.h"
#include "tools/viewer/request_params.h"

namespace ostrel::viewer {

using nlohmann::json;

struct ViewerServer::ChannelState {
    // Samples read so far; the builder advances it without a lock while status() reads it.
    std::atomic<uint64_t> done{0};
    // Set when the build of this channel has ended, also by failure or cancellation, so it does
    // not mean that a pyramid exists.
    std::atomic<bool> finished{false};
    std::shared_ptr<const MinMaxPyramid> pyramid;  // guarded by FileState::stateMutex
    std::string error;                             // likewise
};

struct ViewerServer::FileState {
    // The loaders lock a file for each open, also against the same process:
    // one open at a time, shared by every use under way.
    std::mutex openMutex;
    // Weak, so that the file closes as soon as the last Lease or builder lets go, and other
    // programs can have it.
    std::weak_ptr<OpenedCapture> open;         // guarded by openMutex
    std::shared_ptr<OpenedCapture> firstOpen;  // the caller's open, until the builder takes it
    // Set by lease() and cleared by rebuild() alone; in between, each lease() is refused without
    // trying to open the file.
    std::atomic<bool> changed{false};
    std::string changeReason;          // guarded by openMutex
    std::atomic<uint64_t> version{0};  // counts the rebuilds
    std::mutex readMutex;              // a loader's handles are used by one thread at a time
    mutable std::mutex stateMutex;
    // Waited on with stateMutex and notified after each channel's build.
    std::condition_variable finished;
    std::vector<std::unique_ptr<ChannelState>> channels;
};

// A use of an open file, or why there is none.
struct ViewerServer::Lease {
    enum class Refusal { None, Busy, Changed };
    // Keeps the file open for as long as the Lease lives; null when refusal is not None.
    std::shared_ptr<OpenedCapture> capture;
    std::mutex* readMutex = nullptr;
    uint64_t version = 0;  // of the file's pyramids this open matches
    Refusal refusal = Refusal::None;
    std::string reason;

    // Call this on a granted Lease only, since capture is dereferenced. The result carries plain
    // pointers, so the Lease must outlive it.
    ChannelSource source(std::size_t channel) const {
        ChannelSource s = capture->channel(channel);
        s.readMutex = readMutex;
        return s;
    }
};

// Copies what the page needs out of the loader once, so that listing the files later touches no
// handle. Numbers count from 0 and names from 1: number 0 becomes "CH1". A negative length gives 0
// samples, while the meta entry keeps the length as the loader reported it.
ViewedChannel viewedChannel(const WfmLoaderApi& api, WfmChannel* c, int32_t number) {
    const int32_t length = api.chGetLength(c);
    ViewedChannel ch;
    ch.number = number;
    ch.samples = length > 0 ? static_cast<uint64_t>(length) : 0;
    ch.meta = {{"number", number},
               {"name", "CH" + std::to_string(number + 1)},
               {"samples", length},
               {"dotSize", api.chGetDotSize(c)},
               {"yUnit", api.chGetYUnit(c)},
               {"yOr", api.chGetYOr(c)},
               {"yRef", api.chGetYRef(c)},
               {"yInc", tools::jsonNumber<json>(api.chGetYInc(c))},
               {"xRef", api.chGetXRef(c)},
               {"xUnit", api.chGetXUnit(c)},
               {"xOr", tools::jsonNumber<json>(api.chGetXOr(c))},
               {"xInc", tools::jsonNumber<json>(api.chGetXInc(c))}};
    return ch;
}

// Doubles from 2 while the result still fits both count and kSpectrumMaxSegment: a count of 1000
// gives 512 when the cap allows it. The smallest answer is 2, even for a count of 1.
uint64_t spectrumSegment(uint64_t count) noexcept {
    uint64_t segment = 2;
    while (segment * 2 <= count && segment * 2 <= kSpectrumMaxSegment) segment *= 2;
    return segment;
}

json pageConstants() {
    json prefixes = json::object();
    // Each prefix is keyed by its decimal exponent, in steps of 3 from the lowest. The key is
    // written as text because JSON object keys are strings.
    for (std::size_t k = 0; k < tools::kEngineeringPrefixes.size(); ++k)
        prefixes[std::to_string(tools::kLowestPrefixExponent + 3 * static_cast<int>(k))] =
            tools::kEngineeringPrefixes[k];
    return {{"palette", tools::kChannelPalette},
            {"prefixes", std::move(prefixes)},
            {"annotationsPerAnswer", kAnnotationsPerAnswer}};
}

json filesJson(const std::vector<ViewedFile>& files) {
    json out = json::array();
    for (const ViewedFile& f : files) {
        json channels = json::array();
        for (const ViewedChannel& ch : f.channels) channels.push_back(ch.meta);
        out.push_back({{"name", f.name},
                       {"family", f.family},
                       {"channelBitmap", f.channelBitmap},
                       {"channels", std::move(channels)},
                       {"details", f.details}});
    }
    return out;
}

// Describes a row without its annotations, of which it gives just the number held. The page asks
// for those by window through /api/annotations, and a self-contained page has them added by
// carriedAnnotations.
json annotationRowJson(const AnnotationRow& row) {
    return {{"decoder", row.decoder},   {"class", row.annotationClass},    {"file", row.file},
            {"channels", row.channels}, {"count", row.annotations.size()}, {"total", row.total},
            {"capped", row.capped}};
}

// The routes over the viewer's HTTP server. Trace requests (the page, the
// files, the status, columns) run on one lane, measurements on another, so
// a measurement never delays a trace.
class ViewerServer::Routes {
public:
    // The lane numbers index laneWorkers in limits(), so both must keep the same order: lane 0
    // gets 6 workers, lane 1 gets 2.
    static constexpr std::size_t kTraceLane = 0;
    static constexpr std::size_t kMeasureLane = 1;

    explicit Routes(ViewerServer& owner)
        : owner_(owner),
          server_(
              limits(), [](const HttpRequest& req) { return dispatch(req); },
              [this](const HttpRequest& req, const std::atomic<bool>& cancelled) { return answer(req, cancelled); },
              {{"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"},
               {"X-Frame-Options", "DENY"}}) {}

    HttpServer& server() noexcept { return server_; }

private:
    using Params = RequestParams;

    static HttpLimits limits() {
        HttpLimits l;
        // A browser keeps six connections per host and tab; trace answers
        // take milliseconds, so a few workers serve many connections.
        l.laneWorkers = {6, 2};
        return l;
    }

    // A measurement a newer one of the same view and channel replaces is
    // dropped, or cancelled when it runs.
    // Spectra are replaced only by spectra, measurements by measurements.
    static HttpDispatch dispatch(const HttpRequest& req) {
        // The second field is the replacement key; trace requests leave it empty, so none of them
        // displaces another.
        if (req.path != "/api/measure" && req.path != "/api/spectrum") return {kTraceLane, {}};
        const auto params = RequestParams::fromTarget(req.target);
        // A request that cannot be keyed still goes to its lane, where answer() parses it again
        // and sends the proper error.
        if (!params || params->count("view") != 1) return {kMeasureLane, {}};
        const auto view = params->text("view"), file = params->text("file"), channel = params->text("channel");
        if (!view || !file || !channel) return {kMeasureLane, {}};
        // The window is left out of the key on purpose: a new first and count for the same view,
        // file and channel must replace the old request. The path in front keeps spectra and
        // measurements apart.
        return {kMeasureLane, req.path + "\n" + *view + "\n" + *file + "\n" + *channel};
    }

    static HttpResponse send(int status, const json& body) {
        HttpResponse r;
        r.status = status;
        r.body = body.dump();
        return r;
    }
    static HttpResponse fail(int status, const std::string& reason) { return send(status, {{"error", reason}}); }

    // A file another program holds is said as busy, one that is no longer
    // what was opened as changed; the page shows each as such, not as a failure.
    static HttpResponse refusal(const Lease& use) {
        if (use.refusal == Lease::Refusal::Busy)
            return send(503, {{"error", "the file is busy: another program holds it"}, {"busy", true}});
        return send(409,
                    {{"error", "the file changed since it was opened" + (use.reason.empty() ? "" : ": " + use.reason)},
                     {"changed", true}});
    }

    // The Host a browser sends for the printed address (or for localhost):
    // anything else is a page of another origin reached through a name that
    // resolves to the loopback, or a confused client.
    bool hostAllowed(const HttpRequest& req) const {
        const std::string* host = req.header("host");
        const std::string port = ":" + std::to_string(owner_.port_);
        return host != nullptr && (*host == "127.0.0.1" + port || *host == "localhost" + port);
    }

    // Checks the Host, then the token, then the path, so a caller without the token learns nothing
    // about which paths exist.
    HttpResponse answer(const HttpRequest& req, const std::atomic<bool>& cancelled) const {
        if (!hostAllowed(req)) return fail(403, "the request's Host is not this server's address");
        // The query is parsed strictly, every repeat kept: one token, and the right one.
        const auto params = RequestParams::fromTarget(req.target);
        // A token can be found only when the query parsed, so past the next check params is known
        // to hold a value and may be dereferenced.
        const auto token = params && params->count("token") == 1 ? params->text("token") : std::nullopt;
        if (!token || !owner_.token_.matches(*token)) return fail(403, "a valid token is required");
        if (req.path == "/") return page(*params);
        if (req.path == "/api/files") return files(*params);
        if (req.path == "/api/status") return status(*params);
        if (req.path == "/api/columns") return columns(*params);
        if (req.path == "/api/measure") return measure(*params, cancelled);
        if (req.path == "/api/spectrum") return spectrum(*params, cancelled);
        if (req.path == "/api/rebuild") return rebuild(*params);
        if (req.path == "/api/annotations") return annotations(*params);
        return fail(404, "no such page");
    }

    // The file and channel a request names by index; else the error to send.
    struct Target {
        std::size_t file = 0;
        std::size_t channel = 0;
        std::optional<HttpResponse> error;
    };
    // Reads only the sizes of the file and channel lists, without metaMutex_: they are fixed once
    // the server is constructed, and rebuild() replaces channel entries in place.
    Target target(const Params& params) const {
        std::string error;
        const auto f = params.decimal("file", 0, UINT32_MAX, &error);
        // The channel is parsed only after the file passed, so error keeps the reason of the first
        // failure. The same chaining is used for first, count and width below.
        const auto c = f ? params.decimal("channel", 0, UINT32_MAX, &error) : std::nullopt;
        if (!c) return {0, 0, fail(400, error)};
        if (*f >= owner_.files_.size() || *c >= owner_.files_[*f].channels.size())
            return {0, 0, fail(404, "no such file or channel")};
        return {static_cast<std::size_t>(*f), static_cast<std::size_t>(*c), std::nullopt};
    }

    static std::optional<HttpResponse> namesRefused(const Params& params,
                                                    std::initializer_list<std::string_view> allowed) {
        const std::string error = params.checkNames(allowed);
        if (error.empty()) return std::nullopt;
        return fail(400, error);
    }

    HttpResponse page(const Params& params) const {
        if (auto refused = namesRefused(params, {"token"})) return *refused;
        HttpResponse r;
        r.contentType = "text/html; charset=utf-8";
        // The inline sources are needed because pageHtml puts the script and stylesheet into the
        // document itself, and connect-src 'self' lets the page call the /api routes.
        r.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                               "frame-ancestors 'none'");
        r.body = pageHtml(nullptr);
        return r;
    }

    HttpResponse files(const Params& params) const {
        if (auto refused = namesRefused(params, {"token"})) return *refused;
        // rebuild() rewrites the channel entries under the exclusive lock; the shared one keeps
        // the list from being read half replaced.
        std::shared_lock<std::shared_mutex> meta(owner_.metaMutex_);
        json body = {{"files", filesJson(owner_.files_)},
                     {"maxWidth", owner_.options_.maxWidth},
                     {"measurements", static_cast<bool>(owner_.options_.measure)},
                     {"measurementFields", owner_.options_.measurementFields},
                     {"spectrum", static_cast<bool>(owner_.options_.spectrum)},
                     {"spectrumWindows", owner_.options_.spectrumWindows},
                     {"annotationRows", annotationRowsJson()},
                     {"annotationNotice", owner_.options_.annotationNotice}};
        body.update(pageConstants());
        return send(200, body);
    }

    HttpResponse status(const Params& params) const {
        if (auto refused = namesRefused(params, {"token"})) return *refused;
        json files = json::array();
        for (std::size_t f = 0; f < owner_.files_.size(); ++f) {
            const FileState& state = *owner_.states_[f];
            json channels = json::array();
            // Guards pyramid and error, so an entry is not shown as ready while the builder is
            // still storing its result. The done and changed values are atomics and do not need
            // the lock.
            std::lock_guard<std::mutex> lock(state.stateMutex);
            for (const auto& ch : state.channels) {
                json entry = {{"done", ch->done.load()}, {"ready", ch->pyramid != nullptr}};
                if (!ch->error.empty()) entry["error"] = ch->error;
                channels.push_back(std::move(entry));
            }
            files.push_back({{"channels", std::move(channels)}, {"changed", state.changed.load()}});
        }
        return send(200, {{"files", std::move(files)}});
    }

    // The window [first, first + count) of a channel: its samples when it
    // holds at most width, else width columns of min and max codes.
    HttpResponse columns(const Params& params) const {
        if (auto refused = namesRefused(params, {"token", "file", "channel", "first", "count", "width"}))
            return *refused;
        const Target t = target(params);
        if (t.error) return *t.error;
        // Must be read before the pyramid. rebuild() drops the old pyramids before it raises the
        // version, so an old pyramid can only be paired with an old version, which the comparison
        // with the Lease below then catches.
        const uint64_t version = owner_.states_[t.file]->version;
        const auto pyramid = owner_.pyramid(t.file, t.channel);
        if (!pyramid) return fail(503, "the channel's pyramid is not built yet");
        std::string error;
        const uint64_t samples = pyramid->samples();
        const auto first = params.decimal("first", 0, samples, &error);
        // Bounding count by samples - first keeps first + count from overflowing or passing the
        // end. With first equal to samples the range is 1 to 0, so no count is accepted.
        const auto count = first ? params.decimal("count", 1, samples - *first, &error) : std::nullopt;
        const auto width = count ? params.decimal("width", 1, owner_.options_.maxWidth, &error) : std::nullopt;
        if (!width) return fail(400, error);
        const Lease use = owner_.lease(t.file);
        if (use.refusal != Lease::Refusal::None) return refusal(use);
        // The pyramid and the open file must describe the same content, since the column edges are
        // read from the file and the rest comes from the pyramid.
        if (use.version != version) return fail(503, "the channel's pyramid is being rebuilt");
        const ChannelSource source = use.source(t.channel);
        json body = {{"first", *first}, {"count", *count}};
        // For a width of 1000, a count of 800 returns 800 codes and a count of 5000 returns 1000
        // columns. This also meets the rule of MinMaxPyramid::columns that width must not exceed
        // count.
        if (*count <= *width) {
            std::vector<uint8_t> codes;
            if (!readSamples(source, *first, *count, codes)) return fail(500, "the channel cannot be read there");
            body["samples"] = codes;
        } else {
            const auto extents = pyramid->columns(source, *first, *count, static_cast<uint32_t>(*width));
            if (!extents) return fail(500, "the channel cannot be read there");
            std::vector<uint8_t> mins, maxs;
            mins.reserve(extents->size());
            maxs.reserve(extents->size());
            for (const Extent& e : *extents) mins.push_back(e.min), maxs.push_back(e.max);
            body["width"] = *width;
            body["min"] = std::move(mins);
            body["max"] = std::move(maxs);
        }
        return send(200, body);
    }

    // The window [first, first + count) of a channel a measuring request names; else the error to send.
    struct MeasuredWindow {
        Target target;
        uint64_t first = 0, count = 0;
        std::optional<HttpResponse> error;
    };
    MeasuredWindow measuredWindow(const Params& params) const {
        MeasuredWindow w{target(params), 0, 0, std::nullopt};
        if (w.target.error) return {w.target, 0, 0, w.target.error};
        // The length comes from the channel's metadata, not from its pyramid, so a window can be
        // measured while the pyramid is still being built. The lock is released as the lambda
        // returns and is not held during the measurement.
        const uint64_t samples = [&] {
            std::shared_lock<std::shared_mutex> meta(owner_.metaMutex_);
            return owner_.files_[w.target.file].channels[w.target.channel].samples;
        }();
        std::string error;
        const auto first = params.decimal("first", 0, samples, &error);
        const auto count = first ? params.decimal("count", 1, samples - *first, &error) : std::nullopt;
        if (!count)
            w.error = fail(400, error);
        else
            w.first = *first, w.count = *count;
        return w;
    }

    // Runs a measuring function over the window through a cursor of its own:
    // the trace requests share the handle between its reads, and a newer
    // request of the same view stops it at its next read.
    template <typename Measure>
    HttpResponse measured(const MeasuredWindow& w, const std::atomic<bool>& cancelled, const Measure& run) const {
        // Held until this function returns, which keeps the file open for the whole run.
        const Lease use = owner_.lease(w.target.file);
        if (use.refusal != Lease::Refusal::None) return refusal(use);
        ChannelCursor cursor(use.source(w.target.channel), &cancelled);
        // The mutex is null here because the cursor already received the file's readMutex with its
        // source; a function that locked it again on the same thread would break the rules of
        // std::mutex.
        json result = run(ChannelSource{ChannelCursor::api(), cursor.channel(), nullptr});
        // A cancelled run may have worked on input that was cut short, so its result is thrown
        // away instead of being sent.
        if (cancelled) return fail(409, "superseded by a newer request");
        return send(200, result);
    }

    HttpResponse measure(const Params& params, const std::atomic<bool>& cancelled) const {
        if (auto refused = namesRefused(params, {"token", "file", "channel", "first", "count", "view"}))
            return *refused;
        const MeasuredWindow w = measuredWindow(params);
        if (w.error) return *w.error;
        if (!owner_.options_.measure) return fail(501, "measurements are not part of this build");
        return measured(w, cancelled,
                        [&](const ChannelSource& source) { return owner_.options_.measure(source, w.first, w.count); });
    }

    // The spectrum of a window, its segment chosen to fit it.
    HttpResponse spectrum(const Params& params, const std::atomic<bool>& cancelled) const {
        if (auto refused =
                namesRefused(params, {"token", "file", "channel", "first", "count", "view", "window", "scaling"}))
            return *refused;
        const MeasuredWindow w = measuredWindow(params);
        if (w.error) return *w.error;
        if (!owner_.options_.spectrum) return fail(501, "spectra are not part of this build");
        const std::vector<std::string>& windows = owner_.options_.spectrumWindows;
        SpectrumSettings settings;
        // Without a window parameter the first listed one is used. When none are listed, the
        // search below finds nothing and the request is refused.
        settings.window = params.text("window").value_or(windows.empty() ? std::string() : windows.front());
        settings.scaling = params.text("scaling").value_or("density");
        if (std::find(windows.begin(), windows.end(), settings.window) == windows.end())
            return fail(400, "window: not one of the spectrum's windows");
        if (settings.scaling != "density" && settings.scaling != "power") return fail(400, "scaling: density or power");
        // The page does not choose the segment; a window of 5000 samples gives 4096, or the cap if
        // that is lower.
        settings.segment = spectrumSegment(w.count);
        return measured(w, cancelled, [&](const ChannelSource& source) {
            return owner_.options_.spectrum(source, w.first, w.count, settings);
        });
    }

    json annotationRowsJson() const {
        json rows = json::array();
        for (const AnnotationRow& row : owner_.options_.annotationRows) rows.push_back(annotationRowJson(row));
        return rows;
    }

    // The annotations of a row that overlap samples [first, first + count),
    // in order of their start; their number only when there are more than
    // one answer holds.
    HttpResponse annotations(const Params& params) const {
        if (auto refused = namesRefused(params, {"token", "row", "first", "count"})) return *refused;
        const std::vector<AnnotationRow>& rows = owner_.options_.annotationRows;
        std::string error;
        const auto r = params.decimal("row", 0, UINT32_MAX, &error);
        if (!r) return fail(400, error);
        if (*r >= rows.size()) return fail(404, "no such row of annotations");
        const AnnotationRow& row = rows[static_cast<std::size_t>(*r)];
        // A window of any of the row's channels (the page asks with the one it draws).
        const uint64_t samples = [&] {
            std::shared_lock<std::shared_mutex> meta(owner_.metaMutex_);
            uint64_t most = 0;
            // The bound is the longest of the row's channels; a row without channels gives 0, and
            // then each count is refused.
            for (const std::size_t c : row.channels) most = std::max(most, owner_.files_[row.file].channels[c].samples);
            return most;
        }();
        const auto first = params.decimal("first", 0, samples, &error);
        const auto count = first ? params.decimal("count", 1, samples - *first, &error) : std::nullopt;
        if (!count) return fail(400, error);
        const uint64_t end = *first + *count;
        // Every annotation starting at most `longest` before the window may reach into it.
        const uint64_t from = *first > row.longest ? *first - row.longest : 0;
        // The binary search relies on the annotations being sorted by start. With first 1000 and
        // longest 300 it begins at start 700; one that starts at 650 ends by 950 and cannot reach
        // the window.
        auto at = std::lower_bound(row.annotations.begin(), row.annotations.end(), from,
                                   [](const ProtocolAnnotation& a, uint64_t s) { return a.start < s; });
        json shown = json::array();
        std::size_t found = 0;
        for (; at != row.annotations.end() && at->start < end; ++at) {
            // An annotation of no length counts as one sample long: start and end 100 is shown in
            // a window from 100, but not in one from 101.
            if (std::max(at->end, at->start + 1) <= *first) continue;
            // Counting goes on after the limit is reached, so that tooMany reports the full number
            // in the window.
            if (++found <= kAnnotationsPerAnswer) shown.push_back({at->start, at->end, at->text});
        }
        if (found > kAnnotationsPerAnswer) return send(200, {{"first", *first}, {"count", *count}, {"tooMany", found}});
        return send(200, {{"first", *first}, {"count", *count}, {"annotations", std::move(shown)}});
    }

    // A file that changed is read again from the start, when the page asks.
    HttpResponse rebuild(const Params& params) const {
        if (auto refused = namesRefused(params, {"token", "file"})) return *refused;
        std::string error;
        const auto f = params.decimal("file", 0, UINT32_MAX, &error);
        if (!f) return fail(400, error);
        if (*f >= owner_.files_.size()) return fail(404, "no such file");
        if (!owner_.rebuild(static_cast<std::size_t>(*f), &error)) return fail(409, error);
        // Sent as soon as the builder is started, or when none was needed; the page follows the
        // progress through /api/status.
        return send(200, {{"rebuilding", true}});
    }

    ViewerServer& owner_;
    HttpServer server_;
};

ViewerServer::ViewerServer(std::vector<ViewedFile> files, ServerOptions options)
    : files_(std::move(files)),
      options_(std::move(options)),
      token_(options_.token ? *options_.token : AccessToken::generate()) {
    for (const ViewedFile& f : files_) {
        auto state = std::make_unique<FileState>();
        // Each ChannelState is held by pointer because its atomics make it impossible to move, and
        // so its address stays fixed while a builder writes to it.
        for (std::size_t c = 0; c < f.channels.size(); ++c) state->channels.push_back(std::make_unique<ChannelState>());
        states_.push_back(std::move(state));
    }
    for (std::size_t f = 0; f < files_.size(); ++f) {
        states_[f]->firstOpen = std::move(files_[f].firstOpen);
        // The weak pointer refers to the same open, so a request that arrives before the builder
        // has run shares it and does not open the file again.
        states_[f]->open = states_[f]->firstOpen;
    }
    // Created last, when the states its handlers use are in place.
    routes_ = std::make_unique<Routes>(*this);
}

ViewerServer::~ViewerServer() {
    // Set before anything is waited for: it makes running builds give up and ends the busy wait in
    // lease().
    cancel_ = true;
    stop();
    // With the workers gone, no rebuild request can add a thread while the list is being joined.
    routes_.reset();  // the server's workers end before the builders are joined
    std::lock_guard<std::mutex> lock(buildersMutex_);
    for (std::thread& t : builders_)
        if (t.joinable()) t.join();
}

// Hands out the open that is already in use, or makes a new one and checks that it is still the
// same file. openMutex is held throughout, so two requests cannot open the file at once, and
// others asking for it queue behind a busy wait.
ViewerServer::Lease ViewerServer::lease(std::size_t f) const {
    FileState& state = *states_[f];
    const ViewedFile& file = files_[f];
    Lease use;
    use.readMutex = &state.readMutex;
    std::lock_guard<std::mutex> lock(state.openMutex);
    // rebuild() raises the version under the same mutex, so this number belongs to the capture
    // returned with it.
    use.version = state.version;
    if (state.changed) {
        use.refusal = Lease::Refusal::Changed;
        use.reason = state.changeReason;
        return use;
    }
    // An open still held elsewhere is shared as it is; the stamp is compared only when the file is
    // opened anew.
    if ((use.capture = state.open.lock())) return use;
    // Another program may hold the file for a moment: wait briefly for it.
    const auto until = std::chrono::steady_clock::now() + options_.busyWait;
    for (;;) {
        OpenAttempt attempt = file.open ? file.open() : OpenAttempt{};
        if (attempt.capture) {
            // The stamp tells whether the content is still what the pyramids and metadata were
            // made from. The channel count is compared too, since requests index channels by the
            // stored list.
            if (attempt.stamp == file.stamp && attempt.capture->channelCount() == file.channels.size()) {
                use.capture = std::shared_ptr<OpenedCapture>(std::move(attempt.capture));
                state.open = use.capture;
                return use;
            }
            // The open itself succeeded, so there is no failure to quote; the refusal then just
            // says that the file changed.
            attempt.reason.clear();
        } else if (attempt.busy && std::chrono::steady_clock::now() < until && !cancel_) {
            // Retries every 20 ms until busyWait has passed or the server is shutting down, after
            // which the refusal is Busy and the file is not marked as changed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        } else if (attempt.busy) {
            use.refusal = Lease::Refusal::Busy;
            return use;
        }
        // A file that opened before and does not now, or opens as another, has changed.
        state.changed = true;
        state.changeReason = attempt.reason;
        use.refusal = Lease::Refusal::Changed;
        use.reason = attempt.reason;
        return use;
    }
}

bool ViewerServer::start(std::string* error) {
    // Binding comes first, so a port that cannot be had leaves no builder running.
    if (!routes_->server().bind(options_.port, error)) return false;
    port_ = routes_->server().port();
    // One builder per file: a file's channels share its handles, files do not.
    std::lock_guard<std::mutex> lock(buildersMutex_);
    for (std::size_t f = 0; f < files_.size(); ++f) builders_.emplace_back([this, f] { buildFile(f); });
    return true;
}

// Adopts the present content of a changed file: open it, replace the metadata and stamp, drop the
// pyramids, raise the version, then start a builder. openMutex is held from start to end, so no
// Lease can be granted between these steps. A failure returns before any state is altered, and the
// file stays marked as changed.
bool ViewerServer::rebuild(std::size_t f, std::string* error) {
    FileState& state = *states_[f];
    std::lock_guard<std::mutex> lock(state.openMutex);
    // Two pages may ask for the same rebuild; the second finds the mark already cleared and
    // succeeds without starting another builder.
    if (!state.changed) return true;
    {
        std::lock_guard<std::mutex> status(state.stateMutex);
        // A builder still at work writes into these channels, and a second one beside it would mix
        // two contents.
        for (const auto& ch : state.channels)
            if (!ch->finished) {
                *error = "the file's pyramids are still being built";
                return false;
            }
    }
    OpenAttempt attempt = files_[f].open ? files_[f].open() : OpenAttempt{};
    if (!attempt.capture) {
        *error = attempt.busy ? "the file is busy: another program holds it"
                              : "the file cannot be opened as it was" +
                                    (attempt.reason.empty() ? std::string() : " (" + attempt.reason + ")") +
                                    "; start the viewer again";
        return false;
    }
    {
        std::unique_lock<std::shared_mutex> meta(metaMutex_);
        for (std::size_t c = 0; c < files_[f].channels.size(); ++c) {
            const ChannelSource source = attempt.capture->channel(c);
            // Reads the loader without readMutex, because the new capture has not been published
            // yet and no other thread can reach it. The channel keeps its number.
            files_[f].channels[c] = viewedChannel(*source.api, source.channel, files_[f].channels[c].number);
        }
        // Later opens in lease() are compared with this stamp, so leaving the old one would mark
        // the file as changed again at once.
        files_[f].stamp = attempt.stamp;
    }
    {
        std::lock_guard<std::mutex> status(state.stateMutex);
        for (auto& ch : state.channels) {
            ch->pyramid.reset();
            ch->error.clear();
            // Progress starts from zero again, so status() does not show the count of the previous
            // build.
            ch->done = 0;
            ch->finished = false;
        }
    }
    // Raised only after the old pyramids are gone; columns() depends on that order.
    ++state.version;
    state.changed = false;
    state.changeReason.clear();
    std::shared_ptr<OpenedCapture> capture(std::move(attempt.capture));
    state.open = capture;
    // The strong pointer keeps the capture open until the new builder takes it, as the weak one
    // alone would let the file close when this function returns.
    state.firstOpen = std::move(capture);
    std::lock_guard<std::mutex> builders(buildersMutex_);
    // The thread is added to the list and joined in the destructor; threads of earlier builds stay
    // there, finished, until then.
    builders_.emplace_back([this, f] { buildFile(f); });
    return true;
}

// Builds the pyramids of one file, channel after channel, on its own thread, and publishes each as
// it is ready. Every channel ends up marked finished, whatever happened, because rebuild() and
// waitForPyramids() depend on that mark.
void ViewerServer::buildFile(std::size_t f) {
    FileState& state = *states_[f];
    // The caller's open serves the build; the file is closed once it is done
    // and no request reads it.
    std::shared_ptr<OpenedCapture> held = std::move(state.firstOpen);
    // Uses the open left in firstOpen when there is one. Otherwise it goes through lease() like a
    // request, and a refusal there becomes the error of each channel.
    Lease use = held ? Lease{held, &state.readMutex, state.version, Lease::Refusal::None, {}} : lease(f);
    // Leaves the Lease as the builder's one hold on the capture, so the file can close when this
    // function ends.
    held.reset();
    for (std::size_t c = 0; c < state.channels.size(); ++c) {
        ChannelState& ch = *state.channels[c];
        std::string error;
        std::optional<MinMaxPyramid> built;
        try {
            if (use.refusal == Lease::Refusal::None)
                built = MinMaxPyramid::build(use.source(c), &ch.done, &error, &cancel_);
            else
                error = use.refusal == Lease::Refusal::Busy ? "the file is busy: another program holds it"
                                                            : "the file changed since it was opened";
        } catch (const std::exception& e) {
            // An exception that left the thread's function would end the whole program, so it
            // becomes the channel's error and the next channel is still tried.
            error = e.what();
        }
        std::lock_guard<std::mutex> lock(state.stateMutex);
        // Shared and const, so a request already using a pyramid can finish with it after
        // rebuild() has reset the channel's own pointer.
        if (built) ch.pyramid = std::make_shared<const MinMaxPyramid>(std::move(*built));
        ch.error = error;
        // Changed under stateMutex, so that a waiter cannot test it and then miss the notification
        // that follows.
        ch.finished = true;
        state.finished.notify_all();
    }
}

void ViewerServer::serve() { routes_->server().serve(); }

void ViewerServer::stop() noexcept { routes_->server().stop(); }

// Valid after start() has succeeded, since port_ is set there. The path and parameter are the ones
// answer() and page() accept.
std::string ViewerServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_.text();
}

// Returns a pointer of the caller's own, taken under the lock; null while the channel is being
// built and after a build that failed.
std::shared_ptr<const MinMaxPyramid> ViewerServer::pyramid(std::size_t file, std::size_t channel) const {
    const FileState& state = *states_[file];
    std::lock_guard<std::mutex> lock(state.stateMutex);
    return state.channels[channel]->pyramid;
}

// Returns when each channel's build has ended, not necessarily well: a failed one has no pyramid
// and usually an error. Call it after start(), because before that no builder runs and the wait
// would not end.
void ViewerServer::waitForPyramids() {
    for (auto& state : states_) {
        std::unique_lock<std::mutex> lock(state->stateMutex);
        // The condition is tested again after each notification, which comes once per channel.
        // Going file by file is enough, since all of them must finish anyway.
        state->finished.wait(lock, [&] {
            for (const auto& ch : state->channels)
                if (!ch->finished) return false;
            return true;
        });
    }
}

}  // namespace ostrel::viewer
