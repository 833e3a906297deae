/*
 * Moves numbered pieces through load, work and store over a fixed ring of slots. run() loads and
 * stores on its caller's thread, while the threads in serve() take queued pieces and call work
 * with the mutex released. A slot's done_ and failure_ entries carry the result back, and drain()
 * empties the pipeline before run() returns or throws. When no thread was made, run() calls work
 * itself. The slots and work_ belong to one run at a time, so calls of run() on one object must
 * not overlap.
 */
#include "tools/wfmtool/piece_pipeline.h"

#include <algorithm>
#include <system_error>

namespace ostrel::wfmtool {

PiecePipeline::PiecePipeline(unsigned workers, std::size_t slots)
    : done_(std::max<std::size_t>(slots, 1), 0),
      failure_(done_.size()) {  // NOLINT(bugprone-throw-keyword-missing): a vector of exception_ptr, none thrown
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // a limit on threads: the ones made do the work
        }
    }
}

PiecePipeline::~PiecePipeline() {
    {
        // Set under the mutex, else a worker between its check and its sleep could miss the
        // wake-up and join() would wait forever.
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned PiecePipeline::workersFor(unsigned jobs, std::size_t files) {
    // 8 jobs and 3 files give 3 files at once and 8 / 3 = 2 threads each; the outer max still
    // gives 1 when jobs is 0.
    const std::size_t atOnce = std::max<std::size_t>(1, std::min<std::size_t>(jobs, files));
    return static_cast<unsigned>(std::max<std::size_t>(1, jobs / atOnce));
}

void PiecePipeline::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;  // ending, nothing left
        const Queued next = queue_.front();
        queue_.pop_front();
        ++busy_;
        // The Step belongs to run()'s caller; busy_, raised above under the same lock, keeps
        // drain() and so run() from returning while it is in use.
        const Step* work = work_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*work)(next.piece, next.slot);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --busy_;
        failure_[next.slot] = failure;
        done_[next.slot] = 1;
        finished_.notify_all();
    }
}

void PiecePipeline::drain(std::unique_lock<std::mutex>& lock) {
    queue_.clear();
    finished_.wait(lock, [this] { return busy_ == 0; });
    work_ = nullptr;
}

void PiecePipeline::run(int64_t count, const Step& load, const Step& work, const Step& store) {
    const auto slotCount = static_cast<int64_t>(done_.size());
    std::fill(done_.begin(), done_.end(), 0);
    std::fill(failure_.begin(), failure_.end(), nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = &work;
        queue_.clear();
    }
    int64_t loaded = 0;
    int64_t stored = 0;
    try {
        while (stored < count) {
            // Loading goes first while a slot is free. With 3 slots, pieces 0 to 2 fill slots 0 to
            // 2, and piece 3 takes slot 0 once piece 0 is stored.
            if (loaded < count && loaded - stored < slotCount) {
                const auto slot = static_cast<std::size_t>(loaded % slotCount);
                load(loaded, slot);
                if (threads_.empty()) {
                    work(loaded, slot);
                    done_[slot] = 1;
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    queue_.push_back({loaded, slot});
                    queued_.notify_one();
                }
                ++loaded;
                continue;
            }
            const auto slot = static_cast<std::size_t>(stored % slotCount);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                finished_.wait(lock, [&] { return done_[slot] != 0; });
                // Cleared so that the next piece in this slot is waited for and not taken as done
                // already.
                done_[slot] = 0;
                if (failure_[slot]) std::rethrow_exception(failure_[slot]);
            }
            store(stored, slot);
            ++stored;
        }
    } catch (...) {
        std::unique_lock<std::mutex> lock(mutex_);
        drain(lock);
        throw;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    drain(lock);
}

}  // namespace ostrel::wfmtool
