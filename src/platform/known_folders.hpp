#pragma once
// The per-user folder under which the configuration and the caches live.
#include <filesystem>
#include <optional>

namespace tolvane::platform {

// Windows: the roaming application-data known folder. Elsewhere:
// $XDG_CONFIG_HOME, else $HOME/.config, else none.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The non-Windows rule over given environment values (null when unset), so
// that it can be checked without touching the process environment. Empty or
// relative XDG_CONFIG_HOME values are ignored, as the XDG rules say; an empty
// HOME counts as unset.
std::optional<std::filesystem::path> config_home_from_env(const char* xdg_config_home,
                                                          const char* home);

}  // namespace tolvane::platform
