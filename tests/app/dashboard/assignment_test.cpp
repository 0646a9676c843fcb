/*
 * Tests the dashboard rules that put serial units on cards, take them off, and make them follow a
 * card's shipment status. The tests run against a store opened by the test helpers. The UnitStore
 * fixture seeds two cards and product P1. Each test then inserts units, calls try_assign_unit,
 * remove_unit_from_card, cascade, cascade_single or shopify_product_id_for, and checks four
 * things: the stored row, the queued UpdateUnitState edits, the captured diagnostic lines and
 * whether the FlushSignal was raised. Races are staged with RaceBefore, which runs a competing
 * action before the store step its predicate picks, so each outcome is fixed rather than
 * timing-dependent.
 */
#include "app/dashboard/assignment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/db/store_test_util.hpp"
#include "support/diag.hpp"

namespace tolvane::app::dashboard {

// Lets gtest print a failing AssignResult through debug_form instead of as raw bytes.
void PrintTo(const AssignResult& result, std::ostream* os) { *os << debug_form(result); }

namespace {

using service::db::UnitRow;
using service::db::testing::exec;
using service::db::testing::RaceBefore;
using service::db::testing::rows;

// Rows seeded before a call carry kOldTime and calls under test pass kTime, so a row still showing
// kOldTime proves it was not rewritten.
constexpr const char* kOldTime = "2026-01-01T00:00:00Z";
constexpr const char* kTime = "2026-04-07T10:00:00Z";

// Reads the flag under the signal's own mutex, so the check takes the same lock as any writer of
// the flag.
bool raised(FlushSignal& signal) {
    std::lock_guard lock(signal.mutex);
    return signal.flag;
}

// Cards "CARD-1" and "CARD-2" without shipment status and a product "P1"
// whose Shopify URL the case chooses.
class UnitStore : public ::testing::Test {
protected:
    // ASSERT_TRUE here aborts the test before its body runs when seeding fails. Both cards start
    // with no shipment status, so assignments in most tests are followed by no cascade.
    void SetUp() override {
        store = service::db::testing::open_store();
        ASSERT_TRUE(store);
        for (const char* id : {"CARD-1", "CARD-2"}) {
            service::db::CardRow card;
            card.card_id = id;
            card.is_unassigned = true;
            ASSERT_TRUE(store->upsert_card(card));
        }
        product("P1", std::nullopt);
    }

    // An upsert, so calling it again with the same id replaces P1's Shopify URL in place; the URL
    // table test relies on this on each pass.
    void product(const std::string& id, const std::optional<std::string>& shopify_url) {
        ASSERT_TRUE(store->upsert_product({id, "Widget", std::nullopt, shopify_url, std::nullopt}));
    }

    void unit(const UnitRow& row) { ASSERT_TRUE(store->upsert_unit(row)); }

    // get_unit's outer result reports read errors and its inner optional the row. A failed read is
    // flagged here but still answered as nullopt, so the caller's comparison runs. A missing unit
    // passes the check and yields nullopt.
    std::optional<UnitRow> stored(const std::string& serial_id) {
        auto row = store->get_unit(serial_id);
        EXPECT_TRUE(row);
        return row ? *row : std::nullopt;
    }

    // Each queued unit edit as "serial|" and a field of its body.
    std::vector<std::string> queued(const std::string& field) {
        // substr from position 9 with length minus 12 drops the body's first 8 and last 4
        // characters before the rest is parsed as JSON. For example, a 40-character body keeps
        // characters 9 to 36. A field that is absent or null reads as 'null', and the ordering by
        // serial keeps multi-unit expectations stable.
        return rows(*store,
                    "SELECT entity_id || '|' || COALESCE(json_extract(substr(json_extract(payload, '$.body'), 9, "
                    "length(json_extract(payload, '$.body')) - 12), '$." + field + "'), 'null') FROM pending_edits "
                    "WHERE edit_type = 'UpdateUnitState' ORDER BY entity_id");
    }
    std::vector<std::string> queued_states() { return queued("state"); }

    // Shared with RaceBefore and with competing calls made inside race actions.
    std::shared_ptr<service::db::SqliteStore> store;
    // Passed to the calls under test; competing calls get their own signal so they cannot raise
    // this one.
    FlushSignal signal;
    // Collects the diagnostic lines logged by the code under test, in order; tests clear it
    // between phases.
    support::DiagCapture diags;
};

// before is inserted first, card_id is assigned to SN-1, and after and lines are the expected row
// and diagnostics; lines defaults to none.
struct AssignCase {
    const char* name;
    UnitRow before;
    const char* card_id;
    AssignResult result;
    UnitRow after;
    std::vector<std::string> lines{};
};

// Prints only the case name, which also names the generated test.
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class TryAssignUnit : public UnitStore, public ::testing::WithParamInterface<AssignCase> {};

// The fixture's cards have no shipment status, so no assignment here is followed by a cascade:
// nothing may be queued and the signal must stay down.
TEST_P(TryAssignUnit, AssignsFreeUnitsAndAsksForTheRest) {
    const AssignCase& c = GetParam();
    unit(c.before);
    EXPECT_EQ(try_assign_unit(*store, "SN-1", c.card_id, kTime, signal), c.result);
    EXPECT_EQ(stored("SN-1"), c.after);
    EXPECT_EQ(diags.lines(), c.lines);
    EXPECT_TRUE(queued_states().empty());
    EXPECT_FALSE(raised(signal));
}

// Builds SN-1 of P1 with GitHub issue number 42; the card and assignment time default to none.
UnitRow on(const char* state, std::optional<std::string> card, std::optional<std::string> time = std::nullopt) {
    return UnitRow{"SN-1", "P1", state, std::move(card), std::move(time), 42};
}

// The unit sits on CARD-1 in the given state and CARD-2 asks for it. The answer names the holding
// card and state, and the row keeps kOldTime because nothing is written.
AssignCase needs_reassignment(const char* name, const char* state) {
    return {name, on(state, "CARD-1", kOldTime), "CARD-2",
            {AssignResult::NeedsReassignment{"CARD-1", state}}, on(state, "CARD-1", kOldTime)};
}

// Available units turn Assigned, while Returned and Processing units take the card but keep their
// state. A Returned unit moves even from another card. Any other state refuses, naming "" when no
// card holds it. The same card answers Assigned without rewriting. CARD-9 breaks the foreign key,
// so the write fails, is logged, and answers NotFound.
INSTANTIATE_TEST_SUITE_P(
    Rules, TryAssignUnit,
    ::testing::Values(
        AssignCase{"Available", on("Available", std::nullopt), "CARD-1", {AssignResult::Assigned{"Assigned"}},
                   on("Assigned", "CARD-1", kTime)},
        AssignCase{"Returned", on("Returned", std::nullopt), "CARD-1", {AssignResult::Assigned{"Returned"}},
                   on("Returned", "CARD-1", kTime)},
        AssignCase{"Processing", on("Processing", std::nullopt), "CARD-1", {AssignResult::Assigned{"Processing"}},
                   on("Processing", "CARD-1", kTime)},
        AssignCase{"ReturnedFromAnotherCard", on("Returned", "CARD-2", kOldTime), "CARD-1",
                   {AssignResult::Assigned{"Returned"}}, on("Returned", "CARD-1", kTime)},
        needs_reassignment("Delivered", "Delivered"), needs_reassignment("InTransit", "In Transit"),
        needs_reassignment("ReturnCreated", "Return Created"),
        needs_reassignment("ReturnUnderway", "Return Underway"), needs_reassignment("Packing", "Packing"),
        needs_reassignment("Assigned", "Assigned"),
        AssignCase{"DeliveredOnNoCard", on("Delivered", std::nullopt), "CARD-1",
                   {AssignResult::NeedsReassignment{"", "Delivered"}}, on("Delivered", std::nullopt)},
        AssignCase{"SameCardWritesNothing", on("Delivered", "CARD-1", kOldTime), "CARD-1",
                   {AssignResult::Assigned{"Delivered"}}, on("Delivered", "CARD-1", kOldTime)},
        AssignCase{"UnknownCardRefused", on("Available", std::nullopt), "CARD-9", {AssignResult::NotFound{}},
                   on("Available", std::nullopt),
                   {"[try_assign_unit] DB error updating unit SN-1: FOREIGN KEY constraint failed"}}),
    [](const ::testing::TestParamInfo<AssignCase>& p) { return std::string(p.param.name); });

// Another assignment lands right before ours writes: ours answers from the
// row it finds and never takes the unit over.
TEST_F(UnitStore, AnAssignmentThatLosesTheRaceAnswersFromTheNewRow) {
    // other_card is what the competing assignment asks for; result is what ours must then answer.
    const struct {
        const char* other_card;
        AssignResult result;
    } cases[] = {{"CARD-2", {AssignResult::NeedsReassignment{"CARD-2", "Assigned"}}},
                 {"CARD-1", {AssignResult::Assigned{"Assigned"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other_card);
        // The state update frees the unit even after the previous pass left it Assigned on a card.
        unit(on("Available", std::nullopt));
        ASSERT_TRUE(store->update_unit_state("SN-1", "Available", std::nullopt, std::nullopt));
        AssignResult other{AssignResult::NotFound{}};
        {
            // The competing assignment runs before our first write and uses kOldTime, so the
            // surviving row shows whose write stood.
            RaceBefore race(*store, RaceBefore::first_write, [&] {
                FlushSignal own;
                other = try_assign_unit(*store, "SN-1", c.other_card, kOldTime, own);
            });
            // Against CARD-2 ours reports NeedsReassignment from the row it rereads. Against
            // CARD-1 it counts as the same card and answers Assigned without writing.
            EXPECT_EQ(try_assign_unit(*store, "SN-1", "CARD-1", kTime, signal), c.result);
            EXPECT_TRUE(race.fired());
        }
        EXPECT_EQ(other, AssignResult{AssignResult::Assigned{"Assigned"}});
        EXPECT_EQ(stored("SN-1"), on("Assigned", c.other_card, kOldTime)) << "the first assignment stands";
    }
}

// The unit is taken off its card between the assignment and the cascade that
// follows it: the cascade leaves it free rather than put it back.
TEST_F(UnitStore, AUnitRemovedBeforeItsCascadeStaysFree) {
    // An In Transit card makes the assignment cascade, giving the call a second write for the race
    // to land before.
    ASSERT_TRUE(store->set_card_shipment_status("CARD-1", "In Transit"));
    unit(on("Available", std::nullopt));
    int writes = 0;
    {
        // The first write is the assignment itself, so firing on the second puts the removal
        // between assignment and cascade. This removal takes no signal, so this test's signal only
        // reflects the code under test.
        RaceBefore race(
            *store, [&](std::string_view, bool may_write) { return may_write && ++writes == 2; },
            [&] { ASSERT_TRUE(remove_unit_from_card(*store, "SN-1")); });
        EXPECT_EQ(try_assign_unit(*store, "SN-1", "CARD-1", kTime, signal),
                  AssignResult{AssignResult::Assigned{"Assigned"}});
        EXPECT_TRUE(race.fired());
    }
    // The cascade saw the unit gone and neither wrote, queued nor logged.
    EXPECT_EQ(stored("SN-1"), on("Available", std::nullopt));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|Available"}) << "only the removal's edit";
    EXPECT_TRUE(diags.lines().empty());
}

// An unknown serial is NotFound silently; after the table is renamed the read fails, is logged,
// and is still answered as NotFound.
TEST_F(UnitStore, AssigningAnUnknownOrUnreadableUnitIsNotFound) {
    EXPECT_EQ(try_assign_unit(*store, "SN-9", "CARD-1", kTime, signal), AssignResult{AssignResult::NotFound{}});
    EXPECT_TRUE(diags.lines().empty());
    exec(*store, "ALTER TABLE serial_instances RENAME TO units_gone;");
    EXPECT_EQ(try_assign_unit(*store, "SN-9", "CARD-1", kTime, signal), AssignResult{AssignResult::NotFound{}});
    EXPECT_EQ(diags.lines(), std::vector<std::string>{
                                 "[try_assign_unit] DB error reading unit SN-9: no such table: serial_instances"});
}

// The unit follows the card's status at once; the answer is still the state
// the assignment wrote.
TEST_F(UnitStore, AssignmentCascadesTheCardStatusKeepingTheTime) {
    // SN-2 has no GitHub issue, so its state edit is skipped with a diagnostic while the unit
    // still follows the card.
    ASSERT_TRUE(store->set_card_shipment_status("CARD-1", "In Transit"));
    unit(on("Available", std::nullopt));
    unit({"SN-2", "P1", "Available", std::nullopt, std::nullopt, std::nullopt});

    // The answer reports the state the assignment wrote, Assigned, even though the cascade has
    // already moved the unit to In Transit.
    EXPECT_EQ(try_assign_unit(*store, "SN-1", "CARD-1", kTime, signal), AssignResult{AssignResult::Assigned{"Assigned"}});
    EXPECT_EQ(stored("SN-1"), on("In Transit", "CARD-1", kTime));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|In Transit"});
    EXPECT_TRUE(raised(signal));

    EXPECT_EQ(try_assign_unit(*store, "SN-2", "CARD-1", kTime, signal), AssignResult{AssignResult::Assigned{"Assigned"}});
    EXPECT_EQ(stored("SN-2"), (UnitRow{"SN-2", "P1", "In Transit", "CARD-1", kTime, std::nullopt}));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|In Transit"});
    EXPECT_EQ(diags.lines(),
              (std::vector<std::string>{
                  "[cascade_single] SN-1 -> In Transit (card CARD-1)",
                  "[queue_unit_state_edit] Unit SN-2 has no github_issue_number \u2014 skipping GH write-back",
                  "[cascade_single] SN-2 -> In Transit (card CARD-1)"}));
}

// Unlike the card cascade, the single one writes and queues even when the
// unit already has the state; statuses outside the table change nothing.
TEST_F(UnitStore, SingleCascadeFollowsOnlyMappedStatuses) {
    // No status, the unmapped Return Created and a missing card each leave the unit alone without
    // logging or queuing.
    unit(on("Delivered", "CARD-1", kOldTime));
    cascade_single(*store, "SN-1", "CARD-1", signal);  // no status yet
    ASSERT_TRUE(store->set_card_shipment_status("CARD-1", "Return Created"));
    cascade_single(*store, "SN-1", "CARD-1", signal);
    cascade_single(*store, "SN-1", "CARD-9", signal);  // no such card
    EXPECT_TRUE(diags.lines().empty());
    EXPECT_TRUE(queued_states().empty());

    ASSERT_TRUE(store->set_card_shipment_status("CARD-1", "Delivered"));
    // The unit is already Delivered, yet the single cascade still queues an edit and logs.
    cascade_single(*store, "SN-1", "CARD-1", signal);
    EXPECT_EQ(stored("SN-1"), on("Delivered", "CARD-1", kOldTime));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|Delivered"});
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"[cascade_single] SN-1 -> Delivered (card CARD-1)"});

    diags.clear();
    // The trigger makes every update fail; the failure is logged with the target state rather than
    // returned.
    exec(*store, "CREATE TRIGGER refuse BEFORE UPDATE ON serial_instances BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    cascade_single(*store, "SN-1", "CARD-1", signal);
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"[cascade_single] Failed to update unit SN-1 to Delivered: locked"});
}

// The removal reaches the unit's sub-issue: its edit frees the unit there
// too. A unit without a sub-issue queues nothing and says nothing.
TEST_F(UnitStore, RemovalFreesTheUnitAndQueuesItsEdit) {
    // SN-1 carries issue 42 and SN-2 none, so only SN-1's removal is queued.
    unit(on("Assigned", "CARD-1", kOldTime));
    unit({"SN-2", "P1", "Delivered", "CARD-2", kOldTime, std::nullopt});
    EXPECT_TRUE(remove_unit_from_card(*store, "SN-1", signal));
    EXPECT_EQ(stored("SN-1"), on("Available", std::nullopt));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|Available"});
    // The queued edit targets issue 42 and its body clears assigned_card_id, so the unit is freed
    // on the sub-issue as well.
    EXPECT_EQ(rows(*store, "SELECT json_extract(payload, '$.issue_number') FROM pending_edits"),
              std::vector<std::string>{"42"});
    EXPECT_EQ(queued("assigned_card_id"), std::vector<std::string>{"SN-1|null"});
    EXPECT_TRUE(raised(signal));

    FlushSignal quiet;
    // Without an issue number SN-2 is freed without queuing. An unknown SN-9 still counts as
    // success and creates no row. Neither raises the signal.
    EXPECT_TRUE(remove_unit_from_card(*store, "SN-2", quiet));
    EXPECT_EQ(stored("SN-2"), (UnitRow{"SN-2", "P1", "Available", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(remove_unit_from_card(*store, "SN-9", quiet));
    EXPECT_EQ(stored("SN-9"), std::nullopt);
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|Available"});
    EXPECT_FALSE(raised(quiet));
    EXPECT_TRUE(diags.lines().empty());
}

// A removal whose edit cannot be queued would be undone by the next product
// sync: it fails whole and the unit stays where it was.
TEST_F(UnitStore, RemovalFailuresLeaveTheUnitAndTheQueueAsTheyWere) {
    unit(on("Assigned", "CARD-1", kOldTime));
    // Queuing fails after the state update, yet the row is unchanged, so the update and the queue
    // insert commit or fail together.
    exec(*store, "CREATE TRIGGER full BEFORE INSERT ON pending_edits BEGIN SELECT RAISE(ABORT, 'queue full'); END;");
    EXPECT_EQ(remove_unit_from_card(*store, "SN-1", signal).error(), "DB error removing unit SN-1: queue full");
    EXPECT_EQ(stored("SN-1"), on("Assigned", "CARD-1", kOldTime));
    exec(*store, "DROP TRIGGER full;");

    exec(*store, "CREATE TRIGGER refuse BEFORE UPDATE ON serial_instances BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    // Failures come back as the call's error with the reason, not as diagnostic lines.
    EXPECT_EQ(remove_unit_from_card(*store, "SN-1", signal).error(), "DB error removing unit SN-1: locked");
    exec(*store, "ALTER TABLE serial_instances RENAME TO units_gone;");
    EXPECT_EQ(remove_unit_from_card(*store, "SN-1", signal).error(),
              "DB error reading unit SN-1: no such table: serial_instances");
    // No failed removal left an edit behind or raised the signal.
    EXPECT_TRUE(queued_states().empty());
    EXPECT_FALSE(raised(signal));
    EXPECT_TRUE(diags.lines().empty());
}

// status is the card's new shipment status and fulfilled holds the Shopify product ids in the
// card's fulfilment. shopify_url is P1's URL.
struct CascadeCase {
    const char* name;
    const char* status;
    std::vector<std::string> fulfilled;
    std::optional<std::string> shopify_url;
    const char* state_before;
    const char* state_after;
};

void PrintTo(const CascadeCase& c, std::ostream* os) { *os << c.name; }

class CascadeUnits : public UnitStore, public ::testing::WithParamInterface<CascadeCase> {};

// SN-1 is on CARD-1; SN-2 of the same product on CARD-2 must never move.
TEST_P(CascadeUnits, CarriesTheStatusOntoFulfilledUnits) {
    const CascadeCase& c = GetParam();
    // Replaces P1's URL for this case before the units are inserted.
    product("P1", c.shopify_url);
    unit(on(c.state_before, "CARD-1", kOldTime));
    const UnitRow other{"SN-2", "P1", "Packing", "CARD-2", kOldTime, 43};
    unit(other);

    cascade(*store, "CARD-1", c.status, c.fulfilled, signal);

    EXPECT_EQ(stored("SN-1"), on(c.state_after, "CARD-1", kOldTime));
    EXPECT_EQ(stored("SN-2"), other);
    // The expected queue, signal and log all depend on whether the state actually changes.
    const bool changed = std::string(c.state_before) != c.state_after;
    EXPECT_EQ(queued_states(), changed ? std::vector<std::string>{std::string("SN-1|") + c.state_after}
                                       : std::vector<std::string>{});
    EXPECT_EQ(raised(signal), changed);
    EXPECT_EQ(diags.lines(), changed ? std::vector<std::string>{fmt::format("[cascade] SN-1 -> {} (card CARD-1)",
                                                                            c.state_after)}
                                     : std::vector<std::string>{});
}

// Base of a product URL; the product id is the segment appended after the final slash.
const std::string kShop = "https://acme.myshopify.com/admin/products/";

// Only In Transit, Packing, Delivered and Return Underway are followed, in any direction, and the
// match is case-sensitive. A unit follows only when P1's id from its URL is among the fulfilled
// ids, or when P1 has no URL at all. A unit already in the state is not written.
INSTANTIATE_TEST_SUITE_P(
    Table, CascadeUnits,
    ::testing::Values(
        CascadeCase{"InTransitFulfilled", "In Transit", {"222222"}, kShop + "222222", "Packing", "In Transit"},
        CascadeCase{"PackingFulfilled", "Packing", {"111111"}, kShop + "111111", "Assigned", "Packing"},
        CascadeCase{"DeliveredAmongOthers", "Delivered", {"1", "111111"}, kShop + "111111", "In Transit", "Delivered"},
        CascadeCase{"ReturnUnderway", "Return Underway", {"111111"}, kShop + "111111", "Delivered", "Return Underway"},
        CascadeCase{"BackwardsToo", "In Transit", {"111111"}, kShop + "111111", "Returned", "In Transit"},
        CascadeCase{"PreparingIgnored", "Preparing", {"111111"}, kShop + "111111", "Assigned", "Assigned"},
        CascadeCase{"ReturnCreatedIgnored", "Return Created", {"111111"}, kShop + "111111", "Delivered", "Delivered"},
        CascadeCase{"CaseMatters", "in transit", {"111111"}, kShop + "111111", "Packing", "Packing"},
        CascadeCase{"OtherProductFulfilled", "In Transit", {"999999"}, kShop + "111111", "Packing", "Packing"},
        CascadeCase{"NothingFulfilled", "In Transit", {}, kShop + "111111", "Packing", "Packing"},
        CascadeCase{"NoShopifyUrl", "In Transit", {"999999"}, std::nullopt, "Packing", "In Transit"},
        CascadeCase{"AlreadyInState", "In Transit", {"333333"}, kShop + "333333", "In Transit", "In Transit"}),
    [](const ::testing::TestParamInfo<CascadeCase>& p) { return std::string(p.param.name); });

// The user takes a unit off the card right before the cascade writes: the
// cascade does not put it back, and the card's other unit still follows.
TEST_F(UnitStore, ACascadeLeavesAUnitRemovedMeanwhileAlone) {
    // P1 has no Shopify URL here, so both units follow regardless of the empty fulfilled list.
    unit(on("Packing", "CARD-1", kOldTime));
    unit({"SN-3", "P1", "Packing", "CARD-1", kOldTime, 44});
    {
        // The removal lands before the cascade's first write, which would otherwise have gone to
        // SN-1.
        RaceBefore race(*store, RaceBefore::first_write, [&] { ASSERT_TRUE(remove_unit_from_card(*store, "SN-1")); });
        cascade(*store, "CARD-1", "Delivered", {}, signal);
        EXPECT_TRUE(race.fired());
    }
    EXPECT_EQ(stored("SN-1"), on("Available", std::nullopt));
    EXPECT_EQ(stored("SN-3"), (UnitRow{"SN-3", "P1", "Delivered", "CARD-1", kOldTime, 44}));
    // The queue holds the removal's Available edit for SN-1 and the cascade's edit for SN-3.
    EXPECT_EQ(queued_states(), (std::vector<std::string>{"SN-1|Available", "SN-3|Delivered"}));
    EXPECT_EQ(diags.lines(), std::vector<std::string>{"[cascade] SN-3 -> Delivered (card CARD-1)"});
}

// Right after the cascade writes a unit, the user moves it to another card,
// whose own cascade queues the unit's new state: the queue ends holding that
// newer edit, never the cascade's edit for the card the unit has left.
TEST_F(UnitStore, TheUsersNewerUnitEditOutlivesTheCascade) {
    // Assigning to CARD-2 cascades the unit to Packing, giving the move its own queued edit.
    ASSERT_TRUE(store->set_card_shipment_status("CARD-2", "Packing"));
    unit(on("Packing", "CARD-1", kOldTime));
    auto move_to_card_2 = [&] {
        ASSERT_TRUE(remove_unit_from_card(*store, "SN-1"));
        FlushSignal own;
        ASSERT_EQ(try_assign_unit(*store, "SN-1", "CARD-2", kTime, own),
                  AssignResult{AssignResult::Assigned{"Assigned"}});
    };
    bool wrote = false;
    bool fired = false;
    {
        // Lands before whatever the cascade does after its first write, or
        // right after the cascade when it does nothing more.
        RaceBefore race(
            *store,
            [&](std::string_view, bool writes) {
                // Once a writing step has been seen, the next step of any kind fires the move.
                if (wrote) return true;
                wrote = writes;
                return false;
            },
            move_to_card_2);
        cascade(*store, "CARD-1", "Delivered", {}, signal);
        fired = race.fired();
    }
    // When the cascade has no step after its write the race never fires, so the move happens right
    // after instead.
    if (!fired) move_to_card_2();
    // One edit remains for SN-1, carrying CARD-2 and Packing. The cascade's Delivered edit for
    // CARD-1 does not survive alongside it.
    EXPECT_EQ(stored("SN-1"), on("Packing", "CARD-2", kTime));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-1|Packing"});
    EXPECT_EQ(queued("assigned_card_id"), std::vector<std::string>{"SN-1|CARD-2"});
}

TEST_F(UnitStore, CascadeLogsFailuresAndGoesOn) {
    unit(on("Packing", "CARD-1", kOldTime));
    unit({"SN-3", "P1", "Packing", "CARD-1", kOldTime, 44});
    // Only SN-1's update is refused, so SN-3 shows that the cascade continues past a failed unit.
    exec(*store,
         "CREATE TRIGGER refuse BEFORE UPDATE ON serial_instances WHEN OLD.serial_id = 'SN-1' "
         "BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    cascade(*store, "CARD-1", "Delivered", {}, signal);
    EXPECT_EQ(diags.lines(), (std::vector<std::string>{"[cascade] Failed to update unit SN-1 state: locked",
                                                       "[cascade] SN-3 -> Delivered (card CARD-1)"}));
    EXPECT_EQ(queued_states(), std::vector<std::string>{"SN-3|Delivered"});

    diags.clear();
    exec(*store, "ALTER TABLE serial_instances RENAME TO units_gone;");
    // An unmapped status returns before any unit read, so the missing table goes unnoticed.
    cascade(*store, "CARD-1", "Preparing", {}, signal);  // reads no unit
    EXPECT_TRUE(diags.lines().empty());
    cascade(*store, "CARD-1", "Delivered", {}, signal);
    EXPECT_EQ(diags.lines(), std::vector<std::string>{
                                 "[cascade] Failed to read units for card CARD-1: no such table: serial_instances"});
}

// The id is whatever follows the last slash: a bare id stands as itself and a trailing slash gives
// "". A query string stays in the id unless it holds a slash. No URL or an unknown product gives
// nullopt.
TEST_F(UnitStore, ShopifyProductIdIsTheUrlsLastSegment) {
    const struct {
        const char* url;
        const char* id;
    } cases[] = {{"https://acme.myshopify.com/admin/products/123456", "123456"},
                 {"123456", "123456"},
                 {"https://acme.myshopify.com/admin/products/", ""},
                 {"https://acme.myshopify.com/admin/products/77?variant=1/2", "2"},
                 {"https://acme.myshopify.com/admin/products/77?variant=1", "77?variant=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        product("P1", std::string(c.url));
        EXPECT_EQ(shopify_product_id_for(*store, "P1"), std::optional<std::string>(c.id));
    }
    product("P1", std::nullopt);
    EXPECT_EQ(shopify_product_id_for(*store, "P1"), std::nullopt);
    EXPECT_EQ(shopify_product_id_for(*store, "P9"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::app::dashboard
