// The measurement library against a plain read of the same channel, in one
// run: a noisy pulse train in a plain Belvo channel, a Belvo capture saved
// split, a channel of a two-channel (strided) Tavik file, and the plain
// channel's train at a tenth of its period (plain100: an edge every 50
// samples, 20 000 in a piece), each read
//   read_whole   one chRead of the whole channel into a buffer of its size
//   read_pieces  chSeek and chRead in pieces of WFM_MEASURE_PIECE, as the library reads
//   amplitude    wfmMeasureChannel, amplitude values only (one pass)
//   all          wfmMeasureChannel, the whole set (two passes)
//   spectrum     wfmSpectrumChannel, 65536-sample Hann segments overlapping by half, on every core
// and prints each measurement's throughput as a ratio of the reads', and the
// time of the whole set at 100 samples per period over that at 1000.
//
//   ostrel_wfm_measure_bench [--files=DIR] [--max-size=BYTES] [--loaders=DIR] [--threads=N] [--once]
//                            [--memory=plain|split|strided] [benchmark flags]
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/peak_memory.h"
#include "host/loader_set.h"
#include "host/shared_library.h"
#include "ostrel/wfm_measure.h"
#include "ostrel/wfm_spectrum.h"
#include "writer/wfm_writer.h"

namespace ostrel::bench {
namespace {

using writer::Family;

struct Options {
    std::string files = "/tmp/ostrel-wfm-bench";
    // Also the largest size run() accepts. At 2^28 a channel's length still fits the int32_t
    // counts passed to chRead.
    std::size_t samples = 256 * kMiB;
    std::string loaders = host::defaultLoaderDir();
    bool once = false;
    std::string memory;
    int32_t threads = 0;  // the library's own choice
};

// A pulse train of a period of 1000 (or 100) samples between codes 40 and
// 210, high for 40 % of it, with edges of a fiftieth of it and noise of
// -3..3: what a capture of a clock looks like.
std::vector<uint8_t> pulseTrain(std::size_t n, int period) {
    std::vector<uint8_t> codes(n);
    uint32_t state = 12345;
    // A period of 1000 gives edges of 20 samples and a fall that starts at 400; a period of 100
    // gives 2 and 40.
    const int edge = period / 50, high = period * 2 / 5;
    for (std::size_t i = 0; i < n; ++i) {
        const int x = static_cast<int>(i % static_cast<std::size_t>(period));
        // Both edges are straight lines between 40 and 210. With a period of 1000, x = 10 is
        // halfway up and x = 410 halfway down, both at 40 + 170 * 10 / 20 = 125.
        const int level = x < edge        ? 40 + 170 * x / edge
                        : x < high        ? 210
                        : x < high + edge ? 210 - 170 * (x - high) / edge
                                          : 40;
        state = state * 1664525u + 1013904223u;
        // The top three bits of the state are 0 to 7, so -3 to 4 is added. Codes stay within 37 to
        // 214 and the cast to a byte never wraps.
        codes[i] = static_cast<uint8_t>(level + static_cast<int>(state >> 29) - 3);
    }
    return codes;
}

// The name does more than label: it is part of the file's path and of the benchmark's name, it is
// the value --memory takes, and "split" makes makeFile() store the capture split. The family
// selects the writer and the loader.
struct Kind {
    std::string name;
    Family family;
    int period = 1000;
};
// The order here is the order in which benchmarks are registered and rows are printed in the ratio
// table.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{{"plain", Family::Belvo},
                                       {"split", Family::Belvo},
                                       {"strided", Family::Tavik},
                                       {"plain100", Family::Belvo, 100}};
    return all;
}

std::string filePath(const Options& o, const Kind& kind) {
    return o.files + "/measure-" + kind.name + "-" + std::to_string(o.samples) + ".wfm";
}

// An existing file is taken as it is, and its name holds just the kind and the sample count. After
// a change to pulseTrain() or to a kind's period, old files must be deleted or they go on being
// measured.
bool makeFile(const Options& o, const Kind& kind) {
    const std::string path = filePath(o, kind);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    ::mkdir(o.files.c_str(), 0755);
    std::vector<uint8_t> image;
    if (kind.family == Family::Tavik) {
        writer::TavikFile file = writer::makeTavik();
        file.channels[0].samples = pulseTrain(o.samples, kind.period);
        // The second channel is constant and as long as the first; it is there so that channel 0's
        // samples lie interleaved with another channel's.
        file.channels[1].samples.assign(o.samples, 0x80);
        image = writer::build(file);
    } else {
        writer::ChecksummedFile file = writer::makeChecksummed(Family::Belvo);
        if (kind.name == "split")
            file.splitCapture = pulseTrain(o.samples, kind.period);
        else
            file.channels[0].samples = pulseTrain(o.samples, kind.period);
        image = writer::build(file);
    }
    const std::string partial = path + ".partial";
    // The rename comes last, so an interrupted write leaves a .partial file that the existence
    // check above does not mistake for a finished one.
    return writer::writeFile(partial, image) && ::rename(partial.c_str(), path.c_str()) == 0;
}

// The pointer types come from the library's own headers through decltype, so a changed prototype
// shows up when the calls are compiled. The pointers lead into the loaded library, which is
// therefore held beside them.
struct MeasureLibrary {
    std::unique_ptr<host::SharedLibrary> library;
    decltype(&wfmMeasureChannel) channel = nullptr;
    decltype(&wfmMeasureDefaults) defaults = nullptr;
    decltype(&wfmSpectrumChannel) spectrum = nullptr;
    decltype(&wfmSpectrumDefaults) spectrumDefaults = nullptr;
};

// A file and its channel 0 opened through a loader, closed when destroyed.
class Channel {
public:
    Channel(const WfmLoaderApi& api, const std::string& path) : api_(api), file_(api.wfmOpen(path.c_str())) {
        if (file_ == nullptr) throw std::runtime_error("the loader refuses " + path);
        channel_ = api.chOpen(file_, 0);
        if (channel_ == nullptr) throw std::runtime_error("no channel 0 in " + path);
    }
    ~Channel() {
        // The channel belongs to the open file, so it is closed first.
        api_.chClose(channel_);
        api_.wfmClose(file_);
    }
    // A copy would close the same two handles a second time.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    WfmChannel* get() const noexcept { return channel_; }

private:
    // Held by reference: the table must outlive this object. Callers pass an entry of
    // Bench::apis_, which stays in place as long as the Bench does.
    const WfmLoaderApi& api_;
    WfmFile* file_;
    WfmChannel* channel_ = nullptr;
};

// Holds what the benchmarks share: the options, the loaders, the measurement library and the
// buffer for whole reads. The registered benchmarks refer to it, so it must exist until they have
// run.
class Bench {
public:
    explicit Bench(const Options& o) : options_(o), loaders_(host::LoaderSet::loadFrom(o.loaders)) {
        std::string error;
        measure_.library = host::SharedLibrary::open(o.loaders + "/libOstrelWfmMeasure.so", &error);
        // The chain stops at the first symbol that cannot be resolved, so the exception carries
        // that symbol's error.
        if (!measure_.library || !measure_.library->resolve(measure_.channel, "wfmMeasureChannel", &error) ||
            !measure_.library->resolve(measure_.defaults, "wfmMeasureDefaults", &error) ||
            !measure_.library->resolve(measure_.spectrum, "wfmSpectrumChannel", &error) ||
            !measure_.library->resolve(measure_.spectrumDefaults, "wfmSpectrumDefaults", &error))
            throw std::runtime_error(error);
        // Looking up every loader here makes a missing one end the program before anything is
        // timed. "plain" and "plain100" both get the Belvo loader's functions.
        for (const Kind& kind : kinds()) {
            const host::LoaderLibrary* loader = loaders_.find(writer::familyName(kind.family));
            if (loader == nullptr) throw std::runtime_error("no loader for " + kind.name);
            apis_[kind.name] = loader->api();
        }
    }
    const Options& options() const noexcept { return options_; }
    const WfmLoaderApi& api(const Kind& kind) const { return apis_.at(kind.name); }
    const MeasureLibrary& measure() const noexcept { return measure_; }
    // The whole channel's buffer, faulted in once so no read pays for that.
    uint8_t* whole() {
        // Allocated on the first call, which read_whole alone makes, so a --memory run does not
        // carry this buffer.
        if (whole_.empty()) whole_.assign(options_.samples, 0x5A);
        return whole_.data();
    }

    WfmMeasureResult run(const Kind& kind, WfmChannel* channel, int32_t what) const {
        WfmMeasureOptions o;
        // The defaults are filled in first; set before this call, the two fields below could be
        // overwritten.
        measure_.defaults(&o);
        o.what = what;
        o.threads = options_.threads;
        WfmMeasureResult r{};
        r.size = sizeof r;
        // The count must equal the channel's length, so a measurement that covered just part of
        // the samples fails and is not reported as a fast one.
        if (measure_.channel(&api(kind), channel, &o, &r) != WFM_MEASURE_OK || r.count != int64_t(options_.samples))
            throw std::runtime_error("the measurement failed");
        return r;
    }

    double spectrum(const Kind& kind, WfmChannel* channel, std::vector<double>& bins) const {
        WfmSpectrumOptions o;
        // The library's defaults are used unchanged, so --threads has no effect on the spectrum.
        measure_.spectrumDefaults(&o);
        // A real signal's segment has segment / 2 + 1 distinct frequencies: 32769 for 65536
        // samples. The caller keeps the vector across iterations, so the memory is allocated once.
        bins.resize(static_cast<std::size_t>(o.segment / 2 + 1));
        WfmSpectrumResult r{};
        r.size = sizeof r;
        if (measure_.spectrum(&api(kind), channel, &o, &r, bins.data(), static_cast<int64_t>(bins.size())) !=
            WFM_MEASURE_OK)
            throw std::runtime_error("the spectrum failed");
        return bins[1];
    }

private:
    Options options_;
    host::LoaderSet loaders_;
    MeasureLibrary measure_;
    std::map<std::string, WfmLoaderApi> apis_;
    std::vector<uint8_t> whole_;
};

void add(Bench& bench, const Kind& kind, const std::string& what) {
    const std::string name = "measure_" + kind.name + "/" + what;
    // The lambda runs later, inside RunSpecifiedBenchmarks. It copies kind and what but refers to
    // bench.
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [&bench, kind, what](benchmark::State& state) {
        try {
            const WfmLoaderApi& api = bench.api(kind);
            Channel channel(api, filePath(bench.options(), kind));
            const auto samples = static_cast<int32_t>(bench.options().samples);
            std::vector<uint8_t> piece(WFM_MEASURE_PIECE);
            std::vector<double> bins;
            // Fetched before the timing loop, so the cost of first touching the buffer stays out
            // of the figures.
            uint8_t* whole = what == "read_whole" ? bench.whole() : nullptr;
            for (auto _ : state) {
                if (what == "read_whole") {
                    if (api.chRead(channel.get(), samples, whole) != samples) throw std::runtime_error("short read");
                    // Tells the compiler that the memory may be looked at, so it cannot treat the
                    // bytes read as unused.
                    benchmark::ClobberMemory();
                } else if (what == "read_pieces") {
                    for (int32_t done = 0; done < samples; done += WFM_MEASURE_PIECE) {
                        // The last piece is shorter when the channel's length is not a multiple of
                        // the piece size.
                        const int32_t want = std::min<int32_t>(WFM_MEASURE_PIECE, samples - done);
                        api.chSeek(channel.get(), done, WFM_SEEK_FIRST);
                        if (api.chRead(channel.get(), want, piece.data()) != want)
                            throw std::runtime_error("short read");
                        benchmark::ClobberMemory();
                    }
                } else if (what == "spectrum") {
                    benchmark::DoNotOptimize(bench.spectrum(kind, channel.get(), bins));
                } else {
                    const WfmMeasureResult r =
                        bench.run(kind, channel.get(), what == "all" ? WFM_MEASURE_ALL : WFM_MEASURE_AMPLITUDE_ONLY);
                    benchmark::DoNotOptimize(r.rms.value);
                }
            }
            // One sample is one byte, and every benchmark counts the whole channel once per
            // iteration, so their rates can be compared directly.
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * samples);
        } catch (const std::exception& e) {
            // An exception ends this benchmark with a message and lets the others go on;
            // RatioReporter then leaves it out.
            state.SkipWithError(e.what());
        }
    });
    // Wall-clock time is needed because the library may work on several threads, whose work the
    // main thread's CPU time would not show.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
    if (bench.options().once) b->Iterations(1);
}

// Prints as the console does, then each measurement's throughput over each read's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the single runs are stored first and the median then replaces
            // them; the mean and the other aggregates are passed over.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // The key has the form "measure_plain/all", the name given in add(). The value is in
            // the benchmark's unit, milliseconds, which cancels out in the ratios printed.
            seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nthroughput of the measurement / throughput of the read (same bytes, this run)\n");
        std::printf("%-10s %-10s %12s %12s\n", "file", "measure", "/read_whole", "/read_pieces");
        for (const Kind& kind : kinds()) {
            const std::string row = "measure_" + kind.name + "/";
            for (const char* what : {"amplitude", "all", "spectrum"}) {
                const auto t = seconds_.find(row + what);
                // A measurement that was filtered out or failed gets no row. If just the read is
                // absent, operator[] below supplies 0 and the ratio prints as 0.00.
                if (t == seconds_.end()) continue;
                // For equal bytes, the ratio of throughputs is the read's time over the
                // measurement's: a read of 50 ms against a measurement of 100 ms gives 0.50.
                std::printf("%-10s %-10s %12.2f %12.2f\n", kind.name.c_str(), what,
                            seconds_[row + "read_whole"] / t->second, seconds_[row + "read_pieces"] / t->second);
            }
        }
        // Both trains have the same number of samples, so this quotient shows what ten times as
        // many edges cost.
        const auto often = seconds_.find("measure_plain100/all"), seldom = seconds_.find("measure_plain/all");
        if (often != seconds_.end() && seldom != seconds_.end())
            std::printf("\ntime of the whole set at 100 samples per period / at 1000: %.2f\n",
                        often->second / seldom->second);
    }

private:
    std::map<std::string, double> seconds_;
};

// Peak memory of one whole measurement beyond what the program held before.
int measureMemory(Bench& bench, const std::string& name) {
    for (const Kind& kind : kinds()) {
        if (kind.name != name) continue;
        // The channel is opened before PeakMemory is constructed, so that opening it counts as
        // memory held before.
        Channel channel(bench.api(kind), filePath(bench.options(), kind));
        const PeakMemory peak;
        bench.run(kind, channel.get(), WFM_MEASURE_ALL);
        std::printf("{\"kind\": \"measure_%s\", \"size\": %zu, \"peak_extra_bytes\": %ld}\n", name.c_str(),
                    bench.options().samples, peak.extraBytes());
        return 0;
    }
    std::fprintf(stderr, "unknown --memory kind %s\n", name.c_str());
    return 2;
}

// Reads the options, makes any file not there yet, then either measures memory for one kind or
// runs the benchmarks. The return value is the exit status: 2 stands for a bad argument. The
// environment is read before the flags, so --files wins over it.
int run(int argc, char** argv) {
    Options options;
    if (const char* dir = std::getenv("OSTREL_WFM_BENCH_DIR"); dir != nullptr && *dir != '\0') options.files = dir;
    // Arguments not known here are moved to the front of argv, behind the program name, and left
    // for the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--files=", 0) == 0)
            options.files = arg.substr(8);
        else if (arg.rfind("--max-size=", 0) == 0)
            options.samples = std::strtoull(arg.c_str() + 11, nullptr, 10);
        else if (arg.rfind("--loaders=", 0) == 0)
            options.loaders = arg.substr(10);
        else if (arg.rfind("--memory=", 0) == 0)
            options.memory = arg.substr(9);
        else if (arg.rfind("--threads=", 0) == 0)
            options.threads = static_cast<int32_t>(std::strtol(arg.c_str() + 10, nullptr, 10));
        else if (arg == "--once")
            options.once = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // A value that is not a number parses as 0 and is refused here as well.
    if (options.samples < 4 * kKiB || options.samples > 256 * kMiB) {
        std::fprintf(stderr, "--max-size must lie between 4096 and 268435456\n");
        return 2;
    }
    for (const Kind& kind : kinds())
        if (!makeFile(options, kind)) throw std::runtime_error("cannot write " + filePath(options, kind));
    Bench bench(options);
    // Returns before any benchmark is registered, so no other measurement adds to the peak.
    if (!options.memory.empty()) return measureMemory(bench, options.memory);
    for (const Kind& kind : kinds())
        for (const char* what : {"read_whole", "read_pieces", "amplitude", "all", "spectrum"}) add(bench, kind, what);
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace
}  // namespace ostrel::bench

// Catches failures of the set-up, such as a file that cannot be written or a loader not found;
// errors inside a benchmark are handled in add().
int main(int argc, char** argv) {
    try {
        return ostrel::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel_wfm_measure_bench: %s\n", e.what());
        return 1;
    }
}
