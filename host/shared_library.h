// A shared library opened at run time (dlopen; LoadLibraryExW on Windows),
// closed when destroyed.
#pragma once

#include <memory>
#include <string>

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

}  // namespace ostrel::host
