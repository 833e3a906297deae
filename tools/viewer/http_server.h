// A small HTTP/1.1 server for the viewer's GET requests on the loopback
// address, built so that no client can hold it: one thread runs an event
// loop over every connection (accepting, reading requests, writing answers),
// and the handlers run on worker lanes of their own, so an idle keep-alive
// connection or a client trickling bytes costs a descriptor, never a worker.
//
// - A request's line and headers must arrive within requestDeadline of its
//   first byte (a whole-request deadline, not one per read); bodies are refused.
// - Idle keep-alive connections are closed after idleTimeout.
// - Connections are bounded per client address and in all; at the bound the
//   connection idle longest is closed to make room for the new one.
// - TCP_NODELAY on every accepted socket: an answer is never held back
//   waiting for the client's delayed acknowledgement.
// - Each lane has its own workers: a slow request (a measurement) never
//   queues in front of a quick one (a trace). A request may carry a
//   supersede key: a newer request of the same key answers the pending one
//   as superseded and cancels the running one.
// - stop() ends serve() at once, whatever the clients do; running handlers
//   see their cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::viewer {

struct HttpRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::string path;                                          // target up to '?'
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string peer;                                          // the client's address

    // The value of a header sent exactly once; null when absent or repeated.
    const std::string* header(const std::string& lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Where a request runs, chosen by the server's owner before it is queued.
struct HttpDispatch {
    std::size_t lane = 0;
    std::string supersedeKey;  // empty: never superseded
};

struct HttpLimits {
    std::chrono::milliseconds requestDeadline{3000};
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds writeDeadline{10000};
    std::size_t maxConnections = 128;
    std::size_t maxConnectionsPerClient = 96;
    std::size_t maxHeaderBytes = 16384;
    std::vector<std::size_t> laneWorkers{4};  // workers of each lane
};

class HttpServer {
public:
    // cancelled becomes true when the request is superseded or the server stops.
    using Handler = std::function<HttpResponse(const HttpRequest& request, const std::atomic<bool>& cancelled)>;
    using Dispatcher = std::function<HttpDispatch(const HttpRequest& request)>;

    HttpServer(HttpLimits limits, Dispatcher dispatch, Handler handle,
               std::vector<std::pair<std::string, std::string>> defaultHeaders = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free one); false with the reason.
    bool bind(uint16_t port, std::string* error);
    uint16_t port() const noexcept { return port_; }
    // Serves until stop(); returns at once when stop() came first.
    void serve();
    // Safe from any thread and from a signal watcher; serve() returns within
    // a loop turn.
    void stop() noexcept;

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
    uint16_t port_ = 0;
};

}  // namespace ostrel::viewer
