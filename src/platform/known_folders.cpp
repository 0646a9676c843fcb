/*
 * Finds the per-user configuration folder: on Windows by asking the shell for the roaming
 * application-data known folder, elsewhere by applying the XDG rule to XDG_CONFIG_HOME and HOME
 * through config_home_from_env, which takes the values as arguments.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace tolvane::platform {

std::optional<std::filesystem::path> config_home_from_env(const char* xdg_config_home,
                                                          const char* home) {
    if (xdg_config_home != nullptr && *xdg_config_home != '\0') {
        std::filesystem::path xdg(xdg_config_home);
        // A relative value such as "cfg" falls through to HOME, so HOME=/home/u gives
        // /home/u/.config.
        if (xdg.is_absolute()) return xdg;
    }
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

#ifdef _WIN32

std::optional<std::filesystem::path> roaming_app_data_dir() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    std::optional<std::filesystem::path> out;
    // A failed call leaves `out` empty, so the caller gets none.
    if (SUCCEEDED(hr) && raw != nullptr) out = std::filesystem::path(raw);
    // The buffer is ours to free even when the call fails.
    CoTaskMemFree(raw);
    return out;
}

#else

std::optional<std::filesystem::path> roaming_app_data_dir() {
    return config_home_from_env(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

#endif

}  // namespace tolvane::platform
