/*
 * Counts a window's codes with the calling thread reading and workers counting. Buffers circulate:
 * count() takes one from free_, fills it and queues it, and work() counts it and puts it back.
 * Each thread adds to a histogram of its own, and these are merged after the join, so counting
 * needs no lock. The mutex guards only the queue, the free list and the finished flag.
 */
#include "measure/parallel_histogram.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

namespace ostrel::measure {

// With 4 workers there are 6 buffers and 5 histograms, slot 0 being the calling thread's.
ParallelHistogram::ParallelHistogram(int workers, std::size_t pieceSize)
    // Two buffers more than workers: one being read into while each worker counts one.
    : buffers_(static_cast<std::size_t>(workers) + 2), counts_(static_cast<std::size_t>(workers) + 1) {
    for (std::unique_ptr<uint8_t[]>& buffer : buffers_) buffer.reset(new uint8_t[pieceSize]);
    queue_.resize(buffers_.size());
    // Room for every buffer is reserved, so handing one back in work(), which is noexcept, does
    // not allocate.
    free_.reserve(buffers_.size());
}

// pieceSums must already hold an element for each piece, as workers write by index. On failure
// histogram is left untouched, but some sums may have been written.
bool ParallelHistogram::count(PieceReader& reader, const Window& window, CodeHistogram& histogram,
                              std::vector<CodeSums>& pieceSums) {
    head_ = queued_ = 0;
    finished_ = false;
    free_.clear();
    for (const std::unique_ptr<uint8_t[]>& buffer : buffers_) free_.push_back(buffer.get());
    std::vector<std::thread> threads;
    try {
        for (std::size_t slot = 1; slot < counts_.size(); ++slot)
            threads.emplace_back(&ParallelHistogram::work, this, slot, std::ref(pieceSums));
    } catch (const std::system_error&) {
        // Fewer threads: the same counts.
    }
    bool complete = true;
    for (int64_t next = 0; next < window.count;) {
        uint8_t* samples = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            counted_.wait(lock, [&] { return !free_.empty(); });
            samples = free_.back();
            free_.pop_back();
        }
        const auto want = static_cast<int32_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count - next));
        // A short read leaves the loop but not the function: the workers must still be told to
        // finish and be joined.
        if (!reader.readAt(window.first + next, want, samples)) {
            complete = false;
            break;
        }
        const Piece piece{samples, static_cast<std::size_t>(want), static_cast<std::size_t>(next / WFM_MEASURE_PIECE)};
        next += want;
        // Without this branch nobody would hand a buffer back, and the wait above would never end.
        if (threads.empty()) {  // no worker: count here
            pieceSums[piece.index] = counts_[0].add(piece.samples, piece.n);
            free_.push_back(samples);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The ring has as many places as there are buffers, so it cannot overflow. With 6
            // places, head 4 and 3 queued, the piece goes to place 1.
            queue_[(head_ + queued_) % queue_.size()] = piece;
            ++queued_;
        }
        read_.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    read_.notify_all();
    for (std::thread& t : threads) t.join();
    if (!complete) return false;
    for (const CodeHistogram& part : counts_) histogram.merge(part);
    return true;
}

void ParallelHistogram::work(std::size_t slot, std::vector<CodeSums>& pieceSums) noexcept {
    for (;;) {
        Piece piece{};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            read_.wait(lock, [&] { return queued_ > 0 || finished_; });
            // Pieces still queued when the reading finishes are counted before a worker leaves.
            if (queued_ == 0) return;  // finished, and nothing left to count
            piece = queue_[head_];
            head_ = (head_ + 1) % queue_.size();
            --queued_;
        }
        // Needs no lock: the slot belongs to this worker and the index to this piece.
        pieceSums[piece.index] = counts_[slot].add(piece.samples, piece.n);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(piece.samples);
        }
        counted_.notify_one();  // only the reader waits for a buffer
    }
}

}  // namespace ostrel::measure
