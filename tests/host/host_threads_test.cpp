// One WfmHost opening and reading different files on many threads at once
// (run under ThreadSanitizer too): the host takes no lock and shares nothing
// that changes.
#include <thread>

#include "tests/host/host_api.h"

namespace ostrel::test {
namespace {

TEST(HostThreads, OpenDifferentFilesAtOnce) {
    const Host host(libraryDir());
    TempDir dir;
    constexpr int kThreads = 16;
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> written;
    for (int t = 0; t < kThreads; ++t) {
        // Lengths run from 200 to 215, so samples from another thread's file cannot pass the
        // comparison below.
        written.push_back(patternSamples(200 + t, static_cast<uint8_t>(t)));
        // Threads 1, 5, 9 and 13 get the same family, so one family's code also runs concurrently
        // on different files.
        paths.push_back(dir.write(fileWithSamples(allFamilies()[t % 4], written.back())));
    }
    // Sized before the threads start; each thread then writes its own element, which needs no
    // lock.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run; the captured references stay
        // valid until the joins.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                WfmHostFile* file = nullptr;
                // A failed open leaves its round uncounted, so the final comparison with 50 fails.
                if (hostApi().open(host.get(), paths[t].c_str(), &file, nullptr) != WFM_HOST_OK) continue;
                const WfmLoaderApi* api = hostApi().fileApi(file);
                WfmChannel* ch = api->chOpen(hostApi().fileHandle(file), 0);
                std::vector<uint8_t> samples(written[t].size());
                const bool same = ch != nullptr &&
                                  api->chRead(ch, static_cast<int32_t>(samples.size()), samples.data()) ==
                                      static_cast<int32_t>(samples.size()) &&
                                  samples == written[t];
                api->chClose(ch);
                hostApi().close(file);
                good[t] += same ? 1 : 0;
            }
        });
    }
    // Joining first makes the counts safe to read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good, std::vector<int>(kThreads, 50));
}

}  // namespace
}  // namespace ostrel::test
