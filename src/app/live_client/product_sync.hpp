#pragma once
// Product sync: mirrors the open "tl-product" issues and their unit
// sub-issues into the local store, drops the stored products whose issue is
// gone, and fills in missing image links from the Shopify store.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/product_image_cache.hpp"
#include "integrations/github/gh_issues.hpp"
#include "integrations/shopify/rest.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// Gives the number of product issues synced, or an error text when the issue
// listing, a product write or the product listing failed (earlier writes
// stay). Without a Shopify client (null) no image links are looked up.
// Failures of one product or unit are lines on standard error; the run goes on.
std::expected<std::size_t, std::string> sync_products(const integrations::github::GhIssuesClient& gh,
                                                      service::db::SqliteStore& store,
                                                      const integrations::shopify::ShopifyClient* shopify,
                                                      const ImageCacheSettings& images);
// The same with the picture cache in the user's roaming folder.
std::expected<std::size_t, std::string> sync_products(const integrations::github::GhIssuesClient& gh,
                                                      service::db::SqliteStore& store,
                                                      const integrations::shopify::ShopifyClient* shopify);

// Rewrites the product issue's body as bare pretty JSON carrying the new link.
std::expected<void, std::string> update_product_issue_image(const integrations::github::GhIssuesClient& gh,
                                                            std::int64_t issue_number, std::string_view product_id,
                                                            const std::optional<std::string>& shopify_product_url,
                                                            std::string_view image_url);

// The product has a Shopify URL (even an empty one) and no image link yet.
bool needs_shopify_image(const service::db::ProductRow& product);

// The numeric id after the URL's last "/" (a query cut off); none unless it
// is one or more ASCII digits.
std::optional<std::string> shopify_product_id_from_url(std::string_view url);

}  // namespace tolvane::app
