#pragma once
// Where cached avatar pictures live: <roaming app data>/Tolvane/avatars, one
// "{id}.png" per recipient, named by the Discord user id. Paths only: nothing
// is created, checked or downloaded here.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane::integrations::github {

// The avatar folder under the user's roaming application-data folder; none
// when that folder cannot be determined.
std::optional<std::filesystem::path> avatar_dir();
// The same under an explicit base (the roaming application-data folder).
std::filesystem::path avatar_dir(const std::filesystem::path& base);

// The avatar file for a Discord user id; none when the folder cannot be
// determined, when a non-empty id is not a single plain file name (ids come
// from editable project rows and must not lead outside the folder), or when
// the id is not UTF-8.
std::optional<std::filesystem::path> avatar_path(std::string_view id);
std::optional<std::filesystem::path> avatar_path(std::string_view id,
                                                 const std::filesystem::path& base);

}  // namespace tolvane::integrations::github
