// A module of wfmtool's own (the export writers, the protocol decoders),
// loaded only by the command that needs it, from beside wfmtool's libraries,
// and never unloaded (RTLD_NODELETE): the libraries it pulls in keep state
// to the end of the process.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::wfmtool {

class ToolModule {
public:
    // Loads file from beside wfmtool's libraries (the install's library
    // folder, the build's, the program's own); std::runtime_error naming what
    // ("the protocol decoders") when it is missing or cannot be loaded.
    ToolModule(const std::string& file, const std::string& what);
    // Loads the module at path.
    struct AtPath {
        std::string path;
    };
    ToolModule(const AtPath& at, const std::string& what);
    ~ToolModule();
    ToolModule(const ToolModule&) = delete;
    ToolModule& operator=(const ToolModule&) = delete;

    // The table that the module's entry function of that name returns;
    // std::runtime_error when it has none.
    template <typename Table>
    const Table& table(const char* entry) const {
        using Entry = const Table* (*)();
        const auto function = reinterpret_cast<Entry>(symbol(entry));
        const Table* table = function != nullptr ? function() : nullptr;
        if (table == nullptr) throw std::runtime_error(path_ + " is not " + what_ + " of this wfmtool");
        return *table;
    }

    // The function of that name, or null.
    void* symbol(const char* name) const noexcept;
    const std::string& path() const noexcept { return path_; }

private:
    void open(const std::string& path);

    void* handle_ = nullptr;
    std::string path_;
    std::string what_;
};

}  // namespace ostrel::wfmtool
