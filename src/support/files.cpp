#include "support/files.hpp"

#include <cerrno>
#include <system_error>

#include "support/held_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace tolvane::support {

#ifdef _WIN32

namespace {

std::string system_text(unsigned long code) { return std::system_category().message(static_cast<int>(code)); }

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path) {
    // Opening a folder would fail as "access denied", which looks like a hold.
    if (is_folder(path)) return std::unexpected(ReadError{ReadFault::Folder, "it is a folder"});
    HANDLE file = INVALID_HANDLE_VALUE;
    // Every sharing offered, so that this read never makes another program's
    // replacement of the file fail.
    const unsigned long code = retry_while_held([&] {
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (code != 0) {
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        if (missing) return std::unexpected(ReadError{ReadFault::Missing, system_text(code)});
        // Made a folder since the look above.
        if (is_folder(path)) return std::unexpected(ReadError{ReadFault::Folder, "it is a folder"});
        const ReadFault fault = code == ERROR_SHARING_VIOLATION ? ReadFault::Held : ReadFault::Failed;
        return std::unexpected(ReadError{fault, system_text(code)});
    }
    // A device (NUL, CON, a port) or a pipe: reading may never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return std::unexpected(ReadError{ReadFault::NotAFile, "it is not a regular file"});
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) == 0) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            return std::unexpected(ReadError{ReadFault::Failed, system_text(error)});
        }
        if (got == 0) break;
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

std::expected<bool, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    const unsigned long code =
        retry_while_held([&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
    if (code == 0) return true;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    return std::unexpected(system_text(code));
}

#else

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

ReadError not_a_file(mode_t mode) {
    if (S_ISDIR(mode)) return ReadError{ReadFault::Folder, "it is a folder"};
    return ReadError{ReadFault::NotAFile, "it is not a regular file"};
}

bool is_regular(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It does
    // not change how a regular file reads, but makes opening one under a lease
    // fail with EAGAIN at once instead of waiting for the lease to be given
    // up: that wait is done here, with the patience of a held file.
    int fd = -1;
    int open_error = 0;
    wait_out_hold([&] {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) return false;
        open_error = errno;
        return (open_error == EAGAIN || open_error == EWOULDBLOCK) && is_regular(path);
    });
    struct stat info {};
    if (fd < 0) {
        const bool missing = open_error == ENOENT || open_error == ENOTDIR;
        if (missing) return std::unexpected(ReadError{ReadFault::Missing, errno_text(open_error)});
        // A folder that may not be opened is still a folder, not a broken file.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return std::unexpected(not_a_file(info.st_mode));
        }
        const bool held = open_error == EAGAIN || open_error == EWOULDBLOCK;
        return std::unexpected(ReadError{held ? ReadFault::Held : ReadFault::Failed, errno_text(open_error)});
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(ReadError{ReadFault::Failed, errno_text(error)});
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(not_a_file(info.st_mode));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(ReadError{ReadFault::Failed, errno_text(error)});
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::expected<bool, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EEXIST) return false;
    if (error != EINVAL && error != ENOSYS) return std::unexpected(errno_text(error));
    // A file system without RENAME_NOREPLACE: a hard link is never made over
    // an existing name either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        if (error == EEXIST) return false;
        return std::unexpected(errno_text(error));
    }
    if (::unlink(from.c_str()) != 0) {
        error = errno;
        ::unlink(to.c_str());  // not moved after all: leave one name, as before
        return std::unexpected(errno_text(error));
    }
    return true;
}

#endif

}  // namespace tolvane::support
