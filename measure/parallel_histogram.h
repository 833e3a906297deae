// The histogram of a window counted on worker threads while the calling
// thread reads: the histogram is the dearest part of the first pass, and
// counts add up in any order, so pieces go to whichever worker is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "measure/code_histogram.h"

namespace ostrel::measure {

class ParallelHistogram {
public:
    // workers threads, and two buffers more than that of pieceSize samples each.
    ParallelHistogram(int workers, std::size_t pieceSize);
    ~ParallelHistogram();
    ParallelHistogram(const ParallelHistogram&) = delete;
    ParallelHistogram& operator=(const ParallelHistogram&) = delete;

    uint8_t* takeBuffer();                        // a free buffer, once one is
    void submit(uint8_t* buffer, std::size_t n);  // counted by a worker, then free again
    CodeHistogram finish();                       // after the last submit: every count

private:
    void work(std::size_t worker);
    void stop() noexcept;

    std::mutex mutex_;
    std::condition_variable queued_;  // a piece to count, or closing: one worker woken per piece
    std::condition_variable freed_;   // a buffer free again
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<uint8_t*> free_;
    std::vector<std::pair<uint8_t*, std::size_t>> queue_;
    std::vector<CodeHistogram> counts_;
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

}  // namespace ostrel::measure
