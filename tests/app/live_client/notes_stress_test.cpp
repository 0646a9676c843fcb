/*
 * Stress-checks LiveClient note saves and fetches from eight threads at once over four unassigned
 * cards, of which only s0 and s1 have issues (10 and 11), with a fake gh answering from recorded
 * fixtures. In each round a thread saves one note and fetches the notes of the next card. After
 * all threads and workers are joined, the test counts the comment calls gh received, reads the
 * queued edits and the flush signal, checks the store's integrity, and runs one last fetch on each
 * card that has an issue.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/live_client/notes.hpp"
#include "app/live_client/spawners.hpp"
#include "integrations/github/fake_gh.hpp"
#include "service/db/store_test_util.hpp"

namespace tolvane::app {
namespace {

using integrations::github::GhIssuesClient;
using service::db::NoteEntry;
using service::db::testing::rows;

// Eight threads save notes on four cards (two with an issue, two without)
// while fetches of the same cards merge the issue's comments in.
TEST(NotesUnderLoad, EverySaveIsPostedOnceOrQueuedAndEveryFetchCompletesOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    const std::array<std::string, 4> cards = {"s0", "s1", "s2", "s3"};

    testing_gh::FakeGh gh;
    // Comment calls are answered from the "comment" fixture and issue views from "view", so posts
    // to issues succeed throughout.
    gh.replay("comment", "comment");
    gh.replay("view", "view");
    testing::JoiningSpawner workers;
    dashboard::FlushSignal signal;
    // The test's spawner and flush signal, so its workers can be joined and the wake flag read
    // afterwards.
    LiveClient client{AppConfig{}, workers.spawner(), signal};
    client.set_issues_client(std::make_shared<GhIssuesClient>(GhIssuesClient{gh.path(), "acme", "ops"}));
    const auto store = client.store_handle();
    for (const auto& id : cards) {
        service::db::CardRow card;
        card.card_id = id;
        card.is_unassigned = true;
        ASSERT_TRUE(store->upsert_card(card));
    }
    // s2 and s3 get no issue, so their saves can only be queued.
    ASSERT_TRUE(store->set_card_issue_number("s0", 10));
    ASSERT_TRUE(store->set_card_issue_number("s1", 11));

    // One slot per thread and round, at k = t * kRounds + i; for example, thread 2 in round 3 is k
    // = 13. The slots are atomic because callbacks may run on worker threads.
    std::array<std::atomic<int>, kThreads * kRounds> completions{};
    std::array<std::atomic<bool>, kThreads * kRounds> saved{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const int k = t * kRounds + i;
                // Thread t in round i saves on card (t + i) % 4 and fetches card (t + i + 1) % 4;
                // for example, t = 3, i = 2 saves on s1 and fetches s2, so saves and fetches of
                // one card overlap.
                const auto& card = cards[static_cast<std::size_t>((t + i) % 4)];
                saved[static_cast<std::size_t>(k)] = client.save_note(card, fmt::format("t{}-n{}", t, i)).has_value();
                client.fetch_notes(cards[static_cast<std::size_t>((t + i + 1) % 4)],
                                   [&completions, k] { ++completions[static_cast<std::size_t>(k)]; });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Waits for the workers started by the saves and fetches, so every gh call, queued edit and
    // callback is in before counting.
    workers.join_all();

    std::map<std::string, int> posted;
    for (const auto& call : gh.calls()) {
        // args[1] is the gh subcommand; counting by body makes a note posted twice show up as 2.
        if (call.args.size() > 1 && call.args[1] == "comment") ++posted[call.body];
    }
    // rows joins the two columns with '|', which the split below relies on.
    const auto queued = rows(*store, "SELECT entity_id, json_extract(payload, '$.content') FROM pending_edits");
    std::map<std::string, std::vector<std::string>> saved_on;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRounds; ++i) {
            const int k = t * kRounds + i;
            SCOPED_TRACE(k);
            EXPECT_TRUE(saved[static_cast<std::size_t>(k)]);
            EXPECT_EQ(completions[static_cast<std::size_t>(k)], 1);
            const auto& card = cards[static_cast<std::size_t>((t + i) % 4)];
            const std::string content = fmt::format("t{}-n{}", t, i);
            saved_on[card].push_back(content);
            const int times = posted[integrations::github::format_note_comment(content)];
            // A note on s0 or s1 must be posted exactly once, and a note on a bare card never.
            EXPECT_EQ(times, card == "s0" || card == "s1" ? 1 : 0);
        }
    }
    // Without an issue each card keeps one queued edit, one of its own notes.
    ASSERT_EQ(queued.size(), 2u);
    for (const auto& row : queued) {
        // Splits at the first bar: the card id before it, and after it the queued content, which
        // must be one of that card's own saved notes.
        const auto bar = row.find('|');
        const auto& mine = saved_on[row.substr(0, bar)];
        EXPECT_NE(std::find(mine.begin(), mine.end(), row.substr(bar + 1)), mine.end()) << row;
    }
    {
        // Queued edits must have raised the flush signal.
        std::lock_guard lock(signal.mutex);
        EXPECT_TRUE(signal.flag);
    }

    // The store reads back whole: cards without an issue keep every note; a
    // last fetch leaves the others with exactly the issue's note comments.
    EXPECT_EQ(rows(*store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // An empty result means no row breaks a foreign key.
    EXPECT_TRUE(rows(*store, "PRAGMA foreign_key_check").empty());
    for (const char* bare : {"s2", "s3"}) {
        const auto notes = store->list_notes(bare);
        ASSERT_TRUE(notes);
        std::vector<std::string> contents;
        for (const auto& note : *notes) contents.push_back(note.content);
        std::sort(contents.begin(), contents.end());
        auto expected = saved_on[bare];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(contents, expected) << bare;
    }
    for (const char* with_issue : {"s0", "s1"}) {
        // The view fixture holds one note comment, so after this fetch that comment must be the
        // card's only note.
        std::atomic<int> done{0};
        client.fetch_notes(with_issue, [&done] { ++done; });
        workers.join_all();
        EXPECT_EQ(done, 1);
        EXPECT_EQ(store->list_notes(with_issue).value(),
                  (std::vector<NoteEntry>{{"2026-01-06T09:15:00Z", "Shipped with the blue strap", "maria"}}));
    }
}

}  // namespace
}  // namespace tolvane::app
