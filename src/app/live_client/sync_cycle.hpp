#pragma once
// The sync cycle: the one operation that pulls the outside world into the
// local store. Recipients come from the GitHub project, cards from the Shopify
// orders tagged "tol-vane"; changed card statuses cascade onto their units,
// and the write-back stages mirror products, cards and returns afterwards.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/live_client/snapshot.hpp"
#include "app/service_client.hpp"
#include "integrations/github/gh_issues.hpp"
#include "integrations/github/project_rows.hpp"
#include "integrations/shopify/graphql.hpp"
#include "integrations/shopify/rest.hpp"
#include "integrations/sync/github_ingest.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

struct SyncOutcome {
    // Cards of orders whose customer matched no recipient, in order of the
    // orders, with any status the return-state stage gave them.
    std::vector<RecipientCardSnapshot> unassigned_cards;
    // One entry per ingested recipient, in ingest order.
    std::vector<RecipientListEntry> recipients;

    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// The numeric customer id at the end of a Shopify customer URL, query and
// fragment cut off and trailing slashes ignored; none when that last piece is
// empty or not all ASCII digits.
std::optional<std::string> extract_customer_id_from_shopify_profile_url(std::string_view url);

// Key and display name are both the recipient's key.
RecipientListEntry recipient_list_entry(const integrations::github::ProjectRecipient& recipient);

// Runs one cycle on the caller's thread, blocking for every `gh` run, Shopify
// request and store operation. Absent collaborators are null:
// - no project-row source: the error "No GitHub client available", nothing touched;
// - no REST client: recipients are written, no order is read, no card built;
// - no issues client: no product, card-issue or queued card-edit stage;
// - no GraphQL client: no return-state stage.
// Only a missing source and a failed ingest end the cycle with an error; every
// later failure is one "[sync]" line and the cycle goes on.
std::expected<SyncOutcome, std::string> run_sync_cycle(
    const std::shared_ptr<service::db::SqliteStore>& store, const integrations::sync::ProjectSource* source,
    const integrations::shopify::ShopifyClient* shopify, const AppConfig& config,
    const integrations::github::GhIssuesClient* gh, const integrations::shopify::ShopifyGraphqlClient* graphql);

}  // namespace tolvane::app
