/*
 * Retries an operation for as long as it reports a hold. wait_out_hold sleeps between attempts
 * with doubling pauses, and on Windows retry_while_held wraps a raw call, so that its last error
 * becomes both the hold signal and the returned code.
 */
#include "support/held_file.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tolvane::support {

void wait_out_hold(const std::function<bool()>& attempt) {
    using std::chrono::milliseconds;
    constexpr milliseconds kPatience{1000};
    constexpr milliseconds kLongestPause{128};
    milliseconds pause{1};
    milliseconds waited{0};
    // The pauses run 1, 2, 4 and so on up to 64, then 128 ms each. They sum to 255 ms after 128,
    // and the loop stops once the total reaches 1023 ms, so there are at most 14 sleeps and 15
    // attempts.
    while (attempt() && waited < kPatience) {
        std::this_thread::sleep_for(pause);
        waited += pause;
        pause = std::min(pause * 2, kLongestPause);
    }
}

#ifdef _WIN32
unsigned long retry_while_held(const std::function<bool()>& attempt) {
    DWORD code = 0;
    wait_out_hold([&] {
        if (attempt()) {
            // This resets the code because an earlier held attempt may have left an error in it.
            code = 0;
            return false;
        }
        code = GetLastError();
        return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    });
    return code;
}
#endif

}  // namespace tolvane::support
