#include "measure/parallel_edges.h"

namespace ostrel::measure {

ParallelEdgeScan::ParallelEdgeScan(int workers, std::size_t pieceSize, const EdgeFinder& blank) : blank_(blank) {
    for (int k = 0; k <= workers; ++k) segments_.push_back(std::make_unique<Segment>(pieceSize, blank));
    try {
        for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        queued_.notify_all();
        for (std::thread& t : threads_) t.join();
        throw;
    }
}

ParallelEdgeScan::~ParallelEdgeScan() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
}

ParallelEdgeScan::Segment& ParallelEdgeScan::vacant() noexcept {
    Segment& segment = *segments_[nextVacant_];
    nextVacant_ = (nextVacant_ + 1) % segments_.size();
    return segment;
}

void ParallelEdgeScan::submit(Segment& segment) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        segment.done = false;
        pending_.push_back(&segment);
        queue_.push_back(&segment);
    }
    queued_.notify_one();
}

ParallelEdgeScan::Segment& ParallelEdgeScan::oldest() {
    std::unique_lock<std::mutex> lock(mutex_);
    Segment& segment = *pending_.front();
    scanned_.wait(lock, [&] { return segment.done; });
    return segment;
}

void ParallelEdgeScan::releaseOldest() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.pop_front();
}

void ParallelEdgeScan::work() {
    for (;;) {
        Segment* segment = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (closing_) return;
            segment = queue_.front();
            queue_.pop_front();
        }
        scan(*segment);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            segment->done = true;
        }
        scanned_.notify_one();
    }
}

void ParallelEdgeScan::scan(Segment& s) noexcept {
    s.finder = blank_;
    if (!s.first) s.finder.startAfter(s.previous);
    s.edges.clear();
    s.unscanned = false;
    try {
        s.finder.add(s.samples.data(), s.at, s.n, [&s](const Edge& e) { s.edges.push_back(e); });
    } catch (...) {
        s.unscanned = true;  // no memory for the edges: the calling thread scans it
    }
}

}  // namespace ostrel::measure
