// What the host library's tests share: its functions resolved from the
// built library, a host and an open file that clean up after themselves,
// and what channel 1 of an open file holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/shared_library.h"
#include "ostrel/wfm_host.h"
#include "tests/core/family_files.h"

namespace ostrel::test {

// The functions of wfm_host.h, resolved from the built library.
struct HostApi {
    // Each type is taken from the declaration in wfm_host.h, so a changed signature there reaches
    // this table by itself. decltype does not evaluate its operand, so naming the functions here
    // needs no symbol of the host library at link time.
    decltype(&wfmHostStatusText) statusText;
    decltype(&wfmHostCreate) create;
    decltype(&wfmHostDestroy) destroy;
    decltype(&wfmHostLoaderDir) loaderDir;
    decltype(&wfmHostWarningCount) warningCount;
    decltype(&wfmHostWarning) warning;
    decltype(&wfmHostFamilyCount) familyCount;
    decltype(&wfmHostFamilyAt) familyAt;
    decltype(&wfmHostFamilyNamed) familyNamed;
    decltype(&wfmHostOpen) open;
    decltype(&wfmHostCheck) check;
    decltype(&wfmHostClose) close;
    decltype(&wfmHostFileHandle) fileHandle;
    decltype(&wfmHostFileApi) fileApi;
    decltype(&wfmHostFileFamily) fileFamily;
    decltype(&wfmHostFileStoredFields) fileStoredFields;
};

// The library and its table are function-local statics: the first call loads and resolves, later
// calls return the same table. The library is declared first because the table's initializer reads
// it, and it must stay loaded as long as the pointers are used. If either initializer throws, that
// static stays uninitialized and the next call tries again.
inline const HostApi& hostApi() {
    static const std::unique_ptr<host::SharedLibrary> library = [] {
        std::string error;
        auto opened = host::SharedLibrary::open(libraryDir() + "/libOstrelWfmHost.so", &error);
        if (!opened) throw std::runtime_error(error);
        return opened;
    }();
    static const HostApi api = [] {
        HostApi a{};
        std::string error;
        const host::SharedLibrary& l = *library;
        // The && chain stops at the first function that does not resolve, so error then describes
        // that one.
        const bool complete =
            l.resolve(a.statusText, "wfmHostStatusText", &error) && l.resolve(a.create, "wfmHostCreate", &error) &&
            l.resolve(a.destroy, "wfmHostDestroy", &error) && l.resolve(a.loaderDir, "wfmHostLoaderDir", &error) &&
            l.resolve(a.warningCount, "wfmHostWarningCount", &error) &&
            l.resolve(a.warning, "wfmHostWarning", &error) && l.resolve(a.familyCount, "wfmHostFamilyCount", &error) &&
            l.resolve(a.familyAt, "wfmHostFamilyAt", &error) &&
            l.resolve(a.familyNamed, "wfmHostFamilyNamed", &error) && l.resolve(a.open, "wfmHostOpen", &error) &&
            l.resolve(a.check, "wfmHostCheck", &error) && l.resolve(a.close, "wfmHostClose", &error) &&
            l.resolve(a.fileHandle, "wfmHostFileHandle", &error) && l.resolve(a.fileApi, "wfmHostFileApi", &error) &&
            l.resolve(a.fileFamily, "wfmHostFileFamily", &error) &&
            l.resolve(a.fileStoredFields, "wfmHostFileStoredFields", &error);
        if (!complete) throw std::runtime_error(error);
        return a;
    }();
    return api;
}

// A host on a folder, destroyed with the test.
class Host {
public:
    // An empty dir is passed on as null, which leaves the choice of folder to the library:
    // OSTREL_WFM_LOADER_DIR or its own folder.
    explicit Host(const std::string& dir) : host_(hostApi().create(dir.empty() ? nullptr : dir.c_str())) {
        if (host_ == nullptr) throw std::runtime_error("wfmHostCreate gave null");
    }
    // Tests declare each HostFile after its Host, so the file is closed before the host is
    // destroyed.
    ~Host() { hostApi().destroy(host_); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    WfmHost* get() const noexcept { return host_; }

    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < hostApi().warningCount(host_); ++i) lines.emplace_back(hostApi().warning(host_, i));
        return lines;
    }
    std::vector<std::string> families() const {
        std::vector<std::string> names;
        for (int32_t i = 0; i < hostApi().familyCount(host_); ++i) {
            WfmHostFamily family{};
            // The caller states the struct's size before the call; a size that is too small is
            // answered with WFM_HOST_INVALID.
            family.size = sizeof family;
            // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and so
            // cannot stand in a function that returns one.
            EXPECT_EQ(hostApi().familyAt(host_, i, &family), WFM_HOST_OK);
            names.emplace_back(family.name);
        }
        return names;
    }
    WfmHostDiagnosis check(const std::string& path) const {
        WfmHostDiagnosis d{};
        d.size = sizeof d;
        // The returned code and the status in the struct must agree. EXPECT_EQ takes d.status by
        // reference, so it is compared after the call has filled it, whichever argument is
        // evaluated first.
        EXPECT_EQ(hostApi().check(host_, path.c_str(), &d), d.status);
        return d;
    }

private:
    WfmHost* host_;
};

// An open file of the host, closed with the test.
struct HostFile {
    // A failed open does not throw: tests of rejections read status, file and diagnosis
    // afterwards. The member initializers below have run before this body, so the diagnosis is
    // zeroed before its size is set.
    HostFile(const Host& host, const std::string& path) {
        diagnosis.size = sizeof diagnosis;
        status = hostApi().open(host.get(), path.c_str(), &file, &diagnosis);
    }
    // Runs after failed opens too, when file is null; close accepts null.
    ~HostFile() { hostApi().close(file); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    // No status code of the library is -1, so a value left from here cannot pass for a result of
    // open.
    int32_t status = -1;
    WfmHostFile* file = nullptr;
    WfmHostDiagnosis diagnosis{};
};

// What channel 1 of an open file holds, read through the loader's functions.
inline std::vector<uint8_t> channel1(const WfmHostFile* file) {
    const WfmLoaderApi* api = hostApi().fileApi(file);
    // The loader numbers channels from 0, so index 0 is channel 1.
    WfmChannel* ch = api->chOpen(hostApi().fileHandle(file), 0);
    EXPECT_NE(ch, nullptr);
    std::vector<uint8_t> samples(static_cast<std::size_t>(api->chGetLength(ch)));
    // The buffer has exactly the channel's length, and a read that returns fewer samples fails the
    // test.
    EXPECT_EQ(api->chRead(ch, static_cast<int32_t>(samples.size()), samples.data()),
              static_cast<int32_t>(samples.size()));
    api->chClose(ch);
    return samples;
}

}  // namespace ostrel::test
