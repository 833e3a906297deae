// Shared by the Windows tests: UTF-8 and UTF-16 names, and another process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ostrel::test {

inline std::wstring wide(const std::string& utf8) {
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), text.data(), units);
    return text;
}

// Runs the program beside this one with the arguments; its exit code, or -1.
// With wait false, the process handle is left in *process.
inline int runBeside(const std::wstring& program, const std::vector<std::wstring>& arguments, bool wait = true,
                     HANDLE* process = nullptr) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + program;
    std::wstring line = L"\"" + path + L"\"";
    for (const std::wstring& argument : arguments) line += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    CloseHandle(info.hThread);
    if (!wait) {
        *process = info.hProcess;
        return 0;
    }
    WaitForSingleObject(info.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

}  // namespace ostrel::test
