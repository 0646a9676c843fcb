// One sync cycle over 1,000 recipients and 5,000 tagged orders (each with
// fulfilments) against a loopback Shopify peer, and a second cycle over the
// same data on the same store. Beside them, in the same run:
// - one loopback request alone (the same fulfilment read the cycle makes per
//   order), the yardstick for the cycle's own cost per order;
// - the store calls of one cycle on the same rows, without the network;
// - the JSON reading of the same answers, without the network.
// The peer runs in this process, so the process's CPU time includes the
// server's; the cycle's own CPU time is that of the thread running it.
//
// Data: 4,000 orders of the 1,000 recipients (4 each) and 1,000 orders of
// unknown customers, so 2,000 cards; every card has 2 stored notes.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/live_client/shopify_peer.hpp"
#include "app/live_client/live_client.hpp"
#include "integrations/http/http.hpp"
#include "support/diag.hpp"
#include "support/json.hpp"

namespace {

using tolvane::app::AppConfig;
using tolvane::app::RecipientCardSnapshot;
using tolvane::integrations::github::ProjectRow;
using tolvane::service::db::CardRow;
using tolvane::service::db::SqliteStore;
using tolvane::testing::ShopifyPeer;
namespace shopify = tolvane::integrations::shopify;
namespace sync = tolvane::integrations::sync;

constexpr int kRecipients = 1'000;
constexpr int kOrdersPerRecipient = 4;
constexpr int kUnknownOrders = 1'000;
constexpr int kOrders = kRecipients * kOrdersPerRecipient + kUnknownOrders;
constexpr std::size_t kPageSize = 50;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "sync_bench: %s failed\n", what);
        std::exit(1);
    }
}

double seconds_of(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string customer_of(int recipient) { return std::to_string(7'000'000 + recipient); }
std::string order_id(int order) { return std::to_string(5'000'000 + order); }

class Source : public sync::ProjectSource {
public:
    std::expected<std::vector<ProjectRow>, tolvane::integrations::github::GhError> fetch_project_rows(
        std::string_view, std::string_view) const override {
        std::vector<ProjectRow> rows;
        rows.reserve(kRecipients);
        for (int i = 0; i < kRecipients; ++i) {
            ProjectRow row;
            row.id = fmt::format("PVTI_{:05}", i);
            row.fields["Title"] = fmt::format("recipient-{:05}", i);
            row.fields["Shopify Profile URL"] = "https://admin.shopify.com/store/acme/customers/" + customer_of(i);
            row.fields["discord_username"] = fmt::format("user{}", i);
            row.fields["Purpose"] = "Research";
            row.fields["Purpose_color"] = "BLUE";
            row.fields["product_names"] = "Lens Kit, Frame";
            rows.push_back(std::move(row));
        }
        return rows;
    }
};

// Orders interleave recipients so that each card is written several times
// over the cycle, as real order lists do.
std::vector<ShopifyPeer::Order> make_orders() {
    std::vector<ShopifyPeer::Order> orders;
    orders.reserve(kOrders);
    for (int i = 0; i < kOrders; ++i) {
        const std::string id = order_id(i);
        const bool known = i < kRecipients * kOrdersPerRecipient;
        const std::string customer = known ? customer_of(i % kRecipients) : std::to_string(9'000'000 + i);
        orders.push_back({id, "#" + id, customer, "Given", "Family", "someone@example.com"});
    }
    return orders;
}

ShopifyPeer::Json fulfillments_of(int order) {
    static const char* const kStates[] = {"confirmed", "in_transit", "delivered", "label_printed"};
    ShopifyPeer::Json list = ShopifyPeer::Json::array();
    list.push_back(ShopifyPeer::fulfillment(kStates[order % 4], {632910392, 632910393}));
    if (order % 3 == 0) list.push_back(ShopifyPeer::fulfillment("in_transit", {632910394}));
    return list;
}

struct World {
    ShopifyPeer peer;
    shopify::ShopifyClient rest{"acme", "shpat_bench"};
    Source source;
    AppConfig config;

    World() {
        check(peer.ok(), "loopback peer");
        peer.set_orders(make_orders(), kPageSize);
        for (int i = 0; i < kOrders; ++i) peer.set_fulfillments(order_id(i), fulfillments_of(i));
        rest.set_origin(peer.origin());
        config.shopify_store_slug = "acme";
        config.github_project_node_id = "PVT_bench";
    }
};

World& world() {
    static World w;
    return w;
}

std::shared_ptr<SqliteStore> open_store() {
    auto store = SqliteStore::open_in_memory();
    check(store.has_value(), "open_in_memory");
    return *store;
}

void run_cycle(const std::shared_ptr<SqliteStore>& store) {
    World& w = world();
    tolvane::support::DiagCapture quiet;
    auto outcome = tolvane::app::run_sync_cycle(store, &w.source, &w.rest, w.config, nullptr, nullptr);
    check(outcome.has_value() && outcome->recipients.size() == kRecipients, "run_sync_cycle");
}

// Two notes per card, as a store in use holds them.
void add_notes(SqliteStore& store) {
    auto cards = store.list_cards();
    check(cards.has_value(), "list_cards");
    for (const CardRow& card : *cards) {
        for (int n = 0; n < 2; ++n) {
            check(store.add_note(card.card_id, {fmt::format("2026-03-0{}", n + 1), "checked in", std::nullopt})
                      .has_value(),
                  "add_note");
        }
    }
}

// A fresh store, or (range 1) one that a first cycle filled and that has
// gathered notes since.
std::shared_ptr<SqliteStore> store_for(const benchmark::State& state) {
    auto store = open_store();
    if (state.range(0) == 1) {
        run_cycle(store);
        add_notes(*store);
    }
    return store;
}

void report(benchmark::State& state, double wall, double process_cpu, double thread_cpu) {
    state.counters["wall_ms"] = wall * 1e3;
    state.counters["process_cpu_ms"] = process_cpu * 1e3;
    state.counters["cycle_cpu_ms"] = thread_cpu * 1e3;
    state.counters["cycle_cpu_us_per_order"] = thread_cpu * 1e6 / kOrders;
    state.counters["waiting_ms"] = (wall - thread_cpu) * 1e3;
}

// state.range(0): 0 for a cycle on an empty store, 1 for the second cycle.
void BM_SyncCycle(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto store = store_for(state);
        state.ResumeTiming();
        const double wall0 = seconds_of(CLOCK_MONOTONIC);
        const double process0 = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
        const double thread0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
        run_cycle(store);
        report(state, seconds_of(CLOCK_MONOTONIC) - wall0, seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process0,
               seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread0);
    }
}

// The fulfilment read of one order, alone.
void BM_LoopbackRequest(benchmark::State& state) {
    World& w = world();
    double thread_cpu = 0;
    int i = 0;
    for (auto _ : state) {
        const double thread0 = seconds_of(CLOCK_THREAD_CPUTIME_ID);
        auto shipment = w.rest.read_order_shipment(order_id(i++ % kOrders));
        thread_cpu += seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread0;
        check(shipment.has_value() && !shipment->fulfillments.empty(), "read_order_shipment");
    }
    state.counters["client_cpu_us"] =
        benchmark::Counter(thread_cpu * 1e6 / static_cast<double>(state.iterations()));
}

// The cycle's card rows, built as the cycle builds them, in order of the orders.
std::vector<CardRow> cycle_rows() {
    std::vector<CardRow> rows;
    rows.reserve(kOrders);
    for (int i = 0; i < kOrders; ++i) {
        const bool known = i < kRecipients * kOrdersPerRecipient;
        RecipientCardSnapshot card;
        card.recipient_id = known ? fmt::format("recipient-{:05}", i % kRecipients) : "unassigned:order:" + order_id(i);
        card.recipient_name = known ? card.recipient_id : "Given Family";
        card.shopify_customer_id = known ? customer_of(i % kRecipients) : std::to_string(9'000'000 + i);
        card.shopify_order_id = order_id(i);
        card.shopify_order_name = "#" + order_id(i);
        card.email = "someone@example.com";
        card.shipment_status = "In Transit";
        card.is_unassigned = !known;
        if (!known) card.unassigned_customer_name = "Given Family";
        rows.push_back(tolvane::app::snapshot_to_card_row(card));
    }
    return rows;
}

// The store calls of one cycle on the same rows: recipients twice, the card
// list before and after, and per order the card write with its pending-edit
// check in one store operation.
void BM_CycleStoreWork(benchmark::State& state) {
    static const std::vector<CardRow> rows = cycle_rows();
    for (auto _ : state) {
        state.PauseTiming();
        const auto store = store_for(state);
        auto source_rows = world().source.fetch_project_rows("", "");
        const auto recipients = tolvane::integrations::github::map_project_rows(*source_rows).recipients;
        state.ResumeTiming();
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& r : recipients) {
                tolvane::service::db::RecipientUpsert u;
                u.recipient_id = r.recipient_key;
                u.github_item_id = r.github_item_id;
                u.discord_username = r.discord_username;
                u.purpose = r.purpose;
                u.purpose_color = r.purpose_color;
                u.product_names = "Lens Kit,Frame";
                check(store->upsert_recipient(u).has_value(), "upsert_recipient");
            }
            if (pass == 0) {
                check(store->list_cards().has_value(), "list_cards");
                for (const CardRow& row : rows) {
                    const auto written = store->atomically(
                        [&](tolvane::service::db::LockedStore& locked) -> tolvane::service::db::DbResult<bool> {
                            if (locked.has_pending_edit("card", row.card_id).value_or(false)) return false;
                            if (auto upserted = locked.upsert_card_keeping_notes(row); !upserted) {
                                return std::unexpected(upserted.error());
                            }
                            return true;
                        });
                    check(written.has_value() && *written, "card write");
                }
            }
        }
        check(store->list_cards().has_value(), "list_cards");
    }
}

// Reading every answer of one cycle: the order pages and each order's
// fulfilments with their tracking details.
void BM_CycleJsonWork(benchmark::State& state) {
    std::vector<std::string> bodies;
    for (int i = 0; i < kOrders; ++i) {
        bodies.push_back(ShopifyPeer::Json{{"fulfillments", fulfillments_of(i)}}.dump());
    }
    for (auto _ : state) {
        std::size_t seen = 0;
        for (int i = 0; i < kOrders; ++i) {
            auto parsed = tolvane::support::parse_json(bodies[static_cast<std::size_t>(i)]);
            check(parsed.has_value(), "parse_json");
            seen += shopify::parse_fulfillments(order_id(i), *parsed).size();
            seen += shopify::parse_tracking_events(order_id(i), *parsed).size();
        }
        benchmark::DoNotOptimize(seen);
    }
}

}  // namespace

BENCHMARK(BM_SyncCycle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CycleStoreWork)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CycleJsonWork)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
