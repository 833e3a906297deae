// The crossing scan of a window on worker threads while the calling thread
// reads. Each piece is scanned by a finder that does not know the state at
// its start; the calling thread joins the pieces in order (EdgeFinder::join),
// so the edges, their order and every number are those of one scan from the
// window's start. A segment's edge list grows with the edges of its piece (at
// most one per two samples, and it keeps its capacity from piece to piece);
// only a segment whose worker ran out of memory for them is scanned again on
// the calling thread, from the joined state.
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
        bool unscanned = false;  // no memory for its edges: scan it again
        bool done = false;

        Segment(std::size_t size, const EdgeFinder& blank) : samples(size), finder(blank) {}
    };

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
    std::condition_variable queued_;   // a segment to scan, or closing: one worker woken per segment
    std::condition_variable scanned_;  // a segment scanned, for the joining thread
    std::vector<std::unique_ptr<Segment>> segments_;
    std::size_t nextVacant_ = 0;
    std::deque<Segment*> pending_;  // submitted, in order, until released
    std::deque<Segment*> queue_;    // submitted, not yet taken by a worker
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

}  // namespace ostrel::measure
