// The window a measurement or a spectrum takes, as the command line gives it:
// --start and --count in samples, or --from and --to in seconds on the
// channel's time axis; and the same window as the libraries' options hold it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include <CLI/CLI.hpp>

#include "ostrel/wfm_measure.h"

namespace ostrel::wfmtool {

struct SampleWindow {
    int64_t start = 0;
    int64_t count = -1;                     // -1: to the end
    double fromSeconds = 0, toSeconds = 0;  // as given
    std::optional<double> from, to;         // the ones given
    CLI::Option* fromOption = nullptr;
    CLI::Option* toOption = nullptr;

    // In the subcommand's callback: takes the seconds given; a window that
    // ends before it starts is a usage error (CLI::ValidationError).
    void take();

    // Sets window, start, count, from and to of WfmMeasureOptions or
    // WfmSpectrumOptions (the whole channel when nothing was given).
    template <typename Options>
    void applyTo(Options& options) const {
        if (from || to) {
            options.window = WFM_MEASURE_SECONDS;
            options.from = from.value_or(-std::numeric_limits<double>::infinity());
            options.to = to.value_or(std::numeric_limits<double>::infinity());
        } else if (start != 0 || count >= 0) {
            options.window = WFM_MEASURE_SAMPLES;
            options.start = start;
            options.count = count >= 0 ? count : std::numeric_limits<int64_t>::max() - start;
        }
    }
};

// Adds --start, --count, --from and --to to a subcommand.
void addSampleWindowOptions(CLI::App& command, SampleWindow& window);

}  // namespace ostrel::wfmtool
