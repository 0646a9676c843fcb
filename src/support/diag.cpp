#include "support/diag.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace tolvane::support {
namespace {
thread_local DiagCapture* current_capture = nullptr;

#ifdef _WIN32
constexpr int kStderr = 2;
long long write_some(int fd, const char* data, std::size_t size) {
    const unsigned chunk = size > 0x7fffffffU ? 0x7fffffffU : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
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
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}
}  // namespace

void diag(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (current_capture != nullptr) {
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
