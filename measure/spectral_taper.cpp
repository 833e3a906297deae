/*
 * Computes the weights of a spectral window as a short sum of cosines, together with the sum of
 * the weights and of their squares. cosineSumOf() picks the coefficients for a kind and
 * makeTaper() evaluates them.
 */
#include "measure/spectral_taper.h"

#include <cmath>
#include <iterator>

#include "ostrel/wfm_spectrum.h"

namespace ostrel::measure {

namespace {

struct CosineSum {
    const double* terms;
    int count;
    int64_t mainLobe;  // the lobe's half width in bins, with one bin for a tone between two
};

// Coefficients are stored without sign; makeTaper() subtracts the odd terms.
constexpr double kRectangular[] = {1.0};
constexpr double kHann[] = {0.5, 0.5};
constexpr double kBlackmanHarris[] = {0.35875, 0.48829, 0.14128, 0.01168};
constexpr double kFlatTop[] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};

bool cosineSumOf(int32_t kind, CosineSum& sum) {
    switch (kind) {
        case WFM_SPECTRUM_RECTANGULAR: sum = {kRectangular, 1, 1}; return true;
        case WFM_SPECTRUM_HANN: sum = {kHann, static_cast<int>(std::size(kHann)), 3}; return true;
        case WFM_SPECTRUM_BLACKMAN_HARRIS:
            sum = {kBlackmanHarris, static_cast<int>(std::size(kBlackmanHarris)), 5};
            return true;
        case WFM_SPECTRUM_FLAT_TOP: sum = {kFlatTop, static_cast<int>(std::size(kFlatTop)), 6}; return true;
        default: return false;
    }
}

}  // namespace

bool makeTaper(int32_t kind, int64_t length, Taper& taper) {
    CosineSum cosines{};
    // An unknown kind or a length below 1 is refused before taper is changed.
    if (!cosineSumOf(kind, cosines) || length < 1) return false;
    taper.weights.assign(static_cast<std::size_t>(length), 0.0);
    taper.mainLobe = cosines.mainLobe;
    taper.sum = 0;
    taper.sumSquares = 0;
    // Divided by length, not length - 1, so the window is periodic. Hann with length 4 gives 0,
    // 0.5, 1, 0.5, a sum of 2 and a sum of squares of 1.5.
    const double step = 2 * M_PI / static_cast<double>(length);
    for (int64_t n = 0; n < length; ++n) {
        double w = 0;
        for (int k = 0; k < cosines.count; ++k) {
            const double term = cosines.terms[k] * std::cos(step * static_cast<double>(k) * static_cast<double>(n));
            w += (k % 2 == 0) ? term : -term;
        }
        taper.weights[static_cast<std::size_t>(n)] = w;
        taper.sum += w;
        taper.sumSquares += w * w;
    }
    return true;
}

}  // namespace ostrel::measure
