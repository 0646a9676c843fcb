/*
 * Tests `sync_products`, which lists open product issues through a fake gh binary, mirrors each
 * readable product and its sub-issue units into a SQLite store, and removes stored products whose
 * issue is no longer listed as open. Given a Shopify client, it also fills missing image links,
 * caches the picture and rewrites the product issue. The `ProductSync` fixture wires a `FakeGh`, a
 * `GhIssuesClient` over it, a fresh store and an image-cache folder. Each test scripts gh answers
 * by subcommand, calls `run()`, then compares stored rows, diag lines and the recorded gh calls.
 * `ProductSyncImages` adds a loopback server that answers both the Shopify admin request and the
 * image download.
 */
#include "app/live_client/product_sync.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/dashboard/assignment.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "integrations/github/fake_gh.hpp"
#include "integrations/http/loopback_server.hpp"
#include "service/db/store_test_util.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using integrations::github::GhIssuesClient;
using integrations::shopify::ShopifyClient;
using service::db::ProductRow;
using service::db::SqliteStore;
using service::db::testing::exec;
using service::db::testing::open_store;
using service::db::testing::RaceBefore;
using service::db::testing::rows;
using support::DiagCapture;
using test_common::TempFolder;
using testing::CannedAnswer;
using testing::LoopbackServer;
using testing_gh::FakeAnswer;
using testing_gh::FakeGh;

// Access token handed to the `ShopifyClient`; the image test checks that the admin request carries
// it and the picture download does not.
constexpr const char* kToken = "shpat_product_sync_token";

// Builds a product issue body as a fenced json block with `schema_version` 1. The optional fields
// are added only for non-null pointers, so `product_body("gadget")` has no `image_url` and that
// product's stored `image_url` stays NULL.
std::string product_body(const std::string& id, const char* image = nullptr, const char* shopify_url = nullptr) {
    support::Json body = {{"schema_version", 1}, {"product_id", id}};
    if (image != nullptr) body["image_url"] = image;
    if (shopify_url != nullptr) body["shopify_product_url"] = shopify_url;
    return "```json\n" + body.dump(2) + "\n```";
}

// One-line fenced body for a unit sub-issue with all four fields; the tests drop "state" from such
// a body to get one the sync rejects.
std::string unit_body(const std::string& serial, const std::string& product, const std::string& state) {
    return "```json\n" +
           support::Json{{"schema_version", 1}, {"serial_id", serial}, {"product_id", product}, {"state", state}}.dump() +
           "\n```";
}

// Renders what `gh issue list --json number,title,body,url` prints, with each issue's url derived
// from its number.
std::string issue_list(const std::vector<std::tuple<int, std::string, std::string>>& issues) {
    support::Json list = support::Json::array();
    for (const auto& [number, title, body] : issues) {
        list.push_back({{"number", number},
                        {"title", title},
                        {"body", body},
                        {"url", fmt::format("https://github.com/acme/ops/issues/{}", number)}});
    }
    return list.dump();
}

// Renders the sub-issues API answer. The id is the number times 100 (21 gives 2100), so the stored
// `github_issue_number` of 21 shows that the sync keeps the number, not the id.
std::string sub_issues(const std::vector<std::pair<int, std::string>>& units) {
    support::Json list = support::Json::array();
    for (const auto& [number, body] : units) list.push_back({{"number", number}, {"id", number * 100}, {"body", body}});
    return list.dump();
}

// Wraps a stdout text in a `FakeAnswer`, leaving its other fields at their defaults.
FakeAnswer answer(std::string out) {
    FakeAnswer a;
    a.out = std::move(out);
    return a;
}

class ProductSync : public ::testing::Test {
protected:
    // The default "api" answer "[]" gives every product an empty sub-issue list unless a test
    // scripts one, so a test can script only the listing.
    void SetUp() override {
        store_ = open_store();
        ASSERT_TRUE(store_);
        images_.app_data_dir = images_folder_.path();
        fake_.respond("api", "[]");
    }

    // With no Shopify client the image lookup is off; the run then logs "shopify_client
    // is_some=false" as its last line.
    std::expected<std::size_t, std::string> run(const ShopifyClient* shopify = nullptr) {
        return sync_products(gh_, *store_, shopify, images_);
    }
    // Rows come back pipe-joined with NULL spelled out, ordered by id so the comparisons don't
    // depend on insertion order.
    std::vector<std::string> products() { return rows(*store_, "SELECT product_id, name, image_url, github_issue_number FROM products ORDER BY product_id"); }
    std::vector<std::string> units() {
        return rows(*store_, "SELECT serial_id, product_id, state, github_issue_number FROM serial_instances ORDER BY serial_id");
    }
    // Seeds a product directly in the store. A nullopt issue marks a product that exists only
    // locally, which stale removal keeps.
    void store_product(const std::string& id, const std::string& name, std::optional<std::int64_t> issue,
                       std::optional<std::string> shopify_url = std::nullopt) {
        ProductRow row;
        row.product_id = id;
        row.name = name;
        row.github_issue_number = issue;
        row.shopify_product_url = std::move(shopify_url);
        ASSERT_TRUE(store_->upsert_product(row));
    }

    // Declared before `gh_` because `gh_`'s initializer reads `fake_.path()`, and members are
    // built in declaration order.
    FakeGh fake_;
    GhIssuesClient gh_{fake_.path(), "acme", "ops"};
    std::shared_ptr<SqliteStore> store_;
    TempFolder images_folder_{"tolvane-product-images-"};
    // Settings for the product image cache; `SetUp` roots them at `images_folder_`, so each test
    // caches into its own temporary folder.
    ImageCacheSettings images_;
};

// Issue 12 lacks `schema_version` and sub-issue 22 lacks state: both are skipped with a line, and
// the count of 2 is products written, not issues listed. Gadget has no image_url, so its row keeps
// NULL.
TEST_F(ProductSync, MirrorsProductIssuesAndTheirUnits) {
    fake_.respond("list", issue_list({
                              {11, "Widget", product_body("widget", "https://cdn.test/w.png")},
                              {12, "No version", R"({"product_id":"nover"})"},
                              {13, "Gadget", product_body("gadget")},
                          }));
    // Matching on the API path gives each product its own sub-issues, unlike the single "api"
    // answer that serves every path.
    fake_.respond_when({"repos/acme/ops/issues/11/sub_issues"},
                       {answer(sub_issues({
                           {21, unit_body("SN-1", "widget", "Available")},
                           {22, R"({"schema_version":1,"serial_id":"SN-2","product_id":"widget"})"},
                       }))});
    fake_.respond_when({"repos/acme/ops/issues/13/sub_issues"},
                       {answer(sub_issues({{23, unit_body("SN-3", "gadget", "Delivered")}}))});
    DiagCapture diag;
    const auto synced = run();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(*synced, 2u);
    EXPECT_EQ(products(), (std::vector<std::string>{"gadget|Gadget|NULL|13", "widget|Widget|https://cdn.test/w.png|11"}));
    EXPECT_EQ(units(), (std::vector<std::string>{"SN-1|widget|Available|21", "SN-3|gadget|Delivered|23"}));

    const auto& lines = diag.lines();
    ASSERT_EQ(lines.size(), 3u) << diag.text();
    // The unit skip line comes before the product skip line; the test pins that order.
    EXPECT_TRUE(lines[0].starts_with("Skipping unit issue #22: ProductUnitIssueBody deserialize error: ")) << lines[0];
    EXPECT_NE(lines[0].find("state"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("Skipping product issue #12: ProductIssueBody deserialize error: ")) << lines[1];
    EXPECT_NE(lines[1].find("schema_version"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[sync_products] shopify_client is_some=false");

    const auto calls = fake_.calls();
    // One listing plus one sub-issue call per readable product: #12 is never asked for sub-issues.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"issue", "list", "--repo", "acme/ops", "--label", "tl-product",
                                                       "--state", "open", "--limit", "1000", "--json",
                                                       "number,title,body,url"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"api", "repos/acme/ops/issues/11/sub_issues", "--paginate"}));
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"api", "repos/acme/ops/issues/13/sub_issues", "--paginate"}));
}

// "closed" (issue 2) is missing from the listing and "broken" (issue 3) is listed with an
// unreadable body. Both are removed, and so is the unit SN-C of "closed". "local" has no issue
// number and stays, and only "open" counts as synced.
TEST_F(ProductSync, StaleProductsAreRemovedWithTheirUnits) {
    store_product("open", "Still open", 1);
    store_product("closed", "Closed one", 2);
    store_product("local", "Local only", std::nullopt);
    store_product("broken", "Broken body", 3);
    exec(*store_, "INSERT INTO serial_instances (serial_id, product_id, state) VALUES ('SN-C', 'closed', 'Available')");
    fake_.respond("list", issue_list({{1, "Still open", product_body("open")}, {3, "Broken body", "not json"}}));
    DiagCapture diag;
    const auto synced = run();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(*synced, 1u);
    EXPECT_EQ(products(), (std::vector<std::string>{"local|Local only|NULL|NULL", "open|Still open|NULL|1"}));
    EXPECT_TRUE(units().empty());
    // Drops the first diag line (the skip of #3) and the last (the Shopify line), which leaves
    // exactly the two removal lines, Broken body first.
    const std::vector<std::string> removed = {diag.lines().begin() + 1, diag.lines().end() - 1};
    EXPECT_EQ(removed, (std::vector<std::string>{"[sync] Removed stale product: Broken body (GH Issue no longer open)",
                                                 "[sync] Removed stale product: Closed one (GH Issue no longer open)"}));
}

// `entity_type` lets one case queue an edit for a card that shares the unit's id. `written` says
// whether SN-1's row should end up stored.
struct PendingCase {
    const char* name;
    const char* entity_type;
    int retry_count;  // <0: no pending edit
    bool written;
};
// Lets gtest print a failing case by its name.
void PrintTo(const PendingCase& row, std::ostream* out) { *out << row.name; }

class ProductSyncPendingUnits : public ProductSync, public ::testing::WithParamInterface<PendingCase> {};

// A unit with a state change still on its way to GitHub is left to that edit
// until it is given up after 15 tries.
TEST_P(ProductSyncPendingUnits, ShieldTheUnitFromItsSubIssue) {
    // An edit at 0 or 14 retries blocks the unit write. At 15 it no longer does, and a card edit
    // with the same id never does.
    const PendingCase& c = GetParam();
    if (c.retry_count >= 0) {
        // Queued under entity id "SN-1", so only the entity type differs in the card case.
        ASSERT_TRUE(store_->enqueue_pending_edit(c.entity_type, "SN-1", "UpdateUnitState", "{}"));
        // Sets the count on every pending edit; only the one just queued exists.
        exec(*store_, fmt::format("UPDATE pending_edits SET retry_count = {}", c.retry_count));
    }
    fake_.respond("list", issue_list({{11, "Widget", product_body("widget")}}));
    // With a single product, the catch-all "api" answer serves its sub-issues.
    fake_.respond("api", sub_issues({{21, unit_body("SN-1", "widget", "Available")}}));
    DiagCapture diag;
    ASSERT_TRUE(run());
    EXPECT_EQ(units(), c.written ? std::vector<std::string>{"SN-1|widget|Available|21"} : std::vector<std::string>{});
    // The skip line must appear exactly when the unit is not written.
    const bool skipped_line =
        diag.text().find("[sync] Skipping unit upsert for SN-1 \u2014 pending edits in flight\n") != std::string::npos;
    EXPECT_EQ(skipped_line, !c.written) << diag.text();
}

const PendingCase kPendingCases[] = {
    {"no_pending_edit", "serial_instance", -1, true},
    {"fresh_edit", "serial_instance", 0, false},
    {"tried_14_times", "serial_instance", 14, false},
    {"given_up_after_15", "serial_instance", 15, true},
    {"edit_of_a_card_with_that_id", "card", 0, true},
};

// Names each instance after its case so failures read as, say, `given_up_after_15`.
INSTANTIATE_TEST_SUITE_P(Products, ProductSyncPendingUnits, ::testing::ValuesIn(kPendingCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A unit edit queued right before the unit's write shields the unit as one
// queued earlier does: its sub-issue's stale card is not filled in.
TEST_F(ProductSync, AnEditQueuedRightBeforeTheUnitWriteKeepsTheUnit) {
    service::db::CardRow card;
    card.card_id = "CARD-1";
    ASSERT_TRUE(store_->upsert_card(card));
    store_product("widget", "Widget", 11);
    // The stored unit is Available with no card. Its sub-issue claims Assigned to CARD-1, which is
    // what would be written if the shield failed.
    ASSERT_TRUE(store_->upsert_unit({"SN-1", "widget", "Available", std::nullopt, std::nullopt, 21}));
    support::Json body = {{"schema_version", 1}, {"serial_id", "SN-1"}, {"product_id", "widget"},
                          {"state", "Assigned"},  {"assigned_card_id", "CARD-1"}};
    fake_.respond("list", issue_list({{11, "Widget", product_body("widget")}}));
    fake_.respond("api", sub_issues({{21, "```json\n" + body.dump() + "\n```"}}));

    DiagCapture diag;
    {
        // The callback runs before the first store write that is not `upsert_product`, that is,
        // right before the unit's write, and queues a state edit for SN-1 there.
        RaceBefore race(
            *store_, [](std::string_view operation, bool writes) { return writes && operation != "upsert_product"; },
            [&] { ASSERT_TRUE(store_->enqueue_pending_edit("serial_instance", "SN-1", "UpdateUnitState", "{}")); });
        ASSERT_TRUE(run());
        EXPECT_TRUE(race.fired());
    }
    // The sub-issue's Assigned state and CARD-1 were not applied.
    EXPECT_EQ(rows(*store_, "SELECT state, COALESCE(assigned_card_id, 'NULL') FROM serial_instances"),
              std::vector<std::string>{"Available|NULL"});
    EXPECT_NE(diag.text().find("[sync] Skipping unit upsert for SN-1 \u2014 pending edits in flight\n"),
              std::string::npos)
        << diag.text();
}

// The user takes a unit off its card; its sub-issue still names the card
// until the flusher sends the removal's edit. The product sync leaves the
// unit free rather than fill its card in from the sub-issue.
TEST_F(ProductSync, ARemovedUnitStaysOffTheCardItsSubIssueStillNames) {
    service::db::CardRow card;
    card.card_id = "CARD-1";
    ASSERT_TRUE(store_->upsert_card(card));
    store_product("widget", "Widget", 11);
    // The stored unit starts Delivered on CARD-1, as its sub-issue also says.
    ASSERT_TRUE(store_->upsert_unit({"SN-1", "widget", "Delivered", "CARD-1", "2026-04-07T10:00:00Z", 21}));
    support::Json body = {{"schema_version", 1}, {"serial_id", "SN-1"}, {"product_id", "widget"},
                          {"state", "Delivered"}, {"assigned_card_id", "CARD-1"}};
    fake_.respond("list", issue_list({{11, "Widget", product_body("widget")}}));
    fake_.respond("api", sub_issues({{21, "```json\n" + body.dump() + "\n```"}}));

    dashboard::FlushSignal signal;
    // Takes SN-1 off its card; no flusher runs here, so the sub-issue keeps naming CARD-1 for both
    // runs below.
    ASSERT_TRUE(dashboard::remove_unit_from_card(*store_, "SN-1", signal));
    DiagCapture diag;
    // The second run shows the unit stays free on each cycle while the removal's edit is still
    // queued, not only on the first.
    for (int cycle = 0; cycle < 2; ++cycle) ASSERT_TRUE(run());
    EXPECT_EQ(rows(*store_, "SELECT state, COALESCE(assigned_card_id, 'NULL') FROM serial_instances"),
              std::vector<std::string>{"Available|NULL"});
}

// Three stages share one fixture and store, so later stages see the rows earlier ones wrote.
TEST_F(ProductSync, FailuresOfTheRunAndOfOneProduct) {
    // The listing fails: an error, nothing written.
    fake_.respond("list", "", "HTTP 502: Bad Gateway\n", 1);
    auto synced = run();
    ASSERT_FALSE(synced);
    // The transport error is quoted with its newline escaped inside the message.
    EXPECT_EQ(synced.error(), "Failed to list tl-product issues: Transport(\"HTTP 502: Bad Gateway\\n\")");

    // Sub-issues that cannot be listed: a line, and the product still counts.
    fake_.respond("list", issue_list({{11, "Widget", product_body("widget")}}));
    // Exit code 1 with a 404 stderr is reported as NotFound for that product alone; the product
    // row is still written and counted.
    fake_.respond("api", "", "HTTP 404: Not Found\n", 1);
    {
        DiagCapture diag;
        synced = run();
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_EQ(*synced, 1u);
        EXPECT_EQ(diag.lines()[0], "Failed to list subissues for product #11: NotFound");
    }

    // A product that cannot be written ends the run; earlier writes stay.
    fake_.respond("api", "[]");
    fake_.respond("list", issue_list({{11, "Widget 2", product_body("widget")}, {12, "Gadget", product_body("gadget")}}));
    // The trigger refuses only an insert of 'gadget', so "widget", listed first, is written before
    // the run fails.
    exec(*store_, "CREATE TRIGGER no_gadget BEFORE INSERT ON products WHEN NEW.product_id = 'gadget' "
                  "BEGIN SELECT RAISE(ABORT, 'gadget refused'); END");
    synced = run();
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), "gadget refused");
    // The widget row from the earlier stage now has title "Widget 2": writes before the failure
    // are kept, not rolled back.
    EXPECT_EQ(products(), std::vector<std::string>{"widget|Widget 2|NULL|11"});
}

// An id is the text after the last "/" with any query dropped. It must be non-empty ASCII digits
// and keeps leading zeros, so "0042" stays "0042". A bare number is accepted as it is.
TEST(ProductSyncRules, ShopifyProductIdFromUrl) {
    struct Case {
        const char* url;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"https://admin.shopify.com/store/acme/products/123", "123"},
        {"https://admin.shopify.com/store/acme/products/123?variant=9", "123"},
        {"https://acme.myshopify.com/admin/products/0042", "0042"},
        {"987", "987"},
        {"https://admin.shopify.com/store/acme/products/abc", std::nullopt},
        {"https://admin.shopify.com/store/acme/products/12a", std::nullopt},
        {"https://admin.shopify.com/store/acme/products/-12", std::nullopt},
        {"https://admin.shopify.com/store/acme/products/\xd9\xa3", std::nullopt},  // an Arabic-Indic digit
        // Nothing after the last "/" names no product.
        {"https://admin.shopify.com/store/acme/products/", std::nullopt},
        {"https://admin.shopify.com/store/acme/products/?id=5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shopify_product_id_from_url(c.url), c.id) << c.url;
}

// An image is needed only when a Shopify url is present, even an empty one, and `image_url` is
// absent. An empty `image_url` counts as present, so it needs nothing.
TEST(ProductSyncRules, NeedsShopifyImage) {
    struct Case {
        std::optional<std::string> shopify_url;
        std::optional<std::string> image_url;
        bool needs;
    };
    const Case cases[] = {
        {"https://admin.shopify.com/store/a/products/1", std::nullopt, true},
        {"", std::nullopt, true},
        {std::nullopt, std::nullopt, false},
        {"https://admin.shopify.com/store/a/products/1", "https://cdn.test/p.png", false},
        {"https://admin.shopify.com/store/a/products/1", "", false},
    };
    for (const Case& c : cases) {
        ProductRow row;
        row.shopify_product_url = c.shopify_url;
        row.image_url = c.image_url;
        EXPECT_EQ(needs_shopify_image(row), c.needs)
            << support::debug_optional(c.shopify_url) << " " << support::debug_optional(c.image_url);
    }
}

// --- image links from the Shopify store ---------------------------------------

class ProductSyncImages : public ProductSync {
protected:
    // Points both the Shopify client and the image cache at the loopback server, so the admin
    // request and the picture download both land there, the download as the second request with
    // only its path and query.
    void SetUp() override {
        ProductSync::SetUp();
        ASSERT_TRUE(server_.ok());
        shopify_.set_origin(server_.origin());
        images_.plain_http_origin_for_tests = server_.origin();
    }
    // An image/png answer whose bytes the cache test compares with the written file.
    static CannedAnswer png() {
        CannedAnswer answer;
        answer.body = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
        answer.content_type = "image/png";
        return answer;
    }
    LoopbackServer server_;
    ShopifyClient shopify_{"acme", kToken};
};

// Its id parses as 123 once the query is dropped.
constexpr const char* kShopifyUrl = "https://admin.shopify.com/store/acme/products/123?variant=9";

// The flow checked here: admin lookup of product 123, first image src chosen, picture fetched and
// cached as widget.png, link stored, and issue 7 rewritten with the link.
TEST_F(ProductSyncImages, FillsTheLinkCachesThePictureAndRewritesTheIssue) {
    fake_.respond("list", issue_list({{7, "Widget", product_body("widget", nullptr, kShopifyUrl)}}));
    server_.enqueue_json(R"({"product":{"images":[{"src":"https://cdn.test/files/w.png?v=2"},{"src":"https://x/2.png"}]}})");
    server_.enqueue(png());
    DiagCapture diag;
    const auto synced = run(&shopify_);
    ASSERT_TRUE(synced) << synced.error();

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/admin/api/2024-01/products/123.json?fields=images");
    EXPECT_EQ(seen[0].header("X-Shopify-Access-Token"), kToken);
    // Only the first src is downloaded; the second image in the answer is ignored.
    EXPECT_EQ(seen[1].target, "/files/w.png?v=2");
    EXPECT_FALSE(seen[1].has_header("X-Shopify-Access-Token"));

    const fs::path cached = product_image_dir(images_folder_.path()) / "widget.png";
    EXPECT_EQ(test_common::read_file(cached), png().body);
    EXPECT_EQ(products(), std::vector<std::string>{"widget|Widget|https://cdn.test/files/w.png?v=2|7"});

    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 3u);
    // After the listing and the sub-issue call, the third gh call edits issue 7.
    EXPECT_EQ(calls[2].args[0], "issue");
    EXPECT_EQ(calls[2].args[1], "edit");
    EXPECT_EQ(calls[2].args[2], "7");
    // The new body is bare indented JSON with keys in sorted order, not a fenced block.
    EXPECT_EQ(calls[2].body, "{\n"
                             "  \"image_url\": \"https://cdn.test/files/w.png?v=2\",\n"
                             "  \"product_id\": \"widget\",\n"
                             "  \"schema_version\": 1,\n"
                             "  \"shopify_product_url\": \"https://admin.shopify.com/store/acme/products/123?variant=9\"\n"
                             "}");
    // The bare body reads back as the product.
    const auto reread = integrations::github::parse_product_issue_body(calls[2].body);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->image_url, std::optional<std::string>("https://cdn.test/files/w.png?v=2"));

    const std::vector<std::string> expected = {
        "[sync_products] shopify_client is_some=true",
        "[sync_products] products_needing_image: 1",
        std::string("[sync_products] shopify_url=") + kShopifyUrl,
        "[sync_products] extracted product_id=123",
        "[sync_products] fetching image for product 123",
        "[sync_products] image fetch status: 200",
        "[sync_products] image_src=Some(\"https://cdn.test/files/w.png?v=2\")",
        "[sync_products] Auto-fetched Shopify image for product Widget: https://cdn.test/files/w.png?v=2",
        "[product-image] Cached widget -> " + cached.string(),
    };
    EXPECT_EQ(diag.lines(), expected);

    // The next run finds nothing to look up.
    fake_.respond("list", issue_list({{7, "Widget", calls[2].body}}));
    diag.clear();
    ASSERT_TRUE(run(&shopify_));
    EXPECT_EQ(diag.lines().back(), "[sync_products] products_needing_image: 0");
    EXPECT_EQ(server_.requests().size(), 2u);
}

// An http link is stored on the product but never downloaded or cached.
TEST_F(ProductSyncImages, PlainHttpLinkIsStoredButNotCached) {
    store_product("local", "Local", std::nullopt, "https://admin.shopify.com/store/acme/products/5");
    // An empty listing leaves "local" in place because it has no issue number, and it still gets
    // an image lookup: stored products are checked, not only listed ones.
    fake_.respond("list", "[]");
    server_.enqueue_json(R"({"product":{"images":[{"src":"http://cdn.test/l.png"}]}})");
    DiagCapture diag;
    ASSERT_TRUE(run(&shopify_));
    EXPECT_EQ(diag.lines().back(), "[sync_products] Rejecting non-https image URL: http://cdn.test/l.png");
    EXPECT_EQ(products(), std::vector<std::string>{"local|Local|http://cdn.test/l.png|NULL"});
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_TRUE(images_folder_.entries().empty());
    // No issue, no edit: only the listing ran gh.
    EXPECT_EQ(fake_.calls().size(), 1u);
}

// `answers` are queued on the server in order, and `last_line` must prefix the run's last diag
// line.
struct NoLinkCase {
    const char* name;
    const char* shopify_url;
    std::vector<CannedAnswer> answers;
    std::string last_line;  // a prefix
};
void PrintTo(const NoLinkCase& row, std::ostream* out) { *out << row.name; }

class ProductSyncNoLink : public ProductSyncImages, public ::testing::WithParamInterface<NoLinkCase> {};

// Every failed lookup leaves the product without a link, so the next run tries again.
TEST_P(ProductSyncNoLink, LeavesTheProductForTheNextRun) {
    const NoLinkCase& c = GetParam();
    fake_.respond("list", issue_list({{7, "Widget", product_body("widget", nullptr, c.shopify_url)}}));
    for (const CannedAnswer& answer : c.answers) server_.enqueue(answer);
    DiagCapture diag;
    const auto synced = run(&shopify_);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(*synced, 1u);
    EXPECT_TRUE(diag.lines().back().starts_with(c.last_line)) << diag.text();
    EXPECT_EQ(products(), std::vector<std::string>{"widget|Widget|NULL|7"});
    // Every queued answer is consumed and nothing more: no request is made when the id does not
    // parse.
    EXPECT_EQ(server_.requests().size(), c.answers.size());
    // A failed lookup stores nothing, so the next run still sees the product as needing an image.
    EXPECT_EQ(fake_.calls().size(), 2u);  // the listing and the sub-issues, no edit
}

// Unparsable ids make no request. A 404, a non-JSON body, an empty image list and a non-string src
// each end after the one admin request.
const NoLinkCase kNoLinkCases[] = {
    {"id_not_numeric", "https://admin.shopify.com/store/acme/products/abc", {},
     "[sync_products] Could not parse Shopify product_id from URL: https://admin.shopify.com/store/acme/products/abc "
     "(skipping image fetch)"},
    {"empty_id", "https://admin.shopify.com/store/acme/products/", {},
     "[sync_products] Could not parse Shopify product_id from URL: "},
    {"not_found", kShopifyUrl, {testing::json_answer(R"({"errors":"Not Found"})", 404)},
     "[sync_products] image fetch error: GET "},
    {"not_json", kShopifyUrl, {testing::json_answer("<html>")},
     "[sync_products] Failed to parse Shopify product JSON for widget: "},
    {"no_images", kShopifyUrl, {testing::json_answer(R"({"product":{"images":[]}})")},
     "[sync_products] image_src=None"},
    {"src_not_text", kShopifyUrl, {testing::json_answer(R"({"product":{"images":[{"src":5}]}})")},
     "[sync_products] image_src=None"},
};

INSTANTIATE_TEST_SUITE_P(Products, ProductSyncNoLink, ::testing::ValuesIn(kNoLinkCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProductSyncImages, FailedIssueRewriteIsALine) {
    fake_.respond("list", issue_list({{7, "Widget", product_body("widget", nullptr, kShopifyUrl)}}));
    // The edit exits 1 and its stderr is reported as NotFound in the logged line.
    fake_.respond("edit", "", "GraphQL: Could not resolve to an issue\n", 1);
    server_.enqueue_json(R"({"product":{"images":[{"src":"https://cdn.test/w.png"}]}})");
    server_.enqueue(png());
    DiagCapture diag;
    ASSERT_TRUE(run(&shopify_));
    EXPECT_EQ(diag.lines().back(),
              "[sync_products] Failed to update GH Issue #7 with image_url: Failed to update issue #7 body: NotFound");
    // The link stays stored even though the issue rewrite failed.
    EXPECT_EQ(products(), std::vector<std::string>{"widget|Widget|https://cdn.test/w.png|7"});
}

}  // namespace
}  // namespace tolvane::app
