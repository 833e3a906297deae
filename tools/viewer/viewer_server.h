// The viewer's local HTTP server: the page, the files' metadata, the build
// progress of each channel's pyramid, and min/max columns or samples of any
// window. It listens on the loopback address only, answers only requests
// that carry its token, and serves only the files it was given, by index.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/viewer/access_token.h"
#include "tools/viewer/capture_stamp.h"
#include "tools/viewer/minmax_pyramid.h"

namespace ostrel::viewer {

// One stored channel of a file: its number (0 is CH1), its length and its
// metadata as the page reads it (channelJson), taken at the first open.
struct ViewedChannel {
    int32_t number = 0;
    uint64_t samples = 0;
    nlohmann::json meta = nlohmann::json::object();
};

// A file open for one use: the loader functions and the handles of its
// viewed channels (in the order of ViewedFile::channels), closed with the
// file when destroyed.
class OpenedCapture {
public:
    OpenedCapture(const WfmLoaderApi* api, std::vector<WfmChannel*> channels, std::function<void()> closeFile)
        : api_(api), channels_(std::move(channels)), closeFile_(std::move(closeFile)) {}
    ~OpenedCapture() {
        for (WfmChannel* ch : channels_) api_->chClose(ch);
        if (closeFile_) closeFile_();
    }
    OpenedCapture(const OpenedCapture&) = delete;
    OpenedCapture& operator=(const OpenedCapture&) = delete;

    std::size_t channelCount() const noexcept { return channels_.size(); }
    ChannelSource channel(std::size_t index) const noexcept { return {api_, channels_[index], nullptr}; }

private:
    const WfmLoaderApi* api_;
    std::vector<WfmChannel*> channels_;
    std::function<void()> closeFile_;
};

// One attempt to open a file: the capture, or why not (busy: another
// program holds it), with the stamp of what was opened.
struct OpenAttempt {
    std::unique_ptr<OpenedCapture> capture;
    bool busy = false;
    std::string reason;
    CaptureStamp stamp;
};
using CaptureOpener = std::function<OpenAttempt()>;

// A file as the caller first opened it. The server keeps it open only while
// it builds the pyramids and while a request reads it; for every later use
// it opens the file again through open, and compares the stamp.
struct ViewedFile {
    std::string name;  // as given on the command line, shown in the page
    std::string family;
    uint32_t channelBitmap = 0;
    std::vector<ViewedChannel> channels;
    nlohmann::json details = nlohmann::json::object();  // further metadata the caller knows (stored fields, ...)
    CaptureOpener open;
    CaptureStamp stamp;                        // of the first open
    std::shared_ptr<OpenedCapture> firstOpen;  // that open, handed to the pyramid build and then closed
};

// The channels of an open file as ViewedChannels: numbers, lengths and metadata.
ViewedChannel viewedChannel(const WfmLoaderApi& api, WfmChannel* channel, int32_t number);

// The measurements of a window, as a JSON object for the page's panel; the
// measurement library plugs in here. Without one the page shows none. The
// source is the call's own reader (no mutex to take); once the request is
// superseded or the server stops, its reads deliver nothing.
using MeasureFunction = std::function<nlohmann::json(const ChannelSource& source, uint64_t first, uint64_t count)>;

// The spectrum of a window for the page's spectrum pane, as a JSON object;
// the measurement library plugs in here, read as measurements read. The
// settings are the names the page chose, already checked against
// ServerOptions::spectrumWindows and the scalings ("density", "power"); the
// segment is the largest power of two within the window, up to
// kSpectrumMaxSegment, so the estimate always fits what is shown.
struct SpectrumSettings {
    std::string window;
    std::string scaling;
    uint64_t segment = 0;
};
using SpectrumFunction = std::function<nlohmann::json(const ChannelSource& source, uint64_t first, uint64_t count,
                                                      const SpectrumSettings& settings)>;
inline constexpr uint64_t kSpectrumMaxSegment = 65536;
// The segment for a window of count samples: the largest power of two not
// above it, from 2 up to kSpectrumMaxSegment.
uint64_t spectrumSegment(uint64_t count) noexcept;

// One row of protocol annotations under the channels a stack decodes: one
// decoder's annotations of one class, in sample numbers of those channels
// (which share a time base), sorted by start. capped: more came than a row
// keeps (total says how many).
struct ProtocolAnnotation {
    uint64_t start = 0, end = 0;  // samples; end > start or equal for an instant
    std::string text;
};
struct AnnotationRow {
    std::string decoder;
    std::string annotationClass;
    std::size_t file = 0;               // index into the viewed files
    std::vector<std::size_t> channels;  // the stack's channels, indices into the file's, ascending
    std::vector<ProtocolAnnotation> annotations;
    uint64_t total = 0;
    bool capped = false;
    uint64_t longest = 0;  // samples of the longest annotation, for finding those that reach into a window
};
// The annotations one answer holds at most: a window with more is answered
// with their number only, and the page asks the user to zoom in.
inline constexpr std::size_t kAnnotationsPerAnswer = 2000;

struct ServerOptions {
    uint16_t port = 0;                 // 0: any free port
    std::optional<AccessToken> token;  // default: a new random one
    MeasureFunction measure;
    // The table of measurements (key, label, unit, kind), so the page names
    // the quantities as every host does; sent with the files.
    nlohmann::json measurementFields = nlohmann::json::array();
    SpectrumFunction spectrum;
    // The windows (tapers) the spectrum takes by name, the first the default; sent with the files.
    std::vector<std::string> spectrumWindows;
    // The rows of protocol annotations, decoded before the server starts;
    // sent by time range. notice: what the page should say about them (a
    // decoder's module missing, a cap reached), or empty.
    std::vector<AnnotationRow> annotationRows;
    std::string annotationNotice;
    uint32_t maxWidth = 8192;  // columns (or samples) one answer may hold
    // How long a request waits for a file another program holds before it
    // answers busy.
    std::chrono::milliseconds busyWait{1000};
};

nlohmann::json filesJson(const std::vector<ViewedFile>& files);
// What the page learns of a row before its annotations: its names, its file
// and channels, and how many it holds of how many.
nlohmann::json annotationRowJson(const AnnotationRow& row);
// What the page draws with and takes from the tools' one source: the channel
// palette, the engineering prefixes by exponent, and the annotations an
// answer holds at most.
nlohmann::json pageConstants();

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

    const std::vector<ViewedFile>& files() const noexcept { return files_; }
    // The pyramid of a channel once built (null before), for --html and tests.
    std::shared_ptr<const MinMaxPyramid> pyramid(std::size_t file, std::size_t channel) const;
    // Blocks until every pyramid is built or failed.
    void waitForPyramids();

private:
    struct ChannelState;
    struct FileState;
    class Routes;

    struct Lease;
    void buildFile(std::size_t file);
    Lease lease(std::size_t file) const;
    // Reads a changed file again: new metadata and pyramids; false (with the
    // reason) when it cannot be opened as the same channels.
    bool rebuild(std::size_t file, std::string* error);

    std::vector<ViewedFile> files_;
    std::vector<std::unique_ptr<FileState>> states_;
    ServerOptions options_;
    AccessToken token_;
    std::atomic<bool> cancel_{false};
    std::mutex buildersMutex_;
    std::vector<std::thread> builders_;
    mutable std::shared_mutex metaMutex_;  // guards the channels' metadata of files_, which a rebuild renews
    std::unique_ptr<Routes> routes_;
    uint16_t port_ = 0;
};

}  // namespace ostrel::viewer
