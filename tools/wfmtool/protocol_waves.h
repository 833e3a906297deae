// The logic levels of a serial frame on its lines, as synth draws them: UART
// (8N1, LSB first) on CH1; SPI mode 0 (MSB first) with the clock on CH1, the
// data on CH2 and the active-low select on CH3; I2C, a write of the bytes to
// a 7-bit address with every byte acknowledged, the clock on CH1 and the data
// on CH2. Each line starts idle and the frame begins two bit times in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::wfmtool {

enum class Protocol { Uart, Spi, I2c };

// One line: its level before the first change, and the changes in time order.
struct LogicLine {
    bool idle = true;
    std::vector<std::pair<double, bool>> changes;  // seconds, new level

    bool levelAt(double t, std::size_t& next) const {
        while (next < changes.size() && changes[next].first <= t) ++next;
        return next == 0 ? idle : changes[next - 1].second;
    }
};

// The lines of a frame carrying the bytes at bitRate bits (clock periods) per second.
std::vector<LogicLine> protocolLines(Protocol protocol, const std::string& bytes, double bitRate, uint8_t address);

// The lines a protocol drives.
int32_t protocolChannels(Protocol protocol);

// Seconds from the start to the end of the frame and two idle bit times after it.
double protocolSeconds(const std::vector<LogicLine>& lines, double bitRate);

}  // namespace ostrel::wfmtool
