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

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path) {
    // Opening a folder would fail as "access denied", which looks like a hold.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(ReadError{ReadFault::Folder, "it is a folder"});
    }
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
        return std::unexpected(ReadError{missing ? ReadFault::Missing : ReadFault::Failed, system_text(code)});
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

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return std::unexpected(ReadError{missing ? ReadFault::Missing : ReadFault::Failed, errno_text(error)});
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(ReadError{ReadFault::Folder, "it is a folder"});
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
