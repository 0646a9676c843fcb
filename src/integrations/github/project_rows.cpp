/*
 * Turns project rows into recipient records, in row order. A row's key is the last path piece of
 * its lower-cased GitHub profile URL or, failing that, its trimmed Title. A row with neither is
 * dropped, and a warning is added next to the recipients instead. Each field is read through
 * `field`, which gives null for a missing entry. List fields are split at commas, a few text
 * fields count only when not blank, and the purpose colour name is looked up in a fixed table.
 */
#include "integrations/github/project_rows.hpp"

#include "support/text.hpp"

namespace tolvane::integrations::github {
namespace {

// Points into the row's own map, so the pointer is valid only while `row` lives; a missing field
// gives null.
const std::string* field(const ProjectRow& row, const std::string& name) {
    const auto it = row.fields.find(name);
    return it == row.fields.end() ? nullptr : &it->second;
}

// Keeps a present field exactly as given, even empty or blank, unlike `non_blank`.
std::optional<std::string> copied(const ProjectRow& row, const std::string& name) {
    const std::string* value = field(row, name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// Present and not blank (blank: empty or white space only); kept untrimmed.
std::optional<std::string> non_blank(const ProjectRow& row, const std::string& name) {
    const std::string* value = field(row, name);
    if (value == nullptr || support::trim(*value).empty()) return std::nullopt;
    return *value;
}

// The last path piece after "<host>/" of a lower-cased profile URL, or empty.
// Only the text after the host counts, so a bare "https://github.com/" gives
// no key instead of the host name itself.
std::string key_from_profile_url(std::string_view raw_url) {
    const std::string url = support::ascii_lower(support::trim(raw_url));
    if (url.empty()) return {};
    const std::string marker = std::string(kGithubWebHost) + "/";
    const std::size_t at = url.find(marker);
    // No host marker at all gives no key, so the caller falls back to the title.
    if (at == std::string::npos) return {};
    std::string_view path = std::string_view(url).substr(at + marker.size());
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A URL that yields no key falls through to the title, so a warning is raised only when both
// sources fail.
std::string recipient_key(const ProjectRow& row, std::vector<ProjectRowWarning>& warnings) {
    if (const std::string* url = field(row, "github_profile_url")) {
        std::string key = key_from_profile_url(*url);
        if (!key.empty()) return key;
    }
    return title_fallback_key(row, warnings);
}

}  // namespace

MappedProjectRows map_project_rows(const std::vector<ProjectRow>& rows) {
    MappedProjectRows out;
    for (const ProjectRow& row : rows) {
        std::string key = recipient_key(row, out.warnings);
        // An empty key means `title_fallback_key` already recorded a warning for this row; the row
        // gives no recipient.
        if (key.empty()) continue;
        // A missing colour field gives white here. A present but unknown or empty name gives white
        // through `purpose_color_hex`.
        const std::string* color = field(row, "Purpose_color");
        out.recipients.push_back(ProjectRecipient{
            .github_item_id = row.id,
            .recipient_key = std::move(key),
            .product_names = split_comma_list(copied(row, "product_names")),
            .product_shopify_urls = split_comma_list(copied(row, "product_shopify_urls")),
            .discord_username = copied(row, "discord_username"),
            .discord_user_id = copied(row, "discord_user_id"),
            .avatar_hash = copied(row, "avatar_hash"),
            .avatar_gh_sha = copied(row, "avatar_gh_sha"),
            .shopify_profile_url = non_blank(row, "Shopify Profile URL"),
            .purpose = non_blank(row, "Purpose"),
            .purpose_color = color == nullptr ? std::string("#ffffff") : purpose_color_hex(*color),
            .vision_rx_od = non_blank(row, "Vision Rx - OD"),
            .vision_rx_os = non_blank(row, "Vision Rx - OS"),
        });
    }
    return out;
}

std::string purpose_color_hex(std::string_view name) {
    struct Entry {
        std::string_view name, hex;
    };
    static constexpr Entry kTable[] = {
        {"BLUE", "#4a7cff"}, {"GREEN", "#4caf50"}, {"YELLOW", "#f0c030"}, {"ORANGE", "#f0a030"},
        {"RED", "#e05050"},  {"PINK", "#e060a0"},  {"PURPLE", "#9060e0"}, {"GRAY", "#8a92a8"},
    };
    for (const Entry& entry : kTable) {
        if (entry.name == name) return std::string(entry.hex);
    }
    return "#ffffff";
}

// For example " a, ,b " gives ["a", "b"], while an empty or all-blank text gives an empty list.
std::vector<std::string> split_comma_list(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string_view rest = *text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // On the last piece `comma` is npos, so `substr` takes the whole remainder.
        const std::string_view piece = support::trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// Unlike the URL key, the title key keeps its case: "  Alice " gives "Alice".
std::string title_fallback_key(const ProjectRow& row, std::vector<ProjectRowWarning>& warnings) {
    if (const std::string* title = field(row, "Title")) {
        const std::string_view trimmed = support::trim(*title);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    warnings.push_back(ProjectRowWarning{row.id, std::string(kMissingKeyMessage)});
    return {};
}

}  // namespace tolvane::integrations::github
