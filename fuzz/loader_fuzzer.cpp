// One loader under the fuzzer, through its exported functions only. The input
// is the file. It is written out and opened; when the open succeeds every
// channel number from -1 to 33 is asked for, and the channels that open are
// seeked and read at positions and counts taken from the input's last bytes
// and every getter is called. Each result is compared with the oracle's model
// of the same bytes, so a wrong byte or count stops the run like a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/oracle.h"
#include "ostrel/wfm.h"

namespace {

using ostrel::fuzz::ChannelModel;
using ostrel::fuzz::Family;
using ostrel::fuzz::FileModel;

constexpr Family kFamily = Family::OSTREL_FUZZ_FAMILY;
constexpr std::size_t kControlBytes = 48;  // taken from the end of the input
constexpr int kReadsPerInput = 9;
// Counts that would read far past the file's end are cut to this much past
// it: nothing more can arrive, and huge buffers would only slow the fuzzer.
constexpr int32_t kBeyondTheEnd = 64;

[[noreturn]] void finding(const char* what, long long expected, long long got) {
    std::fprintf(stderr, "\n*** %s loader: %s: expected %lld, got %lld\n", ostrel::fuzz::familyName(kFamily), what,
                 expected, got);
    std::abort();
}

void expectEqual(const char* what, long long expected, long long got) {
    if (expected != got) finding(what, expected, got);
}

// Doubles must agree to the bit: the loaders and the model compute in the same
// order in double. Any two NaNs agree.
void expectSameDouble(const char* what, double expected, double got) {
    if (expected != expected && got != got) return;
    if (std::memcmp(&expected, &got, sizeof expected) != 0) {
        std::fprintf(stderr, "\n*** %s loader: %s: expected %.17g, got %.17g\n", ostrel::fuzz::familyName(kFamily),
                     what, expected, got);
        std::abort();
    }
}

// The file the loader opens: in memory where /dev/shm exists. Rewritten in
// place for every input, removed when the process ends.
class ScratchFile {
public:
    ScratchFile() {
        const char* dir =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        path_ = std::string(dir) + "/ostrel-fuzz-" + ostrel::fuzz::familyName(kFamily) + "-" +
                std::to_string(getpid()) + ".wfm";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::perror(path_.c_str());
            std::abort();
        }
    }
    ~ScratchFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const char* write(const uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return path_.c_str();
    }

private:
    std::string path_;
    int fd_;
};

ScratchFile& scratch() {
    static ScratchFile file;  // the harness's own state, not the loader's
    return file;
}

// Reads control bytes cyclically from the tail of the input.
class Controls {
public:
    Controls(const uint8_t* data, std::size_t size)
        : bytes_(data + (size > kControlBytes ? size - kControlBytes : 0)),
          size_(size > kControlBytes ? kControlBytes : size) {}
    uint8_t u8() { return size_ == 0 ? 0 : bytes_[next_++ % size_]; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    int32_t i32() { return static_cast<int32_t>(static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16)); }

private:
    const uint8_t* bytes_;
    std::size_t size_;
    std::size_t next_ = 0;
};

struct LiveChannel {
    WfmChannel* handle;
    const ChannelModel* model;
    int32_t position;
};

void checkGetters(const LiveChannel& ch) {
    const ChannelModel& m = *ch.model;
    expectEqual("chGetLength", m.length, chGetLength(ch.handle));
    expectEqual("chGetDotSize", 1, chGetDotSize(ch.handle));
    expectEqual("chGetYUnit", m.unit, chGetYUnit(ch.handle));
    expectEqual("chGetYOr", ostrel::fuzz::modelYOr(m), chGetYOr(ch.handle));
    expectEqual("chGetYRef", 127, chGetYRef(ch.handle));
    expectSameDouble("chGetYInc", ostrel::fuzz::modelYInc(m), chGetYInc(ch.handle));
    expectEqual("chGetXRef", 0, chGetXRef(ch.handle));
    expectEqual("chGetXUnit", 0, chGetXUnit(ch.handle));
    expectSameDouble("chGetXOr", ostrel::fuzz::modelXOr(m), chGetXOr(ch.handle));
    expectSameDouble("chGetXInc", ostrel::fuzz::modelXInc(m), chGetXInc(ch.handle));
}

uint8_t canary(std::size_t i) { return static_cast<uint8_t>(i * 37 + 11); }

// Reads count samples and compares the whole buffer: the bytes the model gives,
// then the canary untouched. expected null: the read must give 0.
void checkRead(const LiveChannel& ch, int32_t count, const uint8_t* data, std::size_t size, bool fileClosed) {
    const int64_t left = static_cast<int64_t>(ch.model->length) - ch.position;
    const int64_t largest = static_cast<int64_t>(size) + kBeyondTheEnd;
    if (count > largest && left > largest) count = static_cast<int32_t>(largest);
    const int64_t wanted = count < left ? count : left;
    const std::size_t room = static_cast<std::size_t>(wanted > 0 ? wanted : 0) + 16;
    std::vector<uint8_t> buffer(room);
    for (std::size_t i = 0; i < room; ++i) buffer[i] = canary(i);

    const int32_t got = chRead(ch.handle, count, buffer.data());
    std::vector<uint8_t> expected;
    if (!fileClosed) expected = ostrel::fuzz::modelRead(*ch.model, data, size, ch.position, count);
    expectEqual(fileClosed ? "chRead after wfmClose" : "chRead result", static_cast<long long>(expected.size()), got);
    for (std::size_t i = 0; i < room; ++i) {
        const uint8_t want = i < expected.size() ? expected[i] : canary(i);
        if (buffer[i] != want)
            finding(i < expected.size() ? "chRead byte" : "chRead wrote past its result", static_cast<long long>(i),
                    buffer[i]);
    }
}

void seekAndRead(LiveChannel& ch, Controls& controls, const uint8_t* data, std::size_t size) {
    const uint8_t how = controls.u8();
    const int32_t length = ch.model->length;
    int32_t offset = 0;
    int32_t origin = -1;
    switch (how & 7) {
        case 0:
            offset = static_cast<int32_t>(controls.u16() % (length > 0 ? static_cast<uint32_t>(length) + 2 : 2u)) - 1;
            origin = 0;
            break;
        case 1:
            offset = static_cast<int16_t>(controls.u16());
            origin = 1;
            break;
        case 2:
            offset = 1 - static_cast<int32_t>(controls.u16() % (length > 0 ? static_cast<uint32_t>(length) + 1 : 1u));
            origin = 2;
            break;
        case 3:
            offset = controls.i32();
            origin = (how >> 3) & 3;
            break;       // origin 3 is refused
        default: break;  // no seek: two reads in a row give the same bytes
    }
    if (origin >= 0) {
        const int64_t target = ostrel::fuzz::modelSeek(*ch.model, ch.position, offset, origin);
        expectEqual("chSeek", target < 0 ? -1 : 0, chSeek(ch.handle, offset, origin));
        if (target >= 0) ch.position = static_cast<int32_t>(target);
    }

    const uint16_t raw = controls.u16();
    int32_t count;
    switch (raw >> 14) {
        case 0: count = raw & 0xFF; break;
        case 1: count = raw & 0x3FFF; break;
        case 2: count = -static_cast<int32_t>(raw & 0xFF); break;
        default: {
            const int64_t left = static_cast<int64_t>(length) - ch.position;
            const int64_t edges[] = {0, INT32_MAX, INT32_MIN, left, left + 1, 1};
            const int64_t edge = edges[raw % 6];
            count = static_cast<int32_t>(edge < INT32_MIN ? INT32_MIN : edge > INT32_MAX ? INT32_MAX : edge);
        }
    }
    checkRead(ch, count, data, size, false);
}

void checkNullHandles() {
    expectEqual("wfmClose(null)", -1, wfmClose(nullptr));
    expectEqual("wfmGetBm(null)", 0, wfmGetBm(nullptr));
    expectEqual("chOpen(null)", 0, chOpen(nullptr, 0) != nullptr);
    expectEqual("chClose(null)", -1, chClose(nullptr));
    expectEqual("chSeek(null)", -1, chSeek(nullptr, 0, 0));
    uint8_t byte = 0;
    expectEqual("chRead(null)", -1, chRead(nullptr, 1, &byte));
    expectEqual("chGetLength(null)", 0, chGetLength(nullptr));
    expectEqual("chGetYOr(null)", -1, chGetYOr(nullptr));
    expectSameDouble("chGetXInc(null)", -1.0, chGetXInc(nullptr));
}

void runOne(const uint8_t* data, std::size_t size) {
    const FileModel model = ostrel::fuzz::modelFile(kFamily, data, size);
    const char* path = scratch().write(data, size);
    WfmFile* file = wfmOpen(path);
    expectEqual("wfmOpen accepts", model.opens, file != nullptr);
    if (file == nullptr) return;

    // The open is unshared: a second one fails while the first holds the file.
    WfmFile* second = wfmOpen(path);
    if (second != nullptr) {
        wfmClose(second);
        finding("second wfmOpen of a held file", 0, 1);
    }
    expectEqual("wfmGetBm", model.bitmap, wfmGetBm(file));

    std::vector<LiveChannel> live;
    for (int32_t n = ostrel::fuzz::kFirstChannelAsked; n <= ostrel::fuzz::kLastChannelAsked; ++n) {
        WfmChannel* ch = chOpen(file, n);
        expectEqual("chOpen accepts", model.channel(n).opens, ch != nullptr);
        if (ch == nullptr) continue;
        live.push_back({ch, &model.channel(n), 0});
        checkGetters(live.back());
    }

    if (!live.empty()) {
        // Reads alternate between the channels as the controls choose.
        Controls controls(data, size);
        for (int i = 0; i < kReadsPerInput; ++i) seekAndRead(live[controls.u8() % live.size()], controls, data, size);
    }

    // A channel left open when its file is closed reads nothing and keeps its getters.
    for (std::size_t i = 1; i < live.size(); ++i) expectEqual("chClose", 0, chClose(live[i].handle));
    expectEqual("wfmClose", 0, wfmClose(file));
    if (!live.empty()) {
        checkRead(live[0], 16, data, size, true);
        checkGetters(live[0]);
        expectEqual("chClose after wfmClose", 0, chClose(live[0].handle));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    checkNullHandles();
    runOne(data, size);
    // Mutated blocks of the checksummed families nearly always fail the
    // checksum; the same bytes with the checksum made right go further.
    const std::size_t block = ostrel::fuzz::checksummedBlockSize(kFamily);
    if (block != 0 && size >= 56 + block) {
        const uint32_t crc = ostrel::fuzz::modelCrc32(data + 60, block - 4);
        const uint32_t stored = static_cast<uint32_t>(data[56] | (data[57] << 8) | (data[58] << 16)) |
                                (static_cast<uint32_t>(data[59]) << 24);
        if (crc != stored) {
            std::vector<uint8_t> sealed(data, data + size);
            for (int i = 0; i < 4; ++i) sealed[56 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
            runOne(sealed.data(), sealed.size());
        }
    }
    return 0;
}
