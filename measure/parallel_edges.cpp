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
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    vacated_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

int ParallelEdgeScan::start(PieceReader& reader, const Window& window) {
    pieces_ = (window.count + WFM_MEASURE_PIECE - 1) / WFM_MEASURE_PIECE;
    try {
        for (int k = 0; k < workers_; ++k)
            threads_.emplace_back(&ParallelEdgeScan::work, this, std::ref(reader), window);
    } catch (const std::system_error&) {
        // Fewer workers: the same edges.
    }
    return static_cast<int>(threads_.size());
}

ParallelEdgeScan::Segment* ParallelEdgeScan::scanned(int64_t piece) {
    Segment& segment = *segments_[static_cast<std::size_t>(piece) % segments_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    scanned_.wait(lock, [&] { return failed_ || (segment.piece == piece && segment.done); });
    return failed_ ? nullptr : &segment;
}

void ParallelEdgeScan::release(Segment& segment) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        segment.done = false;
        ++released_;
    }
    vacated_.notify_one();  // only the worker holding the read lock waits for a segment
}

void ParallelEdgeScan::work(PieceReader& reader, Window window) noexcept {
    const auto slots = static_cast<int64_t>(segments_.size());
    for (;;) {
        Segment* s = nullptr;
        {
            std::lock_guard<std::mutex> reading(read_);
            int64_t piece = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                vacated_.wait(lock, [&] {
                    return closing_ || failed_ || nextPiece_ >= pieces_ || nextPiece_ < released_ + slots;
                });
                if (closing_ || failed_ || nextPiece_ >= pieces_) return;
                piece = nextPiece_++;
                s = segments_[static_cast<std::size_t>(piece % slots)].get();
                s->piece = piece;
            }
            const int64_t offset = piece * WFM_MEASURE_PIECE;
            const auto want = static_cast<int32_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count - offset));
            s->at = window.first + offset;
            s->n = static_cast<std::size_t>(want);
            if (!reader.readAt(s->at, want, s->samples.get())) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    failed_ = true;
                }
                scanned_.notify_all();
                vacated_.notify_all();
                return;
            }
            s->finder = blank_;
            if (piece > 0) s->finder.startAfter(lastRead_);
            lastRead_ = s->samples[s->n - 1];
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
            s->done = true;
        }
        scanned_.notify_one();
    }
}

}  // namespace ostrel::measure
