#include "measure/parallel_histogram.h"

namespace ostrel::measure {

ParallelHistogram::ParallelHistogram(int workers, std::size_t pieceSize)
    : buffers_(static_cast<std::size_t>(workers) + 2, std::vector<uint8_t>(pieceSize)),
      counts_(static_cast<std::size_t>(workers)) {
    for (auto& buffer : buffers_) free_.push_back(buffer.data());
    queue_.reserve(buffers_.size());
    try {
        for (std::size_t w = 0; w < counts_.size(); ++w) threads_.emplace_back(&ParallelHistogram::work, this, w);
    } catch (...) {
        stop();
        throw;
    }
}

ParallelHistogram::~ParallelHistogram() { stop(); }

void ParallelHistogram::stop() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

uint8_t* ParallelHistogram::takeBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return !free_.empty(); });
    uint8_t* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void ParallelHistogram::submit(uint8_t* buffer, std::size_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(buffer, n);
    }
    queued_.notify_one();
}

void ParallelHistogram::work(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing, and nothing left to count
        const auto [buffer, n] = queue_.front();
        queue_.erase(queue_.begin());
        lock.unlock();
        counts_[worker].add(buffer, n);
        lock.lock();
        free_.push_back(buffer);
        freed_.notify_one();  // only the reading thread waits for buffers
    }
}

CodeHistogram ParallelHistogram::finish() {
    stop();
    CodeHistogram all;
    for (const CodeHistogram& part : counts_) all.merge(part);
    return all;
}

}  // namespace ostrel::measure
