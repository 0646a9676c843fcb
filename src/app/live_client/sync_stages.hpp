#pragma once
// The write-back stages that close a sync cycle: products, queued card edits
// and card issues to GitHub, then return states from Shopify returns. Each
// runs only with its client and never fails the cycle.
#include <memory>
#include <vector>

#include "app/service_client.hpp"
#include "integrations/github/gh_issues.hpp"
#include "integrations/shopify/graphql.hpp"
#include "integrations/shopify/rest.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// `before` holds the cards as listed before the cycle wrote any. The cards the
// cycle returns in `unassigned` take the status the return stage stored.
void run_write_back_stages(const std::shared_ptr<service::db::SqliteStore>& store,
                           const integrations::github::GhIssuesClient* gh,
                           const integrations::shopify::ShopifyClient* shopify,
                           const integrations::shopify::ShopifyGraphqlClient* graphql,
                           const std::vector<service::db::CardRow>& before,
                           const std::vector<RecipientCardSnapshot>& matched,
                           std::vector<RecipientCardSnapshot>& unassigned);

}  // namespace tolvane::app
