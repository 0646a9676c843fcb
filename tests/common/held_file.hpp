#pragma once
// A file held by another program, for checks of the operations that must wait
// such a hold out. Windows: held open by a virus scanner, an indexer, an
// editor. Linux: leased by a file server or a sync tool.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tolvane::test_common {

// Others may read and write the file, but not delete or rename over it: how
// a scanner or an indexer holds it.
inline constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the existing file for reading with the given sharing; the check closes
// the handle (INVALID_HANDLE_VALUE when it could not be opened).
inline HANDLE hold_file(const std::filesystem::path& path, DWORD sharing = kShareReadWrite) {
    return CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes the handle after a moment, on a thread that the check joins: a hold
// far shorter than the operations' patience.
inline std::thread release_after_a_moment(HANDLE held) {
    return std::thread([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseHandle(held);
    });
}

}  // namespace tolvane::test_common
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace tolvane::test_common {

// A write lease on the file: until it is given up, opening the file fails at
// once with EAGAIN for a non-blocking open (a blocking one waits). Only the
// file's owner may take one, so the check makes the file itself. The signal
// that tells the holder to give the lease up is ignored: the check gives it
// up itself. Gives the lease's descriptor, or the system's words for why none
// could be taken.
inline std::expected<int, std::string> lease_file(const std::filesystem::path& path) {
    std::signal(SIGIO, SIG_IGN);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::generic_category().message(errno));
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(std::generic_category().message(error));
    }
    return fd;
}

inline void give_up_lease(int fd) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
}

// Gives the lease up after a moment, on a thread that the check joins: a hold
// far shorter than the operations' patience.
inline std::thread give_up_lease_after_a_moment(int fd) {
    return std::thread([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        give_up_lease(fd);
    });
}

}  // namespace tolvane::test_common
#endif
