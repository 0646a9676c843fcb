/*
 * Tests the return sync: `next_return_state` as a pure table, `units_of_card` choosing a card's
 * units, and `sync_return_states` against a loopback Shopify GraphQL server. For each card
 * snapshot with an order id, the sync asks for the order's returns, then the tracking of returns.
 * It moves card `shipment_status` and unit states along Delivered, Return Created, Return Underway
 * and Returned, stores the changes, queues GitHub edits in `pending_edits` and raises the flush
 * signal. Fixtures seed two recipients with bare cards and product P1. Tests enqueue GraphQL
 * answers in the order they will be asked and check diag lines, request ids, stored rows and the
 * queue.
 */
#include "app/live_client/return_sync.hpp"

#include <gtest/gtest.h>

#include "app/dashboard/assignment.hpp"
#include "app/live_client/card_issue_sync.hpp"
#include "app/live_client/snapshot.hpp"
#include "integrations/http/loopback_server.hpp"
#include "service/db/store_test_util.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

using integrations::shopify::ReverseDeliveryState;
using integrations::shopify::ShopifyGraphqlClient;
using service::db::CardRow;
using service::db::SqliteStore;
using service::db::UnitRow;
using service::db::testing::exec;
using service::db::testing::open_store;
using service::db::testing::RaceBefore;
using service::db::testing::rows;
using support::Json;
using testing::LoopbackServer;
using testing::read_fixture;

// --- next state of a unit ----------------------------------------------------

struct NextCase {
    // `open` says whether an open return exists and `tracking` is the delivery state seen, if any;
    // a nullopt `next` means the unit stays where it is.
    const char* name;
    const char* current;
    bool open;
    std::optional<ReverseDeliveryState> tracking;
    std::optional<std::string> next;
};
void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }

class NextReturnState : public ::testing::TestWithParam<NextCase> {};

// From the table: Delivered moves only with an open return. Return Created moves on any tracking
// state, even Unknown and even without an open return. Return Underway moves only on Delivered
// tracking. States match case-sensitively, so "delivered" stays.
TEST_P(NextReturnState, MovesOneStepAtMost) {
    EXPECT_EQ(next_return_state(GetParam().current, GetParam().open, GetParam().tracking), GetParam().next);
}

const auto kInTransit = ReverseDeliveryState::in_transit();
const auto kArrived = ReverseDeliveryState::delivered();
// An Unknown tracking state, which still counts as tracking for Return Created.
const auto kNoNumber = ReverseDeliveryState::unknown("no_tracking_number");

INSTANTIATE_TEST_SUITE_P(
    Table, NextReturnState,
    ::testing::Values(NextCase{"DeliveredOpen", "Delivered", true, std::nullopt, "Return Created"},
                      NextCase{"DeliveredNotOpen", "Delivered", false, kArrived, std::nullopt},
                      // Never two steps at once.
                      NextCase{"DeliveredOpenArrived", "Delivered", true, kArrived, "Return Created"},
                      NextCase{"CreatedInTransit", "Return Created", true, kInTransit, "Return Underway"},
                      NextCase{"CreatedArrived", "Return Created", false, kArrived, "Return Underway"},
                      NextCase{"CreatedAnyTrackingState", "Return Created", false, kNoNumber, "Return Underway"},
                      NextCase{"CreatedNoTracking", "Return Created", true, std::nullopt, std::nullopt},
                      NextCase{"UnderwayArrived", "Return Underway", true, kArrived, "Returned"},
                      NextCase{"UnderwayInTransit", "Return Underway", true, kInTransit, std::nullopt},
                      NextCase{"UnderwayNoTracking", "Return Underway", true, std::nullopt, std::nullopt},
                      NextCase{"ReturnedStays", "Returned", true, kArrived, std::nullopt},
                      NextCase{"AvailableStays", "Available", true, std::nullopt, std::nullopt},
                      NextCase{"CaseMatters", "delivered", true, std::nullopt, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// --- store fixture -------------------------------------------------------------

// Recipients r1 and r2 with bare cards and the product P1, ready for units.
class ReturnStore : public ::testing::Test {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        for (const char* id : {"r1", "r2"}) {
            service::db::RecipientUpsert recipient;
            recipient.recipient_id = id;
            ASSERT_TRUE(store->upsert_recipient(recipient));
            CardRow row;
            row.card_id = id;
            row.recipient_id = id;
            ASSERT_TRUE(store->upsert_card(row));
        }
        // Cards r1 and r2 carry their recipient's id, so tests can name a card and its recipient
        // alike.
        ASSERT_TRUE(store->upsert_product(service::db::ProductRow{"P1", "Headset", {}, {}, 40}));
    }

    void add_unit(const std::string& serial, const std::string& state, std::optional<std::string> card,
                  std::optional<std::int64_t> issue = std::nullopt) {
        // Every unit gets the same assignment time; `issue` is the unit's sub-issue number, and
        // without one no state edit can be queued.
        ASSERT_TRUE(store->upsert_unit(UnitRow{serial, "P1", state, std::move(card), "2026-03-01T10:00:00Z", issue}));
    }

    std::string unit_state(const std::string& serial) {
        const auto unit = store->get_unit(serial);
        // "?" marks a unit that could not be read or does not exist.
        return unit && *unit ? (*unit)->state : "?";
    }

    std::shared_ptr<SqliteStore> store;
};

using UnitsOfCard = ReturnStore;

// Only SN-4 (Return Underway) and SN-1 (Delivered), in ref order, are kept. Left out are a ref
// without a serial, SN-3 on r2, unassigned SN-6, Returned SN-2, missing SN-404, and SN-5, whose
// row no longer reads.
TEST_F(UnitsOfCard, TakesTheCardsUnitsOnTheReturnPathInReferenceOrder) {
    add_unit("SN-1", "Delivered", "r1");
    add_unit("SN-2", "Returned", "r1");
    add_unit("SN-3", "Delivered", "r2");
    add_unit("SN-4", "Return Underway", "r1");
    add_unit("SN-5", "Return Created", "r1");
    add_unit("SN-6", "Delivered", std::nullopt);
    // An unreadable row is left out with a line; the others still count.
    exec(*store, "UPDATE serial_instances SET github_issue_number = 'x' WHERE serial_id = 'SN-5'");
    const std::vector<ProductRef> refs = {{"P1", "SN-4", std::nullopt}, {"P1", std::nullopt, "Headset"},
                                          {"P1", "SN-1", std::nullopt}, {"P1", "SN-2", std::nullopt},
                                          {"P1", "SN-3", std::nullopt}, {"P1", "SN-6", std::nullopt},
                                          {"P1", "SN-404", std::nullopt}, {"P1", "SN-5", std::nullopt}};
    support::DiagCapture diag;

    const auto units = units_of_card(refs, "r1", *store);

    std::vector<std::string> serials;
    for (const UnitRow& unit : units) serials.push_back(unit.serial_id);
    EXPECT_EQ(serials, (std::vector<std::string>{"SN-4", "SN-1"}));
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_TRUE(diag.lines()[0].starts_with("[sync_return_states] Failed to read unit SN-5: ")) << diag.lines()[0];
}

// --- the sync against a loopback Shopify --------------------------------------

std::string returns_answer(const std::vector<std::pair<std::string, std::string>>& returns) {
    Json nodes = Json::array();
    for (const auto& [id, status] : returns) {
        nodes.push_back({{"id", id}, {"status", status}, {"name", "#1001-R"}, {"returnLineItems", {{"nodes", Json::array()}}}});
    }
    return Json{{"data", {{"order", {{"returns", {{"nodes", nodes}}}}}}}}.dump();
}

// One reverse fulfilment order with one delivery.
std::string tracking_answer(const std::string& order_status, const std::string& number) {
    // An empty number gives a delivery with no tracking number.
    const Json delivery = {{"id", "gid://shopify/ReverseDelivery/1"}, {"deliverable", {{"tracking", {{"number", number}}}}}};
    const Json order = {{"status", order_status}, {"reverseDeliveries", {{"nodes", Json::array({delivery})}}}};
    return Json{{"data", {{"node", {{"reverseFulfillmentOrders", {{"nodes", Json::array({order})}}}}}}}}.dump();
}

const std::string kOpenReturn = "gid://shopify/Return/1";
const std::string kClosedReturn = "gid://shopify/Return/2";
// A GraphQL error answer, reported by the client as "GraphQL error: boom".
const std::string kGraphqlFailure = R"({"errors":[{"message":"boom"}]})";

class ReturnSync : public ReturnStore {
protected:
    void SetUp() override {
        ReturnStore::SetUp();
        ASSERT_TRUE(server.ok());
        graphql.set_origin(server.origin());
    }

    // Stores a card on order 1001 with the given refs, and an issue number when one is given. The
    // snapshot is built from the stored row so it carries what the store holds, falling back to
    // the built row if the read fails.
    RecipientCardSnapshot set_card(const std::string& id, std::optional<std::string> status,
                                   std::vector<ProductRef> refs = {}, std::optional<std::int64_t> issue = std::nullopt) {
        CardRow row;
        row.card_id = id;
        row.recipient_id = id;
        row.recipient_name = "Ada";
        row.shopify_order_id = "1001";
        row.shopify_order_name = "#1001";
        row.shipment_status = std::move(status);
        row.shipment_status_date = "2026-03-01";
        row.product_refs_json = write_product_refs(refs);
        EXPECT_TRUE(store->upsert_card(row));
        if (issue) {
            EXPECT_TRUE(store->set_card_issue_number(id, *issue));
        }
        auto stored = store->get_card(id);
        return card_row_to_snapshot(stored && *stored ? **stored : row);
    }

    std::string card_status(const std::string& id) {
        const auto row = store->get_card(id);
        // "NULL" is a card with no status; "?" is one that could not be read.
        return row && *row ? (*row)->shipment_status.value_or("NULL") : "?";
    }

    // The "id" variable of each request, in order.
    std::vector<std::string> asked_ids() const {
        std::vector<std::string> ids;
        for (const auto& request : server.requests()) {
            const auto body = support::parse_json_strict(request.body);
            // A request whose body is not JSON shows as "?".
            ids.push_back(body ? (*body)["variables"].value("id", "?") : "?");
        }
        return ids;
    }

    std::vector<std::string> pending() {
        // Ordered so the expected lists can be written in a fixed order.
        return rows(*store, "SELECT entity_type, entity_id, edit_type FROM pending_edits ORDER BY entity_type, entity_id");
    }

    LoopbackServer server;
    ShopifyGraphqlClient graphql{"tolvane-dev", "shpat_test"};
    dashboard::FlushSignal signal;
};

TEST_F(ReturnSync, CardsWithoutOrderOrReturnsOnlyReport) {
    RecipientCardSnapshot no_order = set_card("r1", "Delivered");
    // Only the snapshot loses its order id; the stored card still has 1001, so the skip comes from
    // the snapshot.
    no_order.shopify_order_id.reset();
    RecipientCardSnapshot empty_order = no_order;
    empty_order.shopify_order_id = "";
    const RecipientCardSnapshot no_returns = set_card("r2", "Delivered");
    server.enqueue_json(returns_answer({}));
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {no_order, empty_order, no_returns}, signal);

    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"[sync_return_states] Checking card r2 (order 1001)",
                                                      "[sync_return_states] Card r2 has 0 returns"}));
    // Cards without an order make no request; r2's query uses the order id as a Shopify gid.
    EXPECT_EQ(asked_ids(), std::vector<std::string>{"gid://shopify/Order/1001"});
    EXPECT_EQ(card_status("r2"), "Delivered");
    // No status changed, so the flusher is not woken.
    EXPECT_FALSE(signal.flag);
}

// One call takes a delivered card with an open, tracked return to "Return
// Underway" and its unit through every step to "Returned".
TEST_F(ReturnSync, ATrackedArrivedReturnMovesCardOneStepAndUnitAllTheWay) {
    add_unit("SN-1", "Delivered", "r1", 41);
    const auto card = set_card("r1", "Delivered", {{"P1", "SN-1", std::nullopt}}, 12);
    server.enqueue_json(read_fixture("shopify/order_returns.json"));  // open and cancelled
    // Three tracking answers for the three tracking questions; `asked_ids` below shows the same
    // return asked each time.
    for (int i = 0; i < 3; ++i) server.enqueue_json(read_fixture("shopify/return_tracking.json"));
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    const std::string tag = "[sync_return_states] ";
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                                tag + "Checking card r1 (order 1001)",
                                tag + "Card r1 has 2 returns",
                                tag + "Card r1 return gid://shopify/Return/945000954 has 4 reverse delivery trackings",
                                tag + "  tracking gid://shopify/ReverseDelivery/71409749: InTransit",
                                tag + R"(  tracking gid://shopify/ReverseDelivery/71409750: Unknown("no_tracking_number"))",
                                tag + "  tracking gid://shopify/ReverseDelivery/71409751: Delivered",
                                tag + R"(  tracking gid://shopify/ReverseDelivery/71409752: Unknown("no_tracking_number"))",
                                tag + "Card r1 -> Return Underway",
                                tag + "SN-1 Delivered -> Return Created",
                                tag + "SN-1 Return Created -> Return Underway",
                                tag + "SN-1 Return Underway -> Returned",
                            }));
    // The cancelled return is never asked for tracking.
    EXPECT_EQ(asked_ids(), (std::vector<std::string>{"gid://shopify/Order/1001", "gid://shopify/Return/945000954",
                                                     "gid://shopify/Return/945000954", "gid://shopify/Return/945000954"}));
    EXPECT_EQ(card_status("r1"), "Return Underway");
    // The unit keeps its card and loses its assignment time.
    EXPECT_EQ(rows(*store, "SELECT state, assigned_card_id, COALESCE(assigned_at, 'NULL') FROM serial_instances"),
              std::vector<std::string>{"Returned|r1|NULL"});

    // The card's issue gets the stored row's body with the new status; the
    // unit's sub-issue its last state.
    EXPECT_EQ(pending(), (std::vector<std::string>{"card|r1|UpdateCardBody", "serial_instance|SN-1|UpdateUnitState"}));
    // The expected payload is rebuilt from the stored card, so it holds the new status and issue
    // 12.
    auto row = **store->get_card("r1");
    const std::string body = integrations::github::render_card_issue_body(card_issue_body_of(row));
    EXPECT_EQ(rows(*store, "SELECT payload FROM pending_edits WHERE edit_type = 'UpdateCardBody'"),
              std::vector<std::string>{card_body_edit_payload(body, 12)});
    const auto unit_payload = rows(*store, "SELECT payload FROM pending_edits WHERE edit_type = 'UpdateUnitState'");
    ASSERT_EQ(unit_payload.size(), 1u);
    // The unit body sits inside the payload as an escaped JSON string, hence the escaped quotes.
    EXPECT_NE(unit_payload[0].find(R"(\"state\": \"Returned\")"), std::string::npos) << unit_payload[0];
    EXPECT_TRUE(signal.flag);
}

// Card status and unit state after one call, by the returns of the order and
// the answer to every tracking query.
struct StepCase {
    const char* name;
    const char* card_before;
    std::optional<std::string> unit_before;
    std::vector<std::pair<std::string, std::string>> returns;
    // `requests` is how many server answers one call uses: the returns query plus each tracking
    // query.
    std::string tracking;  // answer to every tracking query
    const char* card_after;
    std::optional<std::string> unit_after;
    std::size_t requests;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ReturnSteps : public ReturnSync, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ReturnSteps, MoveCardAndUnitAlongTheReturnPath) {
    const StepCase& c = GetParam();
    std::vector<ProductRef> refs;
    if (c.unit_before) {
        add_unit("SN-1", *c.unit_before, "r1", 41);
        refs.push_back({"P1", "SN-1", std::nullopt});
    }
    const auto card = set_card("r1", c.card_before, refs, 12);
    server.enqueue_json(returns_answer(c.returns));
    // Six answers exceed any case's needs; `requests` checks how many were used.
    for (int i = 0; i < 6; ++i) server.enqueue_json(c.tracking);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    EXPECT_EQ(card_status("r1"), c.card_after);
    if (c.unit_after) {
        EXPECT_EQ(unit_state("SN-1"), *c.unit_after);
    }
    EXPECT_EQ(server.requests().size(), c.requests) << diag.text();
    // An `UpdateCardBody` edit is queued exactly when the card's status changed.
    const bool card_moved = std::string(c.card_before) != c.card_after;
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM pending_edits WHERE edit_type = 'UpdateCardBody'"),
              std::vector<std::string>{card_moved ? "1" : "0"});
}

const std::string kTrackedInTransit = tracking_answer("OPEN", "1Z1");
const std::string kTrackedArrived = tracking_answer("COMPLETED", "1Z1");
const std::string kUntracked = tracking_answer("OPEN", "");

// A closed return ends the path without asking tracking, since those cases use one request. An
// open return next to it still costs one more, and a declined return is treated as no return.
INSTANTIATE_TEST_SUITE_P(
    Table, ReturnSteps,
    ::testing::Values(
        StepCase{"OpenUntrackedCreatesReturn", "Delivered", "Delivered", {{kOpenReturn, "REQUESTED"}}, kUntracked,
                 "Return Created", "Return Created", 3},
        StepCase{"OpenInTransitGoesUnderway", "Delivered", "Delivered", {{kOpenReturn, "OPEN"}}, kTrackedInTransit,
                 "Return Underway", "Return Underway", 4},
        StepCase{"CreatedUntrackedStays", "Return Created", "Return Created", {{kOpenReturn, "APPROVED"}}, kUntracked,
                 "Return Created", "Return Created", 3},
        // A card leaves "Return Underway" only through a closed return.
        StepCase{"UnderwayCardStaysUnitsArrive", "Return Underway", "Return Underway", {{kOpenReturn, "OPEN"}},
                 kTrackedArrived, "Return Underway", "Returned", 3},
        StepCase{"ClosedLeavesPackingCard", "Packing", std::nullopt, {{kClosedReturn, "CLOSED"}}, kUntracked, "Packing",
                 std::nullopt, 1},
        StepCase{"ClosedEndsReturnCreated", "Return Created", "Return Created", {{kClosedReturn, "CLOSED"}}, kUntracked,
                 "Returned", "Returned", 1},
        StepCase{"ClosedWinsOverOpen", "Delivered", "Delivered", {{kOpenReturn, "OPEN"}, {kClosedReturn, "CLOSED"}},
                 kUntracked, "Returned", "Returned", 2},
        StepCase{"DeclinedCountsForNothing", "Delivered", "Delivered", {{kOpenReturn, "DECLINED"}}, kTrackedArrived,
                 "Delivered", "Delivered", 1},
        // The card's tracking is asked whatever its status.
        StepCase{"PackingCardWithOpenReturn", "Packing", std::nullopt, {{kOpenReturn, "OPEN"}}, kTrackedInTransit,
                 "Packing", std::nullopt, 2},
        StepCase{"ReturnedUnitStays", "Returned", "Returned", {{kOpenReturn, "OPEN"}}, kTrackedArrived, "Returned",
                 "Returned", 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReturnSync, AClosedReturnAlsoEndsUnitsThatTrackingAlreadyReturned) {
    add_unit("SN-1", "Return Underway", "r1", 41);
    // SN-2's state is stored but, with no sub-issue, no edit is queued for it.
    add_unit("SN-2", "Return Created", "r1");  // no sub-issue: stored, not queued
    const auto card = set_card("r1", "Return Underway", {{"P1", "SN-1", std::nullopt}, {"P1", "SN-2", std::nullopt}});
    server.enqueue_json(returns_answer({{kClosedReturn, "CLOSED"}}));
    // One tracking answer: the open-path step runs before the closed return moves the rest.
    server.enqueue_json(kTrackedArrived);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    const std::string tag = "[sync_return_states] ";
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                                tag + "Checking card r1 (order 1001)",
                                tag + "Card r1 has 1 returns",
                                tag + "Card r1 -> Returned",
                                tag + "SN-1 Return Underway -> Returned",
                                tag + "SN-1 Return Underway -> Returned (return closed)",
                                tag + "SN-2 Return Created -> Returned (return closed)",
                                "[queue_unit_state_edit] Unit SN-2 has no github_issue_number \u2014 skipping GH write-back",
                            }));
    EXPECT_EQ(unit_state("SN-1"), "Returned");
    EXPECT_EQ(unit_state("SN-2"), "Returned");
    // The card has no issue: only the unit with a sub-issue is queued.
    EXPECT_EQ(pending(), std::vector<std::string>{"serial_instance|SN-1|UpdateUnitState"});
}

TEST_F(ReturnSync, AFailedOrderIsLoggedAndTheNextCardChecked) {
    const auto first = set_card("r1", "Delivered");
    const auto second = set_card("r2", "Delivered");
    server.enqueue_json(kGraphqlFailure);
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    server.enqueue_json(kUntracked);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {first, second}, signal);

    ASSERT_GE(diag.lines().size(), 2u);
    EXPECT_EQ(diag.lines()[1], "[sync_return_states] Failed to query returns for order 1001: GraphQL error: boom");
    EXPECT_EQ(card_status("r1"), "Delivered");
    EXPECT_EQ(card_status("r2"), "Return Created");
}

// Three tracking queries fail: the card's and one per unit. A failure for the Return Created unit
// is logged, the Return Underway unit's is not, and neither unit moves.
TEST_F(ReturnSync, FailedTrackingQueriesAreLoggedExceptForUnderwayUnits) {
    add_unit("SN-1", "Return Created", "r1", 41);
    add_unit("SN-2", "Return Underway", "r1", 42);
    const auto card = set_card("r1", "Delivered", {{"P1", "SN-1", std::nullopt}, {"P1", "SN-2", std::nullopt}});
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    for (int i = 0; i < 3; ++i) server.enqueue_json(kGraphqlFailure);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    const std::string tag = "[sync_return_states] ";
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                                tag + "Checking card r1 (order 1001)",
                                tag + "Card r1 has 1 returns",
                                tag + "Card r1 tracking query failed for return " + kOpenReturn + ": GraphQL error: boom",
                                tag + "Card r1 -> Return Created",
                                tag + "Failed to query tracking for return " + kOpenReturn + ": GraphQL error: boom",
                            }));
    EXPECT_EQ(unit_state("SN-1"), "Return Created");
    EXPECT_EQ(unit_state("SN-2"), "Return Underway");
    // The returns query plus three tracking queries.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ReturnSync, FailedWritesAreLoggedAndTheOtherUnitsStillMove) {
    add_unit("SN-1", "Delivered", "r1", 41);
    add_unit("SN-2", "Delivered", "r1", 42);
    const auto card = set_card("r1", "Delivered", {{"P1", "SN-1", std::nullopt}, {"P1", "SN-2", std::nullopt}}, 12);
    // The card's status update and SN-1's update are refused; SN-2 is untouched by both triggers.
    exec(*store, "CREATE TRIGGER refuse_card BEFORE UPDATE OF shipment_status ON cards "
                 "BEGIN SELECT RAISE(ABORT, 'card refused'); END;"
                 "CREATE TRIGGER refuse_unit BEFORE UPDATE ON serial_instances WHEN old.serial_id = 'SN-1' "
                 "BEGIN SELECT RAISE(ABORT, 'unit refused'); END;");
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    for (int i = 0; i < 3; ++i) server.enqueue_json(kUntracked);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    const auto& lines = diag.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync_return_states] Failed to update card r1: card refused"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync_return_states] Failed to update SN-1: unit refused"),
              lines.end());
    EXPECT_EQ(card_status("r1"), "Delivered");
    EXPECT_EQ(unit_state("SN-1"), "Delivered");
    EXPECT_EQ(unit_state("SN-2"), "Return Created");
    // Only SN-2's move is queued; the refused card gets no `UpdateCardBody`.
    EXPECT_EQ(pending(), std::vector<std::string>{"serial_instance|SN-2|UpdateUnitState"});
}

// The user takes the unit off the card right before the sync moves it: the
// sync leaves it where the user put it, without a line or a queued edit.
TEST_F(ReturnSync, AUnitRemovedMeanwhileIsLeftAlone) {
    add_unit("SN-1", "Delivered", "r1", 41);
    const auto card = set_card("r1", "Return Underway", {{"P1", "SN-1", std::nullopt}}, 12);
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    for (int i = 0; i < 3; ++i) server.enqueue_json(kUntracked);
    support::DiagCapture diag;
    {
        // Before the sync's first write, the user frees SN-1.
        RaceBefore race(*store, RaceBefore::first_write, [&] {
            ASSERT_TRUE(store->update_unit_state("SN-1", "Available", std::nullopt, std::nullopt));
        });
        sync_return_states(graphql, *store, {card}, signal);
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(rows(*store, "SELECT state, COALESCE(assigned_card_id, 'NULL') FROM serial_instances"),
              std::vector<std::string>{"Available|NULL"});
    EXPECT_TRUE(pending().empty());
    // No diag line mentions SN-1, so the skip is silent.
    for (const auto& line : diag.lines()) EXPECT_EQ(line.find("SN-1"), std::string::npos) << line;
}

// The user takes the unit off the card right after the sync moved it: the
// queue ends holding the removal's edit, not the sync's edit for the card.
TEST_F(ReturnSync, AUnitRemovedRightAfterItsMoveKeepsTheRemovalsEdit) {
    add_unit("SN-1", "Delivered", "r1", 41);
    const auto card = set_card("r1", "Return Underway", {{"P1", "SN-1", std::nullopt}}, 12);
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    for (int i = 0; i < 3; ++i) server.enqueue_json(kUntracked);
    support::DiagCapture diag;
    bool moved = false;
    {
        // Returns false until an "atomically" operation has been seen, then true for the next
        // operation, so the removal runs right after the sync's atomic unit move.
        RaceBefore race(
            *store,
            [&](std::string_view operation, bool) {
                if (moved) return true;
                moved = operation == "atomically";
                return false;
            },
            [&] { ASSERT_TRUE(dashboard::remove_unit_from_card(*store, "SN-1")); });
        sync_return_states(graphql, *store, {card}, signal);
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(rows(*store, "SELECT state, COALESCE(assigned_card_id, 'NULL') FROM serial_instances"),
              std::vector<std::string>{"Available|NULL"});
    // Reads the state and card out of the queued unit body. `substr` from position 9 skips the
    // 8-character opening fence, and length minus 12 also drops the 4-character closing fence.
    EXPECT_EQ(rows(*store,
                   "SELECT entity_id || '|' || json_extract(substr(json_extract(payload, '$.body'), 9, "
                   "length(json_extract(payload, '$.body')) - 12), '$.state') || '|' || "
                   "COALESCE(json_extract(substr(json_extract(payload, '$.body'), 9, "
                   "length(json_extract(payload, '$.body')) - 12), '$.assigned_card_id'), 'null') "
                   "FROM pending_edits WHERE edit_type = 'UpdateUnitState'"),
              std::vector<std::string>{"SN-1|Available|null"});
}

TEST_F(ReturnSync, AnUnreadableCardSkipsItsStatusButNotItsUnits) {
    add_unit("SN-1", "Delivered", "r1", 41);
    const auto card = set_card("r1", "Delivered", {{"P1", "SN-1", std::nullopt}}, 12);
    // A `last_updated_at` of 'soon' makes the card row unreadable, so its status update is
    // skipped.
    exec(*store, "UPDATE cards SET last_updated_at = 'soon' WHERE card_id = 'r1'");
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    for (int i = 0; i < 3; ++i) server.enqueue_json(kUntracked);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    ASSERT_GE(diag.lines().size(), 3u);
    EXPECT_TRUE(diag.lines()[2].starts_with("[sync_return_states] Failed to read card r1: ")) << diag.lines()[2];
    EXPECT_EQ(rows(*store, "SELECT shipment_status FROM cards WHERE card_id = 'r1'"), std::vector<std::string>{"Delivered"});
    // The unit still moves even though its card's status was not written.
    EXPECT_EQ(unit_state("SN-1"), "Return Created");
}

TEST_F(ReturnSync, ACardBodyThatCannotBeQueuedIsLoggedAndStillWakesTheFlusher) {
    const auto card = set_card("r1", "Delivered", {}, 12);
    // With the queue table gone, only the card's queued edit can fail; the status write itself
    // still goes through.
    exec(*store, "DROP TABLE pending_edits");
    server.enqueue_json(returns_answer({{kOpenReturn, "OPEN"}}));
    server.enqueue_json(kUntracked);
    support::DiagCapture diag;

    sync_return_states(graphql, *store, {card}, signal);

    ASSERT_FALSE(diag.lines().empty());
    EXPECT_EQ(diag.lines().back(),
              "[sync_return_states] Failed to queue UpdateCardBody for r1: no such table: pending_edits");
    EXPECT_EQ(card_status("r1"), "Return Created");
    // The signal is raised even though nothing was queued.
    EXPECT_TRUE(signal.flag);
}

}  // namespace
}  // namespace tolvane::app
