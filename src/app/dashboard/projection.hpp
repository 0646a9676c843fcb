#pragma once
// The dashboard's card: one flat view projected from a card snapshot, with
// what the window layer shows but the snapshot does not hold (status never
// absent, staleness, links, contact line, avatar, last activity).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/archive_state.hpp"
#include "app/service_client.hpp"

namespace tolvane::app::dashboard {

// Nothing produces the two middle values; they are there for the window layer.
enum class CardDataState : std::uint8_t {
    Complete = 0,
    Loading = 1,
    Failed = 2,
    Partial = 3,
};

std::string debug_form(CardDataState state);

struct CardView {
    std::string recipient_id;
    std::string recipient_name;
    std::string status;  // "Missing" when the snapshot has none
    std::optional<std::string> shipment_status_date;
    std::vector<std::string> product_names;
    std::vector<ProductRef> product_refs;
    CardDataState data_state = CardDataState::Complete;
    bool is_stale = false;
    std::optional<std::chrono::system_clock::time_point> last_updated_at;
    ArchiveState archive_state = ArchiveState::Active;
    std::optional<std::string> discord_user_id;
    std::string contact_line;
    std::string initial;
    std::optional<std::string> shopify_customer_url;
    std::optional<std::string> shopify_order_url;
    std::optional<std::string> email;
    std::string card_id;
    bool is_unassigned = false;
    std::string unassigned_customer_name;
    std::optional<std::string> purpose_color;
    std::optional<std::string> purpose;
    std::optional<std::string> vision_rx_od;
    std::optional<std::string> vision_rx_os;
    std::vector<std::string> recipient_product_names;
    std::vector<std::string> recipient_product_shopify_urls;
    std::optional<std::string> discord_username;
    std::optional<std::string> avatar_path;
    std::string last_activity_label;
    std::string last_activity_date;
    std::vector<std::string> last_activity_product_names;
    bool listed_as_unassigned = false;

    friend bool operator==(const CardView&, const CardView&) = default;
};

// An empty label means that no card qualified; then the date and the list
// are empty too.
struct LastActivity {
    std::string label;
    std::string date;
    std::vector<std::string> product_names;

    friend bool operator==(const LastActivity&, const LastActivity&) = default;
};

// Cards untouched for longer than this are stale.
inline constexpr std::chrono::seconds kStaleAfter{43'200};

// Projects one snapshot; avatars are looked up in the user's avatar cache.
// `now` is the caller's wall-clock time, used only for staleness.
CardView project_snapshot(const RecipientCardSnapshot& snapshot, std::string_view store_slug,
                          std::chrono::system_clock::time_point now);

// The same with the base of the avatar cache given (the folder that stands for
// the roaming application-data folder); none shows no avatar.
CardView project_snapshot(const RecipientCardSnapshot& snapshot, std::string_view store_slug,
                          std::chrono::system_clock::time_point now,
                          const std::optional<std::filesystem::path>& app_data_base);

// The labelled status with the greatest date text; on equal dates the later
// snapshot in the list wins.
LastActivity compute_last_activity(std::span<const RecipientCardSnapshot> snapshots);

}  // namespace tolvane::app::dashboard
