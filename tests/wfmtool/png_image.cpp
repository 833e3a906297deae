/*
 * Turns the bytes of a PNG into rows of plain pixels that a test can read by coordinate. The
 * decoder walks the chunks, takes the shape from IHDR and joins the IDAT data, which is one zlib
 * stream however many chunks it is cut into. It then inflates that stream and undoes the row
 * filters from the top down, since a row may be predicted from the finished row above it. A
 * failure returns no image and leaves its reason in *error.
 */
#include "tests/wfmtool/png_image.h"

#include <zlib.h>

#include <cstdlib>

namespace ostrel::test {

namespace {

uint32_t bigEndian32(const std::string& s, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Picks whichever of left (a), above (b) and above-left (c) is nearest to a + b - c. Ties must go
// to a, then b, as the encoder did. For 10, 20, 12 the target is 18, the distances are 8, 2, 6,
// and b wins.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

}  // namespace

std::optional<PngImage> PngImage::decode(const std::string& bytes, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = why;
        return std::nullopt;
    };
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return fail("not a PNG");
    PngImage image;
    std::string compressed;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = bigEndian32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) return fail("chunk " + type + " runs past the end");
        const std::string data = bytes.substr(at + 8, length);
        if (type == "IHDR") {
            image.width_ = static_cast<int>(bigEndian32(data, 0));
            image.height_ = static_cast<int>(bigEndian32(data, 4));
            const int depth = static_cast<uint8_t>(data[8]), colour = static_cast<uint8_t>(data[9]);
            if (depth != 8 || (colour != 2 && colour != 6) || data[12] != 0)
                return fail("only 8-bit RGB or RGBA, not interlaced");
            image.channels_ = colour == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            compressed += data;
        }
        at += 12 + length;
    }
    const std::size_t stride = static_cast<std::size_t>(image.width_) * static_cast<std::size_t>(image.channels_);
    // Each row is preceded by one filter byte, hence stride + 1.
    std::vector<uint8_t> raw((stride + 1) * static_cast<std::size_t>(image.height_));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // rawSize goes in as the room available and comes back as the bytes produced, so a stream that
    // ends early is refused too.
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != raw.size())
        return fail("image data does not inflate to its size");

    image.pixels_.resize(stride * static_cast<std::size_t>(image.height_));
    const auto bpp = static_cast<std::size_t>(image.channels_);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height_); ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* out = &image.pixels_[y * stride];
        const uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Neighbours outside the picture count as 0. Stepping back bpp bytes finds the same
            // colour component of the pixel to the left.
            const int a = i >= bpp ? out[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 0: predicted = 0; break;
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: predicted = paeth(a, b, c); break;
                default: return fail("unknown row filter " + std::to_string(filter));
            }
            // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
            out[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return image;
}

Rgb PngImage::at(int x, int y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) *
        static_cast<std::size_t>(channels_);
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

}  // namespace ostrel::test
