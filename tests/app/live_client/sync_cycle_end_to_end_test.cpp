// One whole sync cycle over real parts: an in-memory store holding what an
// earlier session left (a card with a serial unit and a local note), project
// rows, a loopback Shopify store (tagged orders over two pages, fulfilments,
// returns and return tracking) and a fake `gh` serving the product issue with
// its unit sub-issues and taking the card issues and comments. Then the same
// cycle again on the same store, which must change nothing that matters.
#include <gtest/gtest.h>

#include <algorithm>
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
using service::db::testing::rows;
using sync_testing::recipient_row;
using testing::ShopifyPeer;
using testing_gh::FakeAnswer;
using testing_gh::FakeCall;
using testing_gh::FakeGh;

// The gh answer for the product list: one issue whose fenced JSON body gives product P1 a Shopify
// product URL. The URL ends in the same number as order 1001's fulfilment line item, which is how
// that order's fulfilment matches the product.
constexpr const char* kProductIssues =
    R"([{"number":12,"title":"Headset","url":"https://github.com/acme/ops/issues/12","body":"```json\n{\"schema_version\":1,\"product_id\":\"P1\",\"image_url\":\"https://cdn.example/p1.png\",\"shopify_product_url\":\"https://admin.shopify.com/store/acme/products/632910392\"}\n```"}])";

// The sub-issues of issue 12: SN-001 on card "ana" in transit, and SN-002 available with no card.
// Their numbers 13 and 14 are the issue numbers the unit rows carry.
constexpr const char* kUnitIssues =
    R"([{"number":13,"id":3000000013,"title":"SN-001","body":"```json\n{\"schema_version\":1,\"serial_id\":\"SN-001\",\"product_id\":\"P1\",\"state\":\"In Transit\",\"assigned_card_id\":\"ana\"}\n```"},)"
    R"({"number":14,"id":3000000014,"title":"SN-002","body":"```json\n{\"schema_version\":1,\"serial_id\":\"SN-002\",\"product_id\":\"P1\",\"state\":\"Available\"}\n```"}])";

// The diagnostic lines a cycle prints from ingest up to the card write. They are the same in both
// cycles because the project rows and orders do not change. Item I4 has no key and is warned
// about, and "cy" has no URL, so only two customer ids are mapped.
const std::vector<std::string> kIngestLines = {
    "[sync] Fetching GH Project rows for project_id=PVT_kwDOA1",
    "[sync] GH ingest: 3 recipients, 1 warnings",
    "[sync]   WARNING: item=I4 reason=missing Title and github_profile_url \u2014 cannot derive recipient key",
    "[sync]   Recipient: key=ana shopify_url=Some(\"https://admin.shopify.com/store/acme/customers/111\")",
    "[sync]   Recipient: key=bo shopify_url=Some(\"https://admin.shopify.com/store/acme/customers/222\")",
    "[sync]   Recipient: key=cy shopify_url=None",
    "[sync] Mapped recipient 'ana' \u2192 customer_id=111",
    "[sync] Mapped recipient 'bo' \u2192 customer_id=222",
    "[sync] Built customer-ID map with 2 entries from 3 GH recipients",
    "[sync] Wrote 3 recipients to SQLite (early \u2014 before Shopify)",
    "[shopify-graphql] Fetched 3 orders with tag 'tol-vane'",
    "[sync] Fetched 3 Shopify orders tagged 'tol-vane'",
    "[sync] Step 4: Writing 2 matched + 1 unassigned cards to SQLite",
};

// Returns `a` with `b` appended; `a` is taken by value so the caller's vector is untouched.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run that prints `text` and succeeds.
FakeAnswer printing(std::string text) { return FakeAnswer{std::move(text), "", 0, FakeAnswer::Ending::Exit}; }

// Matches whole arguments only, so "101" does not match inside a longer URL argument.
bool has_arg(const FakeCall& call, const std::string& arg) {
    return std::find(call.args.begin(), call.args.end(), arg) != call.args.end();
}

// Keeps the matching calls in the order the fake recorded them.
std::vector<FakeCall> calls_with(const std::vector<FakeCall>& calls, const std::string& arg) {
    std::vector<FakeCall> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [&](const FakeCall& c) { return has_arg(c, arg); });
    return found;
}

// Adds a fake gh to the shared fixture. The fixture supplies the in-memory store, the project
// source, the Shopify REST and GraphQL clients, the loopback peer and the config.
class SyncCycleEndToEnd : public sync_testing::SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        // Item I4 has only a Purpose field, so ingest cannot derive a key for it and reports the
        // warning seen in kIngestLines.
        source.answer = std::vector<integrations::github::ProjectRow>{
            recipient_row("I1", "ana", "111", {{"discord_username", "ana#1"}}),
            recipient_row("I2", "bo", "222"),
            recipient_row("I3", "cy"),
            integrations::github::ProjectRow{"I4", {{"Purpose", "Research"}}},
        };

        // What an earlier session left: Ana's card in transit with unit SN-001
        // on it, and a note not yet posted anywhere.
        service::db::RecipientUpsert ana;
        // A bare recipient row; the cycle later writes I1's project fields over it.
        ana.recipient_id = "ana";
        ASSERT_TRUE(store->upsert_recipient(ana));
        CardRow card;
        card.card_id = "ana";
        card.recipient_id = "ana";
        card.recipient_name = "ana";
        card.shipment_status = "In Transit";
        card.product_refs_json = R"([{"product_id":"P1","serial_id":"SN-001","product_name":"Headset"}])";
        card.product_names = {"Headset"};
        ASSERT_TRUE(store->upsert_card(card));
        // A note with no author, not yet synced; the cycle must post it as a comment on the card's
        // new issue and mark it synced.
        ASSERT_TRUE(store->add_note("ana", NoteEntry{"2026-03-01", "Left with the neighbour", std::nullopt}));
        ASSERT_TRUE(store->upsert_product({"P1", "Headset", "https://cdn.example/p1.png",
                                           "https://admin.shopify.com/store/acme/products/632910392", 12}));
        // Unit SN-001 is stored with issue 13, matching the sub-issue answer, and is already in
        // transit on card "ana".
        ASSERT_TRUE(store->upsert_unit({"SN-001", "P1", "In Transit", "ana", std::nullopt, 13}));

        // Three orders served two per page, so they take two requests. Customer 999 is claimed by
        // no recipient, so order 1003 becomes the card "unassigned:order:1003".
        peer.set_orders({{"1001", "#1001", "111", "Ana", "A", "ana@example.com"},
                         {"1002", "#1002", "222", "Bo", "B", "bo@example.com"},
                         {"1003", "#1003", "999", "Zed", "Q", "zed@example.com"}},
                        2);
        // Order 1001 is delivered with P1's product number, so card "ana" moves to Delivered and
        // its unit SN-001 follows in the cascade.
        peer.set_fulfillments("1001", {ShopifyPeer::fulfillment("delivered", {632910392})});
        // These line items match no stored product, so no unit follows these orders.
        peer.set_fulfillments("1002", {ShopifyPeer::fulfillment("in_transit", {777})});
        peer.set_fulfillments("1003", {ShopifyPeer::fulfillment("delivered", {888})});
        // Ana's return is open without a tracked parcel yet; Zed's parcel is on its way back.
        peer.set_returns("1001", {{{"id", "gid://shopify/Return/501"}, {"status", "OPEN"}, {"name", "#1001-R1"}}});
        peer.set_returns("1003", {{{"id", "gid://shopify/Return/503"}, {"status", "OPEN"}, {"name", "#1003-R1"}}});
        peer.set_tracking("gid://shopify/Return/503",
                          {{{"status", "OPEN"},
                            {"reverseDeliveries",
                             {{"nodes",
                               {{{"id", "gid://shopify/ReverseDelivery/71"},
                                 {"deliverable", {{"tracking", {{"number", "1Z9999"}}}}}}}}}}}});

        // Each answer list is used in order, one answer per matching run.
        gh.respond_when({"list", "tl-product"}, {printing(kProductIssues)});
        gh.respond_when({"repos/acme/ops/issues/12/sub_issues"}, {printing(kUnitIssues)});
        // Exactly two issue creations succeed. A third, in either cycle, would get the failing
        // answer, so a duplicate creation would show in the diagnostics and the card rows.
        gh.respond_when({"create"}, {printing("https://github.com/acme/ops/issues/101\n"),
                                     printing("https://github.com/acme/ops/issues/102\n"),
                                     FakeAnswer{"", "no more issues expected", 1, FakeAnswer::Ending::Exit}});
        // The numeric ids gh reports for the two created issues, one per creation.
        gh.respond_when({".id"}, {printing("3000000101\n"), printing("3000000102\n")});
        // One answer only: the single stored note is the one comment expected across both cycles.
        gh.respond_when({"comment"}, {printing("https://github.com/acme/ops/issues/101#issuecomment-1\n")});
    }

    // Unlike the plain sync tests, this passes the gh issues client and the GraphQL client, so the
    // product, card issue and return stages all run.
    std::expected<SyncOutcome, std::string> run() {
        return run_sync_cycle(store, &source, &rest, config, &issues, &graphql);
    }

    // `gh` is declared before `issues` because members are initialised in declaration order, and
    // `issues` needs gh.path().
    FakeGh gh;
    integrations::github::GhIssuesClient issues{gh.path(), "acme", "ops"};
};

TEST_F(SyncCycleEndToEnd, SyncsEverythingOnceAndASecondCycleChangesNothing) {
    // Every query orders its rows, so the row lists compare deterministically across cycles.
    const std::string cards_sql =
        "SELECT card_id, recipient_id, shopify_order_id, shipment_status, is_unassigned, "
        "unassigned_customer_name, product_refs_json, github_issue_number FROM cards ORDER BY card_id";
    const std::string notes_sql = "SELECT id, card_id, note_date, content, author, synced_at FROM notes ORDER BY id";
    const std::string units_sql =
        "SELECT serial_id, product_id, state, assigned_card_id, github_issue_number FROM serial_instances "
        "ORDER BY serial_id";
    // Reads the issue number out of each queued edit's JSON payload, so the queued edits can be
    // checked against the issues they target.
    const std::string edits_sql =
        "SELECT id, entity_type, entity_id, edit_type, json_extract(payload, '$.issue_number'), retry_count "
        "FROM pending_edits ORDER BY id";

    // Captures only the lines printed while it lives, so the two cycles' lines are checked apart.
    support::DiagCapture first_lines;
    auto first = run();
    ASSERT_TRUE(first) << first.error();

    // The cascade queues an edit for SN-001, so the unit upsert from GitHub is skipped and cannot
    // revert it to the issue's "In Transit". Issues are created only for the matched cards "ana"
    // and "bo". The return stage then moves "ana" and SN-001 on to Return Created.
    EXPECT_EQ(first_lines.lines(),
              joined(kIngestLines,
                     {
                         "[cascade] SN-001 -> Delivered (card ana)",
                         "[sync] Skipping unit upsert for SN-001 \u2014 pending edits in flight",
                         "[sync_products] shopify_client is_some=true",
                         "[sync_products] products_needing_image: 0",
                         "[sync] Product sync complete: 1 products synced",
                         "[sync] Created tl-card issue #101 for ana",
                         "[sync] Created tl-card issue #102 for bo",
                         "[sync] Card issue sync complete: 2 issues created",
                         "[sync] Step 5d: sync_return_states for 2 matched + 1 unassigned cards",
                         "[sync_return_states] Checking card ana (order 1001)",
                         "[sync_return_states] Card ana has 1 returns",
                         "[sync_return_states] Card ana return gid://shopify/Return/501 has 0 reverse delivery trackings",
                         "[sync_return_states] Card ana -> Return Created",
                         "[sync_return_states] SN-001 Delivered -> Return Created",
                         "[sync_return_states] Checking card bo (order 1002)",
                         "[sync_return_states] Card bo has 0 returns",
                         "[sync_return_states] Checking card unassigned:order:1003 (order 1003)",
                         "[sync_return_states] Card unassigned:order:1003 has 1 returns",
                         "[sync_return_states] Card unassigned:order:1003 return gid://shopify/Return/503 has 1 reverse "
                         "delivery trackings",
                         "[sync_return_states]   tracking gid://shopify/ReverseDelivery/71: InTransit",
                         "[sync_return_states] Card unassigned:order:1003 -> Return Underway",
                     }))
        << first_lines.text();

    // "cy" has no profile URL, so its entry reports no Shopify profile.
    EXPECT_EQ(first->recipients, (std::vector<RecipientListEntry>{
                                     {"ana", "ana", true, "I1"}, {"bo", "bo", true, "I2"}, {"cy", "cy", false, "I3"}}));
    ASSERT_EQ(first->unassigned_cards.size(), 1u);
    EXPECT_EQ(first->unassigned_cards[0].recipient_id, "unassigned:order:1003");
    // The unassigned card's name joins the order's first and last names.
    EXPECT_EQ(first->unassigned_cards[0].recipient_name, "Zed Q");
    EXPECT_EQ(first->unassigned_cards[0].shipment_status, "Return Underway");

    EXPECT_EQ(rows(*store, "SELECT recipient_id, github_item_id, discord_username FROM recipients ORDER BY 1"),
              (std::vector<std::string>{"ana|I1|ana#1", "bo|I2|NULL", "cy|I3|NULL"}));
    // Card "ana" keeps its stored references and gets order 1001 and issue 101. Card "bo" gets
    // issue 102. The unassigned card has neither a recipient nor an issue.
    const auto cards_after_first = rows(*store, cards_sql);
    EXPECT_EQ(cards_after_first,
              (std::vector<std::string>{
                  R"(ana|ana|1001|Return Created|0|NULL|[{"product_id":"P1","serial_id":"SN-001","product_name":"Headset"}]|101)",
                  "bo|bo|1002|In Transit|0|NULL|[]|102",
                  "unassigned:order:1003|NULL|1003|Return Underway|1|Zed Q|[]|NULL"}));
    // SN-001 follows its card to Return Created; SN-002 stays available and unassigned with issue
    // 14.
    EXPECT_EQ(rows(*store, units_sql),
              (std::vector<std::string>{"SN-001|P1|Return Created|ana|13", "SN-002|P1|Available|NULL|14"}));
    const auto notes_after_first = rows(*store, notes_sql);
    ASSERT_EQ(notes_after_first.size(), 1u);
    // The autoincrement id is cut off. synced_at must equal SQLite's current date, which shows the
    // note was posted and then marked.
    EXPECT_EQ(notes_after_first[0].substr(notes_after_first[0].find('|') + 1),
              "ana|2026-03-01|Left with the neighbour|NULL|" + rows(*store, "SELECT date('now')")[0]);
    const auto edits_after_first = rows(*store, edits_sql);
    // Two edits remain queued: the card body update for issue 101 and the unit state update for
    // issue 13, each with no retries.
    ASSERT_EQ(edits_after_first.size(), 2u);
    // The cascade's unit edit was replaced by the return stage's newer one.
    EXPECT_EQ(edits_after_first[0].substr(edits_after_first[0].find('|') + 1), "card|ana|UpdateCardBody|101|0");
    EXPECT_EQ(edits_after_first[1].substr(edits_after_first[1].find('|') + 1),
              "serial_instance|SN-001|UpdateUnitState|13|0");

    // Both creations carry the tl-card label and name their recipient key in the body. The only
    // comment goes to issue 101 and carries the stored note.
    const auto gh_first = gh.calls();
    const auto created = calls_with(gh_first, "create");
    ASSERT_EQ(created.size(), 2u);
    for (const FakeCall& call : created) EXPECT_TRUE(has_arg(call, "tl-card"));
    EXPECT_NE(created[0].body.find("\"recipient_key\": \"ana\""), std::string::npos) << created[0].body;
    EXPECT_NE(created[1].body.find("\"recipient_key\": \"bo\""), std::string::npos) << created[1].body;
    const auto comments = calls_with(gh_first, "comment");
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_TRUE(has_arg(comments[0], "101"));
    EXPECT_NE(comments[0].body.find("Left with the neighbour"), std::string::npos) << comments[0].body;

    // The second cycle runs on the same store and the same fake gh, whose answer lists continue
    // where the first cycle left them.
    support::DiagCapture second_lines;
    auto second = run();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->recipients, first->recipients);
    EXPECT_EQ(second->unassigned_cards.size(), 1u);
    EXPECT_EQ(second->unassigned_cards[0].shipment_status, "Return Underway");

    // Same cards (Ana's held back by her queued body edit), same units, the
    // note untouched, the queue unchanged, and no issue or comment made twice.
    EXPECT_EQ(rows(*store, cards_sql), cards_after_first);
    EXPECT_EQ(rows(*store, units_sql),
              (std::vector<std::string>{"SN-001|P1|Return Created|ana|13", "SN-002|P1|Available|NULL|14"}));
    EXPECT_EQ(rows(*store, notes_sql), notes_after_first);
    EXPECT_EQ(rows(*store, edits_sql), edits_after_first);
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM recipients")[0], "3");
    const auto gh_all = gh.calls();
    EXPECT_EQ(calls_with(gh_all, "create").size(), 2u);
    EXPECT_EQ(calls_with(gh_all, "comment").size(), 1u);
    // Card "ana" is now skipped because its queued body edit protects it. With statuses unchanged
    // no cascade runs, with both cards holding issues nothing is created, and the return checks
    // report no transitions.
    EXPECT_EQ(second_lines.lines(),
              joined(kIngestLines,
                     {
                         "[sync] Skipping card upsert for ana \u2014 pending edits in flight",
                         "[sync] Skipping unit upsert for SN-001 \u2014 pending edits in flight",
                         "[sync_products] shopify_client is_some=true",
                         "[sync_products] products_needing_image: 0",
                         "[sync] Product sync complete: 1 products synced",
                         "[sync] Step 5d: sync_return_states for 2 matched + 1 unassigned cards",
                         "[sync_return_states] Checking card ana (order 1001)",
                         "[sync_return_states] Card ana has 1 returns",
                         "[sync_return_states] Card ana return gid://shopify/Return/501 has 0 reverse delivery trackings",
                         "[sync_return_states] Checking card bo (order 1002)",
                         "[sync_return_states] Card bo has 0 returns",
                         "[sync_return_states] Checking card unassigned:order:1003 (order 1003)",
                         "[sync_return_states] Card unassigned:order:1003 has 1 returns",
                         "[sync_return_states] Card unassigned:order:1003 return gid://shopify/Return/503 has 1 reverse "
                         "delivery trackings",
                         "[sync_return_states]   tracking gid://shopify/ReverseDelivery/71: InTransit",
                     }))
        << second_lines.text();
}

}  // namespace
}  // namespace tolvane::app
