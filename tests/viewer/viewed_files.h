// Opens files for the viewer with the host classes the tests use, until the
// public host library serves the tool: every stored channel of each file,
// closed when destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/loader_library.h"
#include "tools/viewer/viewer_server.h"

namespace ostrel::test {

// The host classes' table of a loader's functions as the viewer takes it.
WfmLoaderApi loaderApi(const host::WfmApi& api);

class ViewedFiles {
public:
    ViewedFiles(const std::string& loaderDir) : loaders_(host::LoaderSet::loadFrom(loaderDir)) {}
    ~ViewedFiles();
    ViewedFiles(const ViewedFiles&) = delete;
    ViewedFiles& operator=(const ViewedFiles&) = delete;

    // Opens path with the loader that accepts it; false when none does.
    bool add(const std::string& path);
    const std::vector<viewer::ViewedFile>& files() const noexcept { return files_; }

private:
    struct Open {
        host::OpenFile file;
        std::unique_ptr<WfmLoaderApi> api;
        std::vector<WfmChannel*> channels;
    };
    host::LoaderSet loaders_;
    std::vector<Open> open_;
    std::vector<viewer::ViewedFile> files_;
};

}  // namespace ostrel::test
