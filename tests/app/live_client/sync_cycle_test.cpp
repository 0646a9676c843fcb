/*
 * Tests run_sync_cycle and the helpers it uses, all on SyncFixture's in-memory store, fake project
 * source and loopback Shopify peer. The first group checks how a customer id is taken from a
 * profile URL and how recipient list entries are built. The cycle cases cover failed ingest,
 * recipients alone, orders becoming cards, merging with stored cards, and notes and queued edits
 * that race the card write through RaceBefore. They also cover the retry limit of pending edits,
 * status cascades onto units, failed fulfilment reads and hung gh runs. Results are read through
 * store queries, captured diagnostic lines and the peer's request counts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/live_client/live_client.hpp"
#include "app/live_client/sync_fixture.hpp"
#include "integrations/github/fake_gh.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

using service::db::CardRow;
using service::db::NoteEntry;
using service::db::testing::exec;
using service::db::testing::RaceBefore;
using service::db::testing::rows;
using sync_testing::recipient_row;
using sync_testing::SyncFixture;
using testing::ShopifyPeer;

// ---------------------------------------------------------------------------
// Customer ids and recipient entries

struct UrlCase {
    // The name only labels the case: PrintTo and the name generator below both use it.
    const char* name;
    const char* url;
    std::optional<std::string> id;
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class CustomerIdFromUrl : public ::testing::TestWithParam<UrlCase> {};

// Per the cases, the query (from '?') and fragment (from '#') are cut off first, then trailing
// slashes, and what remains after the last slash must be all ASCII digits. So "12?x#1" gives 12,
// and "12345/?a=/b/9" gives 12345 because the query goes before the slash is seen.
TEST_P(CustomerIdFromUrl, TakesTheDigitsOfTheLastPathPiece) {
    EXPECT_EQ(extract_customer_id_from_shopify_profile_url(GetParam().url), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CustomerIdFromUrl,
    ::testing::Values(
        UrlCase{"AdminPath", "https://admin.shopify.com/store/acme/customers/12345", "12345"},
        UrlCase{"TrailingSlashes", "https://acme.myshopify.com/admin/customers/12345//", "12345"},
        UrlCase{"Query", "https://acme.myshopify.com/admin/customers/12345?link_source=search", "12345"},
        UrlCase{"SlashThenQuery", "https://acme.myshopify.com/admin/customers/12345/?a=/b/9", "12345"},
        UrlCase{"Fragment", "https://acme.myshopify.com/admin/customers/12345#orders/7", "12345"},
        UrlCase{"QueryHoldsFragmentMark", "https://acme.myshopify.com/admin/customers/12?x#1", "12"},
        UrlCase{"BareDigits", "987", "987"},
        UrlCase{"EmptyLastPiece", "https://acme.myshopify.com/admin/customers/", std::nullopt},
        UrlCase{"Empty", "", std::nullopt},
        UrlCase{"OnlySlashes", "///", std::nullopt},
        UrlCase{"NotAUrl", "not-a-url", std::nullopt},
        UrlCase{"DigitsThenLetters", "https://acme.myshopify.com/admin/customers/123abc", std::nullopt},
        UrlCase{"SignedNumber", "https://acme.myshopify.com/admin/customers/-12", std::nullopt},
        UrlCase{"NonAsciiDigits", "https://acme.myshopify.com/admin/customers/\xef\xbc\x91\xef\xbc\x92", std::nullopt},
        UrlCase{"InnerBlank", "https://acme.myshopify.com/admin/customers/12 3", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The display name is the recipient key. has_shopify_profile_url is true only when an id can
// actually be taken from the URL, not merely when a URL is present.
TEST(RecipientListEntryOf, ReportsACustomerIdOnlyWhenOneCanBeTaken) {
    integrations::github::ProjectRecipient r;
    r.recipient_key = "ana";
    r.github_item_id = "PVTI_1";
    EXPECT_EQ(recipient_list_entry(r), (RecipientListEntry{"ana", "ana", false, "PVTI_1"}));
    r.shopify_profile_url = "https://admin.shopify.com/store/acme/customers/";
    EXPECT_FALSE(recipient_list_entry(r).has_shopify_profile_url);
    r.shopify_profile_url = "https://admin.shopify.com/store/acme/customers/42";
    EXPECT_TRUE(recipient_list_entry(r).has_shopify_profile_url);
}

// ---------------------------------------------------------------------------
// The cycle

std::vector<CardRow> cards(service::db::SqliteStore& store) {
    // A failed read is recorded as a test failure but returns an empty list, so the caller's own
    // checks still run.
    auto listed = store.list_cards();
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<CardRow>{};
}

// get_card returns a result that may hold no card; a read error and a missing card both give none
// here.
std::optional<CardRow> card(service::db::SqliteStore& store, const std::string& id) {
    auto row = store.get_card(id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
}

// rfind from position 0 succeeds only at the start, so this keeps lines beginning with `prefix`.
std::vector<std::string> lines_with(const support::DiagCapture& diag, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : diag.lines()) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

class SyncCycle : public SyncFixture {
protected:
    // The gh issues and GraphQL clients are always null here, so the product and card issue stages
    // do not run and step 5d reports itself skipped. Passing with_shopify = false also drops the
    // REST client, so no orders are read.
    std::expected<SyncOutcome, std::string> run(bool with_shopify = true) {
        return run_sync_cycle(store, &source, with_shopify ? &rest : nullptr, config, nullptr, nullptr);
    }

    // A stored recipient card, written the way the store's callers do.
    void store_card(const std::string& id, std::optional<std::string> status, const std::string& refs = "[]",
                    std::vector<std::string> names = {}) {
        service::db::RecipientUpsert r;
        r.recipient_id = id;
        ASSERT_TRUE(store->upsert_recipient(r));
        CardRow row;
        row.card_id = id;
        row.recipient_id = id;
        row.shipment_status = std::move(status);
        row.shipment_status_date = "2026-03-01";
        row.product_refs_json = refs;
        row.product_names = std::move(names);
        ASSERT_TRUE(store->upsert_card(row));
    }
};

// Both ways of failing before ingest returns rows end the cycle with an error, and neither writes
// recipients or contacts Shopify. With no source at all nothing is printed.
TEST_F(SyncCycle, EndsAtOnceWithoutRowsAndTouchesNothing) {
    {
        support::DiagCapture diag;
        auto outcome = run_sync_cycle(store, nullptr, &rest, config, nullptr, nullptr);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "No GitHub client available");
        EXPECT_TRUE(diag.lines().empty());
    }
    {
        source.answer = std::unexpected(integrations::github::GhError::NotFound());
        support::DiagCapture diag;
        auto outcome = run();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "GitHub ingest failed: NotFound");
        EXPECT_EQ(diag.lines(), (std::vector<std::string>{"[sync] Fetching GH Project rows for project_id=PVT_kwDOA1",
                                                          "[sync] GitHub ingest FAILED: NotFound"}));
    }
    EXPECT_TRUE(store->list_recipients()->empty());
    EXPECT_EQ(peer.count("orders") + peer.count("fulfillments"), 0u);
}

// Without a REST client only recipients move; every step still reports.
TEST_F(SyncCycle, WritesRecipientsAndReportsEachStep) {
    // The URL for "bo" has an empty last piece, so it is warned about and left unmapped. "dee"
    // shares customer 111 with "ana", so the map, being keyed by customer, holds one entry for two
    // mapped recipients. I5 has no fields at all.
    source.answer = std::vector<integrations::github::ProjectRow>{
        recipient_row("I1", "ana", "111", {{"product_names", "Headset, Strap"}, {"Purpose_color", "BLUE"}}),
        recipient_row("I2", "bo", "", {{"Shopify Profile URL", "https://admin.shopify.com/store/acme/customers/"}}),
        recipient_row("I3", "cy"),
        recipient_row("I4", "dee", "111"),
        integrations::github::ProjectRow{"I5", {}},
    };
    support::DiagCapture diag;
    auto outcome = run(false);
    ASSERT_TRUE(outcome) << outcome.error();

    const std::string ana_url = "https://admin.shopify.com/store/acme/customers/111";
    EXPECT_EQ(diag.lines(),
              (std::vector<std::string>{
                  "[sync] Fetching GH Project rows for project_id=PVT_kwDOA1",
                  "[sync] GH ingest: 4 recipients, 1 warnings",
                  "[sync]   WARNING: item=I5 reason=missing Title and github_profile_url \xE2\x80\x94 cannot derive "
                  "recipient key",
                  "[sync]   Recipient: key=ana shopify_url=Some(\"" + ana_url + "\")",
                  "[sync]   Recipient: key=bo shopify_url=Some(\"https://admin.shopify.com/store/acme/customers/\")",
                  "[sync]   Recipient: key=cy shopify_url=None",
                  "[sync]   Recipient: key=dee shopify_url=Some(\"" + ana_url + "\")",
                  "[sync] Mapped recipient 'ana' \xE2\x86\x92 customer_id=111",
                  "[sync] WARNING: Could not extract customer ID from Shopify URL for 'bo': "
                  "https://admin.shopify.com/store/acme/customers/",
                  "[sync] Mapped recipient 'dee' \xE2\x86\x92 customer_id=111",
                  "[sync] Built customer-ID map with 1 entries from 4 GH recipients",
                  "[sync] Wrote 4 recipients to SQLite (early \xE2\x80\x94 before Shopify)",
                  "[sync] Fetched 0 Shopify orders tagged 'tol-vane'",
                  "[sync] Step 4: Writing 0 matched + 0 unassigned cards to SQLite",
                  "[sync] Step 5d: SKIPPED \xE2\x80\x94 no GraphQL client (Shopify token missing?)",
              }));
    // The source is asked once, for the configured project, with an empty second argument.
    EXPECT_EQ(source.asked, (std::vector<std::pair<std::string, std::string>>{{"PVT_kwDOA1", ""}}));
    EXPECT_EQ(outcome->recipients, (std::vector<RecipientListEntry>{{"ana", "ana", true, "I1"},
                                                                    {"bo", "bo", false, "I2"},
                                                                    {"cy", "cy", false, "I3"},
                                                                    {"dee", "dee", true, "I4"}}));
    EXPECT_TRUE(outcome->unassigned_cards.empty());
    // "BLUE" is stored as a hex colour and a missing colour as #ffffff, and the product list loses
    // the blank after its comma.
    EXPECT_EQ(rows(*store, "SELECT recipient_id, github_item_id, purpose_color, product_names FROM recipients "
                           "ORDER BY recipient_id"),
              (std::vector<std::string>{"ana|I1|#4a7cff|Headset,Strap", "bo|I2|#ffffff|", "cy|I3|#ffffff|",
                                        "dee|I4|#ffffff|"}));
    EXPECT_TRUE(cards(*store).empty());
    EXPECT_EQ(peer.count("orders"), 0u);
}

// Orders over two pages: a known customer's orders land on the first
// recipient claiming that customer (the later order stays), the others on
// unassigned cards of their own; each order is read with one request.
TEST_F(SyncCycle, TurnsOrdersIntoCards) {
    // "ana" and "dee" both claim customer 111. Orders 1001 and 1003 go to "ana", the first
    // claimant, and the later 1003 replaces 1001. "dee" gets no card.
    source.answer = std::vector<integrations::github::ProjectRow>{
        recipient_row("I1", "ana", "111", {{"discord_username", "ana#1"}, {"Purpose", "Research"}}),
        recipient_row("I2", "dee", "111"),
    };
    // Three orders per page gives two order requests, and each order's fulfilments take one
    // request each, four in all. Order 1002 has no fulfilments, so its card stays at Preparing.
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", "ana@example.com"},
                     {"1002", "#1002", "999", "  Zed", "", "zed@example.com"},
                     {"1003", "#1003", "111", "Ana", "A", "ana@example.com"},
                     {"1004", "#1004", "555", "", "", ""}},
                    3);
    peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("in_transit", {222})});
    peer.set_fulfillments("1003", {ShopifyPeer::fulfillment("delivered", {333})});
    // label_printed maps to Packing, and a fulfilment with no line items is still read.
    peer.set_fulfillments("1004", {ShopifyPeer::fulfillment("label_printed", {})});

    support::DiagCapture diag;
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(peer.count("orders"), 2u);
    EXPECT_EQ(peer.count("fulfillments"), 4u);
    EXPECT_EQ(lines_with(diag, "[sync] Step 4"),
              (std::vector<std::string>{"[sync] Step 4: Writing 2 matched + 2 unassigned cards to SQLite"}));

    // Cards are listed by card_id, so the two unassigned cards follow "ana" in order number order.
    const auto stored = cards(*store);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].card_id, "ana");
    EXPECT_EQ(stored[0].recipient_id, "ana");
    EXPECT_EQ(stored[0].recipient_name, "ana");
    EXPECT_EQ(stored[0].shopify_order_id, "1003");
    EXPECT_EQ(stored[0].shipment_status, "Delivered");
    EXPECT_FALSE(stored[0].is_unassigned);
    EXPECT_EQ(stored[1].card_id, "unassigned:order:1002");
    EXPECT_EQ(stored[1].recipient_id, std::nullopt);
    EXPECT_EQ(stored[1].shipment_status, "Preparing");
    EXPECT_EQ(stored[2].card_id, "unassigned:order:1004");
    EXPECT_EQ(stored[2].shipment_status, "Packing");

    ASSERT_EQ(outcome->unassigned_cards.size(), 2u);
    const RecipientCardSnapshot& zed = outcome->unassigned_cards[0];
    EXPECT_EQ(zed.recipient_id, "unassigned:order:1002");
    // The first name's leading blanks are trimmed and the empty last name adds nothing; order 1004
    // has no names at all, so its name is empty.
    EXPECT_EQ(zed.recipient_name, "Zed");
    EXPECT_EQ(zed.unassigned_customer_name, "Zed");
    EXPECT_TRUE(zed.is_unassigned);
    EXPECT_EQ(zed.shopify_customer_id, "999");
    EXPECT_EQ(zed.shopify_order_name, "#1002");
    EXPECT_EQ(zed.email, "zed@example.com");
    EXPECT_EQ(zed.shipment_status, "Preparing");
    EXPECT_EQ(zed.shipment_status_date, std::nullopt);
    EXPECT_TRUE(zed.last_updated_at.has_value());
    EXPECT_EQ(outcome->unassigned_cards[1].recipient_name, "");
    EXPECT_EQ(outcome->unassigned_cards[1].unassigned_customer_name, "");
}

// A stored card keeps its references, names and notes (with author and sync
// mark) and a return status; everything else comes from the order.
TEST_F(SyncCycle, MergesTheBuiltCardWithTheStoredOne) {
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111"),
                                                                  recipient_row("I2", "bo", "222")};
    // A stored return status outranks the order's delivered status. A plain stored status such as
    // Delivered is replaced by the order's status. Stored references and product names are kept,
    // while stored references that cannot be read are written back as "[]".
    store_card("ana", "Return Underway", R"([{"product_id":"p1","serial_id":"SN-1","product_name":null}])",
               {"Headset"});
    store_card("bo", "Delivered", "not json", {"Strap"});
    ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-02", "left at the door", std::nullopt}));
    ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-03T10:00:00Z", "from github", "octo"}));
    // Two identical notes stay two rows; the cycle neither merges nor drops them.
    ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-04", "same text", std::nullopt}));
    ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-04", "same text", std::nullopt}));
    // Only the authored note carries a sync mark, which the cycle must leave in place.
    exec(*store, "UPDATE notes SET synced_at = '2026-03-03' WHERE author = 'octo'");
    const std::string notes_sql = "SELECT id, card_id, note_date, content, author, synced_at FROM notes ORDER BY id";
    const auto notes_before = rows(*store, notes_sql);

    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}, {"1002", "#1002", "222", "Bo", "B", ""}});
    peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("delivered", {1})});
    peer.set_fulfillments("1002", {ShopifyPeer::fulfillment("in_transit", {2})});
    // Running twice shows the merge settles: the second cycle must find and leave the same rows.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        support::DiagCapture diag;
        ASSERT_TRUE(run());

        const auto ana = card(*store, "ana");
        ASSERT_TRUE(ana);
        EXPECT_EQ(ana->shipment_status, "Return Underway");
        // The stored date is not kept: the status date comes from the order, which has none here.
        EXPECT_EQ(ana->shipment_status_date, std::nullopt);
        EXPECT_EQ(ana->shopify_order_id, "1001");
        EXPECT_EQ(ana->product_refs_json, R"([{"product_id":"p1","serial_id":"SN-1","product_name":null}])");
        const auto bo = card(*store, "bo");
        ASSERT_TRUE(bo);
        EXPECT_EQ(bo->shipment_status, "In Transit");
        EXPECT_EQ(bo->product_refs_json, "[]");
        const auto all = cards(*store);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].product_names, std::vector<std::string>{"Headset"});
        EXPECT_EQ(all[1].product_names, std::vector<std::string>{"Strap"});
        EXPECT_EQ(rows(*store, notes_sql), notes_before);
    }
}

// A note saved while the cycle waits on Shopify is no less the card's: the
// card written afterwards must not drop it.
TEST_F(SyncCycle, KeepsANoteSavedDuringTheCycle) {
    // The hook fires while the peer answers the fulfilment request, after the cycle has read the
    // stored card, so the card write must not replace the note list it read earlier.
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    store_card("ana", "Packing");
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}});
    peer.on_fulfillments([store = store](const std::string&) {
        ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-05", "saved meanwhile", std::nullopt}));
    });

    support::DiagCapture diag;
    ASSERT_TRUE(run());
    EXPECT_EQ(rows(*store, "SELECT note_date, content FROM notes"),
              std::vector<std::string>{"2026-03-05|saved meanwhile"});
}

// The first write of the cycle after its recipients: the card's.
bool card_write(std::string_view operation, bool writes) { return writes && operation != "upsert_recipient"; }

// A note saved, and a note fetched again with a new date and its author,
// right before the cycle writes the card: both stay exactly as the user's
// thread left them.
TEST_F(SyncCycle, NotesSavedOrFetchedRightBeforeTheCardWriteStay) {
    // RaceBefore runs its callback just before the first store write that card_write accepts,
    // which is the card's. The callback saves a note and then merges two fetched comments matching
    // the two notes, leaving two rows. The cycle must leave those rows exactly as the callback saw
    // them.
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    store_card("ana", "Packing");
    ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-01", "left at the door", std::nullopt}));
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}});
    peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("in_transit", {})});
    const std::string notes_sql = "SELECT id, note_date, content, author, synced_at FROM notes ORDER BY id";
    std::vector<std::string> notes_of_the_user;

    support::DiagCapture diag;
    {
        RaceBefore race(*store, card_write, [&] {
            ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-05", "saved meanwhile", std::nullopt}));
            const std::vector<NoteEntry> comments = {{"2026-03-04T09:00:00Z", "left at the door", ""},
                                                     {"2026-03-05T09:00:00Z", "saved meanwhile", ""}};
            ASSERT_TRUE(store->upsert_notes_for_card("ana", comments));
            notes_of_the_user = rows(*store, notes_sql);
        });
        ASSERT_TRUE(run());
        EXPECT_TRUE(race.fired());
    }
    // The card itself is still written; only its notes are left to the user's thread.
    EXPECT_EQ(card(*store, "ana")->shipment_status, "In Transit");
    ASSERT_EQ(notes_of_the_user.size(), 2u);
    EXPECT_EQ(rows(*store, notes_sql), notes_of_the_user);
}

// An edit queued with its change to the card right before the cycle writes
// it shields the card as one queued earlier does.
TEST_F(SyncCycle, AnEditQueuedRightBeforeTheCardWriteKeepsTheCard) {
    // The status change and the queued edit both land just before the card write, and the write
    // must see the edit and skip, keeping "Return Created".
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    store_card("ana", "Packing");
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}});
    peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("in_transit", {})});

    support::DiagCapture diag;
    {
        RaceBefore race(*store, card_write, [&] {
            ASSERT_TRUE(store->set_card_shipment_status("ana", "Return Created"));
            ASSERT_TRUE(store->enqueue_pending_edit("card", "ana", "UpdateCardBody", "{}"));
        });
        ASSERT_TRUE(run());
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(card(*store, "ana")->shipment_status, "Return Created");
    EXPECT_EQ(lines_with(diag, "[sync] Skipping card upsert"),
              std::vector<std::string>{"[sync] Skipping card upsert for ana \xE2\x80\x94 pending edits in flight"});
}

// A card edit still being retried keeps the stored card as it is; one given
// up on (15 tries) no longer does. The recipient is written either way.
class PendingCardEdit : public SyncCycle, public ::testing::WithParamInterface<int> {};

// Fewer than 15 retries keeps the stored "Packing" and logs the skip; at 15 or more the order's
// "Delivered" is written. The recipient's discord name is written in every case.
TEST_P(PendingCardEdit, KeepsTheStoredCardWhileRetried) {
    const int retries = GetParam();
    const bool in_flight = retries < 15;
    source.answer = std::vector<integrations::github::ProjectRow>{
        recipient_row("I1", "ana", "111", {{"discord_username", "ana#7"}})};
    store_card("ana", "Packing");
    ASSERT_TRUE(store->enqueue_pending_edit("card", "ana", "UpdateCardTitle", "{}"));
    exec(*store, "UPDATE pending_edits SET retry_count = " + std::to_string(retries));
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}});
    peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("delivered", {})});

    support::DiagCapture diag;
    ASSERT_TRUE(run());
    EXPECT_EQ(card(*store, "ana")->shipment_status, in_flight ? "Packing" : "Delivered");
    EXPECT_EQ(lines_with(diag, "[sync] Skipping card upsert"),
              in_flight ? std::vector<std::string>{"[sync] Skipping card upsert for ana \xE2\x80\x94 pending edits in flight"}
                        : std::vector<std::string>{});
    EXPECT_EQ(rows(*store, "SELECT discord_username FROM recipients"), std::vector<std::string>{"ana#7"});
}

// 14 and 15 sit on either side of the retry limit.
INSTANTIATE_TEST_SUITE_P(Retries, PendingCardEdit, ::testing::Values(0, 14, 15, 16),
                         [](const auto& row) { return "Tried" + std::to_string(row.param); });

// A unit of a stored card, its product known to Shopify as `shopify_id`.
void store_unit(service::db::SqliteStore& store, const std::string& serial, const std::string& card_id,
                const std::string& state, const std::string& shopify_id) {
    // Each unit gets its own product, whose Shopify URL ends in `shopify_id`. A fulfilment line
    // item with that number is what ties an order to the unit. No issue numbers are set.
    ASSERT_TRUE(store.upsert_product({"prod-" + serial, "Headset", std::nullopt,
                                      "https://admin.shopify.com/store/acme/products/" + shopify_id, std::nullopt}));
    ASSERT_TRUE(store.upsert_unit({serial, "prod-" + serial, state, card_id, std::nullopt, std::nullopt}));
}

std::string unit_state(service::db::SqliteStore& store, const std::string& serial) {
    auto unit = store.get_unit(serial);
    return unit && *unit ? (*unit)->state : "<none>";
}

struct CascadeCase {
    const char* name;
    std::optional<std::string> stored_status;  // none: the card is new
    // One order per entry: the fulfilment's shipment status and product id;
    // an empty status makes the read fail.
    std::vector<std::pair<std::string, long long>> orders;
    std::string status_after;
    std::vector<std::string> cascade_lines;
    std::string unit_after;  // of unit SN-1 (product 222; SN-2 has product 333), when the card is stored
    friend void PrintTo(const CascadeCase& c, std::ostream* os) { *os << c.name; }
};

class StatusCascade : public SyncCycle, public ::testing::WithParamInterface<CascadeCase> {};

// When the card's status changes, each stored unit whose product appears in the deciding order's
// line items takes the new status and prints one cascade line. Units of other products keep their
// state.
TEST_P(StatusCascade, FollowsEachChangedStatusOnce) {
    const CascadeCase& c = GetParam();
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    if (c.stored_status) {
        store_card("ana", c.stored_status);
        store_unit(*store, "SN-1", "ana", "Packing", "222");
        store_unit(*store, "SN-2", "ana", "Packing", "333");
    }
    std::vector<ShopifyPeer::Order> orders;
    for (std::size_t i = 0; i < c.orders.size(); ++i) {
        const std::string id = std::to_string(1001 + i);
        orders.push_back({id, "#" + id, "111", "Ana", "A", ""});
        // An empty status stands for a failing fulfilment read in the case table, so a real status
        // is never empty.
        if (c.orders[i].first.empty()) {
            peer.fail_fulfillments(id);
        } else {
            peer.set_fulfillments(id, {ShopifyPeer::fulfillment(c.orders[i].first, {c.orders[i].second})});
        }
    }
    peer.set_orders(orders);

    support::DiagCapture diag;
    ASSERT_TRUE(run());
    EXPECT_EQ(card(*store, "ana")->shipment_status, c.status_after);
    EXPECT_EQ(lines_with(diag, "[cascade]"), c.cascade_lines);
    if (c.stored_status) {
        EXPECT_EQ(unit_state(*store, "SN-1"), c.unit_after);
    }
}

// An unchanged status, a new card with no stored units, and a kept return status all produce no
// cascade. Where two orders compete, only the later order's product 333 moves, so SN-2 follows and
// SN-1 stays Packing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusCascade,
    ::testing::Values(
        CascadeCase{"ChangedStatus", "Packing", {{"in_transit", 222}}, "In Transit",
                    {"[cascade] SN-1 -> In Transit (card ana)"}, "In Transit"},
        CascadeCase{"UnchangedStatus", "In Transit", {{"in_transit", 222}}, "In Transit", {}, "Packing"},
        CascadeCase{"NewCard", std::nullopt, {{"in_transit", 222}}, "In Transit", {}, ""},
        // One cascade for the card, with the products of the order that stays.
        CascadeCase{"LaterOrderDecides", "Packing", {{"in_transit", 222}, {"delivered", 333}}, "Delivered",
                    {"[cascade] SN-2 -> Delivered (card ana)"}, "Packing"},
        CascadeCase{"ReturnStatusStays", "Returned", {{"delivered", 222}}, "Returned", {}, "Packing"}),
    [](const auto& row) { return std::string(row.param.name); });

struct FailedReadCase {
    const char* name;
    std::optional<std::string> stored_status;  // none: the card is new
    bool earlier_order_read;                   // an earlier order of the card was read ("in_transit")
    std::string status_after;
    friend void PrintTo(const FailedReadCase& c, std::ostream* os) { *os << c.name; }
};

class FailedShipmentRead : public SyncCycle, public ::testing::WithParamInterface<FailedReadCase> {};

// A read that failed says nothing about the order: the card keeps the status
// it has, and only a card never seen before starts at "Preparing".
TEST_P(FailedShipmentRead, KeepsTheKnownStatus) {
    // The guest card "unassigned:order:2001" fails with 500 and gets the same status rule as card
    // "ana", which fails with 503.
    const FailedReadCase& c = GetParam();
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    if (c.stored_status) {
        store_card("ana", c.stored_status);
        store_unit(*store, "SN-1", "ana", "Delivered", "222");
    }
    std::vector<ShopifyPeer::Order> orders;
    if (c.earlier_order_read) {
        // Order 1000 is read before the failing 1001, so in that case the card's last known status
        // is the In Transit just read, not the stored one.
        orders.push_back({"1000", "#1000", "111", "Ana", "A", ""});
        peer.set_fulfillments("1000", {ShopifyPeer::fulfillment("in_transit", {999})});
    }
    orders.push_back({"1001", "#1001", "111", "Ana", "A", ""});
    peer.fail_fulfillments("1001", 503);
    orders.push_back({"2001", "#2001", "777", "Guest", "G", ""});
    peer.fail_fulfillments("2001", 500);
    peer.set_orders(orders);
    // The guest card is stored only when a stored status exists, so the NewCard case checks that
    // an unseen guest card starts at Preparing.
    if (c.stored_status) {
        CardRow guest;
        guest.card_id = "unassigned:order:2001";
        guest.is_unassigned = true;
        guest.shipment_status = c.stored_status;
        ASSERT_TRUE(store->upsert_card(guest));
    }

    support::DiagCapture diag;
    auto outcome = run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(card(*store, "ana")->shipment_status, c.status_after);
    // The failed order still becomes the card's order; only its status is held back.
    EXPECT_EQ(card(*store, "ana")->shopify_order_id, "1001");
    ASSERT_EQ(outcome->unassigned_cards.size(), 1u);
    const std::string guest_status = c.stored_status.value_or("Preparing");
    EXPECT_EQ(outcome->unassigned_cards[0].shipment_status, guest_status);
    EXPECT_EQ(card(*store, "unassigned:order:2001")->shipment_status, guest_status);
    const auto failures = lines_with(diag, "[sync] Failed to read");
    ASSERT_EQ(failures.size(), 2u);
    // Only the start and end of each failure line are fixed; the HTTP error detail between them is
    // not checked.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].rfind(i == 0 ? "[sync] Failed to read fulfillments for order 1001: HTTP error: "
                                           : "[sync] Failed to read fulfillments for order 2001: HTTP error: ",
                                    0),
                  0u)
            << failures[i];
        EXPECT_TRUE(failures[i].ends_with(" \xE2\x80\x94 keeping the card's last known status")) << failures[i];
    }
    // With no status change there is nothing to cascade, so the unit keeps Delivered.
    if (c.stored_status && !c.earlier_order_read) {
        EXPECT_TRUE(lines_with(diag, "[cascade]").empty());
        EXPECT_EQ(unit_state(*store, "SN-1"), "Delivered");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedShipmentRead,
                         ::testing::Values(FailedReadCase{"StoredCard", "Delivered", false, "Delivered"},
                                           FailedReadCase{"NewCard", std::nullopt, false, "Preparing"},
                                           FailedReadCase{"EarlierOrderRead", "Delivered", true, "In Transit"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct HangCase {
    const char* name;
    std::vector<std::string> hanging;  // the arguments of the gh run that never ends
    std::string failure_line;
    bool issue_created;
    friend void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }
};

class HungGh : public SyncCycle, public ::testing::WithParamInterface<HangCase> {};

// A gh run that never ends is cut off and fails like any other: the stage
// reports it and the cycle goes on to the next stage.
TEST_P(HungGh, EndsTheRunAndTheCycleGoesOn) {
    const HangCase& c = GetParam();
    testing_gh::FakeGh gh;
    // The hang answer never ends by itself, so only the issues client's time limit stops it.
    gh.respond_when(c.hanging, {testing_gh::FakeAnswer::hang()});
    // The product list answers empty unless it is the hanging run, so product sync has nothing
    // further to fetch.
    gh.respond_when({"list", "tl-product"}, {testing_gh::FakeAnswer{"[]", "", 0, testing_gh::FakeAnswer::Ending::Exit}});
    gh.respond_when({"create"}, {testing_gh::FakeAnswer{"https://github.com/acme/ops/issues/101\n", "", 0,
                                                        testing_gh::FakeAnswer::Ending::Exit}});
    integrations::github::GhIssuesClient issues{gh.path(), "acme", "ops"};
    // Long enough that the runs that do answer never reach it on a loaded machine.
    issues.time_limit = std::chrono::seconds(5);
    source.answer = std::vector<integrations::github::ProjectRow>{recipient_row("I1", "ana", "111")};
    peer.set_orders({{"1001", "#1001", "111", "Ana", "A", ""}});

    support::DiagCapture diag;
    // Passes real issues and GraphQL clients so the product, card issue and return stages all run
    // after the hang.
    auto outcome = run_sync_cycle(store, &source, &rest, config, &issues, &graphql);
    ASSERT_TRUE(outcome) << outcome.error();
    const auto& lines = diag.lines();
    const auto failure = std::find(lines.begin(), lines.end(), c.failure_line);
    ASSERT_NE(failure, lines.end()) << diag.text();
    // The search starts at the failure line, so step 5d must appear after the hang was reported.
    EXPECT_NE(std::find(failure, lines.end(), "[sync] Step 5d: sync_return_states for 1 matched + 0 unassigned cards"),
              lines.end())
        << diag.text();
    // Issue 101 is recorded only if creation was not the hung run.
    EXPECT_EQ(card(*store, "ana")->github_issue_number, c.issue_created ? std::optional<std::int64_t>(101) : std::nullopt);
}

// A hung product list still lets card issue creation succeed, while a hung creation leaves the
// card without an issue; each reports the timeout in its own stage's line.
INSTANTIATE_TEST_SUITE_P(
    Runs, HungGh,
    ::testing::Values(HangCase{"ProductList", {"list", "tl-product"},
                               "[sync] Product sync failed (non-fatal): Failed to list tl-product issues: "
                               "Transport(\"gh timed out after 5 s\")",
                               true},
                      HangCase{"IssueCreate", {"create"},
                               "[sync] Failed to create tl-card issue for ana: Transport(\"gh timed out after 5 s\")",
                               false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tolvane::app
