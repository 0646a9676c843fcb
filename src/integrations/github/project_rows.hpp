#pragma once
// Recipients as rows of a GitHub project: each row a set of named text fields,
// turned here into recipient records. Pure computation; nothing is logged.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::integrations::github {

// The host that a recipient's profile URL must name (followed by "/") for its
// last path piece to become the recipient key.
inline constexpr std::string_view kGithubWebHost = "github.com";

// One project item as the project-row source delivers it. A field the row
// lacks has no entry.
struct ProjectRow {
    std::string id;
    std::map<std::string, std::string> fields;

    friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
};

struct ProjectRecipient {
    std::string github_item_id;
    std::string recipient_key;  // never empty
    std::vector<std::string> product_names;
    std::vector<std::string> product_shopify_urls;
    std::optional<std::string> discord_username;
    std::optional<std::string> discord_user_id;
    std::optional<std::string> avatar_hash;
    std::optional<std::string> avatar_gh_sha;
    std::optional<std::string> shopify_profile_url;
    std::optional<std::string> purpose;
    std::string purpose_color;
    std::optional<std::string> vision_rx_od;
    std::optional<std::string> vision_rx_os;

    friend bool operator==(const ProjectRecipient&, const ProjectRecipient&) = default;
};

// A row that yielded no recipient.
struct ProjectRowWarning {
    std::string row_id;
    std::string message;

    friend bool operator==(const ProjectRowWarning&, const ProjectRowWarning&) = default;
};

inline constexpr std::string_view kMissingKeyMessage =
    "missing Title and github_profile_url \xE2\x80\x94 cannot derive recipient key";

struct MappedProjectRows {
    std::vector<ProjectRecipient> recipients;
    std::vector<ProjectRowWarning> warnings;
};

// Recipients and warnings, each in the order of the rows they come from. Rows
// sharing a key all give recipients; nothing is merged here.
MappedProjectRows map_project_rows(const std::vector<ProjectRow>& rows);

// The display colour of a purpose colour name (exact, case-sensitive match);
// every other name gives "#ffffff".
std::string purpose_color_hex(std::string_view name);

// Splits at ",", trims each piece, drops empty pieces; none gives no pieces.
std::vector<std::string> split_comma_list(const std::optional<std::string>& text);

// The row's trimmed title, case kept; when the row has no non-blank title a
// warning for the row is appended and the empty text returned.
std::string title_fallback_key(const ProjectRow& row, std::vector<ProjectRowWarning>& warnings);

}  // namespace tolvane::integrations::github
