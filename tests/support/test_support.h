// Shared by the tests: the built loaders loaded as a host loads them, and
// fixture files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/loader_library.h"
#include "writer/wfm_writer.h"

namespace ostrel::test {

using writer::Family;

// The folder of the built libraries.
std::string libraryDir();

// The loader of a family, loaded once per test program.
const host::LoaderLibrary& loader(Family family);
inline const WfmLoaderApi& api(Family family) { return loader(family).api(); }

inline const std::vector<Family>& allFamilies() {
    static const std::vector<Family> families{Family::Belvo, Family::Corvel, Family::Ulmar, Family::Tavik};
    return families;
}

// Names parameterised cases after the family: INSTANTIATE_TEST_SUITE_P(..., FamilyName).
struct FamilyName {
    std::string operator()(const ::testing::TestParamInfo<Family>& param) const {
        return writer::familyName(param.param);
    }
};

// A temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const noexcept { return path_; }
    // Writes the bytes to a new file in the folder and gives its path.
    std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "");

private:
    std::string path_;
    int next_ = 0;
};

// An open file and channel of one loader, closed when destroyed.
class Opened {
public:
    Opened(Family family, const std::string& path)
        : api_(&ostrel::test::api(family)), file_(api_->wfmOpen(path.c_str())) {}
    ~Opened() {
        if (file_) api_->wfmClose(file_);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    explicit operator bool() const noexcept { return file_ != nullptr; }
    WfmFile* get() const noexcept { return file_; }
    const WfmLoaderApi& api() const noexcept { return *api_; }

private:
    const WfmLoaderApi* api_;
    WfmFile* file_;
};

class OpenedChannel {
public:
    OpenedChannel(const WfmLoaderApi& api, WfmFile* file, int32_t n) : api_(&api), ch_(api.chOpen(file, n)) {}
    ~OpenedChannel() {
        if (ch_) api_->chClose(ch_);
    }
    OpenedChannel(const OpenedChannel&) = delete;
    OpenedChannel& operator=(const OpenedChannel&) = delete;

    explicit operator bool() const noexcept { return ch_ != nullptr; }
    WfmChannel* get() const noexcept { return ch_; }

    // Reads count samples at position (seeking there first); the bytes delivered.
    std::vector<uint8_t> readAt(int32_t position, int32_t count) const;

private:
    const WfmLoaderApi* api_;
    WfmChannel* ch_;
};

// True when the loader of the family accepts the bytes as a file.
bool opens(Family family, const std::vector<uint8_t>& bytes);

// Writes bytes into the existing file at offset, past its end if need be
// (leaving a hole that reads as zeros); false when it cannot.
bool writeAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// Deterministic test samples: distinct neighbours, every byte value used.
std::vector<uint8_t> patternSamples(std::size_t count, uint8_t seed = 0);

}  // namespace ostrel::test
