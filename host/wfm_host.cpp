// The host library's C interface (include/ostrel/wfm_host.h): null tests,
// the caller's struct sizes checked, everything forwarded to LoaderFolder,
// and no exception let out.
#include "ostrel/wfm_host.h"

#include <cstring>
#include <new>
#include <string>

#include "host/file_system.h"
#include "host/loader_folder.h"

// Owns the folder and, through it, every loaded library. Open files point into it, so they must be
// closed before the host is destroyed.
struct WfmHost {
    explicit WfmHost(const std::string& dir, const std::string& ownDir) : folder(dir, ownDir) {}
    ostrel::host::LoaderFolder folder;
};

// Keeps the loader's handle together with its family, so that closing goes to the loader that
// opened the file.
struct WfmHostFile {
    ostrel::host::OpenedFile opened;
};

namespace {

using ostrel::host::FamilyLibraries;
using ostrel::host::OpenOutcome;

// The folder this library was loaded from: the loaders are installed beside it.
std::string ownDir() { return ostrel::host::moduleDirOf(reinterpret_cast<const void*>(&wfmHostCreate)); }

// Cuts text that does not fit: an array of 16 takes at most 15 characters and the terminator.
template <std::size_t N>
void copyText(char (&to)[N], const std::string& text) {
    const std::size_t n = text.copy(to, N - 1);
    to[n] = '\0';
}

// A null diagnosis means that the caller wants only the status. The size field is the caller's and
// is left as it was.
void fill(WfmHostDiagnosis* diagnosis, const OpenOutcome& outcome) {
    if (diagnosis == nullptr) return;
    diagnosis->status = outcome.status;
    diagnosis->systemError = outcome.systemError;
    copyText(diagnosis->family, outcome.family);
    copyText(diagnosis->reason, outcome.reason);
}

// The status for arguments that cannot be used, said in diagnosis too.
int32_t refuse(WfmHostDiagnosis* diagnosis, int32_t status, const char* reason) {
    OpenOutcome outcome;
    outcome.status = status;
    outcome.reason = reason;
    fill(diagnosis, outcome);
    return status;
}

// A struct smaller than ours would be written past its end, so callers test this before any fill.
// Null is not too small, as nothing is written to it.
bool tooSmall(const WfmHostDiagnosis* diagnosis) { return diagnosis != nullptr && diagnosis->size < sizeof *diagnosis; }

// The caller sets facts->size before the call. The assignment replaces the whole struct, so size
// comes back as the host's own.
int32_t describeFamily(const FamilyLibraries* family, WfmHostFamily* facts) {
    if (family == nullptr || facts == nullptr || facts->size < sizeof *facts) return WFM_HOST_INVALID;
    *facts = family->facts;
    return WFM_HOST_OK;
}

// Serves both wfmHostOpen and wfmHostCheck; a null file slot means check only.
int32_t openFile(WfmHost* host, const char* path, WfmHostFile** file, WfmHostDiagnosis* diagnosis) {
    // Returned without refuse, which would write into the struct that is too small.
    if (tooSmall(diagnosis)) return WFM_HOST_INVALID;
    if (host == nullptr || path == nullptr) return refuse(diagnosis, WFM_HOST_INVALID, "no host or no path given");
    try {
        ostrel::host::OpenedFile opened;
        const OpenOutcome outcome = host->folder.open(path, opened);
        fill(diagnosis, outcome);
        if (outcome.status != WFM_HOST_OK) return outcome.status;
        // A check is a real open, closed again at once, so it succeeds only where an open would
        // have.
        if (file == nullptr) {
            ostrel::host::LoaderFolder::close(opened);
        } else {
            *file = new (std::nothrow) WfmHostFile{opened};
            // Nothing else holds the loader's handle yet, so it must be closed here or it would
            // stay open. The refusal also overwrites the ok already written to diagnosis.
            if (*file == nullptr) {
                ostrel::host::LoaderFolder::close(opened);
                return refuse(diagnosis, WFM_HOST_NO_MEMORY, "out of memory");
            }
        }
        return WFM_HOST_OK;
    } catch (...) {  // only allocations throw
        return refuse(diagnosis, WFM_HOST_NO_MEMORY, "out of memory");
    }
}

}  // namespace

extern "C" {

// The texts are literals: the caller never frees them, and they do not depend on any host.
const char* wfmHostStatusText(int32_t status) {
    switch (status) {
        case WFM_HOST_OK: return "ok";
        case WFM_HOST_REJECTED: return "rejected";
        case WFM_HOST_BUSY: return "busy";
        case WFM_HOST_UNOPENED: return "cannot be opened";
        case WFM_HOST_NO_LOADERS: return "no loaders";
        case WFM_HOST_INVALID: return "invalid argument";
        case WFM_HOST_NO_MEMORY: return "out of memory";
        default: return "unknown status";
    }
}

// Null is passed on as an empty folder, which selects the environment variable or this library's
// own folder. An unusable folder still gives a host, with warnings; null comes back only when an
// exception was caught.
WfmHost* wfmHostCreate(const char* loaderDir) {
    try {
        return new WfmHost(loaderDir == nullptr ? "" : loaderDir, ownDir());
    } catch (...) {
        return nullptr;
    }
}

void wfmHostDestroy(WfmHost* host) { delete host; }

// The text belongs to the host and is valid until the host is destroyed.
const char* wfmHostLoaderDir(const WfmHost* host) { return host == nullptr ? nullptr : host->folder.dir().c_str(); }

int32_t wfmHostWarningCount(const WfmHost* host) {
    return host == nullptr ? 0 : static_cast<int32_t>(host->folder.warnings().size());
}

const char* wfmHostWarning(const WfmHost* host, int32_t index) {
    // With two warnings, the indexes 0 and 1 are valid; others give null, so the vector is never
    // read out of range.
    if (host == nullptr || index < 0 || index >= wfmHostWarningCount(host)) return nullptr;
    return host->folder.warnings()[static_cast<std::size_t>(index)].c_str();
}

int32_t wfmHostFamilyCount(const WfmHost* host) {
    return host == nullptr ? 0 : static_cast<int32_t>(host->folder.families().size());
}

int32_t wfmHostFamilyAt(const WfmHost* host, int32_t index, WfmHostFamily* family) {
    if (host == nullptr || index < 0 || index >= wfmHostFamilyCount(host)) return WFM_HOST_INVALID;
    return describeFamily(&host->folder.families()[static_cast<std::size_t>(index)], family);
}

int32_t wfmHostFamilyNamed(const WfmHost* host, const char* name, WfmHostFamily* family) {
    if (host == nullptr || name == nullptr) return WFM_HOST_INVALID;
    // Turning name into a std::string may allocate, and no exception may cross the C interface. An
    // unknown name gives a null family, which describeFamily answers with WFM_HOST_INVALID.
    try {
        return describeFamily(host->folder.find(name), family);
    } catch (...) {
        return WFM_HOST_NO_MEMORY;
    }
}

// Once the slot is known to exist it is cleared before anything else can fail, so after a failed
// open it holds null and not an old pointer.
int32_t wfmHostOpen(WfmHost* host, const char* path, WfmHostFile** file, WfmHostDiagnosis* diagnosis) {
    if (file == nullptr)
        return refuse(tooSmall(diagnosis) ? nullptr : diagnosis, WFM_HOST_INVALID, "no file slot given");
    *file = nullptr;
    return openFile(host, path, file, diagnosis);
}

int32_t wfmHostCheck(WfmHost* host, const char* path, WfmHostDiagnosis* diagnosis) {
    return openFile(host, path, nullptr, diagnosis);
}

// The loader closes its handle first, since the handle and family are read from the object deleted
// next.
void wfmHostClose(WfmHostFile* file) {
    if (file == nullptr) return;
    ostrel::host::LoaderFolder::close(file->opened);
    delete file;
}

WfmFile* wfmHostFileHandle(const WfmHostFile* file) { return file == nullptr ? nullptr : file->opened.handle; }

// The table lies in the host's loader, not in the file object, so the pointer stays valid until
// the host is destroyed.
const WfmLoaderApi* wfmHostFileApi(const WfmHostFile* file) {
    return file == nullptr ? nullptr : &file->opened.family->loader->api();
}

int32_t wfmHostFileFamily(const WfmHostFile* file, WfmHostFamily* family) {
    return file == nullptr ? WFM_HOST_INVALID : describeFamily(file->opened.family, family);
}

// An open file may have no stored fields, for instance when its family has no check library; that
// is answered with WFM_HOST_INVALID as well, and fields is left untouched.
int32_t wfmHostFileStoredFields(const WfmHostFile* file, WfmHostStoredFields* fields) {
    if (file == nullptr || fields == nullptr || fields->size < sizeof *fields || !file->opened.hasStoredFields)
        return WFM_HOST_INVALID;
    const WfmStoredFields& stored = file->opened.storedFields;
    fields->channelBitmap = stored.channelBitmap;
    fields->splitStorage = stored.splitStorage;
    std::memcpy(fields->scale, stored.scale, sizeof fields->scale);
    std::memcpy(fields->offset, stored.offset, sizeof fields->offset);
    return WFM_HOST_OK;
}

}  // extern "C"
