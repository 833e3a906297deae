// The crossing scan of a window on worker threads while the calling thread
// reads. Each piece is scanned by a finder that does not know the state at
// its start; the calling thread joins the pieces in order (EdgeFinder::join),
// so the edges, their order and every number are those of one scan from the
// window's start. A piece with more edges than a segment keeps is scanned
// again on the calling thread, from the joined state, so memory stays bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "measure/edge_finder.h"

namespace ostrel::measure {

class ParallelEdgeScan {
public:
    // One piece of the window and what its worker found in it.
    struct Segment {
        std::vector<uint8_t> samples;
        int64_t at = 0;        // index of samples[0]
        std::size_t n = 0;
        bool first = false;    // the window's first piece
        uint8_t previous = 0;  // the sample before samples[0], when not first
        EdgeFinder finder;
        std::vector<Edge> edges;
        bool overflowed = false;  // more edges than kept: scan it again
        bool done = false;

        Segment(std::size_t size, const EdgeFinder& blank) : samples(size), finder(blank) {}
    };
    // Edges a segment keeps: with workers + 1 segments, under 1 MiB each.
    static constexpr std::size_t kMaxEdges = 16384;

    // workers threads and workers + 1 segments of pieceSize samples; throws
    // std::system_error when a thread cannot be started.
    ParallelEdgeScan(int workers, std::size_t pieceSize, const EdgeFinder& blank);
    ~ParallelEdgeScan();
    ParallelEdgeScan(const ParallelEdgeScan&) = delete;
    ParallelEdgeScan& operator=(const ParallelEdgeScan&) = delete;

    bool full() const noexcept { return pending_.size() == segments_.size(); }
    bool empty() const noexcept { return pending_.empty(); }
    // A segment to fill, when not full.
    Segment& vacant() noexcept;
    void submit(Segment& segment);
    // The oldest submitted segment, once scanned; release it after joining it.
    Segment& oldest();
    void releaseOldest() noexcept;

private:
    void work();
    void scan(Segment& segment) noexcept;

    EdgeFinder blank_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Segment>> segments_;
    std::size_t nextVacant_ = 0;
    std::deque<Segment*> pending_;  // submitted, in order, until released
    std::deque<Segment*> queue_;    // submitted, not yet taken by a worker
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

}  // namespace ostrel::measure
