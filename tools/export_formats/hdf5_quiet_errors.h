// libhdf5 prints its error stack to stderr by default; the writers report
// failures in their own words instead, with the reason the stack holds.
// Restores the previous handler. Also keeps the library from its clean-up at
// exit (see below).
#pragma once

#include <hdf5.h>

#include <string>

namespace ostrel::export_formats {

class QuietHdf5Errors {
public:
    QuietHdf5Errors() {
        // Before the library starts: no clean-up at exit. libhdf5 1.10 would
        // close again there a file whose close failed (a full disk) and crash;
        // every file is closed here explicitly, so nothing is lost. Refused,
        // and harmless, once the library has started.
        H5dont_atexit();
        H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietHdf5Errors() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }
    QuietHdf5Errors(const QuietHdf5Errors&) = delete;
    QuietHdf5Errors& operator=(const QuietHdf5Errors&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

// Why the last call of libhdf5 on this thread failed, in the system's words
// when a read or write of the file failed ("File too large", "No space left on
// device"), else the deepest description on the error stack; empty when
// the stack is empty.
inline std::string hdf5FailureReason() {
    struct Found {
        std::string systemMessage;
        std::string deepest;
    } found;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* error, void* data) -> herr_t {
            auto& f = *static_cast<Found*>(data);
            const std::string desc = error->desc != nullptr ? error->desc : "";
            // The file driver's description: "..., errno = 28, error message = 'No space left on device', ..."
            const std::string marker = "error message = '";
            if (const auto at = desc.find(marker); at != std::string::npos && f.systemMessage.empty()) {
                const auto end = desc.find('\'', at + marker.size());
                f.systemMessage =
                    desc.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size());
            }
            if (!desc.empty()) f.deepest = desc;
            return 0;
        },
        &found);
    return !found.systemMessage.empty() ? found.systemMessage : found.deepest;
}

}  // namespace ostrel::export_formats
