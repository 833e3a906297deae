// A small PNG decoder for the screenshots of the plot tests: 8-bit RGB or
// RGBA, not interlaced (what Chromium writes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

class PngImage {
public:
    // The decoded image, or nothing with the reason in *error.
    static std::optional<PngImage> decode(const std::string& bytes, std::string* error);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    Rgb at(int x, int y) const;

private:
    int width_ = 0;
    int height_ = 0;
    int channels_ = 3;
    std::vector<uint8_t> pixels_;  // rows of width * channels bytes, unfiltered
};

}  // namespace ostrel::test
