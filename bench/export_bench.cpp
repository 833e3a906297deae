// Each export format's speed against writing the same number of bytes with
// plain write() calls in 1 MiB pieces (what cat does) to the same file
// system, both measured in every iteration so the ratio comes from one run.
// The codes come from memory, so the figures are the writers' own.
//
//   ostrel_wfm_export_bench [--dir=DIR] [--samples=N] [--threads=N] [--once] [benchmark flags]
//
// The writers work on 4 threads unless --threads says otherwise (wfmtool
// gives one file's export one thread per core).
//
// Counters: bytes_per_second (of the output file), write_ratio (the plain
// write's time over the export's: 1 is as fast as the disk takes bytes).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/export_formats/export_writer.h"
#include "tools/wfmtool/export_module.h"
#include "tools/wfmtool/export_table.h"

namespace ostrel::bench {
namespace {

using Format = ostrel::wfmtool::ExportFormat;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string dir = std::filesystem::temp_directory_path().string();
    int64_t samples = int64_t{16} << 20;  // per channel; two channels
    unsigned threads = 4;                 // the writers' WriteOptions::threads
    bool once = false;                    // one iteration each: it still works
};
Options gOptions;

class MemorySource : public export_formats::SampleSource {
public:
    explicit MemorySource(std::size_t samples) : codes_(samples) {
        for (std::size_t i = 0; i < samples; ++i) codes_[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    void read(std::size_t channel, int64_t offset, uint8_t* out, std::size_t count) override {
        std::memcpy(out, codes_.data() + offset, count);
        if (channel == 1)
            for (std::size_t i = 0; i < count; ++i) out[i] ^= 0x55;
    }

private:
    std::vector<uint8_t> codes_;
};

// Writes bytes in 1 MiB pieces to path, as cat would.
double plainWriteSeconds(const std::string& path, uint64_t bytes) {
    static const std::vector<char> piece(1 << 20, 'x');
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (uint64_t done = 0; done < bytes;) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), bytes - done));
        const ssize_t wrote = ::write(fd, piece.data(), n);
        if (wrote <= 0) throw std::runtime_error("cannot write " + path);
        done += static_cast<uint64_t>(wrote);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files written in place with plain write() calls, so the figures are the
// writers' own and not the output set's (its temporary names, flush and renames).
class PlainFiles : public export_formats::ExportFiles {
public:
    ~PlainFiles() override {
        for (const auto& sink : sinks_) ::close(sink->fd);
    }
    export_formats::ByteSink& stream(const std::string& name) override {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + name);
        sinks_.push_back(std::make_unique<Sink>(fd));
        return *sinks_.back();
    }
    std::string path(const std::string& name) override { return name; }

private:
    struct Sink : export_formats::ByteSink {
        explicit Sink(int descriptor) : fd(descriptor) {}
        void write(const void* data, std::size_t size) override {
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
                if (n <= 0) throw std::runtime_error("cannot write");
                done += static_cast<std::size_t>(n);
            }
        }
        int fd;
    };
    std::vector<std::unique_ptr<Sink>> sinks_;
};

// One export through the format's writer, as wfmtool calls it: the tool's own
// writers in process, the module's through the symbol the export table names.
void exportOnce(Format format, const std::string& output, const export_formats::ExportDescription& d,
                export_formats::SampleSource& source) {
    static ostrel::wfmtool::LoadedWriters module(OSTREL_WFM_EXPORT_MODULE);
    const ostrel::wfmtool::ExportFormatEntry& entry = ostrel::wfmtool::exportFormatEntry(format);
    export_formats::WriteOptions options;
    options.threads = gOptions.threads;
    PlainFiles files;
    if (entry.writer != nullptr) {
        entry.writer(output, d, source, files, options);
        return;
    }
    std::string stated;
    std::exception_ptr failure;
    if (!module.writer(entry.moduleSymbol).write(output, d, source, options, stated, failure))
        std::rethrow_exception(failure);
}

// The bytes an export wrote: its one file or its file per channel and description.
uint64_t writtenBytes(Format format, const std::string& output) {
    const auto names = ostrel::wfmtool::exportOutputNames(format, output, {"CH1", "CH2"});
    uint64_t bytes = 0;
    for (const std::string& name : names.channelFiles) bytes += std::filesystem::file_size(name);
    if (!names.description.empty()) bytes += std::filesystem::file_size(names.description);
    return bytes;
}

void removeWritten(Format format, const std::string& output) {
    const auto names = ostrel::wfmtool::exportOutputNames(format, output, {"CH1", "CH2"});
    for (const std::string& name : names.channelFiles) std::filesystem::remove(name);
    if (!names.description.empty()) std::filesystem::remove(names.description);
}

void exportFormat(benchmark::State& state, Format format, bool raw) {
    MemorySource source(static_cast<std::size_t>(gOptions.samples));
    export_formats::ExportDescription d;
    d.family = "Corvel";
    d.sourceFile = "bench.wfm";
    d.rawCodes = raw;
    d.channels.push_back({"CH1", 0, "V", 128, 0, 0.02, -0.001, 1e-6, gOptions.samples, gOptions.samples});
    d.channels.push_back({"CH2", 0, "V", 128, 3, 0.5, -0.001, 1e-6, gOptions.samples, gOptions.samples});
    const std::string output = gOptions.dir + "/export-bench" + ostrel::wfmtool::formatExtension(format);
    const std::string baseline = gOptions.dir + "/export-bench.plain";
    double exportSeconds = 0;
    double writeSeconds = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        exportOnce(format, output, d, source);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        exportSeconds += seconds;
        const uint64_t size = writtenBytes(format, output);
        bytes += size;
        writeSeconds += plainWriteSeconds(baseline, size);
    }
    removeWritten(format, output);
    std::filesystem::remove(baseline);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["write_ratio"] = writeSeconds / exportSeconds;
}

void registerAll() {
    const std::pair<Format, bool> cases[] = {{Format::Csv, false}, {Format::Csv, true},           {Format::Npy, false},
                                             {Format::Npy, true},  {Format::Raw, true},           {Format::Hdf5, false},
                                             {Format::Hdf5, true}, {Format::Mat, false},          {Format::Mat, true},
                                             {Format::Wav, false}, {Format::Wav, true},           {Format::Npz, false},
                                             {Format::Npz, true},  {Format::SigrokSession, false}};
    for (const auto& [format, raw] : cases) {
        const std::string name =
            std::string("export/") + ostrel::wfmtool::formatName(format) + (raw ? "/raw" : "/values");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [format = format, raw = raw](benchmark::State& s) {
            exportFormat(s, format, raw);
        });
        b->UseManualTime()->Unit(benchmark::kMillisecond);
        if (gOptions.once) b->Iterations(1);
    }
}

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0)
            ostrel::bench::gOptions.dir = arg.substr(6);
        else if (arg.rfind("--samples=", 0) == 0)
            ostrel::bench::gOptions.samples = std::atoll(arg.c_str() + 10);
        else if (arg.rfind("--threads=", 0) == 0)
            ostrel::bench::gOptions.threads = static_cast<unsigned>(std::atoi(arg.c_str() + 10));
        else if (arg == "--once")
            ostrel::bench::gOptions.once = true;
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    ostrel::bench::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
