// The loaders of one folder, for the tests and benchmarks that call their
// functions directly; not part of the shipped host library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/loader_library.h"

namespace ostrel::host {

class LoaderSet {
public:
    // Loads every family's loader found in dir; errors lists the ones missing.
    static LoaderSet loadFrom(const std::string& dir, std::vector<std::string>* errors = nullptr);

    const std::vector<std::unique_ptr<LoaderLibrary>>& loaders() const noexcept { return loaders_; }
    const LoaderLibrary* find(const std::string& family) const noexcept;

private:
    std::vector<std::unique_ptr<LoaderLibrary>> loaders_;
};

}  // namespace ostrel::host
