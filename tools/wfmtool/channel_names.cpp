/*
 * Turns zero-based channel numbers and unit codes into display text, and channel lists back into
 * numbers. The command-line validator runs the same parser and passes on its message, so both
 * accept the same lists.
 */
#include "tools/wfmtool/channel_names.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ostrel::wfmtool {

std::string channelName(int32_t channel) { return "CH" + std::to_string(channel + 1); }

std::string unitSymbol(int32_t code) {
    switch (code) {
        case 0: return "V";
        case 1: return "A";
        default: return "";
    }
}

std::vector<int32_t> parseChannelList(const std::string& text) {
    std::vector<int32_t> channels;
    std::size_t at = 0;
    // With <= an empty item at the end is still parsed: "1," leaves at == 2 == size, and the empty
    // item is refused, as is an empty text.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string item = text.substr(at, comma - at);
        // "ch3" becomes "3" in either case of letters; the prefix is cut only from three-character
        // items.
        if (item.size() == 3 && std::toupper(static_cast<unsigned char>(item[0])) == 'C' &&
            std::toupper(static_cast<unsigned char>(item[1])) == 'H')
            item = item.substr(2);
        if (item.size() != 1 || item[0] < '1' || item[0] > '4')
            throw std::runtime_error("channel '" + text.substr(at, comma - at) +
                                     "' is not one of 1, 2, 3, 4 (CH1..CH4)");
        const int32_t n = item[0] - '1';
        if (std::find(channels.begin(), channels.end(), n) != channels.end())
            throw std::runtime_error(channelName(n) + " is named twice");
        channels.push_back(n);
        at = comma + 1;
    }
    // In the order given, not sorted: "3,1" yields 2, 0.
    return channels;
}

std::function<std::string(std::string&)> channelListValidator() {
    return [](std::string& text) {
        try {
            parseChannelList(text);
            return std::string();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
}

}  // namespace ostrel::wfmtool
