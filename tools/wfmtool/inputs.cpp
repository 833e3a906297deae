#include "tools/wfmtool/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace ostrel::wfmtool {

namespace fs = std::filesystem;

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> regularFileIdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {

bool isHidden(const fs::path& path) {
    const std::string name = path.filename().string();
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
            found.push_back({path.string(), {}, identityOf(path.string())});
    }
    if (error) found.push_back({folder.string(), "cannot read folder: " + error.message(), std::nullopt});
}

void addFolder(const std::string& folder, std::vector<InputFile>& inputs) {
    std::vector<InputFile> found;
    walkFolder(folder, found);
    std::sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

// The path as one input, with its identity or the reason it names nothing;
// folder says whether it is a folder.
InputFile namedInput(const std::string& path, bool& folder) {
    struct stat st {};
    folder = false;
    if (::stat(path.c_str(), &st) != 0) return {path, std::strerror(errno), std::nullopt};
    folder = S_ISDIR(st.st_mode);
    return {path, {}, FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

}  // namespace

std::vector<InputFile> expandPaths(const std::vector<std::string>& paths) {
    std::vector<InputFile> inputs;
    for (const std::string& path : paths) {
        bool folder = false;
        InputFile input = namedInput(path, folder);
        if (folder)
            addFolder(path, inputs);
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
