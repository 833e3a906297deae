/*
 * Turns --levels texts into a low and a high level for a channel, or measures the pair when none
 * are given. parseLevelOptions sorts the texts into one general pair and pairs by channel number,
 * using channelNamed for the part before the equals sign. levelsOf then picks for one open
 * channel: its own pair, else the general one, else the 10 and 90 % levels measured over the given
 * samples.
 */
#include "tools/wfmtool/logic_levels.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <CLI/CLI.hpp>

#include "ostrel/wfm_measure.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/usage_error.h"

namespace ostrel::wfmtool {

namespace {

// "LOW:HIGH" in the channel's unit.
std::optional<LogicLevels> parseLevels(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto low = parseDecimalReal(text.substr(0, colon));
    const auto high = parseDecimalReal(text.substr(colon + 1));
    // Written as a negated less-than so that equal levels are refused too: "1:1" gives nothing.
    if (!low || !high || !(*low < *high)) return std::nullopt;
    return LogicLevels{*low, *high};
}

}  // namespace

std::optional<int32_t> channelNamed(const std::string& text) {
    try {
        const std::vector<int32_t> numbers = parseChannelList(text);
        // The comma test refuses text written as a list even when it yields a single number.
        if (numbers.size() == 1 && text.find(',') == std::string::npos) return numbers.front();
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

LevelOptions parseLevelOptions(const std::vector<std::string>& texts) {
    LevelOptions options;
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        const std::optional<LogicLevels> levels =
            parseLevels(equals == std::string::npos ? text : text.substr(equals + 1));
        const std::optional<int32_t> channel =
            equals == std::string::npos ? std::nullopt : channelNamed(text.substr(0, equals));
        if (!levels || (equals != std::string::npos && !channel))
            throw CLI::ValidationError("--levels", "'" + text + "' is not [CHn=]LOW:HIGH with LOW below HIGH");
        if (channel)
            options.channel[*channel] = *levels;
        else
            options.all = *levels;
    }
    return options;
}

LogicLevels levelsOf(const SourceFile& source, const OpenChannel& channel, const LevelOptions& given, int64_t start,
                     int64_t count) {
    const ChannelScaling& s = channel.scaling();
    // Code 0 need not give the lowest value: with a negative scale, code 255 does.
    const double lowest = std::min(s.value(0), s.value(255)), highest = std::max(s.value(0), s.value(255));
    std::optional<LogicLevels> levels = given.all;
    if (const auto it = given.channel.find(channel.number()); it != given.channel.end()) levels = it->second;
    if (levels) {
        // Both bounds are strict, because a line changes only when a sample passes a level. With a
        // range of -5..5, a high level of 5 could never be exceeded.
        if (!(levels->low > lowest && levels->high < highest))
            throw UsageError(channel.name() + ": levels " + shortestText(levels->low) + ":" +
                             shortestText(levels->high) + " lie outside the channel's range " + shortestText(lowest) +
                             ".." + shortestText(highest) + " " + unitSymbol(s.unit));
        return *levels;
    }
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options);
    options.window = WFM_MEASURE_SAMPLES;
    options.start = start;
    options.count = count;
    options.what = WFM_MEASURE_AMPLITUDE_ONLY;
    WfmMeasureResult r{};
    r.size = sizeof r;
    wfmMeasureChannel(source.api, channel.handle(), &options, &r);
    if (r.lowLevel.status != WFM_MEASURE_OK || r.highLevel.status != WFM_MEASURE_OK)
        throw UsageError(channel.name() + ": no levels to split it into logic (" +
                         wfmMeasureStatusText(r.lowLevel.status) + "): give --levels");
    return {std::min(r.lowLevel.value, r.highLevel.value), std::max(r.lowLevel.value, r.highLevel.value)};
}

}  // namespace ostrel::wfmtool
