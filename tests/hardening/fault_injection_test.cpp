// Every system call of the file layer made to fail in turn, on POSIX and on
// Windows. The core and one family's module are linked in directly
// (OSTREL_FAULT_FAMILY), because the seam, the SysCalls table, is internal.
// For each file shape and each kind of fault, N runs over every call of one
// whole session (open, every channel's reads, close): the Nth call fails with
// EIO or EACCES, comes back short, or is interrupted (POSIX only: Win32 calls
// are not interrupted). Interrupted and short calls must change nothing; a
// failure must give the failing function's failure result and leave no
// descriptor, lock or caller's byte behind it.
#include <string>
#include <tuple>
#include <vector>

#include "core/sys_calls.h"
#include "core/wfm_file.h"
#include "ostrel/wfm.h"
#include "tests/support/test_support.h"

namespace ostrel::test {
namespace {

constexpr Family kFamily = Family::OSTREL_FAULT_FAMILY;

enum class Fault { None, Eio, Eacces, Short, Interrupted };

// Named as on POSIX; on Windows EIO is ERROR_IO_DEVICE, EACCES ERROR_ACCESS_DENIED.
const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::None: return "None";
        case Fault::Eio: return "EIO";
        case Fault::Eacces: return "EACCES";
        case Fault::Short: return "Short";
        case Fault::Interrupted: return "EINTR";
    }
    return "?";
}

// Which call fails and how. The test's own state: the loaders keep none, and
// the table below can only reach plain functions.
struct FaultPlan {
    Fault fault = Fault::None;
    long failAt = 0;  // 1-based number of the call that fails
    long calls = 0;
    bool fired = false;
};
FaultPlan plan;

// Counts the call; the fault to inject into it, or None.
Fault strike() {
    if (++plan.calls != plan.failAt || plan.fault == Fault::None) return Fault::None;
    plan.fired = true;
    return plan.fault;
}

}  // namespace
}  // namespace ostrel::test

// The faulty call table of the system (kFaulty), the faults it can inject
// (kFaults), whether the file is free (lockIsFree) and the count of open
// descriptors or handles (openDescriptors).
#if defined(_WIN32)
#include "tests/hardening/faulty_calls_win32.h"
#else
#include "tests/hardening/faulty_calls_posix.h"
#endif

namespace ostrel::test {
namespace {

uint8_t canary(std::size_t i) { return static_cast<uint8_t>(0xC3 ^ (i * 29)); }

struct ReadOutcome {
    int32_t result;
    std::vector<uint8_t> buffer;  // the whole buffer, canary included
    long firstCall;               // the calls this read made: firstCall..lastCall
    long lastCall;
};

struct Session {
    bool opened = false;
    long openCalls = 0;
    uint32_t bitmap = 0;
    std::vector<ReadOutcome> reads;
};

struct ReadCase {
    int32_t position;
    int32_t count;  // from position; negative: to the end and past it
};

// One whole session: open, every channel's reads, close.
Session runSession(const std::string& path) {
    Session session;
    Verdict verdict;
    WfmFile* file = openWfmFile(path.c_str(), verdict, kFaulty).release();
    session.openCalls = plan.calls;
    if (file == nullptr) return session;
    session.opened = true;
    session.bitmap = wfmGetBm(file);
    for (int32_t n = 0; n < 4; ++n) {
        WfmChannel* ch = chOpen(file, n);
        if (ch == nullptr) continue;
        const int32_t length = chGetLength(ch);
        for (const ReadCase wanted : {ReadCase{0, length}, ReadCase{3, 10}, ReadCase{length - 2, 100}}) {
            const auto room = static_cast<std::size_t>(wanted.count) + 8;
            ReadOutcome read{0, std::vector<uint8_t>(room), 0, 0};
            for (std::size_t i = 0; i < room; ++i) read.buffer[i] = canary(i);
            EXPECT_EQ(chSeek(ch, wanted.position, 0), 0);
            read.firstCall = plan.calls + 1;
            read.result = chRead(ch, wanted.count, read.buffer.data());
            read.lastCall = plan.calls;
            session.reads.push_back(std::move(read));
        }
        EXPECT_EQ(chClose(ch), 0);
    }
    EXPECT_EQ(wfmClose(file), 0);
    return session;
}

bool untouched(const std::vector<uint8_t>& buffer, std::size_t from) {
    for (std::size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != canary(i)) return false;
    return true;
}

bool samePrefix(const ReadOutcome& a, const ReadOutcome& b, std::size_t count) {
    return std::equal(a.buffer.begin(), a.buffer.begin() + static_cast<long>(count), b.buffer.begin());
}

struct Shape {
    const char* name;
    std::vector<uint8_t> bytes;
    bool keepsBufferOnFailure;  // split and strided reads fill the caller's buffer only from their own
    bool readsInPieces;         // a failure after earlier pieces arrived delivers those
};

std::vector<Shape> shapes() {
    if (kFamily == Family::Tavik) {
        auto tavik = [](std::initializer_list<std::size_t> channels, std::size_t n) {
            writer::TavikFile file = writer::makeTavik();
            for (std::size_t c : channels) file.channels[c].samples = patternSamples(n, static_cast<uint8_t>(c));
            return writer::build(file);
        };
        // 200 000 samples of four channels: a whole-channel read is 800 000
        // bytes of groups, fetched in several pieces.
        return {{"one_channel", tavik({0}, 300), false, false},
                {"two_channels", tavik({1, 3}, 301), true, false},
                {"four_channels_large", tavik({0, 1, 2, 3}, 200000), true, true}};
    }
    auto checked = [](std::initializer_list<std::size_t> channels, std::size_t n) {
        writer::ChecksummedFile file = writer::makeChecksummed(kFamily);
        for (std::size_t c : channels) file.channels[c].samples = patternSamples(n, static_cast<uint8_t>(c));
        return writer::build(file);
    };
    if (kFamily != Family::Belvo) return {{"four_channels", checked({0, 1, 2, 3}, 300), false, false}};
    writer::ChecksummedFile split = writer::makeChecksummed(Family::Belvo);
    split.splitCapture = patternSamples(301, 7);
    split.channelMask = 0x0103;
    return {{"plain", checked({0, 1}, 300), false, false}, {"split", writer::build(split), true, false}};
}

class FaultLoop : public ::testing::TestWithParam<std::tuple<std::size_t, Fault>> {};

TEST_P(FaultLoop, EveryCallOfASession) {
    const Shape shape = shapes()[std::get<0>(GetParam())];
    const Fault fault = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = dir.write(shape.bytes);
    const int descriptors = openDescriptors();

    plan = FaultPlan{};
    const Session reference = runSession(path);
    ASSERT_TRUE(reference.opened);
    ASSERT_FALSE(reference.reads.empty());
    const long totalCalls = plan.calls;
    bool deliveredEarlierPieces = false;

    for (long n = 1; n <= totalCalls; ++n) {
        SCOPED_TRACE("fault in call " + std::to_string(n) + " of " + std::to_string(totalCalls));
        plan = FaultPlan{fault, n, 0, false};
        const Session run = runSession(path);
        ASSERT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
        ASSERT_TRUE(lockIsFree(path)) << "the file was left locked";

        if (fault == Fault::Short || fault == Fault::Interrupted) {
            // Retried or continued: not a byte differs.
            if (fault == Fault::Interrupted) {
                EXPECT_TRUE(plan.fired);
            }
            ASSERT_TRUE(run.opened);
            EXPECT_EQ(run.bitmap, reference.bitmap);
            ASSERT_EQ(run.reads.size(), reference.reads.size());
            for (std::size_t r = 0; r < run.reads.size(); ++r) {
                EXPECT_EQ(run.reads[r].result, reference.reads[r].result) << "read " << r;
                EXPECT_EQ(run.reads[r].buffer, reference.reads[r].buffer) << "read " << r;
            }
            continue;
        }

        ASSERT_TRUE(plan.fired);
        if (n <= reference.openCalls) {
            EXPECT_FALSE(run.opened) << "a failure while opening must give null";
            continue;
        }
        ASSERT_TRUE(run.opened);
        ASSERT_EQ(run.reads.size(), reference.reads.size());
        for (std::size_t r = 0; r < run.reads.size(); ++r) {
            const ReadOutcome& got = run.reads[r];
            const ReadOutcome& want = reference.reads[r];
            SCOPED_TRACE("read " + std::to_string(r));
            if (n < got.firstCall || n > got.lastCall) {
                EXPECT_EQ(got.result, want.result);
                EXPECT_EQ(got.buffer, want.buffer);
            } else if (shape.readsInPieces && got.result != 0) {
                // The pieces placed before the failure are delivered, nothing beyond them.
                deliveredEarlierPieces = true;
                ASSERT_GT(got.result, 0);
                EXPECT_LT(got.result, want.result);
                EXPECT_TRUE(samePrefix(got, want, static_cast<std::size_t>(got.result)));
                EXPECT_TRUE(untouched(got.buffer, static_cast<std::size_t>(got.result)));
            } else {
                EXPECT_EQ(got.result, 0);
                if (shape.keepsBufferOnFailure) {
                    EXPECT_TRUE(untouched(got.buffer, 0)) << "a failed read wrote the caller's buffer";
                }
            }
        }
    }
    if (shape.readsInPieces && (fault == Fault::Eio || fault == Fault::Eacces)) {
        EXPECT_TRUE(deliveredEarlierPieces) << "no failure in a later piece delivered the earlier ones";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultLoop,
                         ::testing::Combine(::testing::Range<std::size_t>(0, shapes().size()),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, Fault>>& param) {
                             return std::string(shapes()[std::get<0>(param.param)].name) + "_" +
                                    faultName(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace ostrel::test
