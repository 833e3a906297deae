/*
 * Gives the tests their loaders, scratch files and sample bytes. A loader is looked up in the
 * library folder at its first request and then kept in a map guarded by a mutex. Byte vectors
 * become files in a temporary folder and are opened by path through the loader of the family. A
 * loader that cannot be loaded aborts the program, while a folder or file that cannot be made
 * throws.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

namespace ostrel::test {

std::string libraryDir() {
    if (const char* dir = std::getenv("OSTREL_WFM_LOADER_DIR"); dir != nullptr && *dir != '\0') return dir;
    return OSTREL_WFM_TEST_LIB_DIR;
}

const host::LoaderLibrary& loader(Family family) {
    static std::mutex mutex;
    static std::map<Family, std::unique_ptr<host::LoaderLibrary>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    // The first request creates a null slot. Map nodes do not move and the library is held by
    // pointer, so the returned reference stays valid as more families are loaded.
    auto& slot = loaded[family];
    if (!slot) {
        const std::string name = writer::familyName(family);
        std::string error;
        slot = host::LoaderLibrary::load(libraryDir() + "/" + host::loaderFileName(name), name, &error);
        if (!slot) {
            ADD_FAILURE() << "cannot load the " << name << " loader: " << error;
            // ADD_FAILURE only records the failure, and there is no library to return a reference
            // to.
            std::abort();
        }
    }
    return *slot;
}

TempDir::TempDir() {
#if defined(_WIN32)
    // No mkdtemp: a random name, taken only if the folder is new.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("ostrel-wfm-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) path_ = candidate.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-wfm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = path_ + "/" + (name.empty() ? "file" + std::to_string(next_++) + ".wfm" : name);
    if (!writer::writeFile(path, bytes)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::vector<uint8_t> OpenedChannel::readAt(int32_t position, int32_t count) const {
    std::vector<uint8_t> out(static_cast<std::size_t>(count > 0 ? count : 0));
    if (api_->chSeek(ch_, position, 0) != 0) return {};
    const int32_t got = api_->chRead(ch_, count, out.data());
    // Trims to what was delivered; an empty result can mean a failed seek, a failed read or no
    // samples.
    out.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return out;
}

bool opens(Family family, const std::vector<uint8_t>& bytes) {
    // Declared before the file and so destroyed after it: the folder is removed only once the file
    // is closed.
    TempDir dir;
    Opened file(family, dir.write(bytes));
    return static_cast<bool>(file);
}

bool writeAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // in together with out neither creates nor truncates, so a missing file fails here and the
    // error lasts to the final check.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

std::vector<uint8_t> patternSamples(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> samples(count);
    uint32_t state = 0x9E3779B9u ^ seed;
    for (std::size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run.
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<uint8_t>((i * 7 + seed) ^ (state >> 24));
    }
    return samples;
}

}  // namespace ostrel::test
