// SPDX-License-Identifier: GPL-3.0-or-later
// The decoders' module: a libsigrokdecode session with the stacks asked for,
// fed the logic in pieces, its annotations handed to the sink. The one symbol
// it exports is the module's entry.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <libsigrokdecode/libsigrokdecode.h>

#include "tools/decode/decode_module.h"

namespace ostrel::decode {
namespace {

// Samples read and sent per round; at one byte per sample the buffer stays at 1 MiB however long
// the capture is.
constexpr std::size_t kPieceSamples = std::size_t{1} << 20;

// What the decoders said last at error level: the reason of a failed call.
struct LogCapture {
    std::string lastError;
};

// Called by the library for each log message, with the LogCapture that Library registered as data.
// Larger levels are less severe, so warnings and debug text are dropped. A message over 1023
// characters is cut to fit the buffer.
int captureLog(void* data, int level, const char* format, va_list args) {
    if (level > SRD_LOG_ERR) return SRD_OK;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<LogCapture*>(data)->lastError = text;
    return SRD_OK;
}

// The library and its embedded Python, for one decode.
class Library {
public:
    // The callback goes in before srd_init so that the reason of a failed start is already
    // captured. The log is held by address and must outlive this object.
    explicit Library(LogCapture& log) {
        srd_log_callback_set(captureLog, &log);
        ok_ = srd_init(nullptr) == SRD_OK;
    }
    // srd_exit runs only after a successful srd_init. The default callback comes back last, so
    // messages from the shutdown still reach the log and none can reach it once it is gone.
    ~Library() {
        if (ok_) srd_exit();
        srd_log_callback_set_default();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool ok() const noexcept { return ok_; }

private:
    bool ok_ = false;
};

// Owns one session; get() is nullptr when it could not be made. It must be destroyed before the
// Library, since srd_exit ends what the session relies on.
class Session {
public:
    Session() {
        if (srd_session_new(&session_) != SRD_OK) session_ = nullptr;
    }
    ~Session() {
        if (session_ != nullptr) srd_session_destroy(session_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    srd_session* get() const noexcept { return session_; }

private:
    srd_session* session_ = nullptr;
};

// A GLib table that owns its keys and values: it frees keys with g_free and drops one reference
// per value.
struct HashTable {
    GHashTable* table =
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    ~HashTable() { g_hash_table_unref(table); }
    HashTable() = default;
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    void insert(const std::string& key, GVariant* value) {
        // The key is copied because the table frees it. Sinking the floating reference gives the
        // table the one reference it later drops. A repeated key replaces the earlier value, so
        // the last setting wins.
        g_hash_table_insert(table, g_strdup(key.c_str()), g_variant_ref_sink(value));
    }
};

template <typename Item>
const Item* findById(const GSList* list, const std::string& id) {
    for (const GSList* l = list; l != nullptr; l = l->next) {
        const auto* item = static_cast<const Item*>(l->data);
        if (id == item->id) return item;
    }
    return nullptr;
}

// Looks among the required channels first, then the optional ones; nullptr means the id names
// neither.
const srd_channel* channelOf(const srd_decoder* decoder, const std::string& id) {
    const srd_channel* channel = findById<srd_channel>(decoder->channels, id);
    return channel != nullptr ? channel : findById<srd_channel>(decoder->opt_channels, id);
}

// The setting's text as the option's kind, or nullptr with the reason.
GVariant* optionValue(const srd_decoder_option& option, const std::string& decoder, const std::string& text,
                      std::string& reason) {
    const std::string where = decoder + ": " + option.id + "=" + text;
    if (g_variant_is_of_type(option.def, G_VARIANT_TYPE_INT64)) {
        char* end = nullptr;
        // strtoll reports overflow through errno and leaves it alone on success, so an old value
        // must be cleared first. "12x" stops at the x and is refused, as is "0x10" in base 10.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0) {
            reason = where + ": not a whole number";
            return nullptr;
        }
        return g_variant_new_int64(value);
    }
    if (g_variant_is_of_type(option.def, G_VARIANT_TYPE_DOUBLE)) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            reason = where + ": not a number";
            return nullptr;
        }
        return g_variant_new_double(value);
    }
    // With a list of choices the text must equal one exactly, case included; the strings passed
    // over are gathered for the refusal. Without a list any text is taken.
    if (option.values != nullptr) {
        std::string allowed;
        for (const GSList* l = option.values; l != nullptr; l = l->next) {
            auto* value = static_cast<GVariant*>(l->data);
            if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) continue;
            const char* choice = g_variant_get_string(value, nullptr);
            if (text == choice) return g_variant_new_string(text.c_str());
            allowed += (allowed.empty() ? "" : ", ") + std::string(choice);
        }
        reason = where + ": not one of " + allowed;
        return nullptr;
    }
    return g_variant_new_string(text.c_str());
}

// Shared by decode() and onAnnotation: the sink, and the first exception it threw. The mutex lets
// one annotation at a time reach the sink.
struct Callback {
    const AnnotationSink* sink;
    std::mutex one;
    std::exception_ptr failure;
};

// Called from C code, which an exception must not cross, so it is kept in failure for decode() to
// hand on. Once one is kept, further annotations are dropped.
void onAnnotation(srd_proto_data* data, void* context) {
    auto* callback = static_cast<Callback*>(context);
    const std::lock_guard<std::mutex> lock(callback->one);
    if (callback->failure) return;
    try {
        const auto* annotation = static_cast<const srd_proto_data_annotation*>(data->data);
        const srd_decoder* decoder = data->pdo->di->decoder;
        Annotation a;
        a.start = data->start_sample;
        a.end = data->end_sample;
        a.decoder = decoder->id;
        // ann_class is an index into the decoder's list of string arrays. Past the end the lookup
        // gives null and the class name stays empty.
        if (const auto* names =
                static_cast<char**>(g_slist_nth_data(decoder->annotations, static_cast<guint>(annotation->ann_class))))
            a.annotationClass = names[0];
        // ann_text is a null-terminated array of wordings for the same annotation; the first is
        // kept.
        if (annotation->ann_text != nullptr && annotation->ann_text[0] != nullptr) a.text = annotation->ann_text[0];
        (*callback->sink)(a);
    } catch (...) {
        callback->failure = std::current_exception();
    }
}

// Adds one decoder instance of a stack to the session.
srd_decoder_inst* addDecoder(srd_session* session, const DecoderSetting& wanted, const DecodeRequest& request,
                             bool bottom, std::string& reason) {
    // srd_decoder_get_by_id finds loaded decoders only, so loading has to come first.
    if (srd_decoder_load(wanted.id.c_str()) != SRD_OK) {
        reason = "unknown decoder " + wanted.id;
        return nullptr;
    }
    const srd_decoder* decoder = srd_decoder_get_by_id(wanted.id.c_str());
    HashTable options, channels;
    for (const auto& [key, text] : wanted.settings) {
        if (channelOf(decoder, key) != nullptr) {
            // The index is the bit of the sample byte that carries the line: with file channels
            // CH1 and CH2, a setting scl=CH2 gives 1.
            int index = -1;
            for (std::size_t k = 0; k < request.channels.size(); ++k)
                if (request.channels[k] == text) index = static_cast<int>(k);
            if (index < 0) {
                reason = wanted.id + ": " + key + "=" + text + ": not a channel of the file";
                return nullptr;
            }
            channels.insert(key, g_variant_new_int32(index));
            continue;
        }
        const auto* option = findById<srd_decoder_option>(decoder->options, key);
        if (option == nullptr) {
            reason = wanted.id + " has no option or channel " + key;
            return nullptr;
        }
        GVariant* value = optionValue(*option, wanted.id, text, reason);
        if (value == nullptr) return nullptr;
        options.insert(key, value);
    }
    // Only the bottom decoder reads logic samples; those above take the output of the one below.
    // Its required channels must all be assigned, while optional ones may be left out.
    if (bottom) {
        for (const GSList* l = decoder->channels; l != nullptr; l = l->next) {
            const auto* channel = static_cast<const srd_channel*>(l->data);
            if (!g_hash_table_contains(channels.table, channel->id)) {
                reason = wanted.id + " needs its channel " + channel->id + "=CHn";
                return nullptr;
            }
        }
    }
    srd_decoder_inst* instance = srd_inst_new(session, wanted.id.c_str(), options.table);
    if (instance == nullptr || (bottom && srd_inst_channel_set_all(instance, channels.table) != SRD_OK)) {
        reason = wanted.id + ": the decoder refuses these settings";
        return nullptr;
    }
    return instance;
}

// Refused means the request or its settings were not accepted, before any sample is read. Failed
// covers a library that cannot start and errors while decoding. An exception goes into failure,
// other errors into reason.
DecodeOutcome decode(const DecodeRequest& request, LogicSource& source, const AnnotationSink& sink, std::string& reason,
                     std::exception_ptr& failure) noexcept {
    try {
        LogCapture log;
        // The order of log, library and session matters: they are destroyed in reverse, so the
        // session goes before srd_exit and the log outlasts both.
        const Library library(log);
        if (!library.ok()) {
            reason = "the protocol decoders cannot start: " + log.lastError;
            return DecodeOutcome::Failed;
        }
        const Session session;
        if (session.get() == nullptr) {
            reason = "cannot make a decoding session";
            return DecodeOutcome::Failed;
        }
        for (const std::vector<DecoderSetting>& stack : request.stacks) {
            // Null at the start of each stack, which marks the next decoder as the bottom one;
            // after that each instance is stacked on the one before it.
            srd_decoder_inst* below = nullptr;
            for (const DecoderSetting& wanted : stack) {
                srd_decoder_inst* instance = addDecoder(session.get(), wanted, request, below == nullptr, reason);
                if (instance == nullptr) return DecodeOutcome::Refused;
                if (below != nullptr && srd_inst_stack(session.get(), below, instance) != SRD_OK) {
                    reason = wanted.id + " cannot be stacked on " + stack.front().id;
                    return DecodeOutcome::Refused;
                }
                below = instance;
            }
        }
        Callback callback{&sink, {}, {}};
        const auto rate = static_cast<uint64_t>(std::llround(request.sampleRate));
        // The sample rate and the callback must be set before the session starts; the chain stops
        // at the first call that fails.
        if (srd_session_metadata_set(session.get(), SRD_CONF_SAMPLERATE, g_variant_new_uint64(rate)) != SRD_OK ||
            srd_pd_output_callback_add(session.get(), SRD_OUTPUT_ANN, onAnnotation, &callback) != SRD_OK ||
            srd_session_start(session.get()) != SRD_OK) {
            reason = "the decoders do not start: " + log.lastError;
            return DecodeOutcome::Refused;
        }
        std::vector<uint8_t> piece(kPieceSamples);
        uint64_t at = 0;
        for (;;) {
            const std::size_t n = source.read(piece.data(), piece.size());
            if (n == 0) break;
            // The end is exclusive and positions run on across pieces: the first full piece is 0
            // to 1048576, the next starts at 1048576. Annotation positions therefore count from
            // the first sample read. The last argument is the unit size, one byte per sample.
            if (srd_session_send(session.get(), at, at + n, piece.data(), n, 1) != SRD_OK) {
                reason = "a decoder failed: " + log.lastError;
                return DecodeOutcome::Failed;
            }
            at += n;
            // An exception from the sink does not show in the result of the send, so it is checked
            // here to avoid decoding the rest for nothing.
            if (callback.failure) break;
        }
        if (callback.failure) {
            failure = callback.failure;
            return DecodeOutcome::Failed;
        }
        return DecodeOutcome::Done;
    } catch (...) {
        failure = std::current_exception();
        return DecodeOutcome::Failed;
    }
}

constexpr DecoderModule kModule{kDecoderModuleVersion, decode};

}  // namespace
}  // namespace ostrel::decode

// C linkage keeps the name unmangled so that it can be looked up as a plain string, and the
// visibility attribute exports it even from a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const ostrel::decode::DecoderModule* wfmtoolDecoders() {
    return &ostrel::decode::kModule;
}
