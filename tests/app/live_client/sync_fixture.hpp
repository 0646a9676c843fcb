#pragma once
// What the sync cycle's checks share: a project-row source with canned rows,
// a recipient row builder, and a store with a Shopify peer and its clients.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "app/live_client/shopify_peer.hpp"
#include "integrations/shopify/graphql.hpp"
#include "integrations/shopify/rest.hpp"
#include "integrations/sync/github_ingest.hpp"
#include "service/db/sqlite.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::app::sync_testing {

using integrations::github::GhError;
using integrations::github::ProjectRow;

class FakeSource : public integrations::sync::ProjectSource {
public:
    std::expected<std::vector<ProjectRow>, GhError> answer = std::vector<ProjectRow>{};

    std::expected<std::vector<ProjectRow>, GhError> fetch_project_rows(std::string_view project_id,
                                                                       std::string_view source_argument) const override {
        asked.emplace_back(project_id, source_argument);
        return answer;
    }
    mutable std::vector<std::pair<std::string, std::string>> asked;
};

// A project row keyed by its title, with a Shopify customer URL when
// `customer_id` is given.
inline ProjectRow recipient_row(const std::string& item_id, const std::string& title,
                                const std::string& customer_id = "",
                                std::map<std::string, std::string> extra = {}) {
    ProjectRow row{item_id, std::move(extra)};
    row.fields["Title"] = title;
    if (!customer_id.empty()) {
        row.fields["Shopify Profile URL"] = "https://admin.shopify.com/store/acme/customers/" + customer_id;
    }
    return row;
}

inline AppConfig sync_config() {
    AppConfig config;
    config.shopify_store_slug = "acme";
    config.github_project_node_id = "PVT_kwDOA1";
    return config;
}

// A fresh store, a Shopify peer and both Shopify clients pointed at it.
class SyncFixture : public ::testing::Test {
protected:
    void SetUp() override {
        store = service::db::testing::open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(peer.ok());
        rest.set_origin(peer.origin());
        graphql.set_origin(peer.origin());
    }

    std::shared_ptr<service::db::SqliteStore> store;
    testing::ShopifyPeer peer;
    integrations::shopify::ShopifyClient rest{"acme", "shpat_test"};
    integrations::shopify::ShopifyGraphqlClient graphql{"acme", "shpat_test"};
    FakeSource source;
    AppConfig config = sync_config();
};

}  // namespace tolvane::app::sync_testing
