// Discovery on every keystroke: search + status filter + sort of 10,000 cards,
// tile extraction and the option grid. The baseline only scans precomputed
// lower-case texts for the query, the least any search has to do.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/dashboard/discovery.hpp"
#include "support/text.hpp"

namespace {

using namespace tolvane::app::dashboard;
using tolvane::app::ProductRef;
using tolvane::service::db::ProductRow;

// Card count for the whole file; make_cards builds this many and the baseline reserves this many
// lowered texts.
constexpr std::size_t kCards = 10'000;

// Name parts mix ASCII with accented and other non-ASCII letters, so lower-casing and the "zoë"
// query meet multi-byte UTF-8. make_cards picks the first name by i % 20 and the last by (i / 3) %
// 16.
const std::array<const char*, 20> kFirst = {"Åsa",   "Jürgen", "Zoë",    "Łukasz", "Émilie", "Søren",  "Ben",
                                             "Chloe", "David",  "Ana",    "Ömer",   "Grace",  "Hiro",   "Ingrid",
                                             "Jamal", "Kai",    "Lena",   "Mateo",  "Nora",   "Olivia"};
const std::array<const char*, 16> kLast = {"Andersson", "Müller", "Smith",   "Kowalski", "Dubois", "Jørgensen",
                                           "Nakamura",  "García", "O'Brien", "Nguyen",   "Rossi",  "Fischer",
                                           "Brown",     "Øvrebø", "Silva",   "Weber"};
// Product names, some of them non-ASCII. Card i takes indices (i * 3 + k * 5) % 24 for k = 0..2,
// so card 1 lists 3, 8 and 13 ("Café Mug", "Webcam HD", "Tablet Sleeve").
const std::array<const char*, 24> kProducts = {
    "Laptop Stand",    "Wireless Earbuds", "Headset Pro",    "Café Mug",       "Kaffeemühle",  "Mechanical Keyboard",
    "USB-C Hub",       "Monitor Arm",      "Webcam HD",      "Desk Lamp",      "Noise Blocker", "Smart Watch",
    "Fitness Band",    "Tablet Sleeve",    "Phone Tripod",   "Ring Light",     "Mic Arm",       "Éclair Tin",
    "Travel Charger",  "Power Bank",       "Cable Kit",      "Mouse Pad XL",   "Zebra Print",   "Straße Map"};
// Status changes every five cards ((i / 5) % 6), so cards 10 to 14 are "In Transit" and 15 to 19
// are "Delivered". kStatusFilter's two statuses therefore keep 2 of every 6 blocks, about a third
// of the cards.
const std::array<const char*, 6> kStatuses = {"Preparing", "Packing", "In Transit", "Delivered", "Return Underway",
                                              "Returned"};

std::vector<CardView> make_cards() {
    std::vector<CardView> cards;
    cards.reserve(kCards);
    const auto base = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600));
    for (std::size_t i = 0; i < kCards; ++i) {
        CardView c;
        // 7919 and 10,000 share no factor, so (i * 7919) % 10,000 is a permutation. Every card
        // gets a distinct id, and ids are not in card order: card 1 is rec-7919 and card 2 is
        // rec-5838.
        c.recipient_id = "rec-" + std::to_string((i * 7919) % kCards);
        c.card_id = c.recipient_id;
        c.recipient_name = std::string(kFirst[i % kFirst.size()]) + " " + kLast[(i / 3) % kLast.size()];
        c.status = kStatuses[(i / 5) % kStatuses.size()];
        // One card in ten (i % 10 == 0) has no shipment date. The others get a one-digit month 1
        // to 9 after the "0" and a day 10 to 27, so the cards hold both missing and present dates.
        if (i % 10 != 0) c.shipment_status_date = "2026-0" + std::to_string(1 + i % 9) + "-" +
                                                  std::to_string(10 + i % 18);
        // One card in eight has no last_updated_at. The rest lie (i * 37) % 100,000 seconds before
        // base; for example, card 3 is 111 seconds before it.
        if (i % 8 != 0) c.last_updated_at = base - std::chrono::seconds(static_cast<long>((i * 37) % 100'000));
        // Each card gets three product names and refs. Only the first ref has a serial, "SN-" plus
        // the card index, so the "sn-4242" query can match card 4242 only through its serial.
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t p = (i * 3 + k * 5) % kProducts.size();
            c.product_names.emplace_back(kProducts[p]);
            std::optional<std::string> serial;
            if (k == 0) serial = "SN-" + std::to_string(i);
            c.product_refs.push_back(ProductRef{"prod-" + std::to_string(p), serial, std::nullopt});
        }
        cards.push_back(std::move(c));
    }
    return cards;
}

// Function-local static: the cards are built on the first call, and every later benchmark reads
// the same vector.
const std::vector<CardView>& cards() {
    static const std::vector<CardView> all = make_cards();
    return all;
}

// Typical queries while typing: broad, narrow, non-ASCII, a serial.
const std::array<const char*, 4> kQueries = {"e", "lapt", "zoë", "sn-4242"};
// Status filter used by BM_IndexSelect and BM_ListOperations; an empty set is passed where no
// filtering is wanted.
const std::set<std::string> kStatusFilter = {"Delivered", "In Transit"};

// The baseline: one precomputed lower-case text per card, scanned for the query.
void BM_Baseline_ScanLowered(benchmark::State& state) {
    // The lower-cased texts are built before the timed loop, so only the scan and the query's own
    // trim and lower-casing are timed.
    std::vector<std::string> lowered;
    lowered.reserve(kCards);
    for (const CardView& c : cards()) {
        std::string t = tolvane::support::to_lower(c.recipient_name);
        // The '\n' between fields keeps a query from matching across the end of one field and the
        // start of the next. Without it, "standwire" would match a card joining "Laptop Stand" and
        // "Wireless Earbuds".
        for (const auto& n : c.product_names) t += '\n' + tolvane::support::to_lower(n);
        for (const auto& r : c.product_refs) {
            t += '\n' + tolvane::support::to_lower(r.product_id);
            if (r.serial_id) t += '\n' + tolvane::support::to_lower(*r.serial_id);
        }
        lowered.push_back(std::move(t));
    }
    // range(0) indexes kQueries; DenseRange(0, 3) registers one run per query.
    const char* query = kQueries[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        const std::string q = tolvane::support::to_lower(tolvane::support::trim(query));
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < lowered.size(); ++i) {
            // A byte-wise substring find: a hit needs the same UTF-8 bytes in the lowered text as
            // in the lowered query.
            if (lowered[i].find(q) != std::string::npos) hits.push_back(i);
        }
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetLabel(query);
}
BENCHMARK(BM_Baseline_ScanLowered)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// One keystroke through the index: the mode is range(0), the query range(1).
void index_select(benchmark::State& state, const std::set<std::string>& statuses) {
    // Built once on the first call and shared by BM_IndexSelect and BM_IndexSelectAllStatuses, so
    // construction stays out of their timings. BM_IndexBuild times it on its own.
    static const DiscoveryIndex index(cards());
    // Only 0 to 3 are registered for range(0), and each is cast straight to DiscoveryMode.
    const auto mode = static_cast<DiscoveryMode>(state.range(0));
    const char* query = kQueries[static_cast<std::size_t>(state.range(1))];
    std::size_t found = 0;
    for (auto _ : state) {
        const std::vector<std::size_t> positions = index.select(mode, query, statuses);
        found = positions.size();
        benchmark::DoNotOptimize(positions.data());
    }
    // found holds the size from the last iteration. Every iteration runs the same selection, so
    // that size labels the run.
    state.SetLabel(std::string(label(mode)) + " / " + query + " / " + std::to_string(found) + " cards");
}

// Per keystroke through the index: search + status filter + sort, per mode.
void BM_IndexSelect(benchmark::State& state) { index_select(state, kStatusFilter); }
// 4 modes times 4 queries gives 16 runs.
BENCHMARK(BM_IndexSelect)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

// The same without a status filter: every card is searched, as in the baseline.
void BM_IndexSelectAllStatuses(benchmark::State& state) { index_select(state, {}); }
BENCHMARK(BM_IndexSelectAllStatuses)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

// The same through the list operations on copies, without precomputation.
void BM_ListOperations(benchmark::State& state) {
    const auto mode = static_cast<DiscoveryMode>(state.range(0));
    const char* query = kQueries[static_cast<std::size_t>(state.range(1))];
    for (auto _ : state) {
        // Each keystroke copies the cards through both filters and then sorts the copy in place,
        // keeping no state between iterations.
        std::vector<CardView> shown = filter_by_status(filter_by_search(cards(), query), kStatusFilter);
        sort_by_mode(shown, mode);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetLabel(std::string(label(mode)) + " / " + query);
}
// Only the first two queries ("e" and "lapt") with all four modes, giving 8 runs, timed in
// milliseconds.
BENCHMARK(BM_ListOperations)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// Once per projection: lower-cased texts and the four sort orders.
void BM_IndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh index over all cards is built each iteration; passing &index keeps the
        // construction from being optimised away.
        DiscoveryIndex index(cards());
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);

// Tiles are taken from all cards each iteration; the result is not checked.
void BM_ExtractProductTiles(benchmark::State& state) {
    for (auto _ : state) {
        auto tiles = extract_product_tiles(cards());
        benchmark::DoNotOptimize(tiles.data());
    }
}
BENCHMARK(BM_ExtractProductTiles)->Unit(benchmark::kMillisecond);

void BM_ExtractRecipientTiles(benchmark::State& state) {
    for (auto _ : state) {
        auto tiles = extract_recipient_tiles(cards());
        benchmark::DoNotOptimize(tiles.data());
    }
}
BENCHMARK(BM_ExtractRecipientTiles)->Unit(benchmark::kMillisecond);

// The catalogue holds one row per product, with ids "prod-0" to "prod-23" matching the refs
// make_cards writes. It is built before the timed loop.
void BM_ProductOptionGrid(benchmark::State& state) {
    std::vector<ProductRow> catalogue;
    for (std::size_t p = 0; p < kProducts.size(); ++p) {
        catalogue.push_back({"prod-" + std::to_string(p), kProducts[p], std::nullopt, std::nullopt, std::nullopt});
    }
    for (auto _ : state) {
        auto tiles = build_product_option_grid(catalogue, cards());
        benchmark::DoNotOptimize(tiles.data());
    }
}
BENCHMARK(BM_ProductOptionGrid)->Unit(benchmark::kMillisecond);

}  // namespace

// Runs every benchmark registered above.
BENCHMARK_MAIN();
