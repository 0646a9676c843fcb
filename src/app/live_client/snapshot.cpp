/*
 * Converts between the recipient-card snapshot the app works with, the stored card row, and the
 * service record. Times are kept in the row as whole Unix seconds and turned back into
 * system-clock points. A value the clock cannot hold reads as none. Product references are stored
 * in the row as JSON text, written by write_product_refs and read back by read_product_refs. A row
 * read back together with a recipient row also gains that recipient's Discord, purpose, vision and
 * comma-separated product fields. Without one, those fields stay at their defaults.
 */
#include "app/live_client/snapshot.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "integrations/github/project_rows.hpp"
#include "support/debug.hpp"

namespace tolvane::app {
namespace {

using Clock = std::chrono::system_clock;

// Times before the epoch become none. Fractions are cut off, so 1.9 s after the epoch gives 1.
std::optional<std::int64_t> to_unix_seconds(const std::optional<Clock::time_point>& time) {
    if (!time || *time < Clock::time_point{}) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
}

std::optional<Clock::time_point> from_unix_seconds(std::optional<std::int64_t> secs) {
    // The clock counts in nanoseconds, so only about 292 years fit; a larger
    // stored value must not wrap around into some other time.
    constexpr std::int64_t kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    // Negative seconds are refused, matching the writer, which never stores them.
    if (!secs || *secs < 0 || *secs > kMaxSeconds) return std::nullopt;
    return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds{*secs})};
}

}  // namespace

// Shows whether a Shopify profile URL exists, not the URL itself.
std::string debug_form(const RecipientListEntry& entry) {
    return fmt::format(
        "RecipientListEntry {{ recipient_key: {}, display_name: {}, has_shopify_profile_url: {}, github_item_id: {} }}",
        support::debug_quote(entry.recipient_key), support::debug_quote(entry.display_name),
        entry.has_shopify_profile_url, support::debug_quote(entry.github_item_id));
}

// One snapshot id fills both card_id and recipient_id. An unassigned card keeps the id as card_id
// only.
service::db::CardRow snapshot_to_card_row(const RecipientCardSnapshot& snapshot) {
    service::db::CardRow row;
    row.card_id = snapshot.recipient_id;
    row.recipient_id = snapshot.is_unassigned ? std::nullopt : std::optional<std::string>(snapshot.recipient_id);
    row.shopify_order_id = snapshot.shopify_order_id;
    row.shopify_order_name = snapshot.shopify_order_name;
    row.shopify_customer_id = snapshot.shopify_customer_id;
    row.recipient_name = snapshot.recipient_name;
    row.email = snapshot.email;
    row.shipment_status = snapshot.shipment_status;
    row.shipment_status_date = snapshot.shipment_status_date;
    row.partial_data = snapshot.partial_data;
    row.is_unassigned = snapshot.is_unassigned;
    row.unassigned_customer_name = snapshot.unassigned_customer_name;
    row.last_updated_at = to_unix_seconds(snapshot.last_updated_at);
    row.product_refs_json = write_product_refs(snapshot.product_refs);
    // The snapshot carries no issue number, so the row always leaves with none. A caller that
    // needs one must set it.
    row.github_issue_number = std::nullopt;
    row.product_names = snapshot.product_names;
    row.notes = snapshot.notes;
    return row;
}

RecipientCardSnapshot card_row_to_snapshot(service::db::CardRow row) {
    return card_row_to_snapshot_with_recipient(std::move(row), std::nullopt);
}

RecipientCardSnapshot card_row_to_snapshot_with_recipient(service::db::CardRow row,
                                                          const std::optional<service::db::RecipientRow>& recipient) {
    RecipientCardSnapshot snapshot;
    // The row is taken by value, so its strings are moved out rather than copied.
    snapshot.recipient_id = std::move(row.card_id);
    // A missing name becomes an empty string.
    snapshot.recipient_name = std::move(row.recipient_name).value_or(std::string());
    snapshot.shopify_customer_id = std::move(row.shopify_customer_id);
    snapshot.shopify_order_id = std::move(row.shopify_order_id);
    snapshot.shopify_order_name = std::move(row.shopify_order_name);
    snapshot.email = std::move(row.email);
    snapshot.shipment_status = std::move(row.shipment_status);
    snapshot.shipment_status_date = std::move(row.shipment_status_date);
    snapshot.product_names = std::move(row.product_names);
    // Unreadable reference JSON leaves the references empty without an error.
    auto refs = read_product_refs(row.product_refs_json);
    if (refs) snapshot.product_refs = std::move(*refs);
    snapshot.notes = std::move(row.notes);
    snapshot.partial_data = row.partial_data;
    snapshot.last_updated_at = from_unix_seconds(row.last_updated_at);
    snapshot.is_unassigned = row.is_unassigned;
    snapshot.unassigned_customer_name = std::move(row.unassigned_customer_name);
    if (recipient) {
        snapshot.discord_username = recipient->discord_username;
        snapshot.discord_user_id = recipient->discord_user_id;
        snapshot.purpose = recipient->purpose;
        snapshot.purpose_color = recipient->purpose_color;
        snapshot.vision_rx_od = recipient->vision_rx_od;
        snapshot.vision_rx_os = recipient->vision_rx_os;
        // The recipient's product fields are comma-separated text, split into lists here.
        snapshot.recipient_product_names = integrations::github::split_comma_list(recipient->product_names);
        snapshot.recipient_product_shopify_urls =
            integrations::github::split_comma_list(recipient->product_shopify_urls);
    }
    return snapshot;
}

// Fields the service record lacks, such as is_unassigned and product_refs, stay at their defaults.
RecipientCardSnapshot map_snapshot(const ServiceCardRecord& record) {
    RecipientCardSnapshot snapshot;
    snapshot.recipient_id = record.id;
    snapshot.recipient_name = record.name;
    snapshot.discord_username = record.discord_username;
    snapshot.discord_user_id = record.discord_user_id;
    snapshot.shopify_customer_id = record.shopify_customer_id;
    snapshot.shopify_order_id = record.shopify_order_id;
    snapshot.email = record.email;
    snapshot.shipment_status = record.shipment_status;
    snapshot.shipment_status_date = record.shipment_status_date;
    snapshot.product_names = record.product_names;
    snapshot.notes = record.notes;
    snapshot.partial_data = record.partial_data;
    // The record holds no time, so the snapshot is stamped with the moment of mapping.
    snapshot.last_updated_at = Clock::now();
    return snapshot;
}

}  // namespace tolvane::app
