#include "tools/viewer/viewer_server.h"

#include <httplib.h>

#include <condition_variable>

#include "tools/viewer/page.h"
#include "tools/viewer/request_params.h"

namespace ostrel::viewer {

using nlohmann::json;

struct ViewerServer::ChannelState {
    std::atomic<uint64_t> done{0};
    std::atomic<bool> finished{false};
    std::shared_ptr<const MinMaxPyramid> pyramid;  // guarded by FileState::stateMutex
    std::string error;                             // likewise
};

struct ViewerServer::FileState {
    std::mutex readMutex;  // a loader's handles are used by one thread at a time
    mutable std::mutex stateMutex;
    std::condition_variable finished;
    std::vector<std::unique_ptr<ChannelState>> channels;
};

json channelJson(const ViewedChannel& ch) {
    const WfmLoaderApi& api = *ch.api;
    WfmChannel* c = ch.channel;
    return {{"number", ch.number},
            {"name", "CH" + std::to_string(ch.number + 1)},
            {"samples", api.chGetLength(c)},
            {"dotSize", api.chGetDotSize(c)},
            {"yUnit", api.chGetYUnit(c)},
            {"yOr", api.chGetYOr(c)},
            {"yRef", api.chGetYRef(c)},
            {"yInc", api.chGetYInc(c)},
            {"xRef", api.chGetXRef(c)},
            {"xUnit", api.chGetXUnit(c)},
            {"xOr", api.chGetXOr(c)},
            {"xInc", api.chGetXInc(c)}};
}

json filesJson(const std::vector<ViewedFile>& files) {
    json out = json::array();
    for (const ViewedFile& f : files) {
        json channels = json::array();
        for (const ViewedChannel& ch : f.channels) channels.push_back(channelJson(ch));
        out.push_back({{"name", f.name},
                       {"family", f.family},
                       {"channelBitmap", f.channelBitmap},
                       {"channels", std::move(channels)},
                       {"details", f.details}});
    }
    return out;
}

// The routes, with the httplib server they are registered on.
class ViewerServer::Routes {
public:
    explicit Routes(ViewerServer& owner) : owner_(owner) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
        server_.set_payload_max_length(4096);
        server_.set_read_timeout(10, 0);
        server_.set_write_timeout(10, 0);
        server_.set_keep_alive_max_count(1000);
        server_.set_default_headers({{"Cache-Control", "no-store"},
                                     {"X-Content-Type-Options", "nosniff"},
                                     {"Referrer-Policy", "no-referrer"},
                                     {"X-Frame-Options", "DENY"}});
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // The query is parsed here, strictly, every repeat kept: one token, and the right one.
            const auto params = RequestParams::fromTarget(req.target);
            const auto token = params && params->count("token") == 1 ? params->text("token") : std::nullopt;
            if (!token || !owner_.token_.matches(*token)) {
                fail(res, 403, "a valid token is required");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) fail(res, res.status, res.status == 404 ? "no such page" : "bad request");
        });
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            fail(res, 500, "internal error");
        });
        // SO_REUSEADDR alone: httplib's default adds SO_REUSEPORT, with which a
        // second server of the same user binds the same port and shares its requests.
        server_.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
        server_.Get("/api/files", [this](const httplib::Request& req, httplib::Response& res) { files(req, res); });
        server_.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) { status(req, res); });
        server_.Get("/api/columns", [this](const httplib::Request& req, httplib::Response& res) { columns(req, res); });
        server_.Get("/api/measure", [this](const httplib::Request& req, httplib::Response& res) { measure(req, res); });
    }

    httplib::Server& server() noexcept { return server_; }

private:
    static void send(httplib::Response& res, int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    static void fail(httplib::Response& res, int status, const std::string& reason) {
        send(res, status, {{"error", reason}});
    }

    // The pre-routing handler has parsed the same query already.
    static RequestParams paramsOf(const httplib::Request& req) {
        auto params = RequestParams::fromTarget(req.target);
        return params ? std::move(*params) : RequestParams({});
    }

    // The file and channel a request names by index; null with the error sent.
    struct Target {
        std::size_t file;
        std::size_t channel;
    };
    std::optional<Target> target(const RequestParams& params, httplib::Response& res) const {
        std::string error;
        const auto f = params.decimal("file", 0, UINT32_MAX, &error);
        const auto c = f ? params.decimal("channel", 0, UINT32_MAX, &error) : std::nullopt;
        if (!c) {
            fail(res, 400, error);
            return std::nullopt;
        }
        if (*f >= owner_.files_.size() || *c >= owner_.files_[*f].channels.size()) {
            fail(res, 404, "no such file or channel");
            return std::nullopt;
        }
        return Target{static_cast<std::size_t>(*f), static_cast<std::size_t>(*c)};
    }

    bool namesAllowed(const RequestParams& params, std::initializer_list<std::string_view> allowed,
                      httplib::Response& res) const {
        const std::string error = params.checkNames(allowed);
        if (!error.empty()) fail(res, 400, error);
        return error.empty();
    }

    void page(const httplib::Request& req, httplib::Response& res) const {
        if (!namesAllowed(paramsOf(req), {"token"}, res)) return;
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'");
        res.set_content(pageHtml(nullptr), "text/html; charset=utf-8");
    }

    void files(const httplib::Request& req, httplib::Response& res) const {
        if (!namesAllowed(paramsOf(req), {"token"}, res)) return;
        send(res, 200, {{"files", filesJson(owner_.files_)},
                        {"maxWidth", owner_.options_.maxWidth},
                        {"measurements", static_cast<bool>(owner_.options_.measure)},
                        {"measurementFields", owner_.options_.measurementFields}});
    }

    void status(const httplib::Request& req, httplib::Response& res) const {
        if (!namesAllowed(paramsOf(req), {"token"}, res)) return;
        json files = json::array();
        for (std::size_t f = 0; f < owner_.files_.size(); ++f) {
            const FileState& state = *owner_.states_[f];
            json channels = json::array();
            std::lock_guard<std::mutex> lock(state.stateMutex);
            for (const auto& ch : state.channels) {
                json entry = {{"done", ch->done.load()}, {"ready", ch->pyramid != nullptr}};
                if (!ch->error.empty()) entry["error"] = ch->error;
                channels.push_back(std::move(entry));
            }
            files.push_back({{"channels", std::move(channels)}});
        }
        send(res, 200, {{"files", std::move(files)}});
    }

    // The window [first, first + count) of a channel: its samples when it
    // holds at most width, else width columns of min and max codes.
    void columns(const httplib::Request& req, httplib::Response& res) const {
        const RequestParams params = paramsOf(req);
        if (!namesAllowed(params, {"token", "file", "channel", "first", "count", "width"}, res)) return;
        const auto t = target(params, res);
        if (!t) return;
        const auto pyramid = owner_.pyramid(t->file, t->channel);
        if (!pyramid) {
            fail(res, 503, "the channel's pyramid is not built yet");
            return;
        }
        std::string error;
        const uint64_t samples = pyramid->samples();
        const auto first = params.decimal("first", 0, samples, &error);
        const auto count = first ? params.decimal("count", 1, samples - *first, &error) : std::nullopt;
        const auto width = count ? params.decimal("width", 1, owner_.options_.maxWidth, &error) : std::nullopt;
        if (!width) {
            fail(res, 400, error);
            return;
        }
        const ChannelSource source = owner_.sourceOf(t->file, t->channel);
        json body = {{"first", *first}, {"count", *count}};
        if (*count <= *width) {
            std::vector<uint8_t> codes;
            if (!readSamples(source, *first, *count, codes)) {
                fail(res, 500, "the channel cannot be read there");
                return;
            }
            body["samples"] = codes;
        } else {
            const auto extents = pyramid->columns(source, *first, *count, static_cast<uint32_t>(*width));
            if (!extents) {
                fail(res, 500, "the channel cannot be read there");
                return;
            }
            std::vector<uint8_t> mins, maxs;
            mins.reserve(extents->size());
            maxs.reserve(extents->size());
            for (const Extent& e : *extents) mins.push_back(e.min), maxs.push_back(e.max);
            body["width"] = *width;
            body["min"] = std::move(mins);
            body["max"] = std::move(maxs);
        }
        send(res, 200, body);
    }

    void measure(const httplib::Request& req, httplib::Response& res) const {
        const RequestParams params = paramsOf(req);
        if (!namesAllowed(params, {"token", "file", "channel", "first", "count"}, res)) return;
        const auto t = target(params, res);
        if (!t) return;
        const ViewedChannel& ch = owner_.files_[t->file].channels[t->channel];
        const int32_t length = ch.api->chGetLength(ch.channel);
        const uint64_t samples = length > 0 ? static_cast<uint64_t>(length) : 0;
        std::string error;
        const auto first = params.decimal("first", 0, samples, &error);
        const auto count = first ? params.decimal("count", 1, samples - *first, &error) : std::nullopt;
        if (!count) {
            fail(res, 400, error);
            return;
        }
        if (!owner_.options_.measure) {
            fail(res, 501, "measurements are not part of this build");
            return;
        }
        send(res, 200, owner_.options_.measure(owner_.sourceOf(t->file, t->channel), *first, *count));
    }

    ViewerServer& owner_;
    httplib::Server server_;
};

ViewerServer::ViewerServer(std::vector<ViewedFile> files, ServerOptions options)
    : files_(std::move(files)),
      options_(std::move(options)),
      token_(options_.token ? *options_.token : AccessToken::generate()) {
    for (const ViewedFile& f : files_) {
        auto state = std::make_unique<FileState>();
        for (std::size_t c = 0; c < f.channels.size(); ++c) state->channels.push_back(std::make_unique<ChannelState>());
        states_.push_back(std::move(state));
    }
    routes_ = std::make_unique<Routes>(*this);
}

ViewerServer::~ViewerServer() {
    cancel_ = true;
    stop();
    for (std::thread& t : builders_)
        if (t.joinable()) t.join();
}

ChannelSource ViewerServer::sourceOf(std::size_t file, std::size_t channel) const {
    const ViewedChannel& ch = files_[file].channels[channel];
    return {ch.api, ch.channel, &states_[file]->readMutex};
}

bool ViewerServer::start(std::string* error) {
    const int port = options_.port == 0 ? routes_->server().bind_to_any_port("127.0.0.1")
                                        : (routes_->server().bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
    if (port <= 0) {
        if (error != nullptr) *error = "cannot listen on 127.0.0.1 port " + std::to_string(options_.port);
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    // One builder per file: a file's channels share its handles, files do not.
    for (std::size_t f = 0; f < files_.size(); ++f) builders_.emplace_back([this, f] { buildFile(f); });
    return true;
}

void ViewerServer::buildFile(std::size_t f) {
    FileState& state = *states_[f];
    for (std::size_t c = 0; c < state.channels.size(); ++c) {
        ChannelState& ch = *state.channels[c];
        std::string error;
        std::optional<MinMaxPyramid> built;
        try {
            built = MinMaxPyramid::build(sourceOf(f, c), &ch.done, &error, &cancel_);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard<std::mutex> lock(state.stateMutex);
        if (built) ch.pyramid = std::make_shared<const MinMaxPyramid>(std::move(*built));
        ch.error = error;
        ch.finished = true;
        state.finished.notify_all();
    }
}

// httplib's stop() does nothing before its loop runs, so each side announces
// itself before it looks at the other: either serve() sees the request, or
// stop() sees serve() under way and waits for its loop to begin.
void ViewerServer::serve() {
    serving_ = true;
    if (!stopRequested_) routes_->server().listen_after_bind();
    serving_ = false;
}

void ViewerServer::stop() {
    stopRequested_ = true;
    while (serving_ && !routes_->server().is_running()) std::this_thread::yield();
    routes_->server().stop();
}

std::string ViewerServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_.text();
}

std::shared_ptr<const MinMaxPyramid> ViewerServer::pyramid(std::size_t file, std::size_t channel) const {
    const FileState& state = *states_[file];
    std::lock_guard<std::mutex> lock(state.stateMutex);
    return state.channels[channel]->pyramid;
}

void ViewerServer::waitForPyramids() {
    for (auto& state : states_) {
        std::unique_lock<std::mutex> lock(state->stateMutex);
        state->finished.wait(lock, [&] {
            for (const auto& ch : state->channels)
                if (!ch->finished) return false;
            return true;
        });
    }
}

}  // namespace ostrel::viewer
