// The families the build declares, and one library of each loaded from a
// folder: what the host library's folder of loaders and the tests' and
// benchmarks' loader sets have in common.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/family_names.h"

namespace ostrel::host {

// The families the build declares (formats/CMakeLists.txt), in the order a
// host tries them. Made anew for each call, so the host library keeps no
// state outside its handles.
inline std::vector<std::string> familyNames() { return {OSTREL_WFM_FAMILY_NAMES}; }

// One library of each family from dir, made by Library::load(path, family,
// error) from the file fileName(family); errors lists the ones missing.
template <typename Library>
std::vector<std::unique_ptr<Library>> loadEachFamily(const std::string& dir,
                                                     std::string (*fileName)(const std::string&),
                                                     std::vector<std::string>* errors) {
    std::vector<std::unique_ptr<Library>> libraries;
    for (const std::string& family : familyNames()) {
        std::string error;
        auto library = Library::load(dir + "/" + fileName(family), family, &error);
        if (library)
            libraries.push_back(std::move(library));
        else if (errors)
            errors->push_back(error);
    }
    return libraries;
}

template <typename Library>
const Library* findFamily(const std::vector<std::unique_ptr<Library>>& libraries, const std::string& family) noexcept {
    for (const auto& library : libraries)
        if (library->family() == family) return library.get();
    return nullptr;
}

}  // namespace ostrel::host
