// wfmtool view: the files in the browser, served by the viewer on the
// loopback address until SIGINT or SIGTERM, or written as one self-contained
// page (--html). The page's measurements come from the measurement library.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ostrel/wfm_measure.h"
#include "tools/common/json_number.h"
#include "tools/viewer/page.h"
#include "tools/viewer/viewer_server.h"
#include "tools/wfmtool/atomic_output.h"
#include "tools/wfmtool/channel_spectrum.h"
#include "tools/wfmtool/commands.h"
#include "tools/wfmtool/error_line.h"
#include "tools/wfmtool/exit_status.h"
#include "tools/wfmtool/inputs.h"
#include "tools/wfmtool/measurement_fields.h"
#include "tools/wfmtool/names.h"
#include "tools/wfmtool/numbers.h"
#include "tools/wfmtool/per_file_run.h"
#include "tools/wfmtool/protocol_decoding.h"
#include "tools/wfmtool/standard_streams.h"
#include "tools/wfmtool/usage_error.h"

extern char** environ;

namespace ostrel::wfmtool {
namespace {

using json = nlohmann::json;

struct ViewOptions {
    std::vector<std::string> paths;
    uint16_t port = 0;
    bool open = false;
    std::string html;
    std::size_t budget = ostrel::viewer::kDefaultStandaloneBudget;
    std::vector<std::string> decoders;  // -P, as decode takes them
    std::vector<std::string> levels;    // --levels
};


// The shortest text that reads back as the same float, as stored.
std::string shortest(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void warn(const std::string& text) { std::fprintf(stderr, "wfmtool: warning: %s\n", oneLine(text).c_str()); }

// The annotations a view keeps, over all its rows: some 100 bytes each, so
// tens of megabytes at most. Those past it are counted, and the page says so.
constexpr std::size_t kAnnotationCap = 262144;

// The protocol annotations of the first file, decoded once before the server
// starts, gathered into one row per stack, decoder and class: each stack is
// decoded on its own, so its rows know the channels they belong under.
class AnnotationRows {
public:
    AnnotationRows(const ViewOptions& options) {
        for (const std::string& text : options.decoders) stacks_.push_back(parseStack(text));
        texts_ = options.decoders;
        levels_ = parseLevelOptions(options.levels);
        if (stacks_.empty()) return;
        try {
            decoders_.emplace();
        } catch (const std::runtime_error& e) {
            notice_ = std::string(e.what()) + "; the page is served without its protocol annotations";
            warn(notice_);
        }
    }
    bool wanted() const noexcept { return decoders_.has_value(); }

    // Decodes the whole record of source. UsageError for settings it cannot take.
    void decode(const SourceFile& source) {
        std::vector<std::string> found;
        for (std::size_t s = 0; s < stacks_.size(); ++s) {
            ostrel::decode::DecodeRequest request;
            request.stacks.push_back(stacks_[s]);
            const std::size_t firstRow = rows_.size();
            std::vector<int32_t> numbers;
            decodeSource(
                source, request, levels_, 0, std::nullopt, &*decoders_,
                [&](const DecodedLines& lines) { numbers = lines.numbers; },
                [&](const ostrel::decode::Annotation& a) {
                    ostrel::viewer::AnnotationRow& row = rowOf(firstRow, a.decoder, a.annotationClass);
                    ++row.total;
                    if (kept_ >= kAnnotationCap) {
                        row.capped = true;
                        return;
                    }
                    ++kept_;
                    row.annotations.push_back({a.start, a.end, validUtf8(a.text)});
                    row.longest = std::max<uint64_t>(row.longest, a.end > a.start ? a.end - a.start : 0);
                });
            rowNumbers_.resize(rows_.size(), numbers);
            // A stack that finds nothing is said, so that no row missing reads as a row lost.
            if (rows_.size() == firstRow)
                found.push_back("-P " + validUtf8(texts_[s]) + " found no annotation in the record.");
        }
        bool capped = false;
        for (ostrel::viewer::AnnotationRow& row : rows_) {
            // The decoders of a stack may report out of order: the rows are searched by start.
            std::stable_sort(row.annotations.begin(), row.annotations.end(),
                             [](const auto& x, const auto& y) { return x.start < y.start; });
            capped |= row.capped;
        }
        if (capped)
            found.push_back("Only the first " + std::to_string(kAnnotationCap) +
                            " protocol annotations are kept; wfmtool decode --start/--count gives the rest.");
        for (const std::string& line : found) {
            warn(line);
            notice_ += (notice_.empty() ? "" : " ") + line;
        }
    }

    // The rows, each placed under its stack's channels of file 0 among its viewed channels.
    void into(ostrel::viewer::ServerOptions& options, const ostrel::viewer::ViewedFile& file) {
        for (std::size_t r = 0; r < rows_.size(); ++r)
            for (std::size_t c = 0; c < file.channels.size(); ++c)
                if (std::find(rowNumbers_[r].begin(), rowNumbers_[r].end(), file.channels[c].number) !=
                    rowNumbers_[r].end())
                    rows_[r].channels.push_back(c);
        options.annotationRows = std::move(rows_);
        options.annotationNotice = notice_;
    }

private:
    // The row of a decoder and class among those of the stack whose rows start at firstRow.
    ostrel::viewer::AnnotationRow& rowOf(std::size_t firstRow, const std::string& decoder,
                                         const std::string& annotationClass) {
        for (std::size_t r = firstRow; r < rows_.size(); ++r)
            if (rows_[r].decoder == decoder && rows_[r].annotationClass == annotationClass) return rows_[r];
        ostrel::viewer::AnnotationRow& row = rows_.emplace_back();
        row.decoder = validUtf8(decoder);
        row.annotationClass = validUtf8(annotationClass);
        return row;
    }

    std::vector<std::vector<ostrel::decode::DecoderSetting>> stacks_;
    std::vector<std::string> texts_;  // the stacks as given
    LevelOptions levels_;
    std::optional<ProtocolDecoders> decoders_;
    std::vector<ostrel::viewer::AnnotationRow> rows_;
    std::vector<std::vector<int32_t>> rowNumbers_;  // the channel numbers each row's stack decodes
    std::size_t kept_ = 0;
    std::string notice_;
};

// Opens path for the viewer: the channels numbered, and the stamp of what
// was opened, taken while the loader holds the file.
ostrel::viewer::OpenAttempt openCapture(const Libraries& libraries, const std::string& path,
                                        const std::vector<int32_t>& numbers) {
    ostrel::viewer::OpenAttempt attempt;
    std::optional<SourceHandle> source;
    const Diagnosis diagnosis = libraries.open(path, source);
    if (!diagnosis.accepted()) {
        attempt.busy = diagnosis.busy();
        attempt.reason = diagnosis.failure();
        return attempt;
    }
    const std::optional<ostrel::viewer::CaptureStamp> stamp = ostrel::viewer::CaptureStamp::of(path);
    if (!stamp) {
        attempt.reason = "it cannot be read again";
        return attempt;
    }
    attempt.stamp = *stamp;
    auto held = std::make_shared<SourceHandle>(std::move(*source));
    const WfmLoaderApi& api = held->api();
    std::vector<WfmChannel*> channels;
    for (const int32_t n : numbers) {
        WfmChannel* ch = api.chOpen(held->file(), n);
        if (ch == nullptr) {
            for (WfmChannel* open : channels) api.chClose(open);
            attempt.reason = "CH" + std::to_string(n + 1) + " is no longer stored";
            return attempt;
        }
        channels.push_back(ch);
    }
    attempt.capture =
        std::make_unique<ostrel::viewer::OpenedCapture>(&api, std::move(channels), [held]() mutable { held.reset(); });
    return attempt;
}

// The first stored channel whose samples are not one byte each, said as
// export and measure say it; empty when every one is.
std::string wideChannels(const SourceHandle& source) {
    const WfmLoaderApi& api = source.api();
    const uint32_t bitmap = api.wfmGetBm(source.file());
    for (int32_t n = 0; n < 32; ++n) {
        if (!(bitmap >> n & 1u)) continue;
        WfmChannel* ch = api.chOpen(source.file(), n);
        if (ch == nullptr) continue;
        const int32_t dotSize = api.chGetDotSize(ch);
        api.chClose(ch);
        if (dotSize != 1)
            return "CH" + std::to_string(n + 1) + " has " + std::to_string(dotSize) +
                   " bytes per sample; only 1 is supported";
    }
    return {};
}

// The file at path, opened once to learn its channels; the server opens it
// again for each later use.
ostrel::viewer::ViewedFile viewedFile(const Libraries& libraries, const std::string& path, SourceHandle source) {
    const WfmLoaderApi& api = source.api();
    ostrel::viewer::ViewedFile viewed;
    viewed.name = validUtf8(path);
    viewed.family = source.family();
    viewed.channelBitmap = api.wfmGetBm(source.file());
    if (const std::optional<StoredFields> stored = source.storedFields()) {
        if (viewed.family == "Belvo") viewed.details["stored split"] = stored->splitStorage;
        for (int32_t n = 0; n < stored->channelCount && n < 4; ++n)
            if (viewed.channelBitmap >> n & 1u)
                viewed.details["CH" + std::to_string(n + 1) + " scale, offset"] =
                    shortest(stored->scale[n]) + " per division, " + shortest(stored->offset[n]);
    }
    std::vector<int32_t> numbers;
    std::vector<WfmChannel*> channels;
    for (int32_t n = 0; n < 32; ++n) {
        if (!(viewed.channelBitmap >> n & 1u)) continue;
        WfmChannel* ch = api.chOpen(source.file(), n);
        if (ch == nullptr) continue;
        numbers.push_back(n);
        channels.push_back(ch);
        viewed.channels.push_back(ostrel::viewer::viewedChannel(api, ch, n));
    }
    viewed.stamp = ostrel::viewer::CaptureStamp::of(path).value_or(ostrel::viewer::CaptureStamp{});
    auto held = std::make_shared<SourceHandle>(std::move(source));
    viewed.firstOpen =
        std::make_shared<ostrel::viewer::OpenedCapture>(&api, std::move(channels), [held]() mutable { held.reset(); });
    viewed.open = [&libraries, path, numbers] { return openCapture(libraries, path, numbers); };
    return viewed;
}

// Peaks the spectrum pane lists.
constexpr int32_t kViewPeaks = 5;

json measureValue(const WfmMeasureValue& v) {
    return v.status == WFM_MEASURE_OK ? ostrel::tools::jsonNumber<json>(v.value) : json(wfmMeasureStatusText(v.status));
}
json measureStats(const WfmMeasureStats& s) {
    if (s.status != WFM_MEASURE_OK) return wfmMeasureStatusText(s.status);
    using ostrel::tools::jsonNumber;
    return {{"mean", jsonNumber<json>(s.mean)},
            {"min", jsonNumber<json>(s.min)},
            {"max", jsonNumber<json>(s.max)},
            {"stddev", jsonNumber<json>(s.stddev)},
            {"count", s.count}};
}

// The measurements of samples [first, first + count) as the page's panel
// lists them: every quantity of the library's table under its key (delay and
// phase need a second channel, so they stay out).
json measureWindow(const ostrel::viewer::ChannelSource& source, uint64_t first, uint64_t count) {
    WfmMeasureOptions options;
    wfmMeasureDefaults(&options);
    options.window = WFM_MEASURE_SAMPLES;
    options.start = static_cast<int64_t>(first);
    options.count = static_cast<int64_t>(count);
    WfmMeasureResult r{};
    r.size = sizeof r;
    // The source is a reader of its own (the server shares the handle between its reads).
    wfmMeasureChannel(source.api, source.channel, &options, &r);
    if (r.status != WFM_MEASURE_OK) return {{"status", wfmMeasureStatusText(r.status)}};
    json shown = {{"first", r.first}, {"count", r.count}};
    for (const WfmMeasureField& field : measurementFields()) {
        switch (field.kind) {
            case WFM_MEASURE_KIND_VALUE: shown[field.key] = measureValue(valueOf(field, r)); break;
            case WFM_MEASURE_KIND_STATS: shown[field.key] = measureStats(statsOf(field, r)); break;
            case WFM_MEASURE_KIND_COUNT:
                if (statusOf(field, r) == WFM_MEASURE_OK)
                    shown[field.key] = countOf(field, r);
                else
                    shown[field.key] = wfmMeasureStatusText(statusOf(field, r));
                break;
            default: break;
        }
    }
    return shown;
}

// The spectrum of samples [first, first + count) for the page's spectrum
// pane, as spectrum --json gives a channel's (the keys and numbers the same).
json spectrumWindow(const ostrel::viewer::ChannelSource& source, uint64_t first, uint64_t count,
                    const ostrel::viewer::SpectrumSettings& settings) {
    WfmSpectrumOptions options;
    wfmSpectrumDefaults(&options);
    options.window = WFM_MEASURE_SAMPLES;
    options.start = static_cast<int64_t>(first);
    options.count = static_cast<int64_t>(count);
    options.segment = static_cast<int64_t>(settings.segment);
    options.taper = taperOf(settings.window);
    options.scaling = settings.scaling == "power" ? WFM_SPECTRUM_POWER : WFM_SPECTRUM_DENSITY;
    ChannelSpectrum s;
    s.unit = source.api->chGetYUnit(source.channel);
    const int32_t status = computeSpectrum(source.api, source.channel, options, kViewPeaks, 5, s);
    if (status != WFM_MEASURE_OK) return {{"status", wfmMeasureStatusText(status)}};
    json shown = spectrumJson(s);
    shown.erase("name");  // the page names the channel
    return shown;
}

// The segment of the spectra a page written once carries: at most 8192
// (4097 bins a channel keep the page small, and a longer record averages
// more segments), and the bins of every channel within an eighth of the
// budget, at some 24 bytes a bin as JSON.
uint64_t standaloneSpectrumSegment(std::size_t budget, std::size_t channels) {
    const uint64_t bins = budget / 8 / 24 / std::max<std::size_t>(channels, 1);
    uint64_t segment = 64;
    while (segment * 2 <= 8192 && segment <= bins) segment *= 2;
    return segment;
}

std::vector<std::string> spectrumWindows() {
    std::vector<std::string> names{"hann"};
    for (const auto& [name, taper] : kTapers)
        if (taper != WFM_SPECTRUM_HANN) names.emplace_back(name);
    return names;
}

// A page that sends the browser on to the address, in a folder of its own
// that only this user can enter: the browser is handed the page's name, so
// the token never stands in a command line, which every local user can read.
// The folder goes when the server ends.
class LaunchPage {
public:
    explicit LaunchPage(const std::string& address) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* temporary = std::getenv("TMPDIR");
        std::string base = runtime != nullptr && *runtime == '/'     ? runtime
                         : temporary != nullptr && *temporary == '/' ? temporary
                                                                     : "/tmp";
        std::string pattern = base + "/wfmtool-view-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)  // mkdtemp makes it 0700
            throw std::runtime_error("cannot make a private folder in " + base + ": " + std::strerror(errno));
        folder_ = pattern;
        path_ = folder_ + "/open.html";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        const std::string page =
            "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
            "<meta http-equiv=\"refresh\" content=\"0;url=" +
            address +
            "\">"
            "<title>wfmtool view</title><a href=\"" +
            address + "\">Open the viewer</a>\n";
        const bool written = fd >= 0 && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            const std::string reason = std::strerror(errno);
            remove();
            throw std::runtime_error("cannot write " + path_ + ": " + reason);
        }
    }
    ~LaunchPage() { remove(); }
    LaunchPage(const LaunchPage&) = delete;
    LaunchPage& operator=(const LaunchPage&) = delete;

    // file:// and the path, each byte outside the unreserved ones and '/' escaped.
    std::string url() const {
        static const char hex[] = "0123456789ABCDEF";
        std::string url = "file://";
        for (const unsigned char c : path_) {
            if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr)
                url += static_cast<char>(c);
            else
                url += {'%', hex[c >> 4], hex[c & 15]};
        }
        return url;
    }

private:
    void remove() noexcept {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    std::string folder_;
    std::string path_;
};

// Starts $BROWSER (one program, no shell), else xdg-open, on the launch
// page, with the signals unblocked and its output on stderr; a failure is a
// warning.
void openBrowser(const std::string& url) {
    const char* chosen = std::getenv("BROWSER");
    const std::string program = chosen != nullptr && *chosen != '\0' ? chosen : "xdg-open";
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    std::string argument = url;
    char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        warn("cannot start " + program + ": " + std::strerror(failed) + "; open the address yourself");
        return;
    }
    // A browser may run as long as it likes; its failure to start is reported when it ends.
    std::thread([child, program] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            warn(program + " did not open the address; open it yourself");
    }).detach();
}

// The protocol rows the --html page carries, within half the budget: when
// not all fit, those that start before one sample, which stderr and the page
// both say.
json standaloneAnnotations(const ostrel::viewer::ServerOptions& server, std::size_t budget) {
    const ostrel::viewer::CarriedAnnotations carried =
        ostrel::viewer::carriedAnnotations(server.annotationRows, budget / 2);
    if (carried.carriedTo)
        warn("the page carries " + std::to_string(carried.carried) + " of the " + std::to_string(carried.kept) +
             " protocol annotations, those that start before sample " + std::to_string(*carried.carriedTo) +
             ", within half of --budget " + std::to_string(budget) +
             "; a larger --budget carries more, and wfmtool view -P serves them all");
    return {{"annotationRows", carried.rows}, {"annotationNotice", server.annotationNotice}};
}

void writeStandalone(ToolContext& context, const ViewOptions& options, ostrel::viewer::ViewerServer& server,
                     const json& annotations) {
    const std::vector<ostrel::viewer::ViewedFile>& files = server.files();
    server.waitForPyramids();
    ostrel::viewer::PyramidSet pyramids(files.size());
    for (std::size_t f = 0; f < files.size(); ++f)
        for (std::size_t c = 0; c < files[f].channels.size(); ++c) pyramids[f].push_back(server.pyramid(f, c));
    // Raw samples and the whole record's measurements, each file opened again for them.
    std::vector<std::unique_ptr<ostrel::viewer::OpenedCapture>> opened(files.size());
    json measurements = json::array(), spectra = json::array();
    std::size_t channelCount = 0;
    for (const ostrel::viewer::ViewedFile& file : files) channelCount += file.channels.size();
    const uint64_t spectrumSegment = standaloneSpectrumSegment(options.budget, channelCount);
    for (std::size_t f = 0; f < files.size(); ++f) {
        // The builder lets go of the file just after its pyramids are done.
        ostrel::viewer::OpenAttempt attempt = files[f].open();
        for (int tries = 0; !attempt.capture && attempt.busy && tries < 200; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            attempt = files[f].open();
        }
        if (!attempt.capture || attempt.stamp != files[f].stamp)
            throw std::runtime_error(files[f].name + " changed or could not be opened again while the page was made");
        opened[f] = std::move(attempt.capture);
        json channels = json::array();
        for (std::size_t c = 0; c < files[f].channels.size(); ++c)
            channels.push_back(files[f].channels[c].samples > 0
                                   ? measureWindow(opened[f]->channel(c), 0, files[f].channels[c].samples)
                                   : json(nullptr));
        measurements.push_back(std::move(channels));
        json channelSpectra = json::array();
        for (std::size_t c = 0; c < files[f].channels.size(); ++c) {
            const uint64_t samples = files[f].channels[c].samples;
            const ostrel::viewer::SpectrumSettings settings{"hann", "density",
                                                            std::min(ostrel::viewer::spectrumSegment(samples),
                                                                     spectrumSegment)};
            channelSpectra.push_back(samples > 0 ? spectrumWindow(opened[f]->channel(c), 0, samples, settings)
                                                 : json(nullptr));
        }
        spectra.push_back(std::move(channelSpectra));
    }
    const auto readRaw = [&](std::size_t f, std::size_t c, uint64_t first, uint64_t count, std::vector<uint8_t>& out) {
        return ostrel::viewer::readSamples(opened[f]->channel(c), first, count, out);
    };
    const std::string page =
        ostrel::viewer::pageHtml(ostrel::viewer::standaloneData(files, pyramids, options.budget, readRaw, measurements,
                                                                measurementFieldsJson(), spectra, annotations));
    opened.clear();
    if (options.html == "-") {
        writeStdout(page);
        flushStdout();
        return;
    }
    AtomicOutput out(options.html, context.interrupts);
    out.write(page);
    out.commit();
}

int runView(ToolContext& context, const ViewOptions& options) {
    const Libraries& libraries = context.libraries();
    libraries.requireLoaders();
    // The page is refused before anything is opened when it would replace an input.
    if (!options.html.empty() && options.html != "-")
        if (const std::optional<FileIdentity> target = identityOf(options.html))
            for (const std::string& path : options.paths)
                if (identityOf(path) == target) {
                    std::fputs(errorLine(options.html, "it is the input " + path + "; name another output").c_str(),
                               stderr);
                    return kExitFailed;
                }

    // A file named twice is shown once: the loaders lock each open of it.
    std::vector<std::string> paths;
    std::vector<FileIdentity> named;
    for (const std::string& path : options.paths) {
        const std::optional<FileIdentity> identity = identityOf(path);
        if (identity && std::find(named.begin(), named.end(), *identity) != named.end()) {
            warn(path + " is named more than once; it is shown once");
            continue;
        }
        if (identity) named.push_back(*identity);
        paths.push_back(path);
    }
    AnnotationRows annotations(options);
    // The files as named (no folder walked), each opened once to learn its channels.
    std::vector<std::optional<ostrel::viewer::ViewedFile>> opened(paths.size());
    const int status = runPerFile(context, namedInputs(paths), [&](OpenedFile& file, FileReport& report) {
        // The viewer draws 8-bit codes, as export and measure read them.
        if (const std::string wide = wideChannels(file.source); !wide.empty()) {
            report.fail(file.path, wide);
            return;
        }
        // The protocols of the first file, decoded once; settings it cannot take are a usage error.
        if (file.index == 0 && annotations.wanted()) {
            try {
                annotations.decode(file.streaming());
            } catch (const UsageError& e) {
                report.fail(file.path, e.what(), kExitUsage);
                return;
            }
        }
        opened[file.index] = viewedFile(libraries, file.path, std::move(file.source));
    });
    // Every file named is shown, or none: a view that silently lacks one misleads.
    if (status != kExitOk) return status;
    std::vector<ostrel::viewer::ViewedFile> viewed;
    viewed.reserve(opened.size());
    for (std::optional<ostrel::viewer::ViewedFile>& file : opened) viewed.push_back(std::move(*file));

    ostrel::viewer::ServerOptions serverOptions;
    serverOptions.port = options.port;
    serverOptions.measure = measureWindow;
    serverOptions.measurementFields = measurementFieldsJson();
    serverOptions.spectrum = spectrumWindow;
    serverOptions.spectrumWindows = spectrumWindows();
    if (!viewed.empty()) annotations.into(serverOptions, viewed.front());
    const json pageAnnotations = !options.html.empty() && !options.decoders.empty()
                                   ? standaloneAnnotations(serverOptions, options.budget)
                                   : json();
    ostrel::viewer::ViewerServer server(std::move(viewed), std::move(serverOptions));
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "wfmtool: view: %s\n", oneLine(error).c_str());
        return kExitFailed;
    }
    if (!options.html.empty()) {
        writeStandalone(context, options, server, pageAnnotations);
        return kExitOk;
    }
    context.interrupts.onStopRequest([&server] { server.stop(); });
    try {
        writeStdout(server.address() + "\n");
        flushStdout();
        std::optional<LaunchPage> launch;
        if (options.open) {
            try {
                launch.emplace(server.address());
                openBrowser(launch->url());
            } catch (const std::runtime_error& e) {
                warn(std::string(e.what()) + "; open the address yourself");
            }
        }
        server.serve();
    } catch (...) {
        context.interrupts.onStopRequest(nullptr);
        throw;
    }
    context.interrupts.onStopRequest(nullptr);
    return kExitOk;
}

}  // namespace

void addViewCommand(CLI::App& app, ToolContext& context) {
    auto options = std::make_shared<ViewOptions>();
    CLI::App* view = app.add_subcommand(
        "view", "Serve the files to the browser on 127.0.0.1 until interrupted, or write one self-contained page");
    if (!context.mayRun(view->get_name())) return;
    view->add_option("paths", options->paths, "Files to show")->required();
    addDecimalOption(*view, "--port", options->port, "Port on 127.0.0.1 (default 0: any free one)", 0, 65535);
    view->add_flag(
        "--open", options->open,
        "Open the address in the default browser ($BROWSER, else xdg-open) through a page only this user can read");
    CLI::Option* html =
        view->add_option("--html", options->html,
                         "Write the page with a cut of the pyramids to this file (- for stdout) and end, no server")
            ->check(CLI::Validator(
                [](const std::string& name) {
                    return name.empty() ? std::string("the page needs a file name, or - for stdout") : std::string();
                },
                "FILE"));
    addDecimalOption(*view, "--budget", options->budget,
                     "Bytes of pyramid, samples, spectra and annotations the --html page may carry (default " +
                         std::to_string(ostrel::viewer::kDefaultStandaloneBudget) + ")",
                     1, INT64_MAX)
        ->needs(html);
    html->excludes(view->get_option("--open"));
    CLI::Option* protocols =
        view->add_option("-P,--protocol-decoders", options->decoders,
                         "A stack of decoders for the first file, as decode takes it "
                         "(uart:rx=CH1:baudrate=115200); its annotations in rows under the channel, "
                         "and in the --html page")
            ->type_name("STACK")
            ->allow_extra_args(false);  // one stack a -P: the files follow it
    view->add_option("--levels", options->levels,
                     "[CHn=]LOW:HIGH: the logic levels of the decoded channels, as decode takes them")
        ->type_name("LEVELS")
        ->allow_extra_args(false)
        ->needs(protocols);
    view->callback([&context, options] {
        for (const std::string& stack : options->decoders) parseStack(stack);  // a bad stack is a usage error now
        parseLevelOptions(options->levels);
        context.status = runView(context, *options);
    });
}

}  // namespace ostrel::wfmtool
