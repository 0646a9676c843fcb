/*
 * Converts the configuration record to and from TOML text and finds its file under the roaming
 * application data folder. Writing builds the text by hand: one escaped basic-string line per
 * present field, and any value that is not UTF-8 is refused. Reading parses with toml++ and pulls
 * each key through read_field, which tells a missing key from one of the wrong type, so required
 * and optional fields can be treated differently.
 */
#include "app/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/known_folders.hpp"
#include "support/debug.hpp"
#include "support/text.hpp"

namespace tolvane::app {

namespace {

// A TOML basic string: quotes, backslashes and the control characters that
// TOML forbids unescaped (all C0 but tab, and DEL) are escaped.
std::string toml_basic_string(std::string_view text) {
    std::string out;
    // Two extra bytes cover the quotes; escapes can still grow the string past this.
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(byte));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Returns false for a text that is not UTF-8, which a TOML document cannot hold.
bool write_line(std::string& out, std::string_view key, std::string_view value) {
    // The check runs before anything is appended, so a refused value leaves no partial line in
    // out.
    if (!support::is_valid_utf8(value)) return false;
    out += key;
    out += " = ";
    out += toml_basic_string(value);
    out += '\n';
    return true;
}

enum class Field { Missing, Text, WrongType };

// Copies into out only when the key holds a string. A present key of another TOML type, such as an
// integer, is WrongType and leaves out untouched.
Field read_field(const toml::table& table, std::string_view key, std::string& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return Field::Missing;
    const auto* text = node->as_string();
    if (text == nullptr) return Field::WrongType;
    out = text->get();
    return Field::Text;
}

}  // namespace

bool AppConfig::is_complete() const {
    return !shopify_store_slug.empty() && !github_project_node_id.empty();
}

std::string debug_form(const AppConfig& config) {
    return fmt::format(
        "AppConfig {{ shopify_store_slug: {}, shopify_secret_ref: {}, github_project_node_id: {}, "
        "github_project_url: {}, discord_bot_secret_ref: {}, discord_guild_id: {} }}",
        support::debug_quote(config.shopify_store_slug), support::debug_quote(config.shopify_secret_ref),
        support::debug_quote(config.github_project_node_id),
        support::debug_optional(config.github_project_url),
        support::debug_optional(config.discord_bot_secret_ref),
        support::debug_optional(config.discord_guild_id));
}

std::filesystem::path config_path(const std::filesystem::path& base) {
    return base / "Tolvane" / "config.toml";
}

std::optional<std::filesystem::path> config_path() {
    const auto base = platform::roaming_app_data_dir();
    if (!base) return std::nullopt;
    return config_path(*base);
}

std::expected<std::string, std::string> config_to_toml(const AppConfig& config) {
    // Each line points into the record instead of copying; nullptr marks an absent optional, which
    // writes no line.
    struct Line {
        std::string_view key;
        const std::string* value;
    };
    const Line lines[] = {
        {"shopify_store_slug", &config.shopify_store_slug},
        {"shopify_secret_ref", &config.shopify_secret_ref},
        {"github_project_node_id", &config.github_project_node_id},
        {"github_project_url", config.github_project_url ? &*config.github_project_url : nullptr},
        {"discord_bot_secret_ref",
         config.discord_bot_secret_ref ? &*config.discord_bot_secret_ref : nullptr},
        {"discord_guild_id", config.discord_guild_id ? &*config.discord_guild_id : nullptr},
    };
    std::string out;
    for (const Line& line : lines) {
        if (line.value == nullptr) continue;
        // The first non-UTF-8 value aborts the whole text, and no partial output is returned.
        if (!write_line(out, line.key, *line.value)) {
            return std::unexpected(fmt::format(
                "failed to serialize config: the value of {} is not valid UTF-8", line.key));
        }
    }
    return out;
}

std::optional<AppConfig> load_config_from_string(std::string_view text) {
    toml::table table;
    try {
        // A parse failure arrives as an exception, and any exception makes the result none.
        table = toml::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    AppConfig config;
    // This field is required: both a missing key and a wrong type reject the text. An empty string
    // is still accepted, though is_complete counts it as incomplete.
    if (read_field(table, "shopify_store_slug", config.shopify_store_slug) != Field::Text) {
        return std::nullopt;
    }
    // Only a wrong type rejects here; a missing secret ref leaves the field empty.
    if (read_field(table, "shopify_secret_ref", config.shopify_secret_ref) == Field::WrongType) {
        return std::nullopt;
    }
    if (read_field(table, "github_project_node_id", config.github_project_node_id) != Field::Text) {
        return std::nullopt;
    }
    // Returns false only for a wrong type; a missing key leaves the field nullopt.
    const auto read_optional = [&](std::string_view key, std::optional<std::string>& out) {
        std::string value;
        switch (read_field(table, key, value)) {
            case Field::Missing: return true;
            case Field::WrongType: return false;
            case Field::Text: out = std::move(value); return true;
        }
        // Reached by none of the three enumerators; it gives every path a return value.
        return false;
    };
    if (!read_optional("github_project_url", config.github_project_url) ||
        !read_optional("discord_bot_secret_ref", config.discord_bot_secret_ref) ||
        !read_optional("discord_guild_id", config.discord_guild_id)) {
        return std::nullopt;
    }
    return config;
}

}  // namespace tolvane::app
