// The levels that split an analog channel into a logic line (decode, and the
// logic channels of a sigrok session): given with --levels [CHn=]LOW:HIGH in
// the channel's unit, or the channel's 10 and 90 % levels from the
// measurement library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/source_file.h"

namespace ostrel::wfmtool {

struct LogicLevels {
    double low = 0, high = 0;  // in the channel's unit, low < high
};

struct LevelOptions {
    std::optional<LogicLevels> all;          // LOW:HIGH
    std::map<int32_t, LogicLevels> channel;  // CHn=LOW:HIGH
};

// Each text "LOW:HIGH" or "CHn=LOW:HIGH"; CLI::ValidationError on anything else.
LevelOptions parseLevelOptions(const std::vector<std::string>& texts);

// The channel a text names ("CH2", "ch2", "2"), if it names one.
std::optional<int32_t> channelNamed(const std::string& text);

// The levels of one channel over samples [start, start + count): given, or
// measured. UsageError when given levels lie outside what the channel's codes
// reach, or when none are given and the channel has a single level.
LogicLevels levelsOf(const SourceFile& source, const OpenChannel& channel, const LevelOptions& options, int64_t start,
                     int64_t count);

}  // namespace ostrel::wfmtool
