/*
 * Turns a string of bytes into the timed level changes of each line of a serial frame.
 * protocolLines converts the bit rate to a bit time and picks the builder for the protocol. Each
 * builder moves a running time t forward from two bit times and appends changes as it goes, which
 * gives every line the time order that levelAt relies on. protocolSeconds works on the finished
 * lines.
 */
#include "tools/wfmtool/protocol_waves.h"

#include <algorithm>

namespace ostrel::wfmtool {

namespace {

// Appends without comparing with the level already held, so two equal levels may follow each
// other; callers must pass times that never decrease on a line.
void set(LogicLine& line, double t, bool level) { line.changes.emplace_back(t, level); }

std::vector<LogicLine> uartLines(const std::string& bytes, double bit) {
    LogicLine tx;
    double t = 2 * bit;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        set(tx, t, false);  // start bit
        // Bit b begins 1 + b bit times after the start bit's edge: for 0x41 the line is high from
        // t + bit and from t + 7 * bit, one bit time each.
        for (int b = 0; b < 8; ++b) set(tx, t + (1 + b) * bit, ((byte >> b) & 1) != 0);
        set(tx, t + 9 * bit, true);  // stop bit
        // Frames follow back to back: the next start bit falls right after one stop bit.
        t += 10 * bit;
    }
    return {tx};
}

std::vector<LogicLine> spiLines(const std::string& bytes, double bit) {
    LogicLine clock{false, {}}, data{false, {}}, select{true, {}};
    double t = 2 * bit;
    set(select, t, false);
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        for (int b = 7; b >= 0; --b) {
            // Mode 0: the data changes half a period before the rising edge it is read on.
            set(data, t, ((byte >> b) & 1) != 0);
            set(clock, t + bit / 2, true);
            set(clock, t + bit, false);
            // t now stands on the falling clock edge, where the next data bit is set.
            t += bit;
        }
    }
    set(select, t + bit / 2, true);
    return {clock, data, select};
}

std::vector<LogicLine> i2cLines(const std::string& bytes, double bit, uint8_t address) {
    LogicLine scl, sda;
    double t = 2 * bit;
    set(sda, t, false);  // start: SDA falls while SCL is high
    set(scl, t + bit / 2, false);
    // From here t is a moment at which SCL has just gone low; sendBit expects that and leaves it
    // so.
    t += bit / 2;
    auto sendBit = [&](bool level) {
        set(sda, t + bit / 4, level);  // changes while SCL is low
        set(scl, t + bit / 2, true);
        set(scl, t + bit, false);
        t += bit;
    };
    // Address 0x50 gives the first byte 0xA0, its lowest bit 0.
    std::string frame(1, static_cast<char>(address << 1));  // write
    frame += bytes;
    for (const char c : frame) {
        const auto byte = static_cast<uint8_t>(c);
        for (int b = 7; b >= 0; --b) sendBit(((byte >> b) & 1) != 0);
        sendBit(false);  // the receiver's acknowledge
    }
    set(sda, t + bit / 4, false);  // stop: SDA rises while SCL is high
    set(scl, t + bit / 2, true);
    set(sda, t + bit, true);
    return {scl, sda};
}

}  // namespace

std::vector<LogicLine> protocolLines(Protocol protocol, const std::string& bytes, double bitRate, uint8_t address) {
    // bitRate must be above zero, since every time in the frame is a multiple of this quotient.
    const double bit = 1.0 / bitRate;
    switch (protocol) {
        case Protocol::Uart: return uartLines(bytes, bit);
        case Protocol::Spi: return spiLines(bytes, bit);
        case Protocol::I2c: return i2cLines(bytes, bit, address);
    }
    return {};
}

// Must agree with the number of lines each builder returns.
int32_t protocolChannels(Protocol protocol) {
    switch (protocol) {
        case Protocol::Uart: return 1;
        case Protocol::Spi: return 3;
        case Protocol::I2c: return 2;
    }
    return 1;
}

// One SPI byte ends with select rising at 10.5 bit times, which gives 12.5; lines without changes
// give 2.
double protocolSeconds(const std::vector<LogicLine>& lines, double bitRate) {
    double last = 0;
    for (const LogicLine& line : lines)
        if (!line.changes.empty()) last = std::max(last, line.changes.back().first);
    return last + 2.0 / bitRate;
}

}  // namespace ostrel::wfmtool
