#pragma once
// The configuration record and its TOML text form. Secrets never stand here:
// the record holds references that the credential lookup resolves.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

struct AppConfig {
    std::string shopify_store_slug;
    std::string shopify_secret_ref;  // empty when absent from the text
    std::string github_project_node_id;
    std::optional<std::string> github_project_url = std::nullopt;
    std::optional<std::string> discord_bot_secret_ref = std::nullopt;
    std::optional<std::string> discord_guild_id = std::nullopt;

    // Both the store slug and the project node id are non-empty (blanks count).
    bool is_complete() const;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// `AppConfig { shopify_store_slug: "...", ..., discord_guild_id: None }`
std::string debug_form(const AppConfig& config);

// <roaming app data>/Tolvane/config.toml; none when the folder is unknown.
// Looks at nothing on disk.
std::optional<std::filesystem::path> config_path();
std::filesystem::path config_path(const std::filesystem::path& base);

// One `key = "value"` line per field in record order, none for an absent
// optional field. Fails ("failed to serialize config: ...") only for a field
// that is not valid UTF-8, which TOML cannot hold.
std::expected<std::string, std::string> config_to_toml(const AppConfig& config);

// The record from a TOML text; none when the text is not TOML, lacks
// `shopify_store_slug` or `github_project_node_id`, or holds a field of a type
// other than string. Unknown keys are ignored; values are taken unchanged.
std::optional<AppConfig> load_config_from_string(std::string_view text);

}  // namespace tolvane::app
