#include "integrations/github/avatar.hpp"

#include <string>

#include <fmt/format.h>

#include "platform/known_folders.hpp"
#include "support/file_name.hpp"
#include "support/text.hpp"

namespace tolvane::integrations::github {

std::filesystem::path avatar_dir(const std::filesystem::path& base) {
    return base / "Tolvane" / "avatars";
}

std::optional<std::filesystem::path> avatar_dir() {
    const auto base = platform::roaming_app_data_dir();
    if (!base) return std::nullopt;
    return avatar_dir(*base);
}

std::optional<std::filesystem::path> avatar_path(std::string_view id,
                                                 const std::filesystem::path& base) {
    // The empty id names ".png" inside the folder, which is harmless.
    if (!id.empty() && !support::is_plain_file_name(id)) return std::nullopt;
    // Windows cannot convert bytes that are not UTF-8 into a path (it throws);
    // such an id names no avatar anywhere.
    if (!support::is_valid_utf8(id)) return std::nullopt;
    const std::string name = fmt::format("{}.png", id);
    // Ids are UTF-8; say so, so that Windows does not read them in the ANSI code page.
    return avatar_dir(base) / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::optional<std::filesystem::path> avatar_path(std::string_view id) {
    const auto base = platform::roaming_app_data_dir();
    if (!base) return std::nullopt;
    return avatar_path(id, *base);
}

}  // namespace tolvane::integrations::github
