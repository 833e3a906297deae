// Files for the viewer through the public host library, as wfmtool view
// gives them: every stored channel, first opened here, opened again by the
// server for each later use.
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
    ViewedFiles(const ViewedFiles&) = delete;
    ViewedFiles& operator=(const ViewedFiles&) = delete;

    // Opens path with the loader that accepts it; false when none does.
    bool add(const std::string& path);
    // The files for a server; the first opens move into it.
    std::vector<viewer::ViewedFile> files() { return std::move(files_); }

private:
    std::shared_ptr<WfmHost> host_;
    std::vector<viewer::ViewedFile> files_;
};

}  // namespace ostrel::test
