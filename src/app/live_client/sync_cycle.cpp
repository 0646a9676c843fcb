/*
 * Runs one sync cycle: recipients ingested from the GitHub project are written to the store, and
 * the Shopify orders carrying the order tag become cards that are merged with the stored rows and
 * written over them. An order maps to a recipient through the customer id read from that
 * recipient's Shopify profile URL. An order with no such recipient gets its own
 * "unassigned:order:" card. build_cards, settle_unread and write_card share one CycleCards value
 * and one listing of stored cards, taken before any card is written, so merges, status fallbacks
 * and the status cascade all compare against the rows the cycle started from. The write-back
 * stages run last, on that same pre-write listing.
 */
#include "app/live_client/sync_cycle.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/dashboard/assignment.hpp"
#include "app/live_client/sync_stages.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/text.hpp"

namespace tolvane::app {
namespace {

using integrations::github::ProjectRecipient;
using service::db::CardRow;
using service::db::SqliteStore;

// The tag passed to orders_by_tag; an order without it never becomes a card.
constexpr std::string_view kOrderTag = "tol-vane";
// This prefix plus the Shopify order id forms an unassigned card's id, so each unmatched order
// gets its own card; for example, order 42 gives "unassigned:order:42".
constexpr std::string_view kUnassignedPrefix = "unassigned:order:";

// A stored status in this set outlives a freshly projected one in merge_stored; an absent status
// or any other text gives false.
bool is_return_status(const std::optional<std::string>& status) {
    return status && (*status == "Return Created" || *status == "Return Underway" || *status == "Returned");
}

// Items are joined with no spaces and no escaping: {"a","b"} gives "a,b", a single item gives
// itself, and an empty list gives an empty string.
std::string join_comma(const std::vector<std::string>& items) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += ',';
        joined += items[i];
    }
    return joined;
}

// Maps an ingested recipient field by field onto the store's upsert record; the recipient key
// becomes the row id, and the two product lists are flattened by join_comma.
service::db::RecipientUpsert recipient_upsert(const ProjectRecipient& r) {
    service::db::RecipientUpsert u;
    u.recipient_id = r.recipient_key;
    u.github_item_id = r.github_item_id;
    u.discord_username = r.discord_username;
    u.discord_user_id = r.discord_user_id;
    u.purpose = r.purpose;
    u.purpose_color = r.purpose_color;
    u.vision_rx_od = r.vision_rx_od;
    u.vision_rx_os = r.vision_rx_os;
    u.product_names = join_comma(r.product_names);
    u.product_shopify_urls = join_comma(r.product_shopify_urls);
    u.avatar_hash = r.avatar_hash;
    u.avatar_gh_sha = r.avatar_gh_sha;
    return u;
}

// Each recipient is upserted on its own, so a failed write is logged and the remaining recipients
// still go in; nothing is reported to the caller.
void write_recipients(SqliteStore& store, const std::vector<ProjectRecipient>& recipients) {
    for (const ProjectRecipient& r : recipients) {
        if (auto written = store.upsert_recipient(recipient_upsert(r)); !written) {
            support::diag(fmt::format("[sync] SQLite recipient write error for {}: {}", r.recipient_key,
                                      service::db::debug_form(written.error())));
        }
    }
}

// The first row of each card id, so that every per-card lookup is O(1).
std::unordered_map<std::string_view, const CardRow*> index_by_card_id(const std::vector<CardRow>& rows) {
    // The keys are views into the rows' card_id strings, so the index is usable only while the
    // vector it was built from lives unchanged; emplace ignores later rows with the same id.
    std::unordered_map<std::string_view, const CardRow*> index;
    index.reserve(rows.size());
    for (const CardRow& row : rows) index.emplace(row.card_id, &row);
    return index;
}

// Unreadable reference text counts as no references, so a bad value is dropped instead of failing
// the merge.
std::vector<ProductRef> product_refs_or_empty(std::string_view json) {
    auto refs = read_product_refs(json);
    return refs ? std::move(*refs) : std::vector<ProductRef>{};
}

// Stored references, names and return statuses carry over into the freshly
// built row; the stored references that the new row replaces are dropped.
void merge_stored(CardRow& row, const CardRow& stored) {
    // The fresh row's references come first and keep their place; only stored references that no
    // fresh one replaces are appended. Example: fresh [serial S1] and stored [serial S1, product P
    // without serial] give [fresh S1, P].
    std::vector<ProductRef> merged = product_refs_or_empty(row.product_refs_json);
    const std::size_t fresh_count = merged.size();
    for (ProductRef& old : product_refs_or_empty(stored.product_refs_json)) {
        // Recomputed on every pass because push_back below can reallocate and invalidate an
        // iterator kept from earlier. Stopping at fresh_count means stored references are matched
        // only against fresh ones, never against each other.
        const auto fresh_end = merged.begin() + static_cast<std::ptrdiff_t>(fresh_count);
        const bool replaced = std::any_of(merged.begin(), fresh_end, [&](const ProductRef& fresh) {
            // A stored reference with a serial id is replaced by a fresh one with the same serial.
            // One without a serial is replaced only by a fresh reference that also lacks a serial
            // and names the same product id.
            return old.serial_id ? fresh.serial_id == old.serial_id
                                 : !fresh.serial_id && fresh.product_id == old.product_id;
        });
        if (!replaced) merged.push_back(std::move(old));
    }
    row.product_refs_json = write_product_refs(merged);

    // Stored names missing from the fresh list are appended after the fresh names, which keep
    // their order, and no name already present is added twice.
    for (const std::string& name : stored.product_names) {
        if (std::find(row.product_names.begin(), row.product_names.end(), name) == row.product_names.end()) {
            row.product_names.push_back(name);
        }
    }
    // Once a return state is stored, it stays, even when the freshly projected status differs.
    if (is_return_status(stored.shipment_status)) row.shipment_status = stored.shipment_status;
}

// What one order's shipment read gave. A failed read tells nothing about the
// order, so its card must not fall back to "Preparing" as if it had no
// fulfilments.
struct OrderReading {
    // False when the shipment read failed; the projection is then default-constructed and carries
    // no information.
    bool read = false;
    integrations::sync::ShipmentProjection projection;
};

// A failed read is logged and gives read=false. A successful read projects the fulfilments and
// tracking events into a status and a list of product ids.
OrderReading read_order(const integrations::shopify::ShopifyClient& shopify, const std::string& order_id) {
    auto shipment = shopify.read_order_shipment(order_id);
    if (!shipment) {
        support::diag(fmt::format("[sync] Failed to read fulfillments for order {}: {} \u2014 keeping the card's last "
                                  "known status",
                                  order_id, integrations::shopify::to_string(shipment.error())));
        return {};
    }
    return {true, integrations::sync::project_shipment_status(shipment->fulfillments, shipment->tracking_events)};
}

// The fields every card of an order carries, matched or not.
RecipientCardSnapshot card_of_order(const integrations::shopify::ShopifyOrder& order, std::string card_id,
                                    std::string status) {
    // Only order-derived fields and the current time are set here; matched_card or unassigned_card
    // fills the recipient fields.
    RecipientCardSnapshot card;
    card.recipient_id = std::move(card_id);
    card.shopify_customer_id = order.customer_id;
    card.shopify_order_id = order.order_id;
    card.shopify_order_name = order.name;
    card.email = order.email;
    card.shipment_status = std::move(status);
    card.last_updated_at = std::chrono::system_clock::now();
    return card;
}

RecipientCardSnapshot matched_card(const integrations::shopify::ShopifyOrder& order, const ProjectRecipient& r,
                                   std::string status) {
    RecipientCardSnapshot card = card_of_order(order, r.recipient_key, std::move(status));
    // The recipient key doubles as the card's name, just as recipient_list_entry uses it as the
    // display name.
    card.recipient_name = r.recipient_key;
    card.discord_username = r.discord_username;
    card.discord_user_id = r.discord_user_id;
    card.purpose = r.purpose;
    card.purpose_color = r.purpose_color;
    card.vision_rx_od = r.vision_rx_od;
    card.vision_rx_os = r.vision_rx_os;
    card.recipient_product_names = r.product_names;
    card.recipient_product_shopify_urls = r.product_shopify_urls;
    return card;
}

RecipientCardSnapshot unassigned_card(const integrations::shopify::ShopifyOrder& order, std::string status) {
    RecipientCardSnapshot card =
        card_of_order(order, std::string(kUnassignedPrefix) + order.order_id, std::move(status));
    // The order's first and last name, joined by one space and passed through support::trim; the
    // same text becomes the unassigned customer name.
    card.recipient_name = support::trim(order.first_name + " " + order.last_name);
    card.is_unassigned = true;
    card.unassigned_customer_name = card.recipient_name;
    return card;
}

// The cards of one cycle's orders, in order of the orders.
struct CycleCards {
    // Each order yields one card, so a recipient with two tagged orders has two entries with the
    // same card id. Both are written in list order, and each is merged with the same pre-cycle
    // stored row.
    std::vector<RecipientCardSnapshot> matched;
    std::vector<RecipientCardSnapshot> unassigned;
    // Card id to the Shopify product ids of the last order read for it.
    std::unordered_map<std::string, std::vector<std::string>> fulfilled_products;
    // A card whose order could not be read: its list, its position there, and
    // the position of the latest earlier card with the same id, if any.
    struct Unread {
        bool matched;
        std::size_t position;
        std::optional<std::size_t> earlier;
    };
    std::vector<Unread> unread;
};

CycleCards build_cards(const integrations::shopify::ShopifyClient* shopify,
                       const std::vector<integrations::shopify::ShopifyOrder>& orders,
                       const std::vector<ProjectRecipient>& recipients,
                       const std::unordered_map<std::string, std::size_t>& customer_map) {
    CycleCards cards;
    // The last position of each card id in its list, updated after every order, so `earlier`
    // points at the nearest preceding card with that id, whether that card was read or not.
    std::unordered_map<std::string, std::size_t> last_matched;
    std::unordered_map<std::string, std::size_t> last_unassigned;
    for (const auto& order : orders) {
        // The client is dereferenced only inside the loop; run_sync_cycle leaves orders empty when
        // the client is null, so a null client never reaches this line.
        OrderReading reading = read_order(*shopify, order.order_id);
        const auto customer = customer_map.find(order.customer_id);
        const bool is_matched = customer != customer_map.end();
        // A matched order takes the first recipient that claims its customer id; any other order
        // gets a per-order unassigned id.
        std::string card_id = is_matched ? recipients[customer->second].recipient_key
                                         : std::string(kUnassignedPrefix) + order.order_id;
        // Only a read order updates the product ids, so a later unread order leaves the list from
        // the last read order of that card in place.
        if (reading.read) cards.fulfilled_products[card_id] = std::move(reading.projection.product_ids);
        // A placeholder for an unread order; settle_unread replaces it whenever an earlier card or
        // a stored row gives a status.
        std::string status = reading.read ? std::move(reading.projection.status) : std::string("Preparing");
        std::vector<RecipientCardSnapshot>& list = is_matched ? cards.matched : cards.unassigned;
        list.push_back(is_matched ? matched_card(order, recipients[customer->second], std::move(status))
                                  : unassigned_card(order, std::move(status)));
        auto& last = is_matched ? last_matched : last_unassigned;
        if (!reading.read) {
            const auto previous = last.find(card_id);
            // The position is size-1 because the card was just pushed. It is recorded before
            // `last` is updated, so `previous` is always a strictly earlier card.
            cards.unread.push_back({is_matched, list.size() - 1,
                                    previous == last.end() ? std::nullopt
                                                           : std::optional<std::size_t>(previous->second)});
        }
        // insert_or_assign makes the newest position win for the next order with this id.
        last.insert_or_assign(std::move(card_id), list.size() - 1);
    }
    return cards;
}

// An unread order keeps what is known of its card: the status an earlier
// order of the same card got in this cycle, else the stored one, else (a card
// new in this cycle) "Preparing".
template <class StoredRow>
void settle_unread(CycleCards& cards, const StoredRow& stored_row) {
    // Entries follow the order of the orders, so an earlier unread card is settled before a later
    // one copies its status. Example: for recipient R, order A read as "Shipped" and order B
    // unread give B's card "Shipped" instead of "Preparing".
    for (const CycleCards::Unread& u : cards.unread) {
        std::vector<RecipientCardSnapshot>& list = u.matched ? cards.matched : cards.unassigned;
        RecipientCardSnapshot& card = list[u.position];
        if (u.earlier) {
            card.shipment_status = list[*u.earlier].shipment_status;
        } else if (const CardRow* stored = stored_row(card.recipient_id)) {
            card.shipment_status = stored->shipment_status;
        }
    }
}

// The card's row and names go in with the pending-edit check that shields
// them in one store operation, and its notes are left as they are: the user
// saves and fetches notes while the cycle runs, and a queued edit must not be
// overwritten between the check and the write.
void write_card(SqliteStore& store, const RecipientCardSnapshot& card, const CardRow* stored) {
    // Built from the snapshot alone; snapshot_to_card_row does not store the recipient-derived
    // fields.
    CardRow row = snapshot_to_card_row(card);
    // `stored` is the row from before this cycle's writes, so a second card with the same id
    // merges with that pre-cycle row, not with what the first card just wrote.
    if (stored) merge_stored(row, *stored);
    // The lambda returns false when a pending edit makes it skip the card and true when the card
    // is written; an upsert error becomes the error of the whole operation.
    const auto written = store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<bool> {
        // An unreadable queue counts as no pending edit.
        if (locked.has_pending_edit("card", row.card_id).value_or(false)) return false;
        if (auto upserted = locked.upsert_card_keeping_notes(row); !upserted) {
            return std::unexpected(upserted.error());
        }
        return true;
    });
    // Neither outcome is passed up: a failed or skipped card keeps its stored row, and the loop
    // goes on with the next card.
    if (!written) {
        support::diag(fmt::format("[sync] SQLite write error for card {}: {}", row.card_id,
                                  service::db::debug_form(written.error())));
    } else if (!*written) {
        support::diag(fmt::format("[sync] Skipping card upsert for {} \u2014 pending edits in flight", row.card_id));
    }
}

}  // namespace

// Example: "/customers/123/?x=1#top" loses its query to become "/customers/123/", drops the
// trailing slash and yields "123". "/customers/abc" yields none, and so does "/customers/",
// because its last piece becomes "customers".
std::optional<std::string> extract_customer_id_from_shopify_profile_url(std::string_view url) {
    url = url.substr(0, url.find('?'));
    url = url.substr(0, url.find('#'));
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    // When no slash remains, the whole remaining text is taken as the id piece.
    if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
    if (url.empty() || !std::all_of(url.begin(), url.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::string(url);
}

RecipientListEntry recipient_list_entry(const ProjectRecipient& recipient) {
    RecipientListEntry entry;
    entry.recipient_key = recipient.recipient_key;
    entry.display_name = recipient.recipient_key;
    // True only when the URL yields an id, which is the same test run_sync_cycle uses when it maps
    // customers to recipients.
    entry.has_shopify_profile_url =
        recipient.shopify_profile_url &&
        extract_customer_id_from_shopify_profile_url(*recipient.shopify_profile_url).has_value();
    entry.github_item_id = recipient.github_item_id;
    return entry;
}

std::expected<SyncOutcome, std::string> run_sync_cycle(
    const std::shared_ptr<SqliteStore>& store_handle, const integrations::sync::ProjectSource* source,
    const integrations::shopify::ShopifyClient* shopify, const AppConfig& config,
    const integrations::github::GhIssuesClient* gh, const integrations::shopify::ShopifyGraphqlClient* graphql) {
    // This is checked before the store is touched. store_handle is dereferenced without a check,
    // so callers must pass a live store.
    if (source == nullptr) return std::unexpected(std::string("No GitHub client available"));
    SqliteStore& store = *store_handle;

    support::diag(fmt::format("[sync] Fetching GH Project rows for project_id={}", config.github_project_node_id));
    // A failed ingest is the last point at which the cycle can end with an error, and nothing has
    // been written by then.
    auto ingested = integrations::sync::ingest_project_rows(
        *source, integrations::sync::IngestQuery{config.github_project_node_id, std::string()}, {});
    if (!ingested) {
        const std::string error = integrations::github::debug_form(ingested.error());
        support::diag(fmt::format("[sync] GitHub ingest FAILED: {}", error));
        return std::unexpected(fmt::format("GitHub ingest failed: {}", error));
    }
    const std::vector<ProjectRecipient>& recipients = ingested->recipients;

    support::diag(fmt::format("[sync] GH ingest: {} recipients, {} warnings", recipients.size(),
                              ingested->warnings.size()));
    for (const auto& warning : ingested->warnings) {
        support::diag(fmt::format("[sync]   WARNING: item={} reason={}", warning.row_id, warning.message));
    }
    for (const ProjectRecipient& r : recipients) {
        support::diag(fmt::format("[sync]   Recipient: key={} shopify_url={}", r.recipient_key,
                                  support::debug_optional(r.shopify_profile_url)));
    }

    // Customer id to the first recipient that claims it.
    std::unordered_map<std::string, std::size_t> customer_map;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        const ProjectRecipient& r = recipients[i];
        if (!r.shopify_profile_url) continue;
        auto id = extract_customer_id_from_shopify_profile_url(*r.shopify_profile_url);
        if (!id) {
            support::diag(fmt::format("[sync] WARNING: Could not extract customer ID from Shopify URL for '{}': {}",
                                      r.recipient_key, *r.shopify_profile_url));
            continue;
        }
        support::diag(fmt::format("[sync] Mapped recipient '{}' \u2192 customer_id={}", r.recipient_key, *id));
        // emplace keeps the first recipient for a customer id. A later recipient with the same id
        // is still logged as mapped but receives no orders.
        customer_map.emplace(std::move(*id), i);
    }
    support::diag(fmt::format("[sync] Built customer-ID map with {} entries from {} GH recipients",
                              customer_map.size(), recipients.size()));

    // Stored cards name their recipient, so recipients go in first.
    write_recipients(store, recipients);
    support::diag(fmt::format("[sync] Wrote {} recipients to SQLite (early \u2014 before Shopify)", recipients.size()));

    std::vector<integrations::shopify::ShopifyOrder> orders;
    if (shopify != nullptr) orders = shopify->orders_by_tag(kOrderTag);
    support::diag(fmt::format("[sync] Fetched {} Shopify orders tagged 'tol-vane'", orders.size()));

    CycleCards built = build_cards(shopify, orders, recipients, customer_map);
    std::vector<RecipientCardSnapshot>& matched = built.matched;
    std::vector<RecipientCardSnapshot>& unassigned = built.unassigned;

    support::diag(fmt::format("[sync] Step 4: Writing {} matched + {} unassigned cards to SQLite", matched.size(),
                              unassigned.size()));
    // Listed once, before any card write. A failed listing counts as no stored cards, so every
    // card is then treated as new: no merge, no stored-status fallback and no cascade.
    std::vector<CardRow> before = store.list_cards().value_or(std::vector<CardRow>{});
    // `before` must outlive before_index and stored_row, because their views and pointers point
    // into it.
    const auto before_index = index_by_card_id(before);
    const auto stored_row = [&](const std::string& card_id) -> const CardRow* {
        const auto it = before_index.find(card_id);
        return it == before_index.end() ? nullptr : it->second;
    };

    // Runs before the writes, so unread cards carry their settled status into the store.
    settle_unread(built, stored_row);

    // Matched cards are written before unassigned ones, and each list in the order of the orders.
    for (const auto* list : {&matched, &unassigned}) {
        for (const RecipientCardSnapshot& card : *list) write_card(store, card, stored_row(card.recipient_id));
    }

    write_recipients(store, recipients);
    SyncOutcome outcome;
    outcome.recipients.reserve(recipients.size());
    for (const ProjectRecipient& r : recipients) outcome.recipients.push_back(recipient_list_entry(r));

    // Only a status this cycle changed cascades; a card new in this cycle has
    // nothing to compare with.
    const std::vector<CardRow> after = store.list_cards().value_or(std::vector<CardRow>{});
    // Static, so the reference handed to cascade stays valid for cards whose order was never read
    // in this cycle.
    static const std::vector<std::string> kNoProducts;
    for (const CardRow& row : after) {
        const CardRow* old = stored_row(row.card_id);
        // This compares optionals, so a status that went from none to a value counts as changed,
        // while a row whose status is now absent is skipped.
        if (old == nullptr || !row.shipment_status || row.shipment_status == old->shipment_status) continue;
        const auto products = built.fulfilled_products.find(row.card_id);
        dashboard::cascade(store, row.card_id, *row.shipment_status,
                           products == built.fulfilled_products.end() ? kNoProducts : products->second);
    }

    // Receives the pre-write listing. `unassigned` is passed by reference and may have its
    // statuses replaced by the return stage.
    run_write_back_stages(store_handle, gh, shopify, graphql, before, matched, unassigned);

    // Only the unassigned cards, as updated by the return stage, go back to the caller; the
    // matched cards do not.
    outcome.unassigned_cards = std::move(unassigned);
    return outcome;
}

}  // namespace tolvane::app
