#include "tools/wfmtool/inputs.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "tools/wfmtool/system_files.h"

namespace ostrel::wfmtool {

namespace fs = std::filesystem;

std::optional<FileIdentity> identityOf(const std::string& path) { return system::identityOf(path); }

std::optional<FileIdentity> regularFileIdentityOf(int fd) { return system::regularFileIdentityOf(fd); }

namespace {

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().u8string();
    return !name.empty() && name[0] == '.';
}

// Every regular file below folder, and an error entry for each folder that
// cannot be read; walking goes on past those.
void walkFolder(const fs::path& folder, std::vector<InputFile>& found) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (isHidden(path)) continue;
        std::error_code typeError;
        if (entries->is_directory(typeError) && !entries->is_symlink(typeError))
            walkFolder(path, found);
        else if (entries->is_regular_file(typeError))
            found.push_back({path.u8string(), {}, std::nullopt});
    }
    if (error) found.push_back({folder.u8string(), "cannot read folder: " + error.message(), std::nullopt});
}

// Each found file's identity. One stat per file is the serial part of a run
// over a large folder, so with several threads they share the stats.
void identify(std::vector<InputFile>& found, unsigned threads) {
    constexpr std::size_t kChunk = 256;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t first = next.fetch_add(kChunk); first < found.size(); first = next.fetch_add(kChunk))
            for (std::size_t i = first; i < std::min(first + kChunk, found.size()); ++i)
                if (found[i].error.empty()) found[i].identity = identityOf(found[i].path);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(threads, found.size() / kChunk);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::exception&) {  // no thread to be had: this one does the rest
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

void addFolder(const std::string& folder, std::vector<InputFile>& inputs, unsigned threads) {
    std::vector<InputFile> found;
    walkFolder(fs::u8path(folder), found);
    identify(found, threads);
    std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// The path as one input, with its identity or the reason it names nothing;
// folder says whether it is a folder.
InputFile namedInput(const std::string& path, bool& folder) {
    folder = false;
    std::string error;
    const std::optional<FileIdentity> identity = system::identityOf(path, &folder, &error);
    if (!identity) return {path, error, std::nullopt};
    return {path, {}, identity};
}

}  // namespace

std::vector<InputFile> expandPaths(const std::vector<std::string>& paths, unsigned threads) {
    std::vector<InputFile> inputs;
    for (const std::string& path : paths) {
        bool folder = false;
        InputFile input = namedInput(path, folder);
        if (folder)
            addFolder(path, inputs, threads);
        else
            inputs.push_back(std::move(input));
    }
    return inputs;
}

std::vector<InputFile> namedInputs(const std::vector<std::string>& paths) {
    std::vector<InputFile> inputs;
    inputs.reserve(paths.size());
    bool folder = false;
    for (const std::string& path : paths) inputs.push_back(namedInput(path, folder));
    return inputs;
}

}  // namespace ostrel::wfmtool
