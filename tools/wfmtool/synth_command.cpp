// wfmtool synth: writes a valid file of any family through the writer, with
// a chosen wave on each channel. The same options give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>

#include "tools/wfmtool/atomic_output.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/protocol_waves.h"
#include "writer/wfm_writer.h"

namespace ostrel::wfmtool {
namespace {

using ostrel::writer::Family;

enum class Wave { Sine, Square, Ramp, Noise, Pulse, Uart, Spi, I2c };

struct SynthOptions {
    std::string output;
    std::string family = "Belvo";
    int32_t channels = 1;
    int32_t samples = 1000;
    std::string waveName = "sine";
    double frequency = 1000.0;  // Hz
    double amplitude = 1.0;     // units
    float scale = 0.5f;         // units per division
    float sampleRate = 1.0e6f;  // samples per second
    bool split = false;
    uint32_t seed = 1;
    // The pulse train: levels in units, duty in % of the period between the
    // mid-level crossings, linear edges, an overshoot after each rising edge.
    double high = 1.0, low = -1.0;
    double duty = 50.0;
    double rise = 0.0, fall = 0.0;  // seconds, from low to high level and back
    double overshoot = 0.0;         // % of high - low
    double noise = 0.0;             // peak of the noise added to any wave, units
    // The protocol waves: the bytes of the frame, bits (clock periods) per second, the I2C address.
    std::string data;
    double baud = 115200;
    uint32_t address = 0x50;
};

Wave waveOf(const std::string& name) {
    if (name == "square") return Wave::Square;
    if (name == "ramp") return Wave::Ramp;
    if (name == "noise") return Wave::Noise;
    if (name == "pulse") return Wave::Pulse;
    if (name == "uart") return Wave::Uart;
    if (name == "spi") return Wave::Spi;
    if (name == "i2c") return Wave::I2c;
    return Wave::Sine;
}

std::optional<Protocol> protocolOf(Wave wave) {
    switch (wave) {
        case Wave::Uart: return Protocol::Uart;
        case Wave::Spi: return Protocol::Spi;
        case Wave::I2c: return Protocol::I2c;
        default: return std::nullopt;
    }
}

constexpr double kPi = 3.14159265358979323846;

// The pulse train at time t into its period: the rising edge starts at 0 and
// runs linearly from low to high over the rise time; the falling edge is
// placed so the mid-level crossings lie duty x period apart. The overshoot
// peaks where the rise ends and falls linearly back to the high level within
// one rise time (one sample interval when the edge is a step).
double pulseAt(const SynthOptions& o, double t) {
    const double period = 1.0 / o.frequency;
    const double fallStart = o.rise / 2 + o.duty / 100 * period - o.fall / 2;
    const double span = o.high - o.low;
    if (t < o.rise) return o.low + span * t / o.rise;
    if (t < fallStart) {
        const double settle = std::max(o.rise, 1.0 / static_cast<double>(o.sampleRate));
        const double after = t - o.rise;
        return o.high + (after < settle ? o.overshoot / 100 * span * (1 - after / settle) : 0.0);
    }
    if (t < fallStart + o.fall) return o.high - span * (t - fallStart) / o.fall;
    return o.low;
}

// Triangular noise of the given peak: the sum of two uniform draws, so its
// most frequent value is 0 and a histogram's mode stays at the level.
double noiseAt(std::mt19937& stream, double peak) {
    const auto uniform = [&] { return static_cast<double>(stream()) / 4294967296.0 - 0.5; };
    return peak * (uniform() + uniform());
}

// The wave of channel k in units at sample i: channel k lags a quarter
// period per channel, and each channel's noise has a stream of its own.
std::vector<uint8_t> waveSamples(const SynthOptions& o, int32_t channel, Family family) {
    std::mt19937 noise(o.seed * 4u + static_cast<uint32_t>(channel));
    std::mt19937 addedNoise((o.seed * 4u + static_cast<uint32_t>(channel)) ^ 0x5bd1e995u);
    const ostrel::writer::FamilyConstants facts = ostrel::writer::familyConstants(family);
    const double levelsPerUnit = facts.levelsPerDiv / static_cast<double>(o.scale);
    const Wave wave = waveOf(o.waveName);
    const std::optional<Protocol> protocol = protocolOf(wave);
    // A protocol's lines beyond those it drives stay at the high level.
    const std::vector<LogicLine> lines =
        protocol ? protocolLines(*protocol, o.data, o.baud, static_cast<uint8_t>(o.address)) : std::vector<LogicLine>{};
    const LogicLine idleLine;
    const LogicLine& line =
        channel < static_cast<int32_t>(lines.size()) ? lines[static_cast<std::size_t>(channel)] : idleLine;
    std::size_t nextChange = 0;
    std::vector<uint8_t> raw(static_cast<std::size_t>(o.samples));
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const double cycles = o.frequency * static_cast<double>(i) / static_cast<double>(o.sampleRate) + 0.25 * channel;
        const double phase = cycles - std::floor(cycles);
        double value = 0;
        switch (wave) {
            case Wave::Sine: value = std::sin(2 * kPi * phase); break;
            case Wave::Square: value = phase < 0.5 ? 1.0 : -1.0; break;
            case Wave::Ramp: value = 2 * phase - 1; break;
            // mt19937 gives the same numbers everywhere; library distributions need not.
            case Wave::Noise: value = 2 * (static_cast<double>(noise()) / 4294967296.0) - 1; break;
            // In units already: the amplitude does not scale it.
            case Wave::Pulse: value = pulseAt(o, phase / o.frequency) / o.amplitude; break;
            case Wave::Uart:
            case Wave::Spi:
            case Wave::I2c:
                value = (line.levelAt(static_cast<double>(i) / static_cast<double>(o.sampleRate), nextChange) ? o.high
                                                                                                              : o.low) /
                        o.amplitude;
                break;
        }
        double units = o.amplitude * value;
        if (o.noise != 0) units += noiseAt(addedNoise, o.noise);
        // value = (raw - yRef - yOr) * yInc with offset 0, so yOr is 0.
        const double level = std::round(units * levelsPerUnit) + facts.refLevel;
        // A NaN option (--amplitude nan, --scale nan) gives a NaN level, whose
        // conversion would be undefined: it takes the reference level.
        raw[i] = std::isnan(level) ? static_cast<uint8_t>(facts.refLevel)
                                   : static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
    }
    return raw;
}

std::vector<uint8_t> checkedImage(const SynthOptions& o, Family family) {
    ostrel::writer::ChecksummedFile file = ostrel::writer::makeChecksummed(family);
    file.timeBase.sampleRate = o.sampleRate;
    file.timeBase.originSpan = o.samples;  // sample 0 lies half the capture before the trigger
    for (int32_t k = 0; k < o.channels; ++k) {
        ostrel::writer::Channel& channel = file.channels[static_cast<std::size_t>(k)];
        channel.scale = o.scale;
        if (!o.split) channel.samples = waveSamples(o, k, family);
    }
    if (o.split) {
        // One capture in two areas; each stored channel reads it with its own scaling.
        file.splitCapture = waveSamples(o, 0, family);
        file.channelMask = ostrel::writer::splitChannelMask(o.channels);
    }
    return ostrel::writer::build(file);
}

// Tavik stores the rate in units of 1e9 /s, and the loader rounds the
// product with 1e9 to float32: of the floats next to rate / 1e9, the one
// whose product gives the rate asked for (else the nearest).
float gigaSampleRate(float rate) {
    const auto product = [](float giga) { return static_cast<float>(static_cast<double>(giga) * 1e9); };
    const float guess = static_cast<float>(static_cast<double>(rate) / 1e9);
    float best = guess;
    float below = guess;
    float above = guess;
    for (int step = 0; step < 4; ++step) {
        for (const float candidate : {below, above}) {
            if (std::fabs(product(candidate) - rate) < std::fabs(product(best) - rate)) best = candidate;
        }
        below = std::nextafter(below, 0.0f);
        above = std::nextafter(above, 2.0f * above);
    }
    return best;
}

std::vector<uint8_t> tavikImage(const SynthOptions& o) {
    ostrel::writer::TavikFile file = ostrel::writer::makeTavik();
    file.gigaSampleRate = gigaSampleRate(o.sampleRate);
    for (int32_t k = 0; k < o.channels; ++k) {
        ostrel::writer::Channel& channel = file.channels[static_cast<std::size_t>(k)];
        channel.scale = o.scale;
        channel.samples = waveSamples(o, k, Family::Tavik);
    }
    return ostrel::writer::build(file);
}

void runSynth(ToolContext& context, const SynthOptions& o) {
    const auto family = ostrel::writer::familyFromName(o.family);
    if (!family) throw CLI::ValidationError("--family", "unknown family " + o.family);
    const int32_t maxChannels = ostrel::writer::familyConstants(*family).channelCount;
    if (o.channels > maxChannels)
        throw CLI::ValidationError("--channels",
                                   o.family + " files store at most " + std::to_string(maxChannels) + " channels");
    if (o.split && *family != Family::Belvo) throw CLI::ValidationError("--split", "only Belvo files are stored split");
    if (waveOf(o.waveName) == Wave::Pulse) {
        const double period = 1.0 / o.frequency;
        if (!(o.frequency > 0)) throw CLI::ValidationError("--frequency", "a pulse train needs a frequency above 0");
        if (o.duty / 100 * period < (o.rise + o.fall) / 2 || (1 - o.duty / 100) * period < (o.rise + o.fall) / 2)
            throw CLI::ValidationError("--duty", "the edges do not fit into the pulse and the gap of a period");
    }

    if (const std::optional<Protocol> protocol = protocolOf(waveOf(o.waveName))) {
        if (o.data.empty()) throw CLI::ValidationError("--data", "a protocol wave needs the bytes it carries");
        if (!(o.baud > 0) || o.baud * 8 > o.sampleRate)
            throw CLI::ValidationError("--baud", "needs at least 8 samples per bit: at most " +
                                                     std::to_string(o.sampleRate / 8) + " at this sample rate");
        if (o.channels < protocolChannels(*protocol))
            throw CLI::ValidationError("--channels", o.waveName + " drives " +
                                                         std::to_string(protocolChannels(*protocol)) + " channels");
        const double seconds = protocolSeconds(protocolLines(*protocol, o.data, o.baud, 0), o.baud);
        const double needed = std::ceil(seconds * static_cast<double>(o.sampleRate));
        if (needed > o.samples)
            throw CLI::ValidationError("--samples", "the frame needs " + std::to_string(static_cast<int64_t>(needed)) +
                                                        " samples at this rate and baud");
    }
    const std::vector<uint8_t> image = *family == Family::Tavik ? tavikImage(o) : checkedImage(o, *family);
    AtomicOutput out(o.output, context.interrupts);
    out.write(image.data(), image.size());
    out.commit();
    context.status = 0;
}

}  // namespace

void addSynthCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<SynthOptions>();
    CLI::App* synth = app.add_subcommand("synth", "Write a valid file of any family with a chosen wave");
    if (!context.mayRun(synth->get_name())) return;
    synth->add_option("-o,--output", o->output, "The file to write")->required();
    synth->add_option("--family", o->family, "Belvo, Corvel, Ulmar or Tavik")->capture_default_str();
    addDecimalOption(*synth, "--channels", o->channels, "Channels stored, from CH1 (Belvo: 1-2, others: 1-4)", 1, 4)
        ->default_str(std::to_string(o->channels));
    addDecimalOption(*synth, "--samples", o->samples, "Samples per channel", 1, 256 << 20)
        ->default_str(std::to_string(o->samples));
    synth
        ->add_option("--wave", o->waveName,
                     "sine, square, ramp, noise or pulse (CHn leads CH1 by (n-1)/4 period); uart (CH1), spi (CH1 "
                     "clock, CH2 data, CH3 select) or i2c (CH1 clock, CH2 data) between --low and --high")
        ->check(CLI::IsMember({"sine", "square", "ramp", "noise", "pulse", "uart", "spi", "i2c"}))
        ->capture_default_str();
    addDecimalRealOption(*synth, "--frequency", o->frequency, "Hz", 0.0)->default_str("1000");
    addDecimalOrNonFiniteOption(*synth, "--amplitude", o->amplitude, "Peak value, in the channel's unit")
        ->default_str("1");
    addDecimalRealOption(*synth, "--scale", o->scale, "Units per division", 0.0, true)->default_str("0.5");
    addDecimalRealOption(*synth, "--sample-rate", o->sampleRate, "Samples per second", 0.0, true)->default_str("1e+06");
    synth->add_flag("--split", o->split, "Belvo: store the capture split into even and odd samples");
    addDecimalOption(*synth, "--seed", o->seed, "Seed of the noise wave", 0, UINT32_MAX)->default_str("1");
    addDecimalRealOption(*synth, "--high", o->high, "Pulse: the high level, units")->default_str("1");
    addDecimalRealOption(*synth, "--low", o->low, "Pulse: the low level, units")->default_str("-1");
    addDecimalRealOption(*synth, "--duty", o->duty,
                         "Pulse: % of the period from the rising to the falling mid crossing", 0.0, true)
        ->check(CLI::Range(0.0, 100.0))
        ->default_str("50");
    addDecimalRealOption(*synth, "--rise", o->rise, "Pulse: seconds from the low to the high level", 0.0)
        ->default_str("0");
    addDecimalRealOption(*synth, "--fall", o->fall, "Pulse: seconds from the high to the low level", 0.0)
        ->default_str("0");
    addDecimalRealOption(*synth, "--overshoot", o->overshoot,
                         "Pulse: % of high - low above the high level where the rise ends, back within one rise time",
                         0.0)
        ->default_str("0");
    addDecimalRealOption(*synth, "--noise", o->noise, "Peak of triangular noise added to any wave, units", 0.0)
        ->default_str("0");
    auto* data = synth->add_option("--data", o->data, "uart, spi, i2c: the bytes the frame carries");
    synth->add_option("--data-hex", o->data, "uart, spi, i2c: the bytes the frame carries, in hex (48690aff)")
        ->excludes(data)
        ->transform(CLI::Validator(
            [](std::string& text) {
                if (text.size() % 2 != 0) return std::string("an even number of hex digits");
                std::string bytes;
                for (std::size_t i = 0; i < text.size(); i += 2) {
                    const auto digit = [](char c) {
                        return c >= '0' && c <= '9' ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
                    };
                    const int high = digit(text[i]), low = digit(text[i + 1]);
                    if (high < 0 || low < 0) return "'" + text + "' is not hex";
                    bytes += static_cast<char>(high * 16 + low);
                }
                text = bytes;
                return std::string();
            },
            "HEX"));
    addDecimalRealOption(*synth, "--baud", o->baud, "uart, spi, i2c: bits (clock periods) per second", 0.0, true)
        ->default_str("115200");
    addDecimalOption(*synth, "--address", o->address, "i2c: the 7-bit address written to", 0, 127)->default_str("80");
    synth->callback([&context, o] { runSynth(context, *o); });
}

}  // namespace ostrel::wfmtool
