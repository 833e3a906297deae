// A usage error found once a file is open (a channel it does not store,
// settings its samples cannot take): status 2, as the command line's own.
#pragma once

#include <stdexcept>

namespace ostrel::wfmtool {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace ostrel::wfmtool
