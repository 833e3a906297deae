// Serial protocols on a file's analog channels, as decode and view run them:
// the -P stacks parsed, the channels they name turned into logic lines at
// levels given or measured, and the lines streamed through the protocol
// decoders' module, each annotation handed on as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/decode/decode_module.h"
#include "tools/wfmtool/channel_scaling.h"
#include "tools/wfmtool/logic_levels.h"
#include "tools/wfmtool/source_file.h"
#include "tools/wfmtool/tool_module.h"

namespace ostrel::wfmtool {

// "uart:rx=CH1:baudrate=115200,midi": a stack of decoders, bottom first;
// CLI::ValidationError for -P when it is not of that form.
std::vector<decode::DecoderSetting> parseStack(const std::string& text);

// The protocol decoders' module, loaded; std::runtime_error when it is
// missing or not of this wfmtool.
class ProtocolDecoders {
public:
    ProtocolDecoders();
    const decode::DecoderModule& module() const noexcept { return *module_; }

private:
    ToolModule file_;
    const decode::DecoderModule* module_;
};

// What the decoders run on: the logic lines' channel names and numbers, their
// levels, the time base, and the first sample sent.
struct DecodedLines {
    std::vector<std::string> names;
    std::vector<int32_t> numbers;
    std::vector<LogicLevels> levels;
    ChannelScaling time;
    int64_t first = 0;
};

// Where the time of a decode went.
struct DecodeTimes {
    int64_t samples = 0;
    double readSeconds = 0, thresholdSeconds = 0;
};

// Decodes samples [start, start + count) (count: to the end) of the
// channels the stacks name. begin is called once, with the lines, after the
// decoders accepted the settings (before the first annotation, or at the
// end); each then gets every annotation. UsageError for settings the file
// or the decoders cannot take; std::runtime_error when decoding fails. With
// no decoders given, the module is loaded once the file's channels are known
// to suit the stacks (so those errors come first).
DecodeTimes decodeSource(const SourceFile& source, decode::DecodeRequest request, const LevelOptions& levels,
                         int64_t start, std::optional<int64_t> count, const ProtocolDecoders* decoders,
                         const std::function<void(const DecodedLines&)>& begin,
                         const std::function<void(const decode::Annotation&)>& each);

}  // namespace ostrel::wfmtool
