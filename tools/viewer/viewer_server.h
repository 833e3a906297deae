// The viewer's local HTTP server: the page, the files' metadata, the build
// progress of each channel's pyramid, and min/max columns or samples of any
// window. It listens on the loopback address only, answers only requests
// that carry its token, and serves only the files it was given, by index.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/viewer/access_token.h"
#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::viewer {

// One stored channel of an open file: its number (0 is CH1) and how to read it.
struct ViewedChannel {
    int32_t number = 0;
    const WfmLoaderApi* api = nullptr;
    WfmChannel* channel = nullptr;
};

// An open file as the caller opened it; the caller keeps its handles open
// while the server runs.
struct ViewedFile {
    std::string name;     // as given on the command line, shown in the page
    std::string family;
    uint32_t channelBitmap = 0;
    std::vector<ViewedChannel> channels;
    nlohmann::json details = nlohmann::json::object();  // further metadata the caller knows (stored fields, ...)
};

// The measurements of a window, as a JSON object for the page's panel; the
// measurement library plugs in here. Without one the page shows none. The
// source is the call's own reader (no mutex to take); once the request is
// superseded or the server stops, its reads deliver nothing.
using MeasureFunction = std::function<nlohmann::json(const ChannelSource& source, uint64_t first, uint64_t count)>;

struct ServerOptions {
    uint16_t port = 0;  // 0: any free port
    std::optional<AccessToken> token;  // default: a new random one
    MeasureFunction measure;
    uint32_t maxWidth = 8192;  // columns (or samples) one answer may hold
};

// The metadata of a channel as the page reads it.
nlohmann::json channelJson(const ViewedChannel& channel);
nlohmann::json filesJson(const std::vector<ViewedFile>& files);

class ViewerServer {
public:
    ViewerServer(std::vector<ViewedFile> files, ServerOptions options);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Binds 127.0.0.1 and starts building every channel's pyramid in the
    // background; false (with the reason) when the port cannot be had.
    bool start(std::string* error);
    // Serves until stop() is called (from another thread or a signal watcher).
    void serve();
    // Ends serve() within a loop turn, whatever the clients do; also when it
    // is called before serve() has begun. Safe from any thread.
    void stop() noexcept;

    uint16_t port() const noexcept { return port_; }
    const AccessToken& token() const noexcept { return token_; }
    // http://127.0.0.1:PORT/?token=...
    std::string address() const;

    // The pyramid of a channel once built (null before), for --html and tests.
    std::shared_ptr<const MinMaxPyramid> pyramid(std::size_t file, std::size_t channel) const;
    // Blocks until every pyramid is built or failed.
    void waitForPyramids();

private:
    struct ChannelState;
    struct FileState;
    class Routes;

    void buildFile(std::size_t file);
    ChannelSource sourceOf(std::size_t file, std::size_t channel) const;

    std::vector<ViewedFile> files_;
    std::vector<std::unique_ptr<FileState>> states_;
    ServerOptions options_;
    AccessToken token_;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> builders_;
    std::unique_ptr<Routes> routes_;
    uint16_t port_ = 0;
};

}  // namespace ostrel::viewer
