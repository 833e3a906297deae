/*
 * Finds a window's edges with one reading thread, several scanning workers and the calling thread,
 * which takes the results in piece order. The segments form a ring: read() fills one, work() scans
 * it, scanned() lends it to the caller and release() frees it for a later piece. The counters and
 * flags that pass a segment on are changed under one mutex, while samples and edges are touched
 * outside it by whichever thread holds the segment. After start(), call scanned() and release() in
 * turn for pieces 0, 1, 2 and on.
 */
#include "measure/parallel_edges.h"

#include <algorithm>
#include <functional>
#include <system_error>

namespace ostrel::measure {

ParallelEdgeScan::ParallelEdgeScan(int workers, std::size_t pieceSize, const EdgeFinder& blank)
    : blank_(blank), workers_(workers) {
    // One segment more than workers for the joining thread, one for the reading one.
    for (int k = 0; k < workers + 2; ++k) segments_.push_back(std::make_unique<Segment>(pieceSize, blank));
}

ParallelEdgeScan::~ParallelEdgeScan() { stop(); }

void ParallelEdgeScan::stop() noexcept {
    {
        // Set under the mutex, or a thread that has just tested its condition and not yet slept
        // would miss the wake-up, and join() would hang.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    vacated_.notify_all();
    read_.notify_all();
    for (std::thread& t : threads_) t.join();
    // Emptying the list lets the destructor call stop() again after a failed start().
    threads_.clear();
}

int ParallelEdgeScan::start(PieceReader& reader, const Window& window) {
    // Rounded up, so two and a half pieces count as 3. It is set before the threads start, as
    // read() uses it without the lock.
    pieces_ = (window.count + WFM_MEASURE_PIECE - 1) / WFM_MEASURE_PIECE;
    try {
        // The reader comes first, so a list of one thread means no worker. It holds a reference to
        // the caller's PieceReader, which must outlive the threads; the window is copied.
        threads_.emplace_back(&ParallelEdgeScan::read, this, std::ref(reader), window);
        for (int k = 0; k < std::max(1, workers_ - 1); ++k) threads_.emplace_back(&ParallelEdgeScan::work, this);
    } catch (const std::system_error&) {
        // Fewer workers: the same edges.
    }
    if (threads_.size() < 2) {  // no reader, or no one to scan what it reads
        stop();
        return 0;
    }
    return static_cast<int>(threads_.size());
}

ParallelEdgeScan::Segment* ParallelEdgeScan::scanned(int64_t piece) {
    Segment& segment = *segments_[static_cast<std::size_t>(piece) % segments_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    // The piece number is tested too, as the segment serves many pieces in turn. After a failed
    // read the answer is null even for a piece already scanned.
    scanned_.wait(lock, [&] { return failed_ || (segment.piece == piece && segment.done); });
    return failed_ ? nullptr : &segment;
}

void ParallelEdgeScan::release(Segment& segment) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must be cleared before the segment is reused: read() writes the new piece number before
        // the scan, and an old done would pass off the last edges as the new ones.
        segment.done = false;
        ++released_;
    }
    vacated_.notify_one();  // only the reading thread waits for a segment
}

void ParallelEdgeScan::read(PieceReader& reader, Window window) noexcept {
    const auto slots = static_cast<int64_t>(segments_.size());
    for (int64_t piece = 0; piece < pieces_; ++piece) {
        Segment* s = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With 6 segments, piece 6 waits until piece 0 is released. released_ is only a count,
            // so this holds only if pieces are released in order.
            vacated_.wait(lock, [&] { return closing_ || failed_ || piece < released_ + slots; });
            if (closing_ || failed_) return;
            s = segments_[static_cast<std::size_t>(piece % slots)].get();
            s->piece = piece;
        }
        // The segment is this thread's until it is counted as read.
        const int64_t offset = piece * WFM_MEASURE_PIECE;
        const auto want = static_cast<int32_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count - offset));
        s->at = window.first + offset;
        s->n = static_cast<std::size_t>(want);
        // A failed read wakes all three conditions, since the caller and the workers may each be
        // waiting for a piece that will not come.
        if (!reader.readAt(s->at, want, s->samples.get())) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
            }
            scanned_.notify_all();
            read_.notify_all();
            vacated_.notify_all();
            return;
        }
        s->finder = blank_;
        // Piece 0 has no sample before it. Later finders are given the one that precedes their
        // piece, so workers need not look into another segment.
        if (piece > 0) s->finder.startAfter(lastRead_);
        lastRead_ = s->samples[s->n - 1];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++readPieces_;
        }
        read_.notify_one();
    }
    read_.notify_all();  // all read: the workers with nothing left stop
}

void ParallelEdgeScan::work() noexcept {
    const auto slots = static_cast<int64_t>(segments_.size());
    for (;;) {
        Segment* s = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            read_.wait(lock,
                       [&] { return closing_ || failed_ || takenPieces_ < readPieces_ || takenPieces_ >= pieces_; });
            if (closing_ || failed_ || takenPieces_ >= pieces_) return;
            // Taking the number under the lock gives each piece to one worker, in the order read.
            s = segments_[static_cast<std::size_t>(takenPieces_++ % slots)].get();
        }
        s->edges.clear();
        s->unscanned = false;
        try {
            s->finder.add(s->samples.get(), s->at, s->n, [s](const Edge& e) {
                if (s->edges.size() < kMaxEdges)
                    s->edges.push_back(e);
                else
                    s->unscanned = true;
            });
        } catch (...) {
            s->unscanned = true;  // no memory for the edges: the joining thread scans it
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set last and under the mutex, so a caller that sees done also sees the finished edge
            // list.
            s->done = true;
        }
        scanned_.notify_one();
    }
}

}  // namespace ostrel::measure
