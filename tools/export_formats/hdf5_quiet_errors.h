// libhdf5 prints its error stack to stderr by default; the writers report
// failures in their own words instead. Restores the previous handler.
// Also keeps the library from its clean-up at exit (see below).
#pragma once

#include <hdf5.h>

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

}  // namespace ostrel::export_formats
