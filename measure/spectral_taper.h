// The tapers of the spectrum, periodic (the form spectral analysis uses:
// w[n] = sum_k (-1)^k a_k cos(2 pi k n / N), n = 0 .. N-1), and the sums that
// scale a spectrum taken with them.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::measure {

struct Taper {
    std::vector<double> weights;
    double sum = 0;         // sum of w: a tone's amplitude gain
    double sumSquares = 0;  // sum of w^2: the noise gain
    int64_t mainLobe = 1;   // bins on each side of a tone's largest bin that hold its main lobe
};

// false for an unknown kind.
bool makeTaper(int32_t kind, int64_t length, Taper& taper);

}  // namespace ostrel::measure
