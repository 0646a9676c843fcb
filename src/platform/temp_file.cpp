#include "platform/temp_file.hpp"

#include <cerrno>
#include <system_error>

#include "support/held_file.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

#include <algorithm>
#include <random>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace tolvane::platform {
namespace {

// errno values read as errno values: on Windows the system category would
// word them as unrelated Windows errors (EINVAL as "Bad command").
std::string system_text(int err) { return std::generic_category().message(err); }

// The name stays in the system's own path form: on Windows a user folder
// outside the narrow code page would otherwise not survive the round trip.
using NativeName = std::filesystem::path::string_type;

#ifndef _WIN32
// mkostemps opens with O_CREAT|O_EXCL and mode 0600 and retries on a name
// clash; O_CLOEXEC keeps the descriptor out of concurrently spawned children.
std::expected<int, std::string> open_unique(NativeName& name, std::size_t suffix_length) {
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix_length), O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_text(errno));
    return fd;
}

int write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int close_fd(int fd) { return ::close(fd) == 0 ? 0 : errno; }

void remove_file(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
#else
std::expected<int, std::string> open_unique(NativeName& name, std::size_t suffix_length) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t start = name.size() - suffix_length - 6;
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = 0; i < 6; ++i) {
            name[start + i] = static_cast<wchar_t>(alphabet[random() % (sizeof alphabet - 1)]);
        }
        const int fd = ::_wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return std::unexpected(system_text(errno));
    }
    return std::unexpected(system_text(EEXIST));
}

int write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const int n = ::_write(fd, contents.data(), static_cast<unsigned>(std::min<std::size_t>(contents.size(), 1 << 20)));
        if (n < 0) return errno;
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int close_fd(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

// A brief hold by another program must not leave the file behind.
void remove_file(const std::filesystem::path& path) noexcept {
    support::retry_while_held([&] { return DeleteFileW(path.c_str()) != 0; });
}
#endif

}  // namespace

std::expected<TempFile, std::string> TempFile::create(const std::filesystem::path& dir, std::string_view prefix,
                                                     std::string_view suffix, std::string_view contents) {
    // The prefix and suffix are ASCII, so they widen unchanged where needed.
    NativeName name = (dir / std::filesystem::path(prefix)).native();
    name.append(6, 'X');
    name.append(suffix.begin(), suffix.end());
    const auto fd = open_unique(name, suffix.size());
    if (!fd) return std::unexpected(fd.error());
    // From here on the file is ours: the object removes it on every path.
    TempFile file{std::filesystem::path(std::move(name))};
    const int write_error = write_all(*fd, contents);
    const int close_error = close_fd(*fd);
    if (write_error != 0) return std::unexpected(system_text(write_error));
    if (close_error != 0) return std::unexpected(system_text(close_error));
    return file;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() noexcept {
    if (path_.empty()) return;
    remove_file(path_);
    path_.clear();
}

}  // namespace tolvane::platform
