// Work on one file's samples in numbered pieces on several threads, with the
// file itself used by one thread only and the results handed on in order.
//
// The loaders' rule is that a WfmFile and its channels are used by one thread
// at a time, so every read stays on the calling thread; what is done with the
// samples (formatting, min/max) runs on the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::wfmtool {

class PiecePipeline {
public:
    // A step for one piece, given the slot (0..slots-1) that holds its data.
    using Step = std::function<void(int64_t piece, std::size_t slot)>;

    // Up to workers threads; when none can be made, the work runs on the
    // calling thread, one piece at a time. slots (at least 1) bounds the pieces
    // between load and store, and so the memory they hold.
    PiecePipeline(unsigned workers, std::size_t slots);
    ~PiecePipeline();
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    std::size_t slots() const noexcept { return done_.size(); }

    // Pieces 0..count-1: load(piece, slot) on this thread in order, then
    // work(piece, slot) on any worker, then store(piece, slot) on this thread
    // in order. An exception of any step stops the run once no worker holds a
    // slot any more and is thrown on from here (the first one, in piece order).
    void run(int64_t count, const Step& load, const Step& work, const Step& store);

    // Threads worth giving one file's work: as many as the cores, shared
    // among the files that run at once.
    static unsigned workersFor(unsigned jobs, std::size_t files);

private:
    void serve();
    // Waits until no worker holds a slot and drops the queued pieces.
    void drain(std::unique_lock<std::mutex>& lock);

    struct Queued {
        int64_t piece;
        std::size_t slot;
    };

    std::mutex mutex_;
    std::condition_variable queued_;           // a piece to work on, or the end
    std::condition_variable finished_;         // a piece worked on
    std::deque<Queued> queue_;                 // taken in load order
    std::vector<char> done_;                   // per slot: its piece is worked on
    std::vector<std::exception_ptr> failure_;  // per slot
    const Step* work_ = nullptr;
    std::size_t busy_ = 0;  // workers inside work()
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ostrel::wfmtool
