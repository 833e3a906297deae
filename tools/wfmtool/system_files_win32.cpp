// The tool's file calls on Windows, through the wide calls (names UTF-8):
// MoveFileExW with MOVEFILE_REPLACE_EXISTING for the atomic rename, the
// volume serial number and file index as a file's identity.
#include "tools/wfmtool/system_files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/wide_path.h"

namespace ostrel::wfmtool::system {
namespace {

// The message for a Windows error code. FormatMessageA allocates the buffer itself, so the text is
// copied into a string before LocalFree releases it. A code without a message gives its number
// instead, such as "error 1234".
std::string errorText(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
                         nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    ::LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a longer sentence.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::optional<FileIdentity> identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    // The index comes in two 32-bit halves. The high one is widened before the shift, as shifting
    // a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

PathKind kindOf(const std::string& path) {
    const auto wide = ostrel::platform::widePath(path.c_str());
    // A path that has no wide form takes the same way out as one whose attributes cannot be read:
    // Missing.
    const DWORD attributes = wide ? ::GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    // Tested before the folder bit, because a link to a folder carries both attributes and would
    // otherwise pass for a Folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Other;  // a link, as lstat sees one
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    // CON, NUL and the like report plain attributes: only a file on disk is regular.
    HANDLE handle = ::CreateFileW(wide.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The attributes were read, so something stands at this name; when it cannot be opened to ask
    // its type, it counts as a file.
    if (handle == INVALID_HANDLE_VALUE) return PathKind::Regular;
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

// Unlike kindOf, this opens without FILE_FLAG_OPEN_REPARSE_POINT, so a link leads to its target
// and the identity is the target's.
std::optional<FileIdentity> identityOf(const std::string& path, bool* folder, std::string* error) {
    const auto wide = ostrel::platform::widePath(path.c_str());
    // Backup semantics open folders too; no access asked, so a held file opens.
    HANDLE handle = wide ? ::CreateFileW(wide.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                         : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // The two not-found codes get the wording strerror uses on POSIX systems, so a missing
        // input reads the same on both.
        if (error)
            *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "No such file or directory"
                                                                                  : errorText(code);
        return std::nullopt;
    }
    const auto identity = identityOfHandle(handle);
    // identityOfHandle hands back only volume and index, so the attributes take a second query; if
    // that fails, *folder becomes false.
    if (folder) {
        BY_HANDLE_FILE_INFORMATION info{};
        *folder = ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    ::CloseHandle(handle);
    if (!identity && error) *error = errorText(::GetLastError());
    return identity;
}

std::optional<FileIdentity> regularFileIdentityOf(int fd) {
    // The handle still belongs to the descriptor, so it is not closed here. The disk test turns
    // away pipes and consoles, which have no file identity.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    return identityOfHandle(handle);
}

int createNew(const std::string& path, std::string* error) {
    const auto wide = ostrel::platform::widePath(path.c_str());
    // _O_EXCL refuses a name that exists. _O_BINARY keeps the C runtime from writing each byte 10
    // as 13 10, which would corrupt binary output, and _O_NOINHERIT keeps child processes from
    // holding the file open.
    const int fd =
        wide ? ::_wopen(wide.get(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE)
             : -1;
    if (fd < 0 && error) *error = std::strerror(errno);
    return fd;
}

std::string makePrivateFolder(const std::string& path) {
    const auto wide = ostrel::platform::widePath(path.c_str());
    if (wide && ::CreateDirectoryW(wide.get(), nullptr)) return "";
    return errorText(::GetLastError());
}

bool hardLink(const std::string& from, const std::string& to) {
    const auto wideFrom = ostrel::platform::widePath(from.c_str());
    const auto wideTo = ostrel::platform::widePath(to.c_str());
    // CreateHardLinkW takes the new name first, the reverse of this function's order. It fails
    // across volumes and on file systems without hard links, which is why renameAll has a second
    // way to keep the old file.
    return wideFrom && wideTo && ::CreateHardLinkW(wideTo.get(), wideFrom.get(), nullptr);
}

std::string replace(const std::string& from, const std::string& to) {
    const auto wideFrom = ostrel::platform::widePath(from.c_str());
    const auto wideTo = ostrel::platform::widePath(to.c_str());
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into
    // a copy and a delete.
    if (wideFrom && wideTo && ::MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING)) return "";
    return errorText(::GetLastError());
}

std::string forbiddenNameReason(const std::string& path) {
    // Only the part after the last separator is judged, so neither slash can occur in name and the
    // character test below leaves them out. The drive is cut only when something follows it:
    // "C:a.wfm" becomes "a.wfm", while a bare "C:" keeps its colon and is refused for it.
    const std::size_t separator = path.find_last_of("/\\");
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    // "C:name" names a file on drive C: the drive is no part of the name.
    if (separator == std::string::npos && name.size() > 2 && name[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(name[0])))
        name.erase(0, 2);
    // Reached by an empty path or one that ends in a separator, such as "out/".
    if (name.empty()) return "it names no file";
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
    // negative there and count as below 32.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"|?*", c) != nullptr)
            return std::string("Windows does not allow the character ") +
                   (static_cast<unsigned char>(c) < 32 ? "code " + std::to_string(static_cast<int>(c))
                                                       : std::string(1, c)) +
                   " in a file name";
    // This also turns away "." and "..".
    if (name.back() == '.' || name.back() == ' ')
        return "Windows does not allow a file name that ends in a dot or space";
    // CON, PRN, AUX, NUL, COM1-9, LPT1-9: devices, with any extension and trailing spaces.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Device names hold in either case, so the comparison is made in capitals: "nul .txt" is cut
    // to "nul" and matches as "NUL".
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "com3.log" gives the stem "COM3" and is refused; "COM0" and the five-character "COM10" pass.
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered)
        return stem + " is a device name on Windows, not a file name";
    return "";
}

void removeFile(const std::string& path) noexcept {
    // The result is dropped, so a file that is already gone or held open by another process raises
    // no error.
    if (const auto wide = ostrel::platform::widePath(path.c_str())) ::DeleteFileW(wide.get());
}

unsigned long processId() noexcept { return ::GetCurrentProcessId(); }

bool stderrIsTerminal() noexcept {
    // A console that takes the terminal's escape sequences the progress line
    // draws with (Windows 10 on); older consoles would print them.
    HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when standard error is redirected to a file or pipe, and the second
    // call is then skipped. The new flag is added to the mode just read, so the console's other
    // settings stay as they were.
    return ::GetConsoleMode(console, &mode) != 0 &&
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace ostrel::wfmtool::system
