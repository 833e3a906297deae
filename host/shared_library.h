// A shared library opened at run time (dlopen; LoadLibraryExW on Windows),
// closed when destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/family_names.h"

namespace ostrel::host {

class SharedLibrary {
public:
    // Nothing, with the loader's message in *error, when it cannot be opened.
    static std::unique_ptr<SharedLibrary> open(const std::string& path, std::string* error = nullptr);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    const std::string& path() const noexcept { return path_; }
    void* symbol(const char* name) const noexcept;

    // Sets slot to the function of that name; false (with the reason in
    // *error) when the library has none.
    template <typename Function>
    bool resolve(Function& slot, const char* name, std::string* error) const {
        slot = reinterpret_cast<Function>(symbol(name));
        if (slot == nullptr && error != nullptr) *error = path_ + ": no function " + name;
        return slot != nullptr;
    }

private:
    SharedLibrary(void* handle, std::string path) noexcept : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

// The file name of the shared library called name: libname.so, or name.dll
// on Windows.
inline std::string sharedLibraryFileName(const std::string& name) {
#if defined(_WIN32)
    return name + ".dll";
#else
    return "lib" + name + ".so";
#endif
}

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
