// The colours of channels, in the order they are given out: the plot's
// traces and the viewer's (the page receives them from here). 32 distinct
// colours on a dark background.
#pragma once

#include <array>
#include <cstdint>

namespace ostrel::tools {

inline constexpr std::array<const char*, 32> kChannelPalette{"#f5d90a", "#19d3f5", "#f54fd2", "#3ddc53", "#ff8c1a",
                                                             "#a78bfa", "#ff5c5c", "#4d8cff", "#b5f23d", "#1affc6",
                                                             "#ff99cc", "#c08040", "#ffffff", "#9aa5b1", "#ffd699",
                                                             "#7ee0ff", "#d966ff", "#66ff99", "#ff4da6", "#cccc00",
                                                             "#00b3b3", "#ff704d", "#8080ff", "#99e600", "#e6b3ff",
                                                             "#ffb31a", "#00cc66", "#ff3333", "#3399ff", "#cc9966",
                                                             "#b3ffb3", "#ff66ff"};

// The colour of the nth channel given out (repeating after 32).
inline const char* channelColour(int32_t n) {
    return kChannelPalette[static_cast<std::size_t>(n < 0 ? 0 : n) % kChannelPalette.size()];
}

}  // namespace ostrel::tools
