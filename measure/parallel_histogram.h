// The histogram of a window counted on several threads: the histogram is the
// dearest part of the first pass, and counts add up in any order. The
// calling thread reads the pieces one after another into free buffers (a
// channel is used by one thread at a time), so the reading never waits for
// a lock another reader holds or for a waiting thread to wake; the workers
// count each piece read and hand its buffer back.
#pragma once

#include <condition_variable>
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
    // Buffers of pieceSize samples for up to workers threads and the reader.
    ParallelHistogram(int workers, std::size_t pieceSize);

    // The histogram of the window and the sums of each of its pieces (as
    // many as it has); false when the channel gives fewer samples than
    // asked. A worker that cannot be started leaves its pieces to the
    // others, and with none the calling thread counts: the counts are the same.
    bool count(PieceReader& reader, const Window& window, CodeHistogram& histogram, std::vector<CodeSums>& pieceSums);

private:
    struct Piece {
        uint8_t* samples;
        std::size_t n;
        std::size_t index;  // of the window's pieces
    };
    void work(std::size_t slot, std::vector<CodeSums>& pieceSums) noexcept;

    std::vector<std::unique_ptr<uint8_t[]>> buffers_;  // left unset: each is read into before use
    std::vector<CodeHistogram> counts_;                // the reader's, then one for each worker
    std::mutex mutex_;                                 // what follows
    std::condition_variable read_;                     // a piece read, or the reading finished
    std::condition_variable counted_;                  // a buffer handed back
    std::vector<Piece> queue_;                         // the pieces read and not yet taken, a ring
    std::size_t head_ = 0, queued_ = 0;
    std::vector<uint8_t*> free_;  // buffers to read into
    bool finished_ = false;
};

}  // namespace ostrel::measure
