// The exact histogram of the 256 codes of a window, and what follows from
// it alone: extremes, exact sums, and the two state levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::measure {

// Sums of codes and of their squares over a run of samples, exact.
struct CodeSums {
    uint64_t sum = 0;
    uint64_t squares = 0;
    int64_t count = 0;
    CodeSums operator+(const CodeSums& o) const noexcept { return {sum + o.sum, squares + o.squares, count + o.count}; }
};

class CodeHistogram {
public:
    // Counts the codes; returns their sums, from the counts at no cost worth
    // naming, so no later pass sums them again.
    CodeSums add(const uint8_t* codes, std::size_t n) noexcept;
    void merge(const CodeHistogram& other) noexcept;
    // The histogram of 255 - code: the codes in the order of their values
    // under a negative scale.
    CodeHistogram reversed() const noexcept;

    int64_t count() const noexcept { return count_; }
    int lowest() const noexcept;   // smallest code present; call only when count() > 0
    int highest() const noexcept;  // largest code present
    // The sums of the codes and of their squares, exact.
    uint64_t sum() const noexcept;
    uint64_t sumOfSquares() const noexcept;
    // The histogram method: split at the middle of lowest..highest (a code
    // exactly there belongs to the lower half), the most frequent code of
    // each half; of equal counts the smaller code. Only when lowest < highest.
    int baseCode() const noexcept;
    int topCode() const noexcept;

private:
    int modeIn(int from, int to) const noexcept;
    std::array<uint64_t, 256> counts_{};
    int64_t count_ = 0;
};

}  // namespace ostrel::measure
