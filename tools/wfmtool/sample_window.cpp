/*
 * Registers the window options of a subcommand and, after parsing, turns the seconds into optional
 * bounds. addSampleWindowOptions stores the option pointers that take reads, so it must run first,
 * and take must run before applyTo, which looks only at the optional bounds.
 */
#include "tools/wfmtool/sample_window.h"

#include "tools/wfmtool/numbers.h"

namespace ostrel::wfmtool {

void SampleWindow::take() {
    // The option's count tells a given --from 0 from no --from at all: fromSeconds is 0 in both
    // cases.
    if (fromOption != nullptr && fromOption->count() > 0) from = fromSeconds;
    if (toOption != nullptr && toOption->count() > 0) to = toSeconds;
    // Equal bounds pass, since the end is inclusive; with one bound missing there is nothing to
    // compare.
    if (from && to && *from > *to)
        throw CLI::ValidationError("--to", shortestText(*to) + " lies before --from " + shortestText(*from) +
                                               ": the window would end before it starts");
}

void addSampleWindowOptions(CLI::App& command, SampleWindow& window) {
    auto* start =
        addDecimalOption(command, "--start", window.start, "First sample of the window (default 0)", 0, INT64_MAX);
    auto* count =
        addDecimalOption(command, "--count", window.count, "Samples in the window (default: to the end)", 0, INT64_MAX);
    window.fromOption = addDecimalRealOption(command, "--from", window.fromSeconds,
                                             "Window start in seconds, on the channel's time axis (default: the first "
                                             "sample)");
    window.toOption = addDecimalRealOption(command, "--to", window.toSeconds,
                                           "Window end in seconds, inclusive (default: the last sample)");
    // Seconds and samples cannot be mixed: CLI11 rejects a command line with either seconds option
    // beside --start or --count.
    for (CLI::Option* seconds : {window.fromOption, window.toOption})
        seconds->type_name("SECONDS")->excludes(start)->excludes(count);
}

}  // namespace ostrel::wfmtool
