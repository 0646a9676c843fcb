/*
 * Runs the stages that follow a sync cycle's card writes. With an issues client, products are
 * synced first; card edits are then queued by comparing the pre-cycle card listing with a fresh
 * one, and card issues are synced after that. With a GraphQL client, Shopify return states are
 * applied to the stored cards and then copied back into the caller's unassigned cards. Each
 * failure is logged and never ends the cycle.
 */
#include "app/live_client/sync_stages.hpp"

#include <fmt/format.h>

#include "app/live_client/card_issue_sync.hpp"
#include "app/live_client/product_sync.hpp"
#include "app/live_client/return_sync.hpp"
#include "app/live_client/snapshot.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

using service::db::CardRow;
using service::db::SqliteStore;

// `shopify` may be null and is handed to sync_products unchanged.
void run_issues_stage(const std::shared_ptr<SqliteStore>& store, const integrations::github::GhIssuesClient& gh,
                      const integrations::shopify::ShopifyClient* shopify, const std::vector<CardRow>& before) {
    if (auto synced = sync_products(gh, *store, shopify)) {
        support::diag(fmt::format("[sync] Product sync complete: {} products synced", *synced));
    } else {
        support::diag(fmt::format("[sync] Product sync failed (non-fatal): {}", synced.error()));
    }

    // After the product sync, so that the edits see every change this cycle
    // made to a card row before the card issues are touched.
    const std::vector<CardRow> fresh = store->list_cards().value_or(std::vector<CardRow>{});
    queue_card_issue_edits(*store, before, fresh);

    // Only a positive count is logged; zero created issues leaves no line.
    if (auto created = sync_card_issues(gh, *store)) {
        if (*created > 0) support::diag(fmt::format("[sync] Card issue sync complete: {} issues created", *created));
    } else {
        support::diag(fmt::format("[sync] Card issue sync failed (non-fatal): {}", created.error()));
    }
}

// The stored card when there is one (with its stored product references, which
// the return sync follows), else the card as the cycle built it.
std::vector<RecipientCardSnapshot> stored_or_built(SqliteStore& store,
                                                   const std::vector<RecipientCardSnapshot>& cards) {
    // A store error and a missing row both fall back to the built card. A stored row loses its
    // recipient fields through card_row_to_snapshot.
    std::vector<RecipientCardSnapshot> input;
    input.reserve(cards.size());
    for (const RecipientCardSnapshot& card : cards) {
        auto row = store.get_card(card.recipient_id);
        if (row && *row) {
            input.push_back(card_row_to_snapshot(std::move(**row)));
        } else {
            input.push_back(card);
        }
    }
    return input;
}

void run_return_stage(SqliteStore& store, const integrations::shopify::ShopifyGraphqlClient& graphql,
                      const std::vector<RecipientCardSnapshot>& matched,
                      std::vector<RecipientCardSnapshot>& unassigned) {
    support::diag(fmt::format("[sync] Step 5d: sync_return_states for {} matched + {} unassigned cards",
                              matched.size(), unassigned.size()));
    const auto matched_input = stored_or_built(store, matched);
    const auto unassigned_input = stored_or_built(store, unassigned);
    // The matched and unassigned cards go through in two separate calls, matched first.
    sync_return_states(graphql, store, matched_input);
    sync_return_states(graphql, store, unassigned_input);

    // Only unassigned cards are refreshed from the store, since only they return in the outcome. A
    // failed read, or an unchanged status, leaves the card as built.
    for (RecipientCardSnapshot& card : unassigned) {
        auto row = store.get_card(card.recipient_id);
        if (row && *row && (*row)->shipment_status != card.shipment_status) {
            card.shipment_status = std::move((*row)->shipment_status);
        }
    }
}

}  // namespace

void run_write_back_stages(const std::shared_ptr<SqliteStore>& store, const integrations::github::GhIssuesClient* gh,
                           const integrations::shopify::ShopifyClient* shopify,
                           const integrations::shopify::ShopifyGraphqlClient* graphql,
                           const std::vector<CardRow>& before, const std::vector<RecipientCardSnapshot>& matched,
                           std::vector<RecipientCardSnapshot>& unassigned) {
    if (gh != nullptr) run_issues_stage(store, *gh, shopify, before);
    // The return stage does not depend on the issues client; only a missing GraphQL client skips
    // it, with a log line.
    if (graphql == nullptr) {
        support::diag("[sync] Step 5d: SKIPPED \u2014 no GraphQL client (Shopify token missing?)");
        return;
    }
    run_return_stage(*store, *graphql, matched, unassigned);
}

}  // namespace tolvane::app
