/*
 * Turns a RecipientCardSnapshot into a CardView. project copies the snapshot's fields and derives
 * the status text, staleness, contact line, initial, links and last activity. The two
 * project_snapshot overloads differ only in where they look for the avatar file before calling
 * project. compute_last_activity scans snapshots for the latest labelled shipment status, and
 * project calls it with one snapshot. The only outside access is the check that the avatar file
 * exists.
 */
#include "app/dashboard/projection.hpp"

#include <system_error>

#include "app/dashboard/external.hpp"
#include "integrations/github/avatar.hpp"
#include "support/path_text.hpp"

namespace tolvane::app::dashboard {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

bool is_stale(const std::optional<TimePoint>& last_updated_at, TimePoint now) {
    // A missing time or one in the future is never stale.
    if (!last_updated_at || *last_updated_at > now) return false;
    // Compared as `updated < now - age`: `now - updated` overflows for a time
    // far before now, and near the clock's start nothing can be stale yet.
    if (now < TimePoint::min() + kStaleAfter) return false;
    // With kStaleAfter at 43200 seconds, a card updated 50000 seconds ago is stale. One updated
    // exactly 43200 seconds ago is not, because the comparison is strict.
    return *last_updated_at < now - kStaleAfter;
}

std::optional<std::string> label_for_status(const std::optional<std::string>& status) {
    if (!status) return std::nullopt;
    // Only these four statuses map to a label. Any other text gives none, and such a snapshot then
    // counts for nothing in last activity.
    if (*status == "In Transit") return "Shipped";
    if (*status == "Delivered") return "Delivered";
    if (*status == "Return Underway") return "Returning";
    if (*status == "Returned") return "Returned";
    return std::nullopt;
}

// Shown only when something exists at the path; a failed probe counts as missing.
std::optional<std::string> existing_avatar(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    std::error_code ec;
    // The error_code overload does not throw, and a probe that reports an error is treated like a
    // missing file.
    if (!std::filesystem::exists(*path, ec) || ec) return std::nullopt;
    return support::path_text(*path);
}

CardView project(const RecipientCardSnapshot& s, std::string_view store_slug, TimePoint now,
                 std::optional<std::string> avatar) {
    CardView v;
    v.recipient_id = s.recipient_id;
    v.recipient_name = s.recipient_name;
    v.status = s.shipment_status.value_or("Missing");
    v.shipment_status_date = s.shipment_status_date;
    v.product_names = s.product_names;
    v.product_refs = s.product_refs;
    v.data_state = s.partial_data ? CardDataState::Partial : CardDataState::Complete;
    v.is_stale = is_stale(s.last_updated_at, now);
    v.last_updated_at = s.last_updated_at;
    // The archive state always starts as Active; the snapshot carries none.
    v.archive_state = ArchiveState::Active;
    v.discord_user_id = s.discord_user_id;
    v.contact_line = contact_secondary(s.discord_username);
    v.initial = recipient_initial(s.recipient_name);
    // Links exist only when the snapshot has the id, and the store slug is inserted as given.
    if (s.shopify_customer_id) v.shopify_customer_url = build_shopify_customer_url(store_slug, *s.shopify_customer_id);
    if (s.shopify_order_id) v.shopify_order_url = build_shopify_order_url(store_slug, *s.shopify_order_id);
    v.email = s.email;
    // The card id is the recipient id.
    v.card_id = s.recipient_id;
    v.is_unassigned = s.is_unassigned;
    // A missing unassigned-customer name becomes an empty string.
    v.unassigned_customer_name = s.unassigned_customer_name.value_or("");
    v.purpose_color = s.purpose_color;
    v.purpose = s.purpose;
    v.vision_rx_od = s.vision_rx_od;
    v.vision_rx_os = s.vision_rx_os;
    v.recipient_product_names = s.recipient_product_names;
    v.recipient_product_shopify_urls = s.recipient_product_shopify_urls;
    v.discord_username = s.discord_username;
    v.avatar_path = std::move(avatar);
    // A one-element span over this snapshot, so the activity reflects only the card's own status.
    // An unmapped status leaves all three fields empty.
    LastActivity activity = compute_last_activity(std::span<const RecipientCardSnapshot>(&s, 1));
    v.last_activity_label = std::move(activity.label);
    v.last_activity_date = std::move(activity.date);
    v.last_activity_product_names = std::move(activity.product_names);
    // Always false here, whatever is_unassigned holds.
    v.listed_as_unassigned = false;
    return v;
}

}  // namespace

std::string debug_form(CardDataState state) {
    switch (state) {
        case CardDataState::Complete: return "Complete";
        case CardDataState::Loading: return "Loading";
        case CardDataState::Failed: return "Failed";
        case CardDataState::Partial: return "Partial";
    }
    // Reached only for a value outside the four enumerators, for example one cast from a stray
    // byte, which is then reported as Complete.
    return "Complete";
}

CardView project_snapshot(const RecipientCardSnapshot& snapshot, std::string_view store_slug, TimePoint now) {
    std::optional<std::string> avatar;
    // Without a Discord id there is no avatar; otherwise the default cache location is probed.
    if (snapshot.discord_user_id) avatar = existing_avatar(integrations::github::avatar_path(*snapshot.discord_user_id));
    return project(snapshot, store_slug, now, std::move(avatar));
}

CardView project_snapshot(const RecipientCardSnapshot& snapshot, std::string_view store_slug, TimePoint now,
                          const std::optional<std::filesystem::path>& app_data_base) {
    std::optional<std::string> avatar;
    // Both the id and a base folder are needed; either one missing leaves the card without an
    // avatar.
    if (snapshot.discord_user_id && app_data_base) {
        avatar = existing_avatar(integrations::github::avatar_path(*snapshot.discord_user_id, *app_data_base));
    }
    return project(snapshot, store_slug, now, std::move(avatar));
}

LastActivity compute_last_activity(std::span<const RecipientCardSnapshot> snapshots) {
    const RecipientCardSnapshot* chosen = nullptr;
    std::string label;
    for (const RecipientCardSnapshot& s : snapshots) {
        std::optional<std::string> l = label_for_status(s.shipment_status);
        if (!l) continue;
        // ">=": on equal dates the later snapshot wins.
        if (chosen == nullptr ||
            s.shipment_status_date.value_or("") >= chosen->shipment_status_date.value_or("")) {
            chosen = &s;
            // The label is moved out only when its snapshot is chosen; otherwise it is dropped.
            label = std::move(*l);
        }
    }
    // When no snapshot has a labelled status, an empty LastActivity is returned.
    if (chosen == nullptr) return {};
    // A chosen snapshot without a date yields an empty date text.
    return {std::move(label), chosen->shipment_status_date.value_or(""), chosen->product_names};
}

}  // namespace tolvane::app::dashboard
