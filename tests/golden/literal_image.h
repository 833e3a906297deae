// Files spelled out as bytes placed at file offsets, for the golden tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::test {

struct Placed {
    std::size_t fileOffset;
    std::vector<uint8_t> bytes;
};

// An image of `size` bytes, 0 wherever no field is placed.
inline std::vector<uint8_t> literalImage(std::size_t size, const std::vector<Placed>& fields) {
    std::vector<uint8_t> image(size, 0);
    for (const Placed& field : fields) {
        if (field.fileOffset + field.bytes.size() > size) throw std::out_of_range("a field beyond the image");
        std::copy(field.bytes.begin(), field.bytes.end(), image.begin() + static_cast<long>(field.fileOffset));
    }
    return image;
}

// Where two images part, for a readable failure.
inline std::string firstDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end()) return "equal";
    return "first difference at file offset " + std::to_string(a - actual.begin()) + "; sizes " +
           std::to_string(actual.size()) + " and " + std::to_string(expected.size());
}

}  // namespace ostrel::test
