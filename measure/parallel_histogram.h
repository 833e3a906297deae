// The histogram of a window counted on several threads: the histogram is the
// dearest part of the first pass, and counts add up in any order. Each thread
// reads its next piece itself, under one lock (a channel is used by one thread
// at a time), into a buffer of its own, and counts it there while the piece
// is in its core's cache; the calling thread counts too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "measure/code_histogram.h"
#include "measure/window.h"

namespace ostrel::measure {

class ParallelHistogram {
public:
    // Buffers of pieceSize samples for the calling thread and workers more.
    ParallelHistogram(int workers, std::size_t pieceSize);

    // The histogram of the window and the sums of each of its pieces (as
    // many as it has); false when the channel gives fewer samples than
    // asked. A worker that cannot be started leaves its pieces to the others:
    // the counts are the same.
    bool count(PieceReader& reader, const Window& window, CodeHistogram& histogram, std::vector<CodeSums>& pieceSums);

private:
    void work(PieceReader& reader, const Window& window, std::size_t slot, std::vector<CodeSums>& pieceSums) noexcept;

    std::vector<std::unique_ptr<uint8_t[]>> buffers_;  // left unset: each is read into before use
    std::vector<CodeHistogram> counts_;
    std::mutex read_;   // the channel, and what follows:
    int64_t next_ = 0;  // the first sample of the window not yet read
    bool failed_ = false;
};

}  // namespace ostrel::measure
