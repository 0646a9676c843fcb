/*
 * Compares fetched project recipients with known ones, and reduces an order's fulfilments to one
 * shipment status. ingest_project_rows fetches rows from the given source and maps them with
 * github::map_project_rows. It then diffs the mapped recipients against the known list by
 * recipient_key. project_shipment_status ranks each fulfilment's shipment status and reports the
 * highest of four ranks.
 */
#include "integrations/sync/github_ingest.hpp"

#include <algorithm>
#include <map>

#include "support/diag.hpp"

namespace tolvane::integrations::sync {
namespace {

// std::map orders its keys by std::string's operator<, which is byte order.
std::map<std::string_view, const github::ProjectRecipient*> index_by_key(
    const std::vector<github::ProjectRecipient>& recipients) {
    // Keys are views into recipients and values are pointers into it, so the index is valid only
    // while that vector lives unchanged. diff_recipients copies the keys out before returning.
    std::map<std::string_view, const github::ProjectRecipient*> index;
    for (const github::ProjectRecipient& r : recipients) index[r.recipient_key] = &r;  // the later one wins
    return index;
}

bool differs(const github::ProjectRecipient& a, const github::ProjectRecipient& b) {
    return a.github_item_id != b.github_item_id || a.discord_username != b.discord_username ||
           a.discord_user_id != b.discord_user_id;
}

// How far one fulfilment got; an unknown text is reported and ranks like none.
int shipment_rank(const std::optional<std::string>& shipment_status) {
    // An absent status ranks 1 (nothing shipped) and writes no diagnostic line. Rank 2 means
    // labelled, 3 moving or attempted, 4 delivered.
    if (!shipment_status) return 1;
    const std::string& s = *shipment_status;
    if (s == "delivered") return 4;
    if (s == "in_transit" || s == "out_for_delivery" || s == "attempted_delivery" || s == "ready_for_pickup" ||
        s == "failure") {
        return 3;
    }
    if (s == "label_printed" || s == "label_purchased" || s == "confirmed") return 2;
    support::diag("[shipment_projection] Unrecognized shipment_status: " + s);
    return 1;
}

}  // namespace

std::expected<IngestResult, github::GhError> ingest_project_rows(
    const ProjectSource& source, const IngestQuery& query, const std::vector<github::ProjectRecipient>& known) {
    auto rows = source.fetch_project_rows(query.project_id, query.source_argument);
    if (!rows) return std::unexpected(std::move(rows.error()));
    github::MappedProjectRows mapped = github::map_project_rows(*rows);
    IngestResult result;
    // The diff reads mapped.recipients, so it must run before they are moved into the result.
    result.diff = diff_recipients(known, mapped.recipients);
    result.recipients = std::move(mapped.recipients);
    result.warnings = std::move(mapped.warnings);
    return result;
}

RecipientDiff diff_recipients(const std::vector<github::ProjectRecipient>& known,
                              const std::vector<github::ProjectRecipient>& fetched) {
    const auto known_index = index_by_key(known);
    const auto fetched_index = index_by_key(fetched);
    RecipientDiff diff;
    // Map iteration follows key order, which is why each diff list comes out sorted.
    for (const auto& [key, recipient] : fetched_index) {
        const auto it = known_index.find(key);
        if (it == known_index.end()) {
            diff.added.emplace_back(key);
        } else if (differs(*it->second, *recipient)) {
            diff.changed.emplace_back(key);
        }
    }
    for (const auto& [key, recipient] : known_index) {
        if (!fetched_index.contains(key)) diff.removed.emplace_back(key);
    }
    return diff;
}

ShipmentProjection project_shipment_status(const std::vector<shopify::ShopifyFulfillment>& fulfillments,
                                           const std::vector<shopify::TrackingEvent>& /*tracking_events*/) {
    ShipmentProjection projection;
    for (const auto& fulfillment : fulfillments) {
        projection.product_ids.insert(projection.product_ids.end(), fulfillment.product_ids.begin(),
                                      fulfillment.product_ids.end());
    }
    if (fulfillments.empty()) {
        projection.status = "Preparing";
        return projection;
    }
    int highest = 0;
    // highest starts at 0, but with at least one fulfilment it ends at 1 or more. For example,
    // "label_printed" and "in_transit" rank 2 and 3, giving "In Transit". A highest rank of 1 or 2
    // falls to "Packing".
    for (const auto& fulfillment : fulfillments) highest = std::max(highest, shipment_rank(fulfillment.shipment_status));
    switch (highest) {
        case 4: projection.status = "Delivered"; break;
        case 3: projection.status = "In Transit"; break;
        default: projection.status = "Packing"; break;
    }
    return projection;
}

}  // namespace tolvane::integrations::sync
