// The crossing scan of a window on worker threads. One of them reads the
// pieces one after another (a channel is used by one thread at a time) into
// free segments, so the reading never waits for a lock another reader holds;
// the others scan each piece read with a finder that does not know the state
// at its start; the calling thread joins the segments in order
// (EdgeFinder::join), so the edges, their order and every number are those
// of one scan from the window's start. A segment's edge list grows with the
// edges of its piece and keeps its capacity from piece to piece, up to
// kMaxEdges (an edge every 8 samples: 100 samples a period take an eighth of
// it); a piece with more, which only noise has, and one whose worker ran out
// of memory for them are scanned again on the calling thread from the joined
// state, so no capture takes more than a bounded list per thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "measure/edge_finder.h"
#include "measure/window.h"

namespace ostrel::measure {

class ParallelEdgeScan {
public:
    // One piece of the window and what its worker found in it.
    struct Segment {
        std::unique_ptr<uint8_t[]> samples;  // left unset: each piece is read into it before use
        int64_t piece = -1;                  // of the window, from 0
        int64_t at = 0;                      // index of samples[0]
        std::size_t n = 0;
        EdgeFinder finder;
        std::vector<Edge> edges;
        bool unscanned = false;  // more edges than kept, or no memory for them: scan it again
        bool done = false;

        Segment(std::size_t size, const EdgeFinder& blank) : samples(new uint8_t[size]), finder(blank) {}
    };

    // Edges a segment keeps: 5 MiB.
    static constexpr std::size_t kMaxEdges = std::size_t{1} << 17;

    // Segments of pieceSize samples for up to workers threads.
    ParallelEdgeScan(int workers, std::size_t pieceSize, const EdgeFinder& blank);
    ~ParallelEdgeScan();
    ParallelEdgeScan(const ParallelEdgeScan&) = delete;
    ParallelEdgeScan& operator=(const ParallelEdgeScan&) = delete;

    // Starts the reading thread and the workers (workers - 1 of them, at
    // least one) on the window; how many threads could be started (0: the
    // reader or every worker could not, and the calling thread scans alone).
    int start(PieceReader& reader, const Window& window);
    // Piece p (from 0, in order) once scanned; null when a read failed. Join
    // it, then release it for a later piece.
    Segment* scanned(int64_t piece);
    void release(Segment& segment);

private:
    void read(PieceReader& reader, Window window) noexcept;
    void work() noexcept;
    void stop() noexcept;

    EdgeFinder blank_;
    int workers_;
    std::vector<std::unique_ptr<Segment>> segments_;
    uint8_t lastRead_ = 0;             // the last sample of the piece read last (the reading thread's)
    std::mutex mutex_;                 // what follows
    std::condition_variable vacated_;  // a segment released, a read failed, or closing
    std::condition_variable read_;     // a piece read, all read, a read failed, or closing
    std::condition_variable scanned_;  // a segment scanned, or a read failed
    int64_t readPieces_ = 0;           // pieces read
    int64_t takenPieces_ = 0;          // pieces read and taken by a worker
    int64_t released_ = 0;             // pieces joined and released
    int64_t pieces_ = 0;
    bool failed_ = false;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ostrel::measure
