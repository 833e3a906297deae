/*
 * Turns decoder settings given as text into a decoding run over a file's channels. parseStack()
 * splits the text, and decodeSource() finds the channels the settings name, checks that they fit
 * together, derives their logic levels and streams the result to the caller's functions. Errors in
 * what the user asked for are thrown as usage errors, the others as runtime errors. begin is
 * called once before the first annotation, or after the decoding when there was none.
 */
#include "tools/wfmtool/protocol_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "tools/wfmtool/channel_names.h"
#include "tools/wfmtool/logic_threshold.h"
#include "tools/wfmtool/open_channel.h"
#include "tools/wfmtool/sample_range.h"
#include "tools/wfmtool/usage_error.h"

namespace ostrel::wfmtool {

namespace dc = ostrel::decode;

// Commas separate decoders and colons their settings: uart:rx=CH1:baud=9600 gives the id uart with
// the pairs rx, CH1 and baud, 9600.
std::vector<dc::DecoderSetting> parseStack(const std::string& text) {
    std::vector<dc::DecoderSetting> stack;
    std::size_t at = 0;
    // The <= lets an empty part after a trailing comma, or an empty text, through to the check for
    // an id, which rejects it.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        dc::DecoderSetting wanted;
        std::size_t field = 0;
        // Here the <= does the same for a trailing colon: the empty item after it fails as not
        // KEY=VALUE.
        for (bool first = true; field <= part.size(); first = false) {
            const std::size_t colon = std::min(part.find(':', field), part.size());
            const std::string item = part.substr(field, colon - field);
            if (first) {
                wanted.id = item;
            } else {
                const std::size_t equals = item.find('=');
                if (equals == std::string::npos || equals == 0)
                    throw CLI::ValidationError("-P", "'" + item + "' is not KEY=VALUE");
                // Split at the first equals sign, so a value may hold further ones or be empty.
                wanted.settings.emplace_back(item.substr(0, equals), item.substr(equals + 1));
            }
            field = colon + 1;
        }
        if (wanted.id.empty()) throw CLI::ValidationError("-P", "'" + text + "' names no decoder");
        stack.push_back(std::move(wanted));
        at = comma + 1;
    }
    return stack;
}

namespace {

// CH and digits: meant as a channel, whether or not it names one.
bool looksLikeChannel(const std::string& value) {
    // CH1 and ch12 match; CH alone, CHx and 1 do not. The cast is needed because toupper() is
    // undefined for negative char values.
    return value.size() > 2 && std::toupper(static_cast<unsigned char>(value[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(value[1])) == 'H' &&
           std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The channel a CHn value names; a usage error that says why when it names none.
int32_t channelOf(const std::string& value) {
    try {
        return parseChannelList(value).front();  // one item: the value holds no comma
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
}

}  // namespace

ProtocolDecoders::ProtocolDecoders()
    : file_(dc::kDecoderModuleFile, "the protocol decoders"),
      module_(&file_.table<dc::DecoderModule>(dc::kDecoderModuleEntry)) {
    // Checked before the table is used for decoding, since another version may lay it out
    // differently.
    if (module_->version != dc::kDecoderModuleVersion)
        throw std::runtime_error("the protocol decoders' module is not of this wfmtool");
}

DecodeTimes decodeSource(const SourceFile& source, dc::DecodeRequest request, const LevelOptions& levelOptions,
                         int64_t start, std::optional<int64_t> count, const ProtocolDecoders* decoders,
                         const std::function<void(const DecodedLines&)>& begin,
                         const std::function<void(const dc::Annotation&)>& each) {
    // The logic lines: every channel a setting names (CHn; a bare number is an
    // option's value, cpol=1), in the order first named.
    DecodedLines lines;
    for (auto& stack : request.stacks)
        for (auto& wanted : stack)
            for (auto& [key, value] : wanted.settings) {
                if (!looksLikeChannel(value)) continue;
                const int32_t n = channelOf(value);
                // The request is this function's own copy. The name is rewritten in one form, so
                // ch1 and CH1 reach the decoders alike.
                value = channelName(n);
                // Two decoders may share a line, which is then opened and thresholded once.
                if (std::find(lines.numbers.begin(), lines.numbers.end(), n) == lines.numbers.end())
                    lines.numbers.push_back(n);
            }
    if (lines.numbers.empty()) throw UsageError("no decoder names a channel (e.g. -P uart:rx=CH1)");
    const std::vector<int32_t> stored = storedChannels(*source.api, source.file);
    for (const int32_t n : lines.numbers)
        if (std::find(stored.begin(), stored.end(), n) == stored.end())
            throw UsageError(channelName(n) + " is not stored in the file");
    const std::vector<OpenChannel> channels = openChannels(source, lines.numbers);
    int64_t length = std::numeric_limits<int64_t>::max();
    for (const OpenChannel& c : channels) {
        if (!c.scaling().sameTimeBase(channels.front().scaling()))
            throw UsageError(c.name() + " has another time base than " + channels.front().name());
        // The shortest channel sets the length, so the range lies within each line's samples.
        length = std::min(length, c.length());
    }
    const double xInc = channels.front().scaling().xInc;
    // Written as a negation of the good case, which also rejects NaN; the division below needs a
    // positive step. 1 ns gives a rate of 1e9.
    if (!(std::isfinite(xInc) && xInc > 0)) throw std::runtime_error("the channels have no sample rate");
    const SampleRange range = resolveRange(length, start, count);
    std::vector<const OpenChannel*> logicChannels;
    for (const OpenChannel& c : channels) {
        request.channels.push_back(c.name());
        lines.names.push_back(c.name());
        // These pointers stay valid because channels is const and outlives logic.
        logicChannels.push_back(&c);
        lines.levels.push_back(levelsOf(source, c, levelOptions, range.start, range.count));
    }
    request.sampleRate = 1.0 / xInc;
    lines.time = channels.front().scaling();
    lines.first = range.start;

    std::optional<ProtocolDecoders> loaded;
    // A caller with several sources can pass its decoders in; otherwise they are loaded here and
    // live until this function ends.
    if (decoders == nullptr) decoders = &loaded.emplace();
    LogicLines logic(logicChannels, lines.levels, range.start, range.count);
    // The lines are announced once the decoders accept the settings.
    bool begun = false;
    const auto announce = [&] {
        if (!begun) begin(lines);
        begun = true;
    };
    std::string reason;
    std::exception_ptr failure;
    const dc::DecodeOutcome outcome = decoders->module().decode(
        request, logic,
        [&](const dc::Annotation& a) {
            announce();
            each(a);
        },
        reason, failure);
    // Looked at before the outcome, so an exception handed back keeps its own type instead of
    // becoming a plain message.
    if (failure) std::rethrow_exception(failure);
    if (outcome == dc::DecodeOutcome::Refused) throw UsageError(reason);
    if (outcome == dc::DecodeOutcome::Failed) throw std::runtime_error(reason);
    // Without an annotation nothing has announced the lines yet; otherwise this call does nothing.
    announce();
    return {logic.delivered(), logic.readSeconds(), logic.thresholdSeconds()};
}

}  // namespace ostrel::wfmtool
