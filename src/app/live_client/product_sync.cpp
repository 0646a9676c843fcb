/*
 * Mirrors open GitHub product issues into the SQLite store. sync_products lists the labelled
 * issues, parses each body into a product row and writes it, then passes that issue's sub-issues
 * to sync_units, which writes unit rows. After the loop, any stored product that has an issue
 * number not seen in this run is deleted. Products with no issue number stay. Only when a Shopify
 * client is given does fill_missing_images run, and it runs last so it sees the rows just written:
 * it looks up each product's first Shopify image, stores the link and rewrites the product issue's
 * body.
 */
#include "app/live_client/product_sync.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "integrations/http/http.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace tolvane::app {
namespace {

namespace github = integrations::github;
namespace shopify = integrations::shopify;
namespace http = integrations::http;
using service::db::ProductRow;
using service::db::SqliteStore;
using service::db::UnitRow;
using support::diag;

// Each sub-issue whose body parses becomes one unit row keyed by its serial id. A failed listing
// ends only this product's units, and sync_products carries on with the next issue.
void sync_units(const github::GhIssuesClient& gh, SqliteStore& store, std::uint64_t product_issue) {
    auto sub_issues = gh.list_sub_issues(product_issue);
    if (!sub_issues) {
        diag(fmt::format("Failed to list subissues for product #{}: {}", product_issue,
                         github::debug_form(sub_issues.error())));
        return;
    }
    for (const github::SubIssue& sub : *sub_issues) {
        auto body = github::parse_product_unit_issue_body(sub.body);
        if (!body) {
            diag(fmt::format("Skipping unit issue #{}: {}", sub.number, body.error()));
            continue;
        }
        UnitRow unit;
        unit.serial_id = body->serial_id;
        unit.product_id = body->product_id;
        unit.state = body->state;
        unit.assigned_card_id = body->assigned_card_id;
        // The row points back at the sub-issue's own number, not the product issue's.
        unit.github_issue_number = static_cast<std::int64_t>(sub.number);
        // A unit whose state change is still on its way to GitHub keeps its
        // stored row, checked in the same store operation as the write so
        // that an edit queued meanwhile is not overwritten. An unreadable
        // queue counts as no pending edit; a failed write is passed over.
        const auto written = store.atomically([&](service::db::LockedStore& locked) -> service::db::DbResult<bool> {
            if (locked.has_pending_edit("serial_instance", unit.serial_id).value_or(false)) return false;
            (void)locked.upsert_unit(unit);
            return true;
        });
        // written holds false only when the pending-edit check skipped the write. A store failure
        // gives an error instead, which prints no line here.
        if (written && !*written) {
            diag(fmt::format("[sync] Skipping unit upsert for {} \u2014 pending edits in flight", unit.serial_id));
        }
    }
}

// The store's image link of one Shopify product, or none (after its line).
std::optional<std::string> lookup_image_link(const shopify::ShopifyClient& client, const ProductRow& product,
                                             std::string_view shopify_id) {
    // The client's origin is the store's Admin host ("https://{slug}.myshopify.com").
    const std::string url = fmt::format("{}/products/{}.json?fields=images", client.rest_base_url(), shopify_id);
    diag(fmt::format("[sync_products] fetching image for product {}", shopify_id));
    // The REST agent: 30 s in all and Shopify's 429s waited out, like every
    // other REST read; a token never follows a redirect.
    const auto answer = http::get(client.rest_agent(), url, {{"X-Shopify-Access-Token", client.access_token()}});
    // A transport failure gives none, so the product keeps needing an image and is tried again on
    // the next run.
    if (!answer) {
        diag(fmt::format("[sync_products] image fetch error: {}", answer.error()));
        return std::nullopt;
    }
    // The status is only logged. Whatever body came back is parsed, and a body without a "product"
    // object with images gives none.
    diag(fmt::format("[sync_products] image fetch status: {}", answer->status));
    const auto parsed = support::parse_json(answer->body);
    if (!parsed) {
        diag(fmt::format("[sync_products] Failed to parse Shopify product JSON for {}: {}", product.product_id,
                         support::from_utf8_lossy(parsed.error())));
        return std::nullopt;
    }
    // Only the first entry of "images" is read, e.g.
    // {"product":{"images":[{"src":S1},{"src":S2}]}} gives S1. Missing or empty images give none.
    std::optional<std::string> src;
    const auto at = parsed->find("product");
    if (at != parsed->end() && at->is_object()) {
        const auto images = at->find("images");
        if (images != at->end() && images->is_array() && !images->empty()) {
            src = support::json_opt_string((*images)[0], "src");
        }
    }
    diag(fmt::format("[sync_products] image_src={}", support::debug_optional(src)));
    return src;
}

void fill_missing_images(const github::GhIssuesClient& gh, SqliteStore& store, const shopify::ShopifyClient& client,
                         const ImageCacheSettings& images) {
    std::vector<ProductRow> needing;
    // A failed listing counts as no products, so no image work is done.
    for (ProductRow& product : store.list_products().value_or(std::vector<ProductRow>{})) {
        if (needs_shopify_image(product)) needing.push_back(std::move(product));
    }
    diag(fmt::format("[sync_products] products_needing_image: {}", needing.size()));

    for (ProductRow& product : needing) {
        // The dereference holds because needs_shopify_image kept only products whose URL is
        // present.
        const std::string& shopify_url = *product.shopify_product_url;
        diag(fmt::format("[sync_products] shopify_url={}", shopify_url));
        // For example, a URL ending in "/products/8123?v=1" gives "8123". A non-numeric tail such
        // as a handle skips the product for this run.
        const auto shopify_id = shopify_product_id_from_url(shopify_url);
        if (!shopify_id) {
            diag(fmt::format(
                "[sync_products] Could not parse Shopify product_id from URL: {} (skipping image fetch)", shopify_url));
            continue;
        }
        diag(fmt::format("[sync_products] extracted product_id={}", *shopify_id));

        const auto link = lookup_image_link(client, product, *shopify_id);
        // No link leaves image_url empty, so the product is picked again next run.
        if (!link) continue;
        diag(fmt::format("[sync_products] Auto-fetched Shopify image for product {}: {}", product.name, *link));
        // Only https links are downloaded into the image cache. The result of the download is
        // ignored.
        if (link->starts_with("https://")) {
            (void)fetch_product_image(*link, product.product_id, images);
        } else {
            diag(fmt::format("[sync_products] Rejecting non-https image URL: {}", *link));
        }
        // The link is stored even when the download was refused or failed, so the product no
        // longer counts as needing an image.
        product.image_url = *link;
        (void)store.upsert_product(product);
        // Products without an issue are changed only in the store.
        if (product.github_issue_number) {
            auto updated = update_product_issue_image(gh, *product.github_issue_number, product.product_id,
                                                      product.shopify_product_url, *link);
            if (!updated) {
                diag(fmt::format("[sync_products] Failed to update GH Issue #{} with image_url: {}",
                                 *product.github_issue_number, updated.error()));
            }
        }
    }
}

}  // namespace

bool needs_shopify_image(const ProductRow& product) {
    return product.shopify_product_url.has_value() && !product.image_url.has_value();
}

// Example: "…/products/8123?v=1" is cut after the last '/' to "8123?v=1", then at '?' to "8123",
// and all digits pass. Text with no '/' is used whole.
std::optional<std::string> shopify_product_id_from_url(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // find returns npos when there is no '?', and substr(0, npos) keeps the whole piece.
    piece = piece.substr(0, piece.find('?'));
    // An empty piece (a URL ending in "/") names no product: asking for it
    // would send "/products/.json", a different endpoint.
    if (piece.empty()) return std::nullopt;
    // Any non-digit, e.g. "8123.json" or a handle, gives none.
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(piece);
}

// Builds the whole body afresh, so any other fields the issue body held are not carried over.
std::expected<void, std::string> update_product_issue_image(const github::GhIssuesClient& gh,
                                                            std::int64_t issue_number, std::string_view product_id,
                                                            const std::optional<std::string>& shopify_product_url,
                                                            std::string_view image_url) {
    // A dynamic object keeps its keys in ascending order, which is the
    // order the body is written in. Rendering replaces bad UTF-8, never fails.
    support::Json body = support::Json::object();
    // Example output keys in order: image_url, product_id, schema_version, shopify_product_url.
    // The URL is written as JSON null when absent.
    body["image_url"] = std::string(image_url);
    body["product_id"] = std::string(product_id);
    body["schema_version"] = 1;
    body["shopify_product_url"] = shopify_product_url ? support::Json(*shopify_product_url) : support::Json(nullptr);
    // Two-space indentation.
    const std::string text = support::dump_json(body, 2);

    auto updated = gh.update_issue_body(static_cast<std::uint64_t>(issue_number), text);
    if (!updated) {
        return std::unexpected(
            fmt::format("Failed to update issue #{} body: {}", issue_number, github::debug_form(updated.error())));
    }
    return {};
}

// The order matters: products and their units are written first, then stale products are removed,
// then images are filled in.
std::expected<std::size_t, std::string> sync_products(const github::GhIssuesClient& gh, SqliteStore& store,
                                                      const shopify::ShopifyClient* shopify,
                                                      const ImageCacheSettings& images) {
    auto issues = gh.list_issues("tl-product");
    if (!issues) {
        return std::unexpected(fmt::format("Failed to list tl-product issues: {}", github::debug_form(issues.error())));
    }

    // Holds the product ids of issues whose body parsed. A stored product whose issue body no
    // longer parses is therefore removed below as stale.
    std::set<std::string> seen;
    std::size_t synced = 0;
    for (const github::GhIssueRow& issue : *issues) {
        auto body = github::parse_product_issue_body(issue.body);
        if (!body) {
            diag(fmt::format("Skipping product issue #{}: {}", issue.number, body.error()));
            continue;
        }
        ProductRow product;
        product.product_id = body->product_id;
        // The product's name is the issue title, not a body field.
        product.name = issue.title;
        product.image_url = body->image_url;
        product.shopify_product_url = body->shopify_product_url;
        product.github_issue_number = static_cast<std::int64_t>(issue.number);
        // A failed write ends the run. Rows written so far stay, and no stale removal or image
        // lookup happens.
        if (auto written = store.upsert_product(product); !written) {
            return std::unexpected(service::db::to_string(written.error()));
        }
        seen.insert(body->product_id);
        // Units are synced only after their product row is written.
        sync_units(gh, store, issue.number);
        // Counts each parsed issue, so two issues with the same product id count twice.
        ++synced;
    }

    auto stored = store.list_products();
    if (!stored) return std::unexpected(service::db::to_string(stored.error()));
    for (const ProductRow& product : *stored) {
        // Products that never had an issue are local ones: kept.
        if (!product.github_issue_number || seen.contains(product.product_id)) continue;
        diag(fmt::format("[sync] Removed stale product: {} (GH Issue no longer open)", product.name));
        (void)store.delete_product(product.product_id);
    }

    diag(fmt::format("[sync_products] shopify_client is_some={}", shopify != nullptr));
    // A null client skips every image lookup.
    if (shopify != nullptr) fill_missing_images(gh, store, *shopify, images);
    return synced;
}

// Same as above, with default_image_cache_settings().
std::expected<std::size_t, std::string> sync_products(const github::GhIssuesClient& gh, SqliteStore& store,
                                                      const shopify::ShopifyClient* shopify) {
    return sync_products(gh, store, shopify, default_image_cache_settings());
}

}  // namespace tolvane::app
