/*
 * Serves HTTP GET requests on the loopback address with one poll loop and a set of worker threads.
 * The loop reads and parses a request, asks the dispatcher for a lane and queues a job there. A
 * worker of that lane runs the handler, leaves the response in a shared list and wakes the loop
 * through an eventfd; the loop then sends it, and the connection closes or goes back to reading.
 * Jobs and answers name their connection by id, not by descriptor, as the kernel reuses descriptor
 * numbers. bind must succeed before serve for clients to be accepted, and stop ends serve for
 * good.
 */
#include "tools/viewer/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

namespace ostrel::viewer {
namespace {

using Clock = std::chrono::steady_clock;

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Folds ASCII letters only, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// reason goes into the JSON text unescaped, so it must hold no quote, backslash or control
// character.
HttpResponse errorResponse(int status, const char* reason) {
    HttpResponse r;
    r.status = status;
    r.body = std::string("{\"error\":\"") + reason + "\"}";
    return r;
}

// The request line and headers of one request (the block before the empty
// line); a response to send and close with when they are not a request we take.
struct Parsed {
    HttpRequest request;
    bool closeAfter = false;
    // When this is set, request may be only partly filled and is not dispatched.
    std::optional<HttpResponse> refusal;
};

Parsed parseHead(const std::string& head) {
    Parsed p;
    // Every refusal closes the connection, so this stays true on the early returns; only an
    // accepted request may clear it at the end.
    p.closeAfter = true;
    std::vector<std::string> lines;
    // With <= an empty head still gives one empty line, so lines[0] below exists.
    for (std::size_t at = 0; at <= head.size();) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    const std::string& line = lines[0];
    // The request line must hold exactly two spaces. In GET /a?b=1 HTTP/1.1 they lie at 3 and 10,
    // so the target is the 6 characters from 4 on, and the path later becomes /a.
    const std::size_t sp1 = line.find(' '), sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        p.refusal = errorResponse(400, "bad request");
        return p;
    }
    HttpRequest& r = p.request;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    const bool methodOk = !r.method.empty() && std::all_of(r.method.begin(), r.method.end(), isTokenChar);
    // The cast matters where char is signed: bytes from 0x80 up pass, while spaces and control
    // characters are refused.
    const bool targetOk = !r.target.empty() && r.target[0] == '/' &&
                          std::all_of(r.target.begin(), r.target.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
    if (!methodOk || !targetOk || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        p.refusal = errorResponse(400, "bad request");
        return p;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& h = lines[i];
        const std::size_t colon = h.find(':');
        // Asking for token characters up to the colon also refuses folded lines, which begin with
        // a space or tab, and names with a space before the colon. The explicit length 3 keeps the
        // NUL in the set of characters searched for.
        if (colon == 0 || colon == std::string::npos ||
            !std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(colon), isTokenChar) ||
            h.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            p.refusal = errorResponse(400, "bad request");
            return p;
        }
        std::size_t b = colon + 1, e = h.size();
        while (b < e && (h[b] == ' ' || h[b] == '\t')) ++b;
        while (e > b && (h[e - 1] == ' ' || h[e - 1] == '\t')) --e;
        // Names are stored in lower case, which header() relies on; values keep theirs.
        r.headers.emplace_back(lower(h.substr(0, colon)), h.substr(b, e - b));
    }
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& [name, value] : r.headers) {
        // Nothing here reads a body: its bytes would stay in the connection's buffer and be taken
        // for the next request. A Content-Length of exactly 0 announces none and passes.
        if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
            p.refusal = errorResponse(413, "requests carry no body");
            return p;
        }
    }
    if (r.method != "GET") {
        p.refusal = errorResponse(405, "only GET is served");
        p.refusal->headers.emplace_back("Allow", "GET");
        return p;
    }
    const std::string* connection = r.header("connection");
    // An HTTP/1.0 connection closes after one response, whatever its Connection header says.
    p.closeAfter = version == "HTTP/1.0" || (connection != nullptr && lower(*connection) == "close");
    return p;
}

}  // namespace

// Gives null both for a missing header and for one sent twice, so a caller never acts on one of
// two conflicting values. The pointer leads into headers and is good only while they are
// unchanged.
const std::string* HttpRequest::header(const std::string& lowerName) const {
    const std::string* found = nullptr;
    for (const auto& [name, value] : headers) {
        if (name != lowerName) continue;
        if (found != nullptr) return nullptr;
        found = &value;
    }
    return found;
}

// The thread in serve() has connections_ to itself, without a lock. What it shares with the
// workers is each lane's queue, under the lane's mutex, and answers_, under answersMutex_.
class HttpServer::Loop {
public:
    Loop(HttpLimits limits, Dispatcher dispatch, Handler handle,
         std::vector<std::pair<std::string, std::string>> headers)
        : limits_(std::move(limits)),
          dispatch_(std::move(dispatch)),
          handle_(std::move(handle)),
          defaultHeaders_(std::move(headers)) {
        // A failure here is reported by bind(), which refuses to go on without the descriptor.
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // There is at least one lane, and below at least one worker in each, because enqueue()
        // picks a lane without checking for none.
        if (limits_.laneWorkers.empty()) limits_.laneWorkers.push_back(1);
        for (std::size_t n : limits_.laneWorkers) {
            // A lane is held by pointer, so its address stays good for its threads while lanes_
            // grows.
            lanes_.push_back(std::make_unique<Lane>());
            for (std::size_t w = 0; w < std::max<std::size_t>(n, 1); ++w)
                lanes_.back()->workers.emplace_back([this, lane = lanes_.back().get()] { work(*lane); });
        }
    }

    // serve() must have returned before this runs. The join waits for running handlers, so their
    // cancel flags are raised first to let them end early. wakeFd_ is closed only after the join,
    // as a worker may still write to it.
    ~Loop() {
        stop();
        for (auto& lane : lanes_) {
            {
                std::lock_guard<std::mutex> lock(lane->mutex);
                lane->shutdown = true;
                lane->pending.clear();
                for (auto& running : lane->running) running.cancel->store(true);
            }
            lane->wake.notify_all();
            for (std::thread& t : lane->workers) t.join();
        }
        for (auto& [id, c] : connections_) ::close(c.fd);
        if (listenFd_ >= 0) ::close(listenFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // error may be null. On failure listenFd_ is back at -1 and bound is left as it was.
    bool bind(uint16_t port, uint16_t& bound, std::string* error) {
        const auto fail = [&](const char* what) {
            if (error != nullptr)
                *error = std::string(what) + " 127.0.0.1 port " + std::to_string(port) + ": " + std::strerror(errno);
            if (listenFd_ >= 0) ::close(listenFd_);
            listenFd_ = -1;
            return false;
        };
        if (wakeFd_ < 0) return fail("cannot make the wake-up descriptor for");
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) return fail("cannot make a socket for");
        // SO_REUSEADDR alone: with SO_REUSEPORT a second server of the same
        // user could bind the same port and share its requests.
        const int yes = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return fail("cannot listen on");
        if (::listen(listenFd_, 128) != 0) return fail("cannot listen on");
        // For port 0 the kernel chooses a free port, so the real one is read back.
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        bound = ntohs(address.sin_port);
        return true;
    }

    // The flag is set before the write, so the loop finds it set when it wakes. Nothing clears it
    // again, so a later serve() ends at once.
    void stop() noexcept {
        stopping_ = true;
        const uint64_t one = 1;
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    }

    void serve() {
        std::vector<pollfd> polled;
        std::vector<uint64_t> ids;
        while (!stopping_) {
            const Clock::time_point now = Clock::now();
            // The loop wakes at least about once a second; expire() moves this forward to the
            // earliest deadline.
            Clock::time_point next = now + std::chrono::seconds(1);
            expire(now, next);
            polled.clear();
            ids.clear();
            polled.push_back({wakeFd_, POLLIN, 0});
            const bool accepting = listenFd_ >= 0 && now >= acceptPausedUntil_;
            if (accepting) polled.push_back({listenFd_, POLLIN, 0});
            for (auto& [id, c] : connections_) {
                // A connection being handled is not polled: further bytes from its client wait in
                // the socket until the response is out.
                const auto events = static_cast<short>(c.state == State::Reading   ? POLLIN
                                                       : c.state == State::Writing ? POLLOUT
                                                                                   : 0);
                if (events == 0) continue;
                polled.push_back({c.fd, events, 0});
                ids.push_back(id);
            }
            // The cast drops the fraction, so 1 is added: 2.7 ms left becomes a wait of 3 ms,
            // where 2 would wake the loop before the deadline.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
            if (stopping_) break;
            if (ready < 0) continue;  // EINTR
            // The eventfd is reset before the answers are fetched, so an answer posted in between
            // raises it again. In the other order that answer could be left lying without a
            // wake-up.
            if (polled[0].revents != 0) {
                uint64_t count = 0;
                (void)!::read(wakeFd_, &count, sizeof count);
            }
            finishAnswered();
            const std::size_t first = accepting ? 2 : 1;
            if (accepting && polled[1].revents != 0) acceptAll();
            for (std::size_t i = first; i < polled.size(); ++i) {
                if (polled[i].revents == 0) continue;
                // The calls above may have closed this connection, and a new one may already have
                // its descriptor number. So it is looked up by id and its state is checked afresh.
                const auto it = connections_.find(ids[i - first]);
                if (it == connections_.end()) continue;
                if (it->second.state == State::Reading)
                    readFrom(it->second);
                else if (it->second.state == State::Writing)
                    writeTo(it->second);
            }
        }
        // Stopped: every client sees its connection end now, and every request
        // queued or running is cancelled; the workers end with the server.
        for (auto& lane : lanes_) {
            std::lock_guard<std::mutex> lock(lane->mutex);
            for (Job& job : lane->pending) job.cancel->store(true);
            lane->pending.clear();
            for (Job& running : lane->running) running.cancel->store(true);
        }
        for (auto& [id, c] : connections_) ::close(c.fd);
        connections_.clear();
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
    }

private:
    enum class State { Reading, Handling, Writing };
    struct Connection {
        int fd = -1;
        uint64_t id = 0;
        std::string peer;
        State state = State::Reading;
        Clock::time_point since;  // idle or reading since, or writing since
        // Received bytes not yet parsed; they may run on into the next request.
        std::string in;
        std::string out;
        std::size_t sent = 0;
        bool closeAfter = false;
    };
    struct Job {
        uint64_t connection = 0;
        HttpRequest request;
        // Jobs with an empty key neither supersede others nor are superseded.
        std::string key;
        // Shared by the job and its entry in running; the pointer also tells which entry to erase
        // at the end.
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    struct Lane {
        // Guards pending, running and shutdown.
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> pending;
        std::vector<Job> running;  // request moved out; key and cancel flag kept
        bool shutdown = false;
        std::vector<std::thread> workers;
    };

    // Called by workers, and by the loop in enqueue() while it holds a lane's mutex. So
    // answersMutex_ may be taken inside a lane's mutex, never the other way round, or the two
    // could deadlock.
    void answered(uint64_t connection, HttpResponse response) {
        {
            std::lock_guard<std::mutex> lock(answersMutex_);
            answers_.emplace_back(connection, std::move(response));
        }
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }

    void work(Lane& lane) {
        std::unique_lock<std::mutex> lock(lane.mutex);
        for (;;) {
            lane.wake.wait(lock, [&] { return lane.shutdown || !lane.pending.empty(); });
            if (lane.shutdown) return;
            Job job = std::move(lane.pending.front());
            lane.pending.pop_front();
            // Listed here so that enqueue() can raise the flag while the handler runs without the
            // lock.
            lane.running.push_back({job.connection, {}, job.key, job.cancel});
            lock.unlock();
            HttpResponse response;
            try {
                // A newer request may have raised the flag after this job left the queue, so the
                // handler need not start.
                response = job.cancel->load() ? errorResponse(409, "superseded by a newer request")
                                              : handle_(job.request, *job.cancel);
            } catch (...) {
                // An exception leaving the thread's function would end the whole process.
                response = errorResponse(500, "internal error");
            }
            answered(job.connection, std::move(response));
            lock.lock();
            // Found by its flag, since two running jobs may have the same key: a superseded one
            // may still be finishing.
            lane.running.erase(std::find_if(lane.running.begin(), lane.running.end(),
                                            [&](const Job& r) { return r.cancel == job.cancel; }));
        }
    }

    // dispatch_ runs on the loop's thread, so a slow one holds up every connection.
    void enqueue(Connection& c, HttpRequest request) {
        HttpDispatch where;
        try {
            where = dispatch_(request);
        } catch (...) {
            // The loop itself must not end: this request alone fails.
            c.closeAfter = true;
            return respond(c, errorResponse(500, "internal error"));
        }
        // An index past the end means the last lane: 5 with two lanes becomes 1.
        Lane& lane = *lanes_[std::min(where.lane, lanes_.size() - 1)];
        c.state = State::Handling;
        {
            std::lock_guard<std::mutex> lock(lane.mutex);
            // Queued jobs with the same key are answered and removed here. Running ones only have
            // their flag raised; their worker still delivers what the handler returns.
            if (!where.supersedeKey.empty()) {
                for (auto it = lane.pending.begin(); it != lane.pending.end();) {
                    if (it->key != where.supersedeKey) {
                        ++it;
                        continue;
                    }
                    it->cancel->store(true);
                    answered(it->connection, errorResponse(409, "superseded by a newer request"));
                    it = lane.pending.erase(it);
                }
                for (Job& running : lane.running)
                    if (running.key == where.supersedeKey) running.cancel->store(true);
            }
            lane.pending.push_back(
                {c.id, std::move(request), std::move(where.supersedeKey), std::make_shared<std::atomic<bool>>(false)});
        }
        lane.wake.notify_one();
    }

    void finishAnswered() {
        std::vector<std::pair<uint64_t, HttpResponse>> ready;
        {
            std::lock_guard<std::mutex> lock(answersMutex_);
            // Swapped out under the lock, so the workers are not held up while the responses are
            // sent.
            ready.swap(answers_);
        }
        for (auto& [id, response] : ready) {
            const auto it = connections_.find(id);
            if (it != connections_.end() && it->second.state == State::Handling) respond(it->second, response);
        }
    }

    // Builds the whole response as one string and tries to send it at once. writeTo() may close
    // and erase the connection, so c must not be used once this returns.
    void respond(Connection& c, const HttpResponse& r) {
        c.out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonOf(r.status) + "\r\n";
        c.out += "Content-Type: " + r.contentType + "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
        for (const auto& [name, value] : defaultHeaders_) c.out += name + ": " + value + "\r\n";
        for (const auto& [name, value] : r.headers) c.out += name + ": " + value + "\r\n";
        c.out += c.closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        c.out += r.body;
        c.sent = 0;
        c.state = State::Writing;
        // The write deadline runs from here; a partial send does not extend it.
        c.since = Clock::now();
        writeTo(c);
    }

    // Destroys the Connection, so a caller holding a reference to it must return without using it
    // again. Within the class a plain close means this method, which is why the system call is
    // written ::close.
    void close(uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        ::close(it->second.fd);
        connections_.erase(it);
    }

    void writeTo(Connection& c) {
        while (c.sent < c.out.size()) {
            // With MSG_NOSIGNAL a client that has gone away gives an error here instead of a
            // SIGPIPE, which by default ends the process.
            const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // The socket's buffer is full. The state stays Writing, so poll tells when there is
            // room again, and sent marks where to go on.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return close(c.id);
            c.sent += static_cast<std::size_t>(n);
        }
        if (c.closeAfter) return close(c.id);
        c.out.clear();
        c.state = State::Reading;
        c.since = Clock::now();
        // poll reports only what is still in the socket, so bytes already in c.in would otherwise
        // wait for the client to send more. The calls cannot nest without end: an accepted request
        // goes to a worker, and a refused one closes the connection.
        if (!c.in.empty()) takeRequest(c);  // a pipelined request already read
    }

    void readFrom(Connection& c) {
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return close(c.id);
            // The deadline of a request runs from its first byte.
            if (c.in.empty()) c.since = Clock::now();
            c.in.append(buffer, static_cast<std::size_t>(n));
            // Bounds what one client can make the server hold: with a limit of 8192 the loop goes
            // on only up to 8196 bytes, so one more read leaves at most 8196 + 16384. Bytes still
            // in the socket make poll report it again.
            if (c.in.size() > limits_.maxHeaderBytes + 4) break;
        }
        takeRequest(c);
    }

    void takeRequest(Connection& c) {
        const std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Without the empty line the head is unfinished: below the limit the connection simply
            // waits for more.
            if (c.in.size() > limits_.maxHeaderBytes) {
                c.closeAfter = true;
                respond(c, errorResponse(431, "the request's headers are too long"));
            }
            return;
        }
        Parsed parsed = parseHead(c.in.substr(0, end));
        // What follows the head stays in c.in until this request has been answered.
        c.in.erase(0, end + 4);
        c.closeAfter = parsed.closeAfter;
        if (parsed.refusal) {
            c.in.clear();
            return respond(c, *parsed.refusal);
        }
        parsed.request.peer = c.peer;
        try {
            enqueue(c, std::move(parsed.request));
        } catch (const std::bad_alloc&) {
            // enqueue() itself turns a throwing dispatcher into a 500, so this is for memory
            // running out while the job is queued.
            c.closeAfter = true;
            respond(c, errorResponse(503, "out of memory"));
        }
    }

    // Closes what has outlived its deadline; next becomes the earliest deadline left.
    void expire(Clock::time_point now, Clock::time_point& next) {
        // The ids are gathered first, because close() erases from the map being walked.
        std::vector<uint64_t> late;
        for (auto& [id, c] : connections_) {
            // A request being handled has no deadline here; its time is up to the handler.
            if (c.state == State::Handling) continue;
            const auto deadline = c.since + (c.state == State::Writing ? limits_.writeDeadline
                                             : c.in.empty()            ? limits_.idleTimeout
                                                                       : limits_.requestDeadline);
            if (deadline <= now)
                late.push_back(id);
            else
                next = std::min(next, deadline);
        }
        for (uint64_t id : late) close(id);
        // The listening socket is not polled during the pause, so the end of the pause must wake
        // the loop.
        if (acceptPausedUntil_ > now) next = std::min(next, acceptPausedUntil_);
    }

    // The connection waiting longest for a request (of one peer, or of any
    // when peer is null); 0 when every connection is busy with one.
    uint64_t longestWaiting(const std::string* peer) const {
        uint64_t chosen = 0;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [id, c] : connections_) {
            // Reading covers idle connections and also those whose head has only partly arrived.
            if (c.state != State::Reading || (peer != nullptr && c.peer != *peer)) continue;
            if (c.since < oldest) oldest = c.since, chosen = id;
        }
        return chosen;
    }

    void acceptAll() {
        for (;;) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            const int fd =
                ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // The client not yet accepted stays in the listen queue, so poll would report the
                // socket again at once. Without a closed connection or a pause the loop would
                // spin.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: make room, or wait a moment before trying again.
                    if (const uint64_t victim = longestWaiting(nullptr))
                        close(victim);
                    else
                        acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            const std::string peer = text;
            const std::size_t ofPeer =
                static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                       [&](const auto& e) { return e.second.peer == peer; }));
            bool room = true;
            // At a limit a waiting connection makes way for the new one: one of the same peer when
            // that peer is at its own limit, else one of any peer. With 8 allowed per client, a
            // ninth closes the longest waiting of the eight; if all are busy, the ninth is turned
            // away.
            if (ofPeer >= limits_.maxConnectionsPerClient || connections_.size() >= limits_.maxConnections) {
                const uint64_t victim = longestWaiting(ofPeer >= limits_.maxConnectionsPerClient ? &peer : nullptr);
                if (victim != 0)
                    close(victim);
                else
                    room = false;
            }
            if (!room) {
                ::close(fd);
                continue;
            }
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            Connection c;
            c.fd = fd;
            // Ids start at 1, which leaves 0 free to mean none in longestWaiting().
            c.id = ++lastId_;
            c.peer = peer;
            c.since = Clock::now();
            connections_.emplace(c.id, std::move(c));
        }
    }

    HttpLimits limits_;
    Dispatcher dispatch_;
    Handler handle_;
    std::vector<std::pair<std::string, std::string>> defaultHeaders_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    // Atomic, because stop() may be called from a thread other than the one in serve().
    std::atomic<bool> stopping_{false};
    Clock::time_point acceptPausedUntil_{};
    std::unordered_map<uint64_t, Connection> connections_;
    uint64_t lastId_ = 0;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::mutex answersMutex_;
    std::vector<std::pair<uint64_t, HttpResponse>> answers_;
};

HttpServer::HttpServer(HttpLimits limits, Dispatcher dispatch, Handler handle,
                       std::vector<std::pair<std::string, std::string>> defaultHeaders)
    : loop_(std::make_unique<Loop>(std::move(limits), std::move(dispatch), std::move(handle),
                                   std::move(defaultHeaders))) {}

// Defined here, where Loop is a complete type, as unique_ptr needs in order to delete it.
HttpServer::~HttpServer() = default;

// port_ takes the port really bound, which differs from port when that is 0.
bool HttpServer::bind(uint16_t port, std::string* error) { return loop_->bind(port, port_, error); }

void HttpServer::serve() { loop_->serve(); }

void HttpServer::stop() noexcept { loop_->stop(); }

}  // namespace ostrel::viewer
