/*
 * Writes diagnostic lines to standard error, or collects them in the calling thread's innermost
 * DiagCapture. A thread-local pointer forms a per-thread stack: each constructor pushes itself and
 * each destructor restores its predecessor, so captures must end in reverse order of creation.
 */
#include "support/diag.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace tolvane::support {
namespace {
thread_local DiagCapture* current_capture = nullptr;

#ifdef _WIN32
constexpr int kStderr = 2;
// Straight to the handle behind the descriptor: the C runtime's text mode
// would turn every "\n" into "\r\n".
long long write_some(int fd, const char* data, std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // One WriteFile call takes at most 0x7fffffff bytes here; write_all loops over the rest.
    const DWORD chunk = size > 0x7fffffffU ? 0x7fffffffU : static_cast<DWORD>(size);
    DWORD written = 0;
    if (handle == INVALID_HANDLE_VALUE || !WriteFile(handle, data, chunk, &written, nullptr)) {
        errno = EIO;
        return -1;
    }
    return static_cast<long long>(written);
}
#else
constexpr int kStderr = STDERR_FILENO;
long long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
#endif

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long long n = write_some(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // Nowhere left to report a failing stderr.
        }
        // A write of zero bytes would repeat forever, so it ends the output.
        if (n == 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
}  // namespace

void diag(std::string_view line) {
    if (current_capture != nullptr) {
        // The capture keeps the line without its break; text() adds one per line.
        current_capture->lines_.emplace_back(line);
        return;
    }
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    write_all(kStderr, whole.data(), whole.size());
}

DiagCapture::DiagCapture() : previous_(current_capture) { current_capture = this; }

DiagCapture::~DiagCapture() { current_capture = previous_; }

std::string DiagCapture::text() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l;
        out.push_back('\n');
    }
    return out;
}

}  // namespace tolvane::support
