#include "measure/parallel_histogram.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

namespace ostrel::measure {

ParallelHistogram::ParallelHistogram(int workers, std::size_t pieceSize)
    : buffers_(static_cast<std::size_t>(workers) + 1), counts_(static_cast<std::size_t>(workers) + 1) {
    for (std::unique_ptr<uint8_t[]>& buffer : buffers_) buffer.reset(new uint8_t[pieceSize]);
}

bool ParallelHistogram::count(PieceReader& reader, const Window& window, CodeHistogram& histogram,
                              std::vector<CodeSums>& pieceSums) {
    next_ = 0;
    failed_ = false;
    std::vector<std::thread> threads;
    try {
        for (std::size_t slot = 1; slot < buffers_.size(); ++slot)
            threads.emplace_back(&ParallelHistogram::work, this, std::ref(reader), window, slot, std::ref(pieceSums));
    } catch (const std::system_error&) {
        // Fewer threads: the same counts.
    }
    work(reader, window, 0, pieceSums);
    for (std::thread& t : threads) t.join();
    if (failed_) return false;
    for (const CodeHistogram& part : counts_) histogram.merge(part);
    return true;
}

void ParallelHistogram::work(PieceReader& reader, const Window& window, std::size_t slot,
                             std::vector<CodeSums>& pieceSums) noexcept {
    uint8_t* buffer = buffers_[slot].get();
    for (;;) {
        std::size_t n = 0, piece = 0;
        {
            std::lock_guard<std::mutex> lock(read_);
            if (failed_ || next_ >= window.count) return;
            const auto want = static_cast<int32_t>(std::min<int64_t>(WFM_MEASURE_PIECE, window.count - next_));
            if (!reader.readAt(window.first + next_, want, buffer)) {
                failed_ = true;
                return;
            }
            piece = static_cast<std::size_t>(next_ / WFM_MEASURE_PIECE);
            next_ += want;
            n = static_cast<std::size_t>(want);
        }
        pieceSums[piece] = counts_[slot].add(buffer, n);
    }
}

}  // namespace ostrel::measure
