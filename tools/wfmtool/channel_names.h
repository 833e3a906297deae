// The names of channels and units as the tool writes and reads them: "CH1",
// "V", a list such as "1,3" on the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::wfmtool {

// "CH1" for channel number 0.
std::string channelName(int32_t channel);

// The symbol of a unit code ("V" for 0, "A" for 1); codes without a known
// meaning give "".
std::string unitSymbol(int32_t code);

// Parses "1,3" (channel names CH1..CH4, written 1..4 or CH1..CH4) into
// channel numbers; std::runtime_error on anything else or a repeated channel.
std::vector<int32_t> parseChannelList(const std::string& text);
// The same rule as a check of a command-line option, so a bad list is a usage error.
std::function<std::string(std::string&)> channelListValidator();

}  // namespace ostrel::wfmtool
