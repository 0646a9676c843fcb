#include "support/diag.hpp"

#include <unistd.h>

#include <cerrno>

namespace tolvane::support {
namespace {
thread_local DiagCapture* current_capture = nullptr;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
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
    write_all(STDERR_FILENO, whole.data(), whole.size());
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
