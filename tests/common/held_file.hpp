#pragma once
// Windows: a file held open by another program (a virus scanner, an indexer,
// an editor), for checks of the operations that must wait such a hold out.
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
#endif
