// Replays saved inputs through a fuzzer's entry point without the fuzzing
// engine, so ctest re-checks every corpus and regression file in any build.
// usage: fuzz_replay_<family> FILE-OR-FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

// A folder yields the regular files directly inside it, not those in its subfolders. Any other
// path is passed on as a single input.
std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& where) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(where)) {
        for (const auto& entry : std::filesystem::directory_iterator(where))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        // directory_iterator gives no defined order, so sorting makes repeated runs replay the
        // files in the same sequence.
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(where);
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::exists(argv[i])) {
            std::fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 1;
        }
        for (const auto& path : inputsOf(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A failed open sets failbit without eofbit and is caught here. An empty file passes
            // and is replayed with size 0.
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
                return 1;
            }
            // Printed before the call, so when the entry point aborts, the last line on stderr
            // names the input.
            std::fprintf(stderr, "replay: %s\n", path.c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    // Replaying nothing is a failure, so an empty folder cannot pass as a good run.
    return replayed > 0 ? 0 : 1;
}
