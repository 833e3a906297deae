// Protocol decoding as a module the tool loads only for `wfmtool decode`, so
// no other command loads libsigrokdecode (GPL-3.0-or-later, as is the module
// built on it) and the Python it embeds. The tool makes the logic from the
// analog channels; the module hands it to the decoders and gives back their
// annotations. Nothing is thrown across the boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::decode {

// One decoder of a stack and its settings as given ("rx" -> "CH1",
// "baudrate" -> "115200"): a key that names one of the decoder's channels
// takes a logic channel's name, any other is an option of the decoder.
struct DecoderSetting {
    std::string id;
    std::vector<std::pair<std::string, std::string>> settings;
};

struct DecodeRequest {
    std::vector<std::vector<DecoderSetting>> stacks;  // each stack bottom first, as sigrok-cli stacks them
    std::vector<std::string> channels;                // logic channel k is bit k of each sample byte
    double sampleRate = 0;                            // samples per second
};

struct Annotation {
    uint64_t start = 0, end = 0;  // sample numbers from the first sample sent
    std::string decoder;          // the decoder's id
    std::string annotationClass;  // the decoder's id for the class ("rx-data")
    std::string text;             // the longest of the decoder's texts
};

// The logic samples in order, one byte each; 0 at the end.
class LogicSource {
public:
    virtual ~LogicSource() = default;
    virtual std::size_t read(uint8_t* out, std::size_t most) = 0;
};

// Called for every annotation, from the decoders' threads, one at a time.
using AnnotationSink = std::function<void(const Annotation&)>;

enum class DecodeOutcome { Done, Refused, Failed };

struct DecoderModule {
    int version;  // kDecoderModuleVersion
    // Refused: the request names a decoder, option or channel the decoders do
    // not know, or a value of the wrong kind (reason says which). Failed: the
    // source or the decoders failed while running (reason, or failure when the
    // source threw: the host rethrows it).
    DecodeOutcome (*decode)(const DecodeRequest& request, LogicSource& source, const AnnotationSink& sink,
                            std::string& reason, std::exception_ptr& failure) noexcept;
};

inline constexpr int kDecoderModuleVersion = 1;
inline constexpr const char* kDecoderModuleFile = "libwfmtool_decoders.so";
inline constexpr const char* kDecoderModuleEntry = "wfmtoolDecoders";
using DecoderModuleEntry = const DecoderModule* (*)();

}  // namespace ostrel::decode
