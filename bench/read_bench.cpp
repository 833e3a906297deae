// The readers, the open path and the tools measured against what the system
// itself allows, in one run: each baseline reads the same bytes from the same
// file offsets into the same buffer as the operation it is compared with.
// Throughput counts bytes of samples delivered.
//
//   ostrel_wfm_bench [--files=DIR] [--max-size=BYTES] [--loaders=DIR] [--wfmtool=PATH]
//                    [--once] [--make-files] [--memory=KIND] [--plot-samples=N] [benchmark flags]
// --plot-samples also times the plot of a plain channel of N samples against
// cat (given to --make-files too, it makes that file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/peak_memory.h"
#include "formats/belvo/belvo_layout.h"
#include "host/families.h"
#include "host/loader_set.h"
#include "tools/wfmtool/minmax.h"

extern char** environ;

namespace ostrel::bench {
namespace {

using writer::Family;

struct Options {
    std::string files;
    std::size_t maxSize = 256 * kMiB;
    std::string loaders;
    std::string wfmtool;
    bool once = false;
    bool makeOnly = false;
    std::string memory;           // plain, split, strided2 or strided4
    std::size_t plotSamples = 0;  // a larger plain channel the plot is also timed on (0: none)
};

// Page-aligned memory, faulted in once so no benchmark pays for that.
class Arena {
public:
    explicit Arena(std::size_t bytes) : bytes_(bytes + 2 * 4096) {
        data_ = static_cast<uint8_t*>(std::aligned_alloc(4096, bytes_));
        if (data_ == nullptr) throw std::bad_alloc();
        std::memset(data_, 0x5A, bytes_);
    }
    ~Arena() { std::free(data_); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // An address skew bytes past a page boundary.
    uint8_t* at(std::size_t skew) const noexcept { return data_ + skew; }
    // An address at which (address - offset) mod 4096 is skew.
    uint8_t* forOffset(uint64_t offset, std::size_t skew) const noexcept { return data_ + (skew + offset) % 4096; }

private:
    std::size_t bytes_;
    uint8_t* data_;
};

// A file opened plainly, as the baselines read it.
class RawFile {
public:
    explicit RawFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~RawFile() { ::close(fd_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

// A file and one channel opened through a loader, closed when destroyed.
class LoaderChannel {
public:
    LoaderChannel(const WfmLoaderApi& api, const BenchFile& file) : api_(api), file_(api.wfmOpen(file.path.c_str())) {
        if (file_ == nullptr) throw std::runtime_error("the loader refuses " + file.path);
        channel_ = api.chOpen(file_, file.channel);
        if (channel_ == nullptr) throw std::runtime_error("cannot open the channel of " + file.path);
    }
    ~LoaderChannel() {
        api_.chClose(channel_);
        api_.wfmClose(file_);
    }
    LoaderChannel(const LoaderChannel&) = delete;
    LoaderChannel& operator=(const LoaderChannel&) = delete;
    WfmChannel* get() const noexcept { return channel_; }

private:
    const WfmLoaderApi& api_;
    WfmFile* file_;
    WfmChannel* channel_ = nullptr;
};

std::string familyLabel(Family family) { return writer::familyName(family); }

bool preadFully(int fd, uint8_t* into, std::size_t count, uint64_t offset) {
    return ::pread(fd, into, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
}

// Everything the benchmarks share: the loaders, the files and the buffers.
class Bench {
public:
    explicit Bench(const Options& options)
        : options_(options),
          files_(options.files, options.maxSize),
          loaders_(host::LoaderSet::loadFrom(options.loaders)) {
        for (const std::string& name : host::familyNames())
            if (loaders_.find(name) == nullptr)
                throw std::runtime_error("no " + name + " loader in " + options.loaders);
    }

    const BenchFiles& files() const noexcept { return files_; }
    const Options& options() const noexcept { return options_; }
    const WfmLoaderApi& api(Family family) const { return loaders_.find(familyLabel(family))->api(); }

    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> sizes;
        for (std::size_t size : {4 * kKiB, 64 * kKiB, 1 * kMiB, 16 * kMiB, 64 * kMiB, 256 * kMiB})
            if (size <= options_.maxSize) sizes.push_back(size);
        return sizes;
    }

    // The caller's buffer of every read, and the baselines' own buffers.
    const Arena& out() { return lazy(out_, options_.maxSize); }

private:
    static const Arena& lazy(std::unique_ptr<Arena>& slot, std::size_t bytes) {
        if (!slot) slot = std::make_unique<Arena>(bytes);
        return *slot;
    }

    Options options_;
    BenchFiles files_;
    host::LoaderSet loaders_;
    std::unique_ptr<Arena> out_;
};

// Where the fast copies land: half a page off the file offset, clear of the
// slow skews below 64 bytes.
constexpr std::size_t kFastSkew = 2048;
// What malloc gives for a large block: 16 bytes past a page boundary.
constexpr std::size_t kMallocSkew = 16;

// The windows of the windowed whole-channel read.
constexpr std::size_t kWindowBytes = 1 * kMiB;

// The CSV export reads a channel of this many samples.
constexpr std::size_t kCsvSamples = 1 * kMiB;
// The CSV export measured against writing the same bytes: up to this many.
constexpr std::size_t kToolCsvSamples = 16 * kMiB;

using Body = std::function<void(benchmark::State&)>;

void add(const Bench& bench, const std::string& name, const Body& body, bool bytes = true) {
    auto* registered = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
        try {
            body(state);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    });
    registered->UseRealTime()->Unit(bytes ? benchmark::kMillisecond : benchmark::kMicrosecond);
    if (bench.options().once) registered->Iterations(1);
}

void countBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The caller's buffer of a read, as a host has it: one block kept for every
// read (faulted in once), or a fresh block for each read, freed after it, as
// a host that allocates per read does. Both are taken as NumPy takes its
// arrays, so the NumPy peer's arrays cost the same: malloc, with transparent
// huge pages asked for from 4 MiB on.
enum class Buffers { Reused, Fresh };

const char* policyName(Buffers policy) { return policy == Buffers::Reused ? "reused" : "fresh"; }

class HostBuffer {
public:
    HostBuffer(Buffers policy, std::size_t bytes) : policy_(policy), bytes_(bytes) {
        if (policy_ == Buffers::Reused) {
            kept_ = allocate(bytes_);
            std::memset(kept_, 0x5A, bytes_);
        }
    }
    ~HostBuffer() { std::free(kept_); }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    // Runs one read into the buffer of this iteration.
    template <typename Read>
    void use(Read&& read) const {
        if (policy_ == Buffers::Reused) {
            read(kept_);
            return;
        }
        uint8_t* fresh = allocate(bytes_);
        read(fresh);
        benchmark::DoNotOptimize(fresh[bytes_ - 1]);
        std::free(fresh);
    }

private:
    static uint8_t* allocate(std::size_t bytes) {
        auto* block = static_cast<uint8_t*>(std::malloc(bytes));
        if (block == nullptr) throw std::bad_alloc();
        if (bytes >= 4 * kMiB) {
            const std::size_t lead = (4096 - reinterpret_cast<uintptr_t>(block) % 4096) % 4096;
            ::madvise(block + lead, bytes - lead, MADV_HUGEPAGE);
        }
        return block;
    }

    Buffers policy_;
    std::size_t bytes_;
    uint8_t* kept_ = nullptr;
};

// chRead of size samples from position 0, until the state is done.
void readLoop(benchmark::State& state, const WfmLoaderApi& api, const BenchFile& file, Buffers policy,
              std::size_t size) {
    LoaderChannel channel(api, file);
    HostBuffer buffer(policy, size);
    const auto count = static_cast<int32_t>(size);
    for (auto _ : state) {
        buffer.use([&](uint8_t* into) {
            const int32_t got = api.chRead(channel.get(), count, into);
            if (got != count) throw std::runtime_error("short read: " + std::to_string(got));
            benchmark::ClobberMemory();
        });
    }
    countBytes(state, size);
}

// Each row name carries the buffer policy: plain_Belvo_fresh/ours/SIZE.
std::string rowName(const std::string& kind, Buffers policy) { return kind + "_" + policyName(policy); }

// The rows KIND_POLICY/ours/SIZE (chRead of SIZE samples) and
// KIND_POLICY/ROLE/SIZE (the baseline) for both buffer policies and every size.
using Baseline = std::function<void(benchmark::State&, Buffers, std::size_t)>;
void addReadRows(Bench& bench, const std::string& kind, Family family, const BenchFile& file, const std::string& role,
                 const Baseline& baseline) {
    for (Buffers policy : {Buffers::Reused, Buffers::Fresh}) {
        const std::string row = rowName(kind, policy);
        for (std::size_t size : bench.sizes()) {
            const std::string tail = "/" + std::to_string(size);
            add(bench, row + "/ours" + tail, [&bench, file, size, family, policy](auto& state) {
                readLoop(state, bench.api(family), file, policy, size);
            });
            add(bench, row + "/" + role + tail,
                [baseline, size, policy](auto& state) { baseline(state, policy, size); });
        }
    }
}

void addPlainReads(Bench& bench) {
    for (Family family : {Family::Belvo, Family::Corvel, Family::Ulmar, Family::Tavik}) {
        const BenchFile file = bench.files().plain(family);
        addReadRows(bench, "plain_" + familyLabel(family), family, file, "pread",
                    [file](benchmark::State& state, Buffers policy, std::size_t size) {
                        RawFile raw(file.path);
                        HostBuffer buffer(policy, size);
                        for (auto _ : state)
                            buffer.use([&](uint8_t* into) {
                                if (!preadFully(raw.fd(), into, size, file.channelStart))
                                    throw std::runtime_error("short pread");
                                benchmark::ClobberMemory();
                            });
                        countBytes(state, size);
                    });
    }
    // The kernel's copy by (buffer - file offset) mod 4096, into a reused buffer.
    const BenchFile file = bench.files().plain(Family::Belvo);
    for (std::size_t skew : {std::size_t{0}, std::size_t{8}, std::size_t{48}, kFastSkew}) {
        for (std::size_t size : bench.sizes()) {
            const std::string row = "skew" + std::to_string(skew);
            const std::string tail = "/" + std::to_string(size);
            add(bench, row + "/ours" + tail, [&bench, file, size, skew](auto& state) {
                LoaderChannel channel(bench.api(Family::Belvo), file);
                uint8_t* buffer = bench.out().forOffset(file.channelStart, skew);
                for (auto _ : state) {
                    if (bench.api(Family::Belvo).chRead(channel.get(), static_cast<int32_t>(size), buffer) !=
                        static_cast<int32_t>(size))
                        throw std::runtime_error("short read");
                    benchmark::ClobberMemory();
                }
                countBytes(state, size);
            });
            add(bench, row + "/pread" + tail, [&bench, file, size, skew](auto& state) {
                RawFile raw(file.path);
                uint8_t* buffer = bench.out().forOffset(file.channelStart, skew);
                for (auto _ : state)
                    if (!preadFully(raw.fd(), buffer, size, file.channelStart)) throw std::runtime_error("short pread");
                countBytes(state, size);
            });
        }
    }
}

void addSplitReads(Bench& bench) {
    const BenchFile file = bench.files().split();
    // The bytes of the same read: the two areas into the caller's buffer one
    // after the other, not interleaved.
    addReadRows(bench, "split", Family::Belvo, file, "pread2",
                [file](benchmark::State& state, Buffers policy, std::size_t size) {
                    RawFile raw(file.path);
                    HostBuffer buffer(policy, size);
                    const std::size_t nEven = (size + 1) / 2, nOdd = size / 2;
                    for (auto _ : state)
                        buffer.use([&](uint8_t* into) {
                            if (!preadFully(raw.fd(), into, nEven, file.channelStart) ||
                                !preadFully(raw.fd(), into + nEven, nOdd, file.oddStart))
                                throw std::runtime_error("short pread");
                            benchmark::ClobberMemory();
                        });
                    countBytes(state, size);
                });
    // A whole channel in one read against the same bytes in 1 MiB windows,
    // both into one reused buffer.
    for (std::size_t size : bench.sizes()) {
        if (size <= kWindowBytes) continue;
        const std::string tail = "/" + std::to_string(size);
        const auto windowed = [&bench, file, size](benchmark::State& state, std::size_t window) {
            const WfmLoaderApi& api = bench.api(Family::Belvo);
            LoaderChannel channel(api, file);
            HostBuffer buffer(Buffers::Reused, size);
            for (auto _ : state)
                buffer.use([&](uint8_t* into) {
                    for (std::size_t done = 0; done < size; done += window) {
                        const auto want = static_cast<int32_t>(std::min(window, size - done));
                        api.chSeek(channel.get(), static_cast<int32_t>(done), 0);
                        if (api.chRead(channel.get(), want, into + done) != want)
                            throw std::runtime_error("short read");
                    }
                    benchmark::ClobberMemory();
                });
            countBytes(state, size);
        };
        add(bench, "split_whole/ours" + tail, [windowed, size](auto& state) { windowed(state, size); });
        add(bench, "split_whole/windowed" + tail, [windowed](auto& state) { windowed(state, kWindowBytes); });
    }
}

void addStridedReads(Bench& bench) {
    for (int32_t channels : {2, 4}) {
        const BenchFile file = bench.files().strided(channels);
        // The groups of the same samples in one read, into a buffer of the
        // groups' size under the same policy.
        addReadRows(bench, "strided_" + std::to_string(channels) + "ch", Family::Tavik, file, "pread",
                    [file](benchmark::State& state, Buffers policy, std::size_t size) {
                        RawFile raw(file.path);
                        const std::size_t bytes = size * static_cast<std::size_t>(file.stride);
                        HostBuffer groups(policy, bytes);
                        for (auto _ : state)
                            groups.use([&](uint8_t* into) {
                                // The last group ends stride - 1 bytes before the last byte asked for.
                                const ssize_t got =
                                    ::pread(raw.fd(), into, bytes, static_cast<off_t>(file.channelStart));
                                if (got < static_cast<ssize_t>(bytes) - file.stride + 1)
                                    throw std::runtime_error("short pread");
                                benchmark::ClobberMemory();
                            });
                        countBytes(state, size);
                    });
    }
}

void addOpens(Bench& bench) {
    for (const auto& [row, file] : {std::pair{std::string("open_1KiB"), bench.files().small()},
                                    std::pair{std::string("open_4GiB"), bench.files().sparse()}}) {
        add(
            bench, row + "/ours/0",
            [&bench, file = file](auto& state) {
                const WfmLoaderApi& api = bench.api(Family::Belvo);
                for (auto _ : state) {
                    WfmFile* opened = api.wfmOpen(file.path.c_str());
                    if (opened == nullptr) throw std::runtime_error("the loader refuses " + file.path);
                    api.wfmClose(opened);
                }
            },
            false);
        // What the open must do at least: the calls of an unshared open and
        // the reads of the header and the block.
        add(
            bench, row + "/syscalls/0",
            [file = file](auto& state) {
                uint8_t header[56], block[belvo::kLayout.blockSize];
                for (auto _ : state) {
                    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
                    struct stat st {};
                    if (fd < 0 || ::fstat(fd, &st) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
                        !preadFully(fd, header, sizeof header, 0) ||
                        !preadFully(fd, block, sizeof block, kChecksummedBlockFileOffset))
                        throw std::runtime_error("raw open failed");
                    ::close(fd);
                    benchmark::DoNotOptimize(header[0] + block[0]);
                }
            },
            false);
    }
}

void addCalls(Bench& bench) {
    const BenchFile file = bench.files().plain(Family::Belvo);
    add(
        bench, "call_chRead64/ours/64",
        [&bench, file](auto& state) { readLoop(state, bench.api(Family::Belvo), file, Buffers::Reused, 64); }, false);
    add(
        bench, "call_chRead64/pread/64",
        [&bench, file](auto& state) {
            RawFile raw(file.path);
            for (auto _ : state)
                if (!preadFully(raw.fd(), bench.out().at(kMallocSkew), 64, file.channelStart))
                    throw std::runtime_error("short pread");
            countBytes(state, 64);
        },
        false);
    add(
        bench, "call_getter/ours/0",
        [&bench, file](auto& state) {
            const WfmLoaderApi& api = bench.api(Family::Belvo);
            LoaderChannel channel(api, file);
            for (auto _ : state) benchmark::DoNotOptimize(api.chGetYInc(channel.get()));
        },
        false);
}

// Runs a program to its end, standard output to /dev/null; throws when it fails.
void runToEnd(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    const bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran) throw std::runtime_error(args.front() + " " + args.at(1) + " failed");
}

// A benchmark of one program run; before, when given, runs once first (to
// make the file the program reads).
void addProgram(const Bench& bench, const std::string& name, const std::vector<std::string>& args, std::size_t bytes,
                const std::vector<std::string>& before = {}) {
    add(bench, name, [args, bytes, before](auto& state) {
        if (!before.empty()) runToEnd(before);
        for (auto _ : state) runToEnd(args);
        countBytes(state, bytes);
    });
}

// The plot's pass: every sample of a channel, read in pieces, into min/max columns.
void addTools(Bench& bench) {
    const BenchFile file = bench.files().plain(Family::Belvo);
    const std::size_t size = std::min(bench.options().maxSize, 64 * kMiB);
    add(bench, "minmax/ours/" + std::to_string(size), [&bench, file, size](auto& state) {
        const WfmLoaderApi& api = bench.api(Family::Belvo);
        LoaderChannel channel(api, file);
        constexpr std::size_t kPiece = 1 * kMiB;
        uint8_t* buffer = bench.out().at(kMallocSkew);
        for (auto _ : state) {
            ostrel::wfmtool::MinMaxColumns columns(size, 1920);
            for (std::size_t done = 0; done < size; done += kPiece) {
                api.chSeek(channel.get(), static_cast<int32_t>(done), 0);
                const auto want = static_cast<int32_t>(std::min(kPiece, size - done));
                if (api.chRead(channel.get(), want, buffer) != want) throw std::runtime_error("short read");
                columns.add(buffer, static_cast<std::size_t>(want));
            }
            benchmark::DoNotOptimize(columns.columns().data());
        }
        countBytes(state, size);
    });
    if (bench.options().wfmtool.empty()) return;
    const std::string tool = bench.options().wfmtool;
    // wfmtool export of a 1 Mi-sample channel to CSV, as a user runs it.
    const std::size_t csvSamples = std::min(bench.options().maxSize, kCsvSamples);
    const BenchFile csvSource = BenchFiles(bench.files().dir(), csvSamples).plain(Family::Belvo);
    const std::string csvOut = bench.files().dir() + "/export.csv";
    addProgram(bench, "export_csv/ours/" + std::to_string(csvSamples),
               {tool, "export", "-q", csvSource.path, "-o", csvOut}, csvSamples);

    // The tool's start-up against an empty C++ program's.
    addProgram(bench, "tool_help/ours/0", {tool, "--help"}, 0);
    addProgram(bench, "tool_help/empty/0", {OSTREL_WFM_EMPTY_PROGRAM}, 0);
    addProgram(bench, "tool_help/runtime/0", {OSTREL_WFM_RUNTIME_PROGRAM}, 0);

    // The tool against the system's own programs on the same files, each a
    // process as a user runs it, so the ratios hold the same start-up costs.
    const std::size_t most = bench.options().maxSize;
    const BenchFile plain = bench.files().plain(Family::Corvel);
    const std::string svg = bench.files().dir() + "/plot.svg";
    addProgram(bench, "tool_plot/ours/" + std::to_string(most), {tool, "plot", "-q", plain.path, "-o", svg}, most);
    addProgram(bench, "tool_plot/cat/" + std::to_string(most), {"/bin/cat", plain.path}, most);
    if (const std::size_t large = bench.options().plotSamples; large > 0) {
        const BenchFile big = BenchFiles(bench.files().dir(), large).plain(Family::Corvel);
        addProgram(bench, "tool_plot/ours/" + std::to_string(large), {tool, "plot", "-q", big.path, "-o", svg}, large);
        addProgram(bench, "tool_plot/cat/" + std::to_string(large), {"/bin/cat", big.path}, large);
    }
    const BenchFile four = bench.files().strided(4);
    addProgram(bench, "tool_plot4/ours/" + std::to_string(most), {tool, "plot", "-q", four.path, "-o", svg}, 4 * most);
    addProgram(bench, "tool_plot4/one/" + std::to_string(most), {tool, "plot", "-q", "-c", "1", four.path, "-o", svg},
               most);
    // CSV of a channel of up to 16 Mi samples against dd writing the same bytes
    // into a file of the same folder.
    const std::size_t rows = std::min(most, kToolCsvSamples);
    const BenchFile rowsSource = BenchFiles(bench.files().dir(), rows).plain(Family::Corvel);
    const std::string csv = bench.files().dir() + "/tool.csv";
    addProgram(bench, "tool_csv/ours/" + std::to_string(rows), {tool, "export", "-q", rowsSource.path, "-o", csv},
               rows);
    addProgram(bench, "tool_csv/dd/" + std::to_string(rows),
               {"/bin/dd", "if=" + csv, "of=" + bench.files().dir() + "/tool-copy.csv", "bs=1M", "status=none"}, rows,
               {tool, "export", "-q", rowsSource.path, "-o", csv});
}

// Peak memory of one read of the maximum size beyond the caller's buffer: the
// high-water mark is reset just before the read, so it counts only what the
// read itself takes.
int measureMemory(Bench& bench, const std::string& kind) {
    BenchFile file;
    Family family = Family::Belvo;
    if (kind == "plain") {
        file = bench.files().plain(Family::Belvo);
    } else if (kind == "split") {
        file = bench.files().split();
    } else if (kind == "strided2" || kind == "strided4") {
        file = bench.files().strided(kind == "strided2" ? 2 : 4);
        family = Family::Tavik;
    } else {
        std::fprintf(stderr, "unknown --memory kind %s\n", kind.c_str());
        return 2;
    }
    const std::size_t size = bench.options().maxSize;
    uint8_t* buffer = bench.out().forOffset(file.channelStart, kMallocSkew);
    const WfmLoaderApi& api = bench.api(family);
    LoaderChannel channel(api, file);
    const PeakMemory peak;
    const int32_t got = api.chRead(channel.get(), static_cast<int32_t>(size), buffer);
    std::printf("{\"kind\": \"%s\", \"size\": %zu, \"delivered\": %d, \"peak_extra_bytes\": %ld}\n", kind.c_str(), size,
                got, peak.extraBytes());
    return got == static_cast<int32_t>(size) ? 0 : 1;
}

// Takes our own flags out of argv; the rest are Google Benchmark's.
Options parseOptions(int& argc, char** argv) {
    Options options;
    const char* dir = std::getenv("OSTREL_WFM_BENCH_DIR");
    options.files = dir != nullptr && *dir != '\0' ? dir : "/tmp/ostrel-wfm-bench";
    options.loaders = host::defaultLoaderDir();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](const char* flag) -> const char* {
            const std::size_t n = std::strlen(flag);
            return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--files=")) {
            options.files = v;
        } else if (const char* size = value("--max-size=")) {
            options.maxSize = std::strtoull(size, nullptr, 10);
        } else if (const char* loaders = value("--loaders=")) {
            options.loaders = loaders;
        } else if (const char* tool = value("--wfmtool=")) {
            options.wfmtool = tool;
        } else if (const char* plot = value("--plot-samples=")) {
            options.plotSamples = std::strtoull(plot, nullptr, 10);
        } else if (const char* kind = value("--memory=")) {
            options.memory = kind;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--make-files") {
            options.makeOnly = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

int run(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.maxSize < 4 * kKiB || options.maxSize > 256 * kMiB) {
        std::fprintf(stderr, "--max-size must lie between 4096 and 268435456\n");
        return 2;
    }
    if (options.plotSamples > std::size_t{INT32_MAX}) {
        std::fprintf(stderr, "--plot-samples must lie below 2^31\n");
        return 2;
    }
    if (options.makeOnly) {
        const bool made =
            BenchFiles(options.files, options.maxSize).make() &&
            BenchFiles(options.files, std::min(options.maxSize, kCsvSamples)).make() &&
            BenchFiles(options.files, std::min(options.maxSize, kToolCsvSamples)).make() &&
            (options.plotSamples == 0 || BenchFiles(options.files, options.plotSamples).makePlain(Family::Corvel));
        if (!made) std::fprintf(stderr, "cannot write the benchmark files in %s\n", options.files.c_str());
        return made ? 0 : 1;
    }
    Bench bench(options);
    if (!options.memory.empty()) return measureMemory(bench, options.memory);
    addPlainReads(bench);
    addSplitReads(bench);
    addStridedReads(bench);
    addOpens(bench);
    addCalls(bench);
    addTools(bench);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) {
    try {
        return ostrel::bench::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrel_wfm_bench: %s\n", e.what());
        return 1;
    }
}
