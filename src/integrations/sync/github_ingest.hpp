#pragma once
// Two pieces of pure work the sync cycle leans on: ingesting the recipients of
// the GitHub project (rows mapped to recipients and compared with the known
// ones), and reducing an order's fulfilments to one shipment status.
//
// This sits in the integrations layer rather than the service layer because it
// is built from integration records (project rows, GhError, Shopify
// fulfilments), and the service layer may not include integrations.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/github/gh_issues.hpp"
#include "integrations/github/project_rows.hpp"
#include "integrations/shopify/rest.hpp"

namespace tolvane::integrations::sync {

// Where the project's rows come from. No implementation ships with the core;
// the sync cycle is handed one.
class ProjectSource {
public:
    virtual ~ProjectSource() = default;
    // Every item of the project as a row, or the reason it cannot be read.
    virtual std::expected<std::vector<github::ProjectRow>, github::GhError> fetch_project_rows(
        std::string_view project_id, std::string_view source_argument) const = 0;
};

struct IngestQuery {
    std::string project_id;       // the project's node id
    std::string source_argument;  // handed to the source unchanged
};

// Keys compared between the known and the fetched recipients; each list is
// sorted by byte order and holds every key once.
struct RecipientDiff {
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::vector<std::string> removed;

    friend bool operator==(const RecipientDiff&, const RecipientDiff&) = default;
};

struct IngestResult {
    std::vector<github::ProjectRecipient> recipients;  // row order, duplicates kept
    std::vector<github::ProjectRowWarning> warnings;
    RecipientDiff diff;
};

// Fetches, maps and compares. A failing source's error is returned unchanged
// and nothing else is done.
std::expected<IngestResult, github::GhError> ingest_project_rows(
    const ProjectSource& source, const IngestQuery& query, const std::vector<github::ProjectRecipient>& known);

// When a list holds a key twice, its later recipient is the one compared. A key
// in both lists is changed when its item id, Discord handle or Discord user id
// differ (an absent value differs from an empty one); nothing else counts.
RecipientDiff diff_recipients(const std::vector<github::ProjectRecipient>& known,
                              const std::vector<github::ProjectRecipient>& fetched);

struct ShipmentProjection {
    std::string status;  // "Preparing", "Packing", "In Transit" or "Delivered"
    std::vector<std::string> product_ids;

    friend bool operator==(const ShipmentProjection&, const ShipmentProjection&) = default;
};

// The furthest shipment status over an order's fulfilments, and every product
// id they fulfilled (in order, duplicates kept). No fulfilment: "Preparing".
// A shipment status this table does not know counts as "Packing" after one
// "[shipment_projection]" line per fulfilment. The tracking events are not
// used.
ShipmentProjection project_shipment_status(const std::vector<shopify::ShopifyFulfillment>& fulfillments,
                                           const std::vector<shopify::TrackingEvent>& tracking_events);

}  // namespace tolvane::integrations::sync
