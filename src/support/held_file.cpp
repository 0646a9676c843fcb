#include "support/held_file.hpp"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvane::support {

unsigned long retry_while_held(const std::function<bool()>& attempt) {
    using std::chrono::milliseconds;
    constexpr milliseconds kPatience{1000};
    constexpr milliseconds kLongestPause{128};
    milliseconds pause{1};
    milliseconds waited{0};
    for (;;) {
        if (attempt()) return 0;
        const DWORD code = GetLastError();
        const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        if (!held || waited >= kPatience) return code;
        std::this_thread::sleep_for(pause);
        waited += pause;
        pause = std::min(pause * 2, kLongestPause);
    }
}

}  // namespace tolvane::support
#endif
