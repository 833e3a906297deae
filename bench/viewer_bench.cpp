// The viewer's pyramid against a plain read of the same channel, in one run:
// the build (one streaming pass) against reading the channel through chRead
// in the same pieces, and the answer for the whole channel at 2000 columns
// against that plain read. The plain read takes the same pieces the build
// does. The ratios are printed at the end.
//
//   ostrel_viewer_bench [--files=DIR] [--samples=N] [--loaders=DIR] [--once] [benchmark flags]
// Defaults: a 1 GiB Corvel channel in /tmp/ostrel-wfm-bench, made once;
// --once runs each benchmark once (bench/run --smoke).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/loader_set.h"
#include "tools/viewer/minmax_pyramid.h"
#include "writer/wfm_writer.h"

namespace {

using namespace ostrel;

// Filled in by main from the command line; a flag that is absent leaves its default in place. The
// loader folder default comes from a call, so it is worked out each time an Options is built.
struct Options {
    std::string files = "/tmp/ostrel-wfm-bench";
    uint64_t samples = uint64_t{1} << 30;
    std::string loaders = host::defaultLoaderDir();
    bool once = false;
};

// The channel open for the whole run.
struct Channel {
    host::LoaderSet loaders;
    WfmLoaderApi api{};
    WfmFile* file = nullptr;
    WfmChannel* channel = nullptr;
    // The result points at this object's api member, so the Channel must stay alive and at the
    // same address while a source is in use; openChannel returns it on the heap for main to hold
    // to the end of the run.
    viewer::ChannelSource source() const { return {&api, channel, nullptr}; }
    // The channel goes before the file it was opened from, and both go before the loaders member,
    // which is destroyed only after this body. The null tests cover an openChannel that threw
    // halfway, when one or both were never opened.
    ~Channel() {
        if (channel) api.chClose(channel);
        if (file) api.wfmClose(file);
    }
};

std::string makeFile(const Options& o) {
    // The sample count is part of the name, so each --samples value gets a file of its own.
    std::string path = o.files + "/viewer-corvel-" + std::to_string(o.samples) + ".wfm";
    struct stat st {};
    // A file already there under this name is taken as it is, with no look at its content. After a
    // change to the generated samples, the old file has to be deleted for the change to show.
    if (::stat(path.c_str(), &st) == 0) return path;
    ::mkdir(o.files.c_str(), 0755);
    // The samples and the built file are held in memory before anything is written, so the first
    // run at a given size needs far more memory than later ones.
    writer::ChecksummedFile f = writer::makeChecksummed(writer::Family::Corvel);
    auto& s = f.channels[0].samples;
    s.resize(o.samples);
    // A fixed seed gives the same samples on every machine and run.
    uint32_t state = 1;
    // The top 5 bits of the state, 0 to 31, put each sample between 96 and 127. The first step
    // gives 1 * 1664525 + 1013904223 = 1015568748, whose top bits are 7, so the first sample is
    // 103.
    for (auto& v : s) state = state * 1664525u + 1013904223u, v = static_cast<uint8_t>(96 + (state >> 27));
    // A single sample far above the 96 to 127 band, a third of the way in.
    s[s.size() / 3] = 255;
    if (!writer::writeFile(path, writer::build(f))) throw std::runtime_error("cannot write " + path);
    return path;
}

// Throws at the first step that fails; the unique_ptr then destroys the partly filled Channel,
// which closes whatever was already open.
std::unique_ptr<Channel> openChannel(const Options& o, const std::string& path) {
    auto ch = std::make_unique<Channel>();
    ch->loaders = host::LoaderSet::loadFrom(o.loaders);
    // The file is a Corvel one, made above.
    const host::LoaderLibrary* loader = ch->loaders.find("Corvel");
    if (loader == nullptr) throw std::runtime_error("no Corvel loader in " + o.loaders);
    ch->api = loader->api();
    ch->file = ch->api.wfmOpen(path.c_str());
    if (!ch->file) throw std::runtime_error("the Corvel loader does not open " + path);
    ch->channel = ch->api.chOpen(ch->file, 0);
    if (!ch->channel) throw std::runtime_error("no channel 0 in " + path);
    return ch;
}

// Collects each benchmark's time per iteration while the console shows them.
class Collect : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, without suffixes such as the one UseRealTime adds, so main
    // can look up "PlainRead" directly. With repetitions, a later run overwrites an earlier one,
    // and the median, reported after them, is what remains.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Benchmark's own flags are gathered here behind the program name, which Initialize expects
    // first.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--files=", 0) == 0)
            o.files = arg.substr(8);
        else if (arg.rfind("--samples=", 0) == 0)
            o.samples = std::stoull(arg.substr(10));
        else if (arg.rfind("--loaders=", 0) == 0)
            o.loaders = arg.substr(10);
        else if (arg == "--once")
            o.once = true;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    try {
        const std::string path = makeFile(o);
        const auto ch = openChannel(o, path);
        const viewer::ChannelSource source = ch->source();
        // Built once outside the timing: it supplies the sample count for all the figures and is
        // what the 2000-column query runs on.
        const auto pyramid = viewer::MinMaxPyramid::build(source);
        if (!pyramid) throw std::runtime_error("the pyramid cannot be built");
        const int64_t bytes = static_cast<int64_t>(pyramid->samples());

        std::vector<uint8_t> piece(viewer::MinMaxPyramid::kPieceSamples);
        // The benchmark bodies capture these locals by reference, so they must all outlive
        // RunSpecifiedBenchmarks below.
        std::vector<benchmark::internal::Benchmark*> registered;
        registered.push_back(
            benchmark::RegisterBenchmark("PlainRead",
                                         [&](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 uint8_t low = 255;
                                                 // Advances by what was delivered, not by what was
                                                 // asked for, so a shorter last piece still ends the
                                                 // loop exactly at the sample count.
                                                 for (uint64_t done = 0; done < pyramid->samples();) {
                                                     // Positions are passed as int32_t; the default of
                                                     // 2^30 samples fits.
                                                     ch->api.chSeek(ch->channel, static_cast<int32_t>(done),
                                                                    WFM_SEEK_FIRST);
                                                     const int32_t got =
                                                         ch->api.chRead(ch->channel, static_cast<int32_t>(piece.size()),
                                                                        piece.data());
                                                     // Without this, a read that delivers nothing would
                                                     // repeat forever at the same position.
                                                     if (got <= 0) throw std::runtime_error("short read");
                                                     // Touches one sample per piece, so the timing stays
                                                     // that of the reads and not of a scan over the data.
                                                     low = std::min(low, piece[0]);
                                                     done += static_cast<uint64_t>(got);
                                                 }
                                                 benchmark::DoNotOptimize(low);
                                             }
                                             state.SetBytesProcessed(state.iterations() * bytes);
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond));
        registered.push_back(benchmark::RegisterBenchmark("PyramidBuild",
                                                          [&](benchmark::State& state) {
                                                              for (auto _ : state)
                                                                  benchmark::DoNotOptimize(
                                                                      viewer::MinMaxPyramid::build(source));
                                                              state.SetBytesProcessed(state.iterations() * bytes);
                                                          })
                                 ->UseRealTime()
                                 ->Unit(benchmark::kMillisecond));
        registered.push_back(
            benchmark::RegisterBenchmark("WholeChannelAt2000Columns",
                                         [&](benchmark::State& state) {
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(
                                                     pyramid->columns(source, 0, pyramid->samples(), 2000));
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond));
        // Has to come before the run starts; it replaces the library's own choice of iteration
        // count.
        if (o.once)
            for (benchmark::internal::Benchmark* b : registered) b->Iterations(1);

        Collect reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // A benchmark left out by a filter has no entry, and the lookup then yields 0. The test
        // before the ratios catches that, so nothing is divided by zero.
        const double plain = reporter.seconds["PlainRead"], build = reporter.seconds["PyramidBuild"],
                     answer = reporter.seconds["WholeChannelAt2000Columns"];
        std::printf("channel: %llu samples; pyramid: %zu bytes (1/%.1f of the samples)\n",
                    static_cast<unsigned long long>(pyramid->samples()), pyramid->memoryBytes(),
                    static_cast<double>(pyramid->samples()) / static_cast<double>(pyramid->memoryBytes()));
        if (plain > 0 && build > 0 && answer > 0) {
            // Both passes cover the same samples, so the throughput ratio is the inverse time
            // ratio: 100 ms for the plain read and 125 ms for the build give 0.800.
            std::printf("pyramid build throughput / plain read throughput: %.3f (target >= 0.8)\n", plain / build);
            // Printed as a fraction of the plain read: 100 ms against 0.5 ms shows as 1/200, which
            // meets the target.
            std::printf("whole channel at 2000 columns / plain read time: 1/%.0f (target below 1/100)\n",
                        plain / answer);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel_viewer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
