// Opens files for the viewer with the public host library: every stored
// channel of each file, closed when destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ostrel/wfm_host.h"
#include "tools/viewer/viewer_server.h"

namespace ostrel::test {

class ViewedFiles {
public:
    explicit ViewedFiles(const std::string& loaderDir);
    ~ViewedFiles();
    ViewedFiles(const ViewedFiles&) = delete;
    ViewedFiles& operator=(const ViewedFiles&) = delete;

    // Opens path with the loader that accepts it; false when none does.
    bool add(const std::string& path);
    const std::vector<viewer::ViewedFile>& files() const noexcept { return files_; }

private:
    struct HostDeleter {
        void operator()(WfmHost* host) const noexcept { wfmHostDestroy(host); }
    };
    struct FileDeleter {
        void operator()(WfmHostFile* file) const noexcept { wfmHostClose(file); }
    };
    struct Open {
        std::unique_ptr<WfmHostFile, FileDeleter> file;
        std::vector<WfmChannel*> channels;
    };
    std::unique_ptr<WfmHost, HostDeleter> host_;
    std::vector<Open> open_;
    std::vector<viewer::ViewedFile> files_;
};

}  // namespace ostrel::test
