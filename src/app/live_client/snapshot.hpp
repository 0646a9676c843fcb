#pragma once
// Card snapshots to and from the local store's rows, and the records a sync
// hands back.
#include <optional>
#include <string>
#include <vector>

#include "app/service_client.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// One ingested recipient as a sync reports it.
struct RecipientListEntry {
    std::string recipient_key;
    std::string display_name;
    // A Shopify customer id could be taken from the recipient's profile URL.
    bool has_shopify_profile_url = false;
    std::string github_item_id;

    friend bool operator==(const RecipientListEntry&, const RecipientListEntry&) = default;
};

// RecipientListEntry { recipient_key: "...", display_name: "...", has_shopify_profile_url: false, github_item_id: "..." }
std::string debug_form(const RecipientListEntry& entry);

// The service layer's card record, as far as map_snapshot reads it.
struct ServiceCardRecord {
    std::string id;
    std::string name;
    std::optional<std::string> discord_username;
    std::optional<std::string> discord_user_id;
    std::optional<std::string> shopify_customer_id;
    std::optional<std::string> shopify_order_id;
    std::optional<std::string> email;
    std::optional<std::string> shipment_status;
    std::optional<std::string> shipment_status_date;
    std::vector<service::db::NoteEntry> notes;
    std::vector<std::string> product_names;
    bool partial_data = false;

    friend bool operator==(const ServiceCardRecord&, const ServiceCardRecord&) = default;
};

// A row ready for the store's card upsert. Recipient-derived snapshot fields
// are not stored; the time is kept as whole Unix seconds.
service::db::CardRow snapshot_to_card_row(const RecipientCardSnapshot& snapshot);

// A stored card without its recipient: the recipient texts are none and the
// recipient's product lists empty.
RecipientCardSnapshot card_row_to_snapshot(service::db::CardRow row);

// A stored card joined with its recipient's row, when there is one. An
// unreadable product-reference text gives no references; a stored time that
// lies before the epoch or beyond the clock's range gives none.
RecipientCardSnapshot card_row_to_snapshot_with_recipient(service::db::CardRow row,
                                                          const std::optional<service::db::RecipientRow>& recipient);

// A snapshot of a service record, stamped with the current time.
RecipientCardSnapshot map_snapshot(const ServiceCardRecord& record);

}  // namespace tolvane::app
