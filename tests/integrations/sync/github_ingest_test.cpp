/*
 * Tests ingest_project_rows and diff_recipients. A FakeSource stands in for the project source: it
 * returns a fixed answer, rows or an error, and logs each call as "project|argument". Ingest maps
 * the fetched rows to recipients and warns about rows it cannot map. It then diffs the mapped
 * recipients against the known ones by recipient key, and any source error is passed back
 * unchanged. The parameterised table pins which fields count as a change and how keys are ordered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/sync/github_ingest.hpp"

namespace tolvane::integrations::sync {
namespace {

using github::GhError;
using github::ProjectRecipient;
using github::ProjectRow;
using Keys = std::vector<std::string>;

// Replays a fixed answer and remembers what it was asked.
class FakeSource : public ProjectSource {
public:
    explicit FakeSource(std::expected<std::vector<ProjectRow>, GhError> answer) : answer_(std::move(answer)) {}
    std::expected<std::vector<ProjectRow>, GhError> fetch_project_rows(std::string_view project_id,
                                                                        std::string_view source_argument) const override {
        // Logged before answering, so tests can check that exactly one fetch happened and with
        // which arguments.
        calls.emplace_back(std::string(project_id) + "|" + std::string(source_argument));
        return answer_;
    }
    // Mutable so the const override can record calls.
    mutable std::vector<std::string> calls;

private:
    std::expected<std::vector<ProjectRow>, GhError> answer_;
};

// Builds a known or fetched recipient that differs from others only in key and item id.
ProjectRecipient recipient(std::string key, std::string item = "item") {
    ProjectRecipient r;
    r.recipient_key = std::move(key);
    r.github_item_id = std::move(item);
    r.purpose_color = "#ffffff";
    return r;
}

TEST(CardsIngest, MapsFetchedRowsAndDiffsAgainstKnown) {
    const FakeSource source(std::vector<ProjectRow>{
        {.id = "i1", .fields = {{"Title", "b"}}},
        {.id = "i2", .fields = {}},
        {.id = "i3", .fields = {{"github_profile_url", "https://github.com/A"}}},
        {.id = "i4", .fields = {{"Title", "b"}}},
    });
    // Rows i1 and i4 both give key "b", and i3's profile URL gives "a". i2, having no fields,
    // becomes a warning instead of a recipient. "b" is added once although fetched twice, and the
    // known "gone" is not fetched, so it is removed.
    const auto result = ingest_project_rows(source, IngestQuery{"PVT_node", "arg"}, {recipient("gone")});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(source.calls, Keys{"PVT_node|arg"});
    Keys keys;
    for (const auto& r : result->recipients) keys.push_back(r.recipient_key + "@" + r.github_item_id);
    EXPECT_EQ(keys, (Keys{"b@i1", "a@i3", "b@i4"}));
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0].row_id, "i2");
    EXPECT_EQ(result->diff, (RecipientDiff{.added = {"a", "b"}, .changed = {}, .removed = {"gone"}}));
}

TEST(CardsIngest, ReturnsTheSourceErrorUnchanged) {
    // Each error kind, including a transport error with a newline in its text, must come back
    // equal to what the source gave.
    for (const GhError& error : {GhError::NotFound(), GhError::Unauthorized(), GhError::Transport("boom\n")}) {
        const FakeSource source{std::unexpected(error)};
        const auto result = ingest_project_rows(source, IngestQuery{"p", ""}, {recipient("a")});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), error);
        EXPECT_EQ(source.calls, Keys{"p|"});
    }
}

TEST(CardsIngest, EmptyProjectRemovesEveryKnownKey) {
    const FakeSource source{std::vector<ProjectRow>{}};
    // Known keys z and a are removed and reported sorted as a, z.
    const auto result = ingest_project_rows(source, IngestQuery{"p", ""}, {recipient("z"), recipient("a")});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->recipients.empty());
    EXPECT_EQ(result->diff, (RecipientDiff{.added = {}, .changed = {}, .removed = {"a", "z"}}));
}

struct DiffCase {
    const char* name;
    std::vector<ProjectRecipient> known, fetched;
    RecipientDiff expected;
};

// Works on a copy, so each table row can derive variants from one base recipient.
ProjectRecipient with(ProjectRecipient r, void (*change)(ProjectRecipient&)) {
    change(r);
    return r;
}

class CardsRecipientDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(CardsRecipientDiff, ComparesByKey) {
    const DiffCase& c = GetParam();
    EXPECT_EQ(diff_recipients(c.known, c.fetched), c.expected);
}

// Added and removed keys are sorted by byte value and listed once: "B" sorts before "a", and the
// non-ASCII key sorts last. Only item id, discord_user_id and discord_username count as changes,
// and an absent Discord id differs from an empty one. When a key repeats, the later entry on each
// side is compared: known i2 against fetched i1, so "a" changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardsRecipientDiff,
    testing::Values(
        DiffCase{"BothEmpty", {}, {}, {}},
        DiffCase{"NewKeysSortedOnce", {}, {recipient("b"), recipient("a"), recipient("b")}, {{"a", "b"}, {}, {}}},
        DiffCase{"ByteOrder", {}, {recipient("b"), recipient("B"), recipient("\xC3\xA9"), recipient("a")},
                 {{"B", "a", "b", "\xC3\xA9"}, {}, {}}},
        DiffCase{"SameIsUnchanged", {recipient("a")}, {recipient("a")}, {}},
        DiffCase{"NewItemId", {recipient("a", "i1")}, {recipient("a", "i2")}, {{}, {"a"}, {}}},
        DiffCase{"NewDiscordUserId",
                 {with(recipient("a"), [](ProjectRecipient& r) { r.discord_user_id = "1"; })},
                 {with(recipient("a"), [](ProjectRecipient& r) { r.discord_user_id = "2"; })},
                 {{}, {"a"}, {}}},
        DiffCase{"AbsentVersusEmptyDiscordId", {recipient("a")},
                 {with(recipient("a"), [](ProjectRecipient& r) { r.discord_user_id = ""; })},
                 {{}, {"a"}, {}}},
        DiffCase{"NewDiscordHandle", {recipient("a")},
                 {with(recipient("a"), [](ProjectRecipient& r) { r.discord_username = "x"; })},
                 {{}, {"a"}, {}}},
        DiffCase{"OtherFieldsIgnored", {recipient("a")},
                 {with(recipient("a"),
                       [](ProjectRecipient& r) {
                           r.purpose = "Research";
                           r.purpose_color = "#4a7cff";
                           r.product_names = {"x"};
                           r.avatar_hash = "h";
                           r.shopify_profile_url = "u";
                           r.vision_rx_od = "1";
                       })},
                 {}},
        DiffCase{"LaterDuplicateIsCompared", {recipient("a", "i1"), recipient("a", "i2")},
                 {recipient("a", "i2"), recipient("a", "i1")}, {{}, {"a"}, {}}},
        DiffCase{"AddedChangedRemovedTogether", {recipient("k"), recipient("c", "old"), recipient("r")},
                 {recipient("n"), recipient("c", "new"), recipient("k")}, {{"n"}, {"c"}, {"r"}}}),
    [](const testing::TestParamInfo<DiffCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvane::integrations::sync
