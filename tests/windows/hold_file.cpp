// Another Windows process for windows_tests.
//   wfm_hold_file hold PATH READY RELEASE: opens PATH unshared, signals the
//     event READY, and keeps the file until the event RELEASE is set.
//   wfm_hold_file hold-while PATH MARKER: opens PATH unshared, makes the file
//     MARKER, and keeps PATH until MARKER is removed (for scripts; at most
//     an hour).
//   wfm_hold_file probe PATH: exits 0 when PATH cannot be opened for reading,
//     even with every sharing allowed, because another open holds it; 1 when
//     it opens, 2 on any other error.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wcscmp(argv[1], L"hold") == 0) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
        HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
        if (file == INVALID_HANDLE_VALUE || ready == nullptr || release == nullptr) return 2;
        SetEvent(ready);
        WaitForSingleObject(release, 60000);
        CloseHandle(file);
        return 0;
    }
    if (argc == 4 && std::wcscmp(argv[1], L"hold-while") == 0) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker == INVALID_HANDLE_VALUE) return 2;
        CloseHandle(marker);
        for (int waited = 0; waited < 72000 && GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES; ++waited)
            Sleep(50);
        CloseHandle(file);
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"probe") == 0) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 1;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 2;
    }
    return 2;
}
