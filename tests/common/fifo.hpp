#pragma once
// POSIX: a FIFO where a file is expected. Opening one for reading waits for a
// writer, so a check runs the code that meets it through returns_unaided:
// a fault then fails the check instead of hanging it.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace tolvane::test_common {

// Runs `work` on a thread of its own. When it has not returned within ten
// seconds, a writer opens and closes the FIFO at `fifo` until it does, so
// that the check ends. True when `work` returned by itself.
inline bool returns_unaided(const std::filesystem::path& fifo, const std::function<void()>& work) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    done.get();
    return false;
}

}  // namespace tolvane::test_common
#endif
