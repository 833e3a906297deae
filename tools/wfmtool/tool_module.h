// A module of wfmtool's own (the export writers, the protocol decoders),
// loaded only by the command that needs it, from beside wfmtool's libraries.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::wfmtool {

class ToolModule {
public:
    // Loads file; std::runtime_error naming what ("the protocol decoders")
    // when it is missing or cannot be loaded.
    ToolModule(const std::string& file, const std::string& what);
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

private:
    void* symbol(const char* name) const noexcept;

    void* handle_ = nullptr;
    std::string path_;
    std::string what_;
};

}  // namespace ostrel::wfmtool
