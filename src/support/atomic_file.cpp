/*
 * Replaces a file's content by writing a hidden temporary file in the same folder, forcing it to
 * disk and renaming it over the target, with a Windows and a POSIX version of each step.
 * replace_file_atomically calls create_temp, flush_to_disk, rename_over and sync_folder in that
 * order. TempGuard deletes the temporary file on every early return until the rename succeeds and
 * the guard is released. Each step's failure is kept as text and ends as one line naming the
 * target.
 */
#include "support/atomic_file.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/held_file.hpp"
#include "support/path_text.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <random>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvane::support {
namespace {

bool write_all(std::FILE* file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// An errno of 0 means a short write with no cause recorded, so it reads "incomplete write" rather
// than the message for success.
std::string errno_text(int error) {
    return error == 0 ? std::string("incomplete write") : std::generic_category().message(error);
}

// Removes the temporary file unless the rename consumed it.
class TempGuard {
public:
    explicit TempGuard(std::filesystem::path path) : path_(std::move(path)) {}
    // An empty path marks a released guard; removal errors are ignored because the operation has
    // already failed and reports its own error.
    ~TempGuard() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

#ifdef _WIN32

std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp_path, std::string& error) {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    // The suffix joins a random 32-bit value with the low 16 bits of a process-wide counter, e.g.
    // ".report.json.1a2b3c4d0007" for report.json; a taken name (EEXIST) is retried up to 100
    // times, while any other open failure ends at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto suffix = fmt::format(".{:08x}{:04x}", seed(), counter.fetch_add(1) & 0xffffu);
        temp_path = target.parent_path() / (L"." + target.filename().wstring() + std::filesystem::path(suffix).wstring());
        int fd = -1;
        const errno_t rc = _wsopen_s(&fd, temp_path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                                     _SH_DENYRW, _S_IREAD | _S_IWRITE);
        if (rc == EEXIST) continue;
        if (rc != 0) {
            error = errno_text(rc);
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "wb");
        // The descriptor is closed and the file removed here because the caller returns on null
        // before it guards the path.
        if (file == nullptr) {
            error = errno_text(errno);
            _close(fd);
            std::error_code ignored;
            std::filesystem::remove(temp_path, ignored);
        }
        return file;
    }
    error = "no free temporary file name";
    return nullptr;
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    // retry_while_held gives 0 on success, otherwise an error code that is turned into a system
    // message.
    const unsigned long code = retry_while_held([&] {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (code == 0) return true;
    error = std::system_category().message(static_cast<int>(code));
    return false;
}

void sync_folder(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it

#else

std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp_path, std::string& error) {
    // mkostemp rewrites the six X characters in place, so the name lives in a mutable buffer and
    // reaches temp_path only after success.
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // exclusive, mode 0600
    if (fd < 0) {
        error = errno_text(errno);
        return nullptr;
    }
    temp_path = name;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno_text(errno);
        ::close(fd);
        ::unlink(name.c_str());
    }
    return file;
}

bool flush_to_disk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno_text(errno);
    return false;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

#endif

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                         const TempFileFiller& fill) {
    const auto fail = [&](std::string_view what, std::string_view cause) {
        return std::unexpected(fmt::format("cannot replace {}: {}: {}", path_text(path), what, cause));
    };
    std::filesystem::path temp_path;
    std::string error;
    std::FILE* file = create_temp(path, temp_path, error);
    if (file == nullptr) return fail("creating a temporary file", error);
    TempGuard guard(temp_path);

    // errno is cleared so a filler that fails without setting it reports "incomplete write"; each
    // step's errno is saved before the next call can overwrite it.
    errno = 0;
    const bool filled = fill ? fill(file, text) : write_all(file, text);
    const int fill_errno = errno;
    const bool flushed = filled && flush_to_disk(file);
    const int flush_errno = errno;
    // The stream is closed whatever came before, so no handle stays open on the temporary file;
    // failures are then reported in step order, the earliest winning.
    const bool closed = std::fclose(file) == 0;
    if (!filled) return fail("writing the temporary file", errno_text(fill_errno));
    if (!flushed) return fail("flushing the temporary file", errno_text(flush_errno));
    if (!closed) return fail("closing the temporary file", errno_text(errno));

    if (!rename_over(temp_path, path, error)) return fail("renaming the temporary file", error);
    // Released only after the rename, when the temporary name is gone; the folder sync that
    // follows cannot undo the replacement.
    guard.release();
    sync_folder(path.parent_path());
    return {};
}

}  // namespace tolvane::support
