/*
 * Tests the per-card archive records: their JSON text form, the status and twelve-hour promotion
 * rules, visibility filtering, and ArchiveStore, which holds records in memory and saves the whole
 * set to a file after every change. parse_archive_file either returns every record or an error,
 * never a part. The store tests cover atomic replacement, an unreadable file that is set aside
 * under a timestamped name before the first save, and files held, leased or half-written at load.
 * They also cover special files at the path and save failures, which are reported once per cause
 * while the changes stay in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/dashboard/archive.hpp"
#include "common/fifo.hpp"
#include "common/files.hpp"
#include "common/held_file.hpp"
#include "common/temp_folder.hpp"
#include "support/atomic_file.hpp"
#include "support/civil_time.hpp"
#include "support/diag.hpp"
#include "support/path_text.hpp"

namespace tolvane::app::dashboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TimePoint = ArchiveClock::time_point;
using support::path_text;
using test_common::read_file;
using test_common::TempFolder;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

const TimePoint kT = TimePoint(1'767'225'600s);  // 2026-01-01T00:00:00Z
// One tick of the clock's duration, the smallest amount by which a time can fall short of the
// promotion threshold.
constexpr ArchiveClock::duration kTick{1};

// Builds a ToBeArchived record at the given time; the manual_unarchive_override field stays false.
ArchiveRecord tba(TimePoint at, bool auto_archived = false) {
    return ArchiveRecord{ArchiveState::ToBeArchived, at, auto_archived, false};
}

// Opens in binary mode and truncates, so test bytes with embedded NULs or invalid UTF-8 reach the
// disk unchanged.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---- the file text ----

TEST(DashArchiveFile, ExactTextForOneRecordAndForNone) {
    // An empty map renders as {} with no newline. One record renders with two spaces of indent per
    // level and keys in a fixed order. archived_at is written in whole seconds, so the extra 999ms
    // is dropped.
    EXPECT_EQ(render_archive_file({}), "{}");
    const ArchiveRecords one = {{"r-1", tba(TimePoint(1'767'225'600s) + 999ms)}};
    EXPECT_EQ(render_archive_file(one),
              "{\n"
              "  \"r-1\": {\n"
              "    \"state\": \"ToBeArchived\",\n"
              "    \"archived_at\": 1767225600,\n"
              "    \"auto_archived\": false,\n"
              "    \"manual_unarchive_override\": false\n"
              "  }\n"
              "}");
    // Covers a missing time written as null, a time before the epoch written as 0, a non-ASCII key
    // written as raw UTF-8, and the override flag set.
    const ArchiveRecords others = {
        {"unassigned:order:42", ArchiveRecord{ArchiveState::Active, std::nullopt, false, true}},
        {"zoë", ArchiveRecord{ArchiveState::Archived, TimePoint(-5s), true, false}},
    };
    const std::string text = render_archive_file(others);
    EXPECT_NE(text.find("\"zoë\": {"), std::string::npos) << text;  // UTF-8, not escaped
    EXPECT_NE(text.find("\"archived_at\": null,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"archived_at\": 0,"), std::string::npos) << text;  // before the epoch
    EXPECT_NE(text.find("\"manual_unarchive_override\": true"), std::string::npos) << text;
}

// Rendering truncates to whole seconds, so kT + 999999999ns comes back as kT; a time already on a
// whole second round-trips exactly.
TEST(DashArchiveFile, WriteThenReadDropsTheFractionOfASecond) {
    const ArchiveRecords records = {{"r-1", tba(kT + 999'999'999ns, true)},
                                    {"r-2", ArchiveRecord{ArchiveState::Archived, kT, false, false}}};
    const auto back = parse_archive_file(render_archive_file(records));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->at("r-1"), tba(kT, true));
    EXPECT_EQ(back->at("r-2"), records.at("r-2"));

    // A card key repeated in the top-level object is accepted and the last record wins. A key
    // repeated inside one record fails the whole load instead (see DuplicateKeyInRecord).
    const auto twice = parse_archive_file(R"({"a":["Active",null,false,false],"a":["Archived",5,false,false]})");
    ASSERT_TRUE(twice.has_value()) << twice.error();
    EXPECT_EQ(*twice, (ArchiveRecords{{"a", ArchiveRecord{ArchiveState::Archived, TimePoint(5s), false, false}}}))
        << "the later record of a card counts";
}

// One row per file text, with whether parse_archive_file must accept it; no row expects a partial
// load.
struct FileCase {
    const char* name;
    std::string text;
    bool loads;
};

class DashArchiveRead : public testing::TestWithParam<FileCase> {};

TEST_P(DashArchiveRead, LoadsOrFailsWhole) {
    const auto parsed = parse_archive_file(GetParam().text);
    EXPECT_EQ(parsed.has_value(), GetParam().loads) << GetParam().text << "\n"
                                                    << (parsed ? std::string("loaded") : parsed.error());
}

// The largest whole-second count the clock's duration can hold; a file with exactly this value
// must still load.
const std::string kMaxSecs = std::to_string(
    std::chrono::duration_cast<std::chrono::seconds>(ArchiveClock::duration::max()).count());

// Accepted: the keyed object with keys in any order, unknown keys ignored (even with duplicates
// nested inside their values), and a four-element array in field order. Rejected: a missing or
// repeated record key, including an unknown one, and wrong value types. Also rejected are
// negative, fractional, exponent or out-of-range seconds, and a wrong array length. So are a
// non-object at the top level, a byte-order mark, any bytes after the object including NULs, and
// invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Files, DashArchiveRead,
    testing::Values(
        FileCase{"Empty", "{}", true},
        FileCase{"Full",
                 R"({"a":{"state":"Active","archived_at":null,"auto_archived":false,"manual_unarchive_override":true}})",
                 true},
        FileCase{"KeysInAnyOrder",
                 R"({"a":{"manual_unarchive_override":false,"auto_archived":true,"archived_at":1,"state":"Archived"}})",
                 true},
        FileCase{"ExtraKeyIgnored",
                 R"({"a":{"state":"Active","archived_at":null,"auto_archived":false,"manual_unarchive_override":false,"note":[1,{"x":1,"x":2}]}})",
                 true},
        FileCase{"ArrayForm", R"({"a":["ToBeArchived",1767225600,true,false]})", true},
        FileCase{"SameCardTwice",
                 R"({"a":["Active",null,false,false],"a":["Archived",5,false,false]})", true},
        FileCase{"LargestSecondTheClockHolds", R"({"a":["Archived",)" + kMaxSecs + ",false,false]}", true},
        FileCase{"WhitespaceAround", " \n{ }\n ", true},
        FileCase{"MissingOverride", R"({"a":{"state":"Active","archived_at":null,"auto_archived":false}})", false},
        FileCase{"MissingArchivedAt",
                 R"({"a":{"state":"Active","auto_archived":false,"manual_unarchive_override":false}})", false},
        FileCase{"DuplicateKeyInRecord",
                 R"({"a":{"state":"Active","state":"Active","archived_at":null,"auto_archived":false,"manual_unarchive_override":false}})",
                 false},
        FileCase{"DuplicateUnknownKeyInRecord",
                 R"({"a":{"x":1,"x":1,"state":"Active","archived_at":null,"auto_archived":false,"manual_unarchive_override":false}})",
                 false},
        FileCase{"StateOtherCase", R"({"a":["active",null,false,false]})", false},
        FileCase{"StateNotAString", R"({"a":[0,null,false,false]})", false},
        FileCase{"NegativeSeconds", R"({"a":["Archived",-1,false,false]})", false},
        FileCase{"FractionalSeconds", R"({"a":["Archived",1.5,false,false]})", false},
        FileCase{"ExponentSeconds", R"({"a":["Archived",1e3,false,false]})", false},
        FileCase{"SecondsAsText", R"({"a":["Archived","5",false,false]})", false},
        FileCase{"SecondsBeyondTheClock", R"({"a":["Archived",18446744073709551615,false,false]})", false},
        FileCase{"SecondsBeyondU64", R"({"a":["Archived",18446744073709551616,false,false]})", false},
        FileCase{"FlagAsNumber", R"({"a":["Active",null,0,false]})", false},
        FileCase{"ArrayTooShort", R"({"a":["Active",null,false]})", false},
        FileCase{"ArrayTooLong", R"({"a":["Active",null,false,false,false]})", false},
        FileCase{"RecordNull", R"({"a":null})", false},
        FileCase{"TopLevelArray", R"([])", false},
        FileCase{"Nothing", "", false},
        FileCase{"Truncated", "{\n  \"r-1\": {\n    \"state\": \"ToBe", false},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF{}", false},
        FileCase{"NulAfterTheObject", "{}\0{\"r\":"s, false},
        FileCase{"NulPaddedRecord", "{\"a\":[\"Active\",null,false,false]}\0\0"s, false},
        FileCase{"InvalidUtf8InKey", "{\"\xFF\":[\"Active\",null,false,false]}", false}),
    [](const testing::TestParamInfo<FileCase>& param_info) { return std::string(param_info.param.name); });

// ---- rules ----

TEST(DashArchiveRules, StatusRule) {
    struct Case {
        const char* label;
        const char* status;
        std::optional<ArchiveRecord> existing;
        ArchiveRecord expected;
    };
    const TimePoint earlier = kT - 1h;
    const ArchiveRecord active{};
    const ArchiveRecord overridden{ArchiveState::Active, std::nullopt, false, true};
    // compute_record matches the status exactly. Only "Returned" over no record or a plain Active
    // one yields an auto ToBeArchived record stamped now. A record that is ToBeArchived or
    // Archived, or that carries the auto flag, is kept as it is. The override flag turns any
    // record back into plain Active with no time, keeping only the override.
    const Case cases[] = {
        {"returned, no record", "Returned", std::nullopt, tba(kT, true)},
        {"delivered, no record", "Delivered", std::nullopt, active},
        {"lower case does not match", "returned", std::nullopt, active},
        {"blanks do not match", " Returned", std::nullopt, active},
        {"delivered over plain active", "Delivered", active, active},
        {"returned over plain active", "Returned", active, tba(kT, true)},
        {"manual tba kept", "Delivered", tba(earlier), tba(earlier)},
        {"manual tba kept on returned", "Returned", tba(earlier), tba(earlier)},
        {"archived kept", "Delivered", ArchiveRecord{ArchiveState::Archived, earlier, false, false},
         ArchiveRecord{ArchiveState::Archived, earlier, false, false}},
        {"auto tba latched", "Delivered", tba(earlier, true), tba(earlier, true)},
        {"auto flag on active latched", "Returned", ArchiveRecord{ArchiveState::Active, std::nullopt, true, false},
         ArchiveRecord{ArchiveState::Active, std::nullopt, true, false}},
        {"override keeps active", "Returned", overridden, overridden},
        {"override wins over anything", "Returned", ArchiveRecord{ArchiveState::Archived, earlier, true, true},
         overridden},
    };
    for (const auto& c : cases) {
        // compute_record takes the existing record by pointer, with null meaning the card has no
        // record.
        const ArchiveRecord* existing = c.existing ? &*c.existing : nullptr;
        EXPECT_EQ(compute_record(c.status, existing, kT), c.expected)
            << c.label << ": " << debug_form(compute_record(c.status, existing, kT));
    }
}

TEST(DashArchiveRules, PromotionAtTwelveHours) {
    struct Case {
        const char* label;
        ArchiveRecord record;
        bool promoted;
    };
    // promote_if_aged moves only ToBeArchived records that have a time, and only once now -
    // archived_at is at least twelve hours. Exactly 12h promotes, one tick less does not, and a
    // time in the future never does.
    const Case cases[] = {
        {"active default", ArchiveRecord{}, false},
        {"six hours", tba(kT - 6h), false},
        {"thirteen hours", tba(kT - 13h), true},
        {"exactly twelve hours", tba(kT - 12h), true},
        {"one tick short", tba(kT - 12h + kTick), false},
        {"in the future", tba(kT + 1h), false},
        {"no archived_at", ArchiveRecord{ArchiveState::ToBeArchived, std::nullopt, false, false}, false},
        {"already archived", ArchiveRecord{ArchiveState::Archived, kT - 13h, false, false}, false},
        {"archived at the clock's start", tba(TimePoint::min()), true},
    };
    // The expected record differs from the input only in its state, so promotion must keep the
    // time and both flags.
    for (const auto& c : cases) {
        ArchiveRecord expected = c.record;
        if (c.promoted) expected.state = ArchiveState::Archived;
        EXPECT_EQ(promote_if_aged(c.record, kT), expected) << c.label;
    }
    // near the start of the clock nothing is twelve hours old yet
    EXPECT_EQ(promote_if_aged(tba(TimePoint::min()), TimePoint::min() + 1h), tba(TimePoint::min()));
}

// filter_visible returns the cards to show and how many it hid. Archived cards are dropped unless
// the flag asks for all, ToBeArchived cards stay visible, and the kept cards stay in their order.
TEST(DashArchiveRules, FilterVisible) {
    const auto card = [](const char* id, ArchiveState state) {
        CardView c;
        c.card_id = id;
        c.recipient_id = id;
        c.archive_state = state;
        return c;
    };
    const std::vector<CardView> none;
    EXPECT_EQ(filter_visible(none, false), std::make_pair(none, std::size_t{0}));

    const std::vector<CardView> three = {card("a", ArchiveState::Active), card("t", ArchiveState::ToBeArchived),
                                         card("x", ArchiveState::Archived)};
    EXPECT_EQ(filter_visible(three, false), std::make_pair(std::vector<CardView>{three[0], three[1]}, std::size_t{1}));
    EXPECT_EQ(filter_visible(three, true), std::make_pair(three, std::size_t{0}));

    const std::vector<CardView> mostly_hidden = {card("x1", ArchiveState::Archived),
                                                 card("t", ArchiveState::ToBeArchived),
                                                 card("x2", ArchiveState::Archived)};
    EXPECT_EQ(filter_visible(mostly_hidden, false),
              std::make_pair(std::vector<CardView>{mostly_hidden[1]}, std::size_t{2}));
}

// ---- the store ----

TEST(DashArchiveStore, UserActionsThroughTheLifecycle) {
    ArchiveStore store;
    EXPECT_EQ(store.record("r-1"), nullptr);
    // state_for answers Active for a card that has no record.
    EXPECT_EQ(store.state_for("r-1"), ArchiveState::Active);

    // On a card with no record, archive_now and undo_archive change nothing and create nothing.
    store.archive_now("r-1");
    store.undo_archive("r-1");
    EXPECT_TRUE(store.records().empty()) << "no record is created by archive_now or undo_archive";

    // manual_archive writes a non-auto ToBeArchived record at the given time, whatever state the
    // card was in.
    store.manual_archive("r-1", kT);
    EXPECT_EQ(*store.record("r-1"), tba(kT));
    store.archive_now("r-1");
    EXPECT_EQ(*store.record("r-1"), (ArchiveRecord{ArchiveState::Archived, kT, false, false}));
    store.archive_now("r-1");  // only ToBeArchived moves
    EXPECT_EQ(store.state_for("r-1"), ArchiveState::Archived);

    store.manual_archive("r-1", kT + 1h);  // from Archived back to ToBeArchived, new time
    EXPECT_EQ(*store.record("r-1"), tba(kT + 1h));
    // manual_unarchive sets the override, and the override then keeps "Returned" from archiving
    // the card again.
    store.manual_unarchive("r-1");
    EXPECT_EQ(*store.record("r-1"), (ArchiveRecord{ArchiveState::Active, std::nullopt, false, true}));
    EXPECT_EQ(store.compute_and_store("r-1", "Returned", kT + 2h).state, ArchiveState::Active);

    store.manual_archive("r-1", kT);  // replaces the override
    // undo_archive leaves a default Active record rather than removing the record, as the next
    // expectation shows.
    store.undo_archive("r-1");
    EXPECT_EQ(*store.record("r-1"), ArchiveRecord{});
    // after an undo the status rule applies again
    EXPECT_EQ(store.compute_and_store("r-1", "Returned", kT + 3h), tba(kT + 3h, true));
    // The auto ToBeArchived record stamped at kT + 3h is latched: "Delivered" neither clears it
    // nor moves its time.
    EXPECT_EQ(store.compute_and_store("r-1", "Delivered", kT + 4h), tba(kT + 3h, true));
}

// promote_all_tba applies the twelve-hour rule at the given time. promote_all_tba_on_startup
// archives every ToBeArchived record whatever its age and leaves Active records as they are.
TEST(DashArchiveStore, PromotionPasses) {
    ArchiveStore store;
    store.manual_archive("old", kT - 13h);
    store.manual_archive("new", kT);
    store.compute_and_store("active", "Delivered", kT);
    store.promote_all_tba(kT);
    EXPECT_EQ(store.state_for("old"), ArchiveState::Archived);
    EXPECT_EQ(store.state_for("new"), ArchiveState::ToBeArchived);
    EXPECT_EQ(store.state_for("active"), ArchiveState::Active);

    store.promote_all_tba_on_startup();
    EXPECT_EQ(*store.record("new"), (ArchiveRecord{ArchiveState::Archived, kT, false, false}));
    EXPECT_EQ(*store.record("active"), ArchiveRecord{});
}

TEST(DashArchiveStore, FileFollowsEveryChange) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "nested" / "archive.json";
    // Loading a missing file yields an empty store and creates neither the file nor its folder;
    // the first change creates the nested folder and writes the file.
    ArchiveStore store = ArchiveStore::load_or_create(path);
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(store.path(), path);
    EXPECT_FALSE(fs::exists(path));

    // Every change saves the whole set, so three changes still leave one parseable file holding
    // all the records.
    store.manual_archive("r-1", kT + 250ms);
    store.manual_archive("r-2", kT);
    store.archive_now("r-2");
    ASSERT_TRUE(fs::exists(path));
    const auto on_disk = parse_archive_file(read_file(path));
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    EXPECT_TRUE(on_disk->contains("r-1"));

    ArchiveStore reread = ArchiveStore::load_or_create(path);
    EXPECT_EQ(reread.state_for("r-1"), ArchiveState::ToBeArchived);
    EXPECT_EQ(reread.state_for("r-2"), ArchiveState::Archived);
    EXPECT_EQ(reread.record("r-1")->archived_at, kT);  // whole seconds only

    // the dropped fraction does not make a fresh archive look old
    reread.compute_and_store("r-1", "Delivered", kT + 30s);
    // r-1 was stored at kT + 250ms and reloaded as exactly kT. At kT + 30s it is nowhere near
    // twelve hours old, so it stays ToBeArchived.
    reread.promote_all_tba(kT + 30s);
    EXPECT_EQ(reread.state_for("r-1"), ArchiveState::ToBeArchived);

    // the last operation is on disk even when it changed nothing
    write_file(path, "{}");
    // The {} written behind the store's back is overwritten with the store's in-memory records,
    // not merged with them.
    reread.archive_now("nobody");
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), reread.records());
    // The nested folder is the only top-level entry, and beside the file nothing else remains.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"nested"});
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// A file missing a required key fails to parse, so the store starts empty and leaves the file
// untouched at load. The first save sets the old bytes aside under archive.json.unreadable-<stamp>
// and then writes the store's records.
TEST(DashArchiveStore, UnreadableFileLoadsEmptyAndIsReplaced) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    support::DiagCapture diag;
    write_file(path, R"({"r-1":{"state":"Archived","archived_at":5,"auto_archived":false}})");
    ArchiveStore store = ArchiveStore::load_or_create(path);
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(read_file(path), R"({"r-1":{"state":"Archived","archived_at":5,"auto_archived":false}})")
        << "loading leaves the file alone";
    store.undo_archive("r-1");
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_THAT(folder.entries(), ElementsAre("archive.json", StartsWith("archive.json.unreadable-")))
        << "the unreadable file is kept aside";
    diag.clear();

    // Unknown keys are read past but not kept, so persist writes only the four known fields.
    write_file(path, R"({"r-1":{"state":"Archived","archived_at":5,"auto_archived":false,"manual_unarchive_override":false,"extra":1}})");
    ArchiveStore with_extra = ArchiveStore::load_or_create(path);
    EXPECT_EQ(with_extra.state_for("r-1"), ArchiveState::Archived);
    with_extra.persist();
    EXPECT_EQ(read_file(path).find("extra"), std::string::npos);

    // a folder where the file should be: nothing to read, nothing written
    const fs::path folder_path = folder.path() / "is-a-folder";
    fs::create_directories(folder_path);
    // A directory at the file path loads as empty and cannot be replaced. The change stays in
    // memory and a single failure line names the directory.
    ArchiveStore on_folder = ArchiveStore::load_or_create(folder_path);
    EXPECT_TRUE(on_folder.records().empty());
    on_folder.manual_archive("r-1", kT);
    EXPECT_TRUE(fs::is_directory(folder_path));
    EXPECT_EQ(on_folder.state_for("r-1"), ArchiveState::ToBeArchived);
    EXPECT_THAT(diag.lines(), ElementsAre(AllOf(StartsWith("[archive] Failed to save: "),
                                                HasSubstr(path_text(folder_path)))));
}

// The injected writer still goes through replace_file_atomically, but its write callback writes
// half the text and reports failure. The temporary file must be removed and the old file left byte
// for byte.
TEST(DashArchiveStore, FailedWriteLeavesThePreviousFileIntact) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    ArchiveStore store = ArchiveStore::load_or_create(path);
    store.manual_archive("r-1", kT);
    const std::string before = read_file(path);

    // Writes half of the text, then fails as a full disk would.
    support::DiagCapture diag;
    int attempts = 0;
    // set_writer replaces the function each save calls with the target path and the full text.
    store.set_writer([&](const fs::path& p, std::string_view text) {
        ++attempts;
        return support::replace_file_atomically(p, text, [](std::FILE* file, std::string_view t) {
            std::fwrite(t.data(), 1, t.size() / 2, file);
            std::fflush(file);
            return false;
        });
    });
    // Every change tries a save, so these two changes make two writer calls even though the first
    // one failed.
    store.manual_archive("r-2", kT);
    store.promote_all_tba_on_startup();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), (ArchiveRecords{{"r-1", tba(kT)}}));
    // memory keeps the changes
    EXPECT_EQ(store.state_for("r-2"), ArchiveState::Archived);
    // The line names the target path and the step that failed, then says the changes are kept in
    // memory.
    const auto failed = AllOf(StartsWith("[archive] Failed to save: cannot replace " + path_text(path) +
                                         ": writing the temporary file"),
                              EndsWith("; the changes stay in memory"));
    EXPECT_THAT(diag.lines(), ElementsAre(failed)) << "the same failure again is not news";
}

// A plain file where the parent folder should be makes folder creation fail, and the store keeps
// its records in memory. Once that file is gone, the next save writes every kept record and logs a
// single recovery line.
TEST(DashArchiveStore, AFailedSaveIsReportedAndTriedAgain) {
    TempFolder folder("tolvane-archive-");
    const fs::path parent = folder.path() / "tolvane";
    write_file(parent, "a file where the folder should be");
    const fs::path path = parent / "archive.json";
    support::DiagCapture diag;
    ArchiveStore store = ArchiveStore::load_or_create(path);
    store.manual_archive("r-1", kT);
    EXPECT_THAT(diag.lines(), ElementsAre(AllOf(StartsWith("[archive] Failed to save: "), HasSubstr(path_text(path)),
                                                EndsWith("; the changes stay in memory"))));
    EXPECT_EQ(read_file(parent), "a file where the folder should be");

    // Once the folder can be made, the next save writes every change kept.
    fs::remove(parent);
    diag.clear();
    store.manual_archive("r-2", kT);
    EXPECT_THAT(diag.lines(), ElementsAre("[archive] Saved the archive file " + path_text(path) + " again"));
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), (ArchiveRecords{{"r-1", tba(kT)}, {"r-2", tba(kT)}}));
}

#ifndef _WIN32
// Only a regular file is read or replaced. A FIFO or a symlink to a device is skipped at load and
// left in place at save, while the store works from memory and logs one failure line.
TEST(DashArchiveStore, AFifoOrADeviceAtThePathIsNeitherReadNorReplaced) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> still_there;
    };
    const Case cases[] = {
        // Opening it for reading would wait for a writer.
        {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }},
        // /dev/null reads as empty, /dev/zero without end.
        {"device", [](const fs::path& path) { fs::create_symlink("/dev/null", path); },
         [](const fs::path& path) { return fs::is_symlink(path) && fs::read_symlink(path) == "/dev/null"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder("tolvane-archive-");
        const fs::path path = folder.path() / "archive.json";
        c.make(path);
        support::DiagCapture diag;
        std::optional<ArchiveStore> store;
        EXPECT_TRUE(test_common::returns_unaided(path, [&] { store = ArchiveStore::load_or_create(path); }));
        ASSERT_TRUE(store.has_value());
        EXPECT_TRUE(store->records().empty());

        store->manual_archive("r-1", kT);
        store->archive_now("r-1");
        // No save swaps its temporary file over the special file: the FIFO or symlink is still
        // there and no temporary file remains.
        EXPECT_TRUE(c.still_there(path));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
        EXPECT_EQ(store->state_for("r-1"), ArchiveState::Archived) << "the changes stay in memory";
        EXPECT_THAT(diag.lines(), ElementsAre("[archive] Failed to save: cannot replace " + path_text(path) +
                                              ": it is not a regular file; the changes stay in memory"));
    }
}
#endif

#ifndef _WIN32
// Another program's lease, given up a moment after the load began: the file
// is read once it is, not set aside as unreadable.
TEST(DashArchiveStore, AFileLeasedForAMomentAtLoadIsReadNotSetAside) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    const ArchiveRecords on_disk = {{"r-1", ArchiveRecord{ArchiveState::Archived, kT - 13h, true, false}},
                                    {"r-2", tba(kT)}};
    write_file(path, render_archive_file(on_disk));
    support::DiagCapture diag;
    const auto lease = test_common::lease_file(path);
    ASSERT_TRUE(lease.has_value()) << "no lease: " << lease.error();
    // The holder thread starts before the load, so the lease is still held when the load first
    // tries to read.
    std::thread holder = test_common::give_up_lease_after_a_moment(*lease);
    ArchiveStore store = ArchiveStore::load_or_create(path);
    holder.join();
    EXPECT_EQ(store.records(), on_disk);
    store.manual_archive("r-9", kT);
    ArchiveRecords expected = on_disk;
    expected.emplace("r-9", tba(kT));
    // The reloaded file holds both records from disk plus the new one, so nothing was lost by
    // waiting. No set-aside copy exists.
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), expected);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
    EXPECT_TRUE(diag.lines().empty()) << diag.text();
}
#endif

#ifdef _WIN32
TEST(DashArchiveStore, AFileHeldForAMomentAtLoadIsReadNotReplaced) {
    // A scanner's glance (no delete sharing), and a program that has the file
    // to itself for a moment, which makes reading it fail while it lasts.
    for (const DWORD sharing : {test_common::kShareReadWrite, DWORD{0}}) {
        // Runs once with a handle that shares read and write access and once with no sharing,
        // which makes reads fail until the handle is released.
        SCOPED_TRACE(sharing);
        TempFolder folder("tolvane-archive-");
        const fs::path path = folder.path() / "archive.json";
        write_file(path, render_archive_file({{"r-1", tba(kT)}}));
        support::DiagCapture diag;
        const HANDLE held = test_common::hold_file(path, sharing);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread holder = test_common::release_after_a_moment(held);
        ArchiveStore store = ArchiveStore::load_or_create(path);
        holder.join();
        EXPECT_EQ(store.state_for("r-1"), ArchiveState::ToBeArchived);
        store.manual_archive("r-9", kT);
        EXPECT_EQ(ArchiveStore::load_or_create(path).records(), (ArchiveRecords{{"r-1", tba(kT)}, {"r-9", tba(kT)}}));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
        EXPECT_TRUE(diag.lines().empty()) << diag.text();
    }
}
#endif

// ---- a file that cannot be read is kept ----

const std::string kSetAsidePrefix = "archive.json.unreadable-";

// The set-aside names that a time within [from, to] can give, without a number.
std::vector<std::string> set_aside_names(std::uint64_t from, std::uint64_t to) {
    // One candidate name per second in the inclusive range, taking the UTC stamp with every - and
    // : removed. Callers test membership because the exact second of the save is unknown.
    std::vector<std::string> names;
    for (std::uint64_t secs = from; secs <= to; ++secs) {
        std::string stamp = support::format_utc_timestamp(secs);  // 2026-01-01T00:00:00Z
        std::erase(stamp, '-');
        std::erase(stamp, ':');
        names.push_back(kSetAsidePrefix + stamp);
    }
    return names;
}

// r-1 in the form this version writes it.
const std::string kRecordR1 =
    R"("r-1": {"state": "ToBeArchived", "archived_at": 1767225600, "auto_archived": false, "manual_unarchive_override": false})";

struct UnreadableCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

class DashArchiveUnreadableFile : public testing::TestWithParam<UnreadableCase> {};

// For each unreadable content, the load leaves the file as it is, and the first save renames it
// aside and writes a fresh file. One line reports the move, and later saves only replace the new
// file, leaving the aside copy alone.
TEST_P(DashArchiveUnreadableFile, IsSetAsideBeforeTheFirstSaveNeverOverwritten) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    const std::string& bytes = GetParam().bytes;
    write_file(path, bytes);
    support::DiagCapture diag;
    // before and after bracket the load and save, so the stamp in the aside name can be checked
    // against every second between them.
    const std::uint64_t before = support::unix_seconds_now();
    ArchiveStore store = ArchiveStore::load_or_create(path);
    EXPECT_TRUE(store.records().empty());
    EXPECT_EQ(read_file(path), bytes);

    store.manual_archive("r-9", kT);
    const std::uint64_t after = support::unix_seconds_now();
    const std::vector<std::string> entries = folder.entries();
    ASSERT_THAT(entries, ElementsAre("archive.json", StartsWith(kSetAsidePrefix)));
    const fs::path aside = folder.path() / entries[1];
    EXPECT_EQ(read_file(aside), bytes);
    EXPECT_THAT(set_aside_names(before, after), testing::Contains(entries[1])) << "named by the UTC time";
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), (ArchiveRecords{{"r-9", tba(kT)}}));
    EXPECT_THAT(diag.lines(),
                ElementsAre(AllOf(StartsWith("[archive] Moved the unreadable archive file " + path_text(path) + " ("),
                                  EndsWith(") aside to " + path_text(aside)))));

    // From then on saves replace the new file as usual.
    diag.clear();
    store.archive_now("r-9");
    EXPECT_TRUE(diag.lines().empty()) << diag.text();
    EXPECT_EQ(folder.entries(), entries);
    EXPECT_EQ(read_file(aside), bytes);
    EXPECT_EQ(ArchiveStore::load_or_create(path).state_for("r-9"), ArchiveState::Archived);
}

// Unreadable contents: an unknown state name, a fractional time, text cut off mid-record, an empty
// file, invalid UTF-8 in a key, and an array at the top level.
INSTANTIATE_TEST_SUITE_P(
    Files, DashArchiveUnreadableFile,
    testing::Values(
        UnreadableCase{"StateOfANewerVersion",
                       "{" + kRecordR1 +
                           R"(, "r-2": {"state": "Snoozed", "archived_at": null, "auto_archived": false, "manual_unarchive_override": false}})"},
        UnreadableCase{"FractionalTime",
                       "{" + kRecordR1 +
                           R"(, "r-2": {"state": "ToBeArchived", "archived_at": 1767225600.5, "auto_archived": false, "manual_unarchive_override": false}})"},
        UnreadableCase{"CutOffMidRecord", "{" + kRecordR1 + R"(, "r-2": {"state": "ToBeArch)"},
        UnreadableCase{"Empty", ""},
        UnreadableCase{"InvalidUtf8",
                       "{" + kRecordR1 +
                           ", \"r-\xC3\x28\": {\"state\": \"Active\", \"archived_at\": null, \"auto_archived\": false, "
                           "\"manual_unarchive_override\": false}}"},
        UnreadableCase{"TopLevelArray", "[{" + kRecordR1 + "}]"}),
    [](const testing::TestParamInfo<UnreadableCase>& param_info) { return std::string(param_info.param.name); });

// Files already exist under every name that the next three seconds can give. The store must choose
// a name not yet used, so none of those files changes and exactly one new file holds the old text.
TEST(DashArchiveUnreadable, ASetAsideNeverReplacesAnEarlierOne) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    write_file(path, "[]");
    // Earlier set-asides under every name the next moments can give.
    const std::uint64_t now = support::unix_seconds_now();
    const std::vector<std::string> earlier = set_aside_names(now, now + 2);
    for (const auto& name : earlier) write_file(folder.path() / name, "earlier " + name);
    support::DiagCapture diag;

    ArchiveStore store = ArchiveStore::load_or_create(path);
    store.manual_archive("r-9", kT);
    for (const auto& name : earlier) EXPECT_EQ(read_file(folder.path() / name), "earlier " + name);
    std::vector<std::string> added;
    for (const auto& name : folder.entries()) {
        if (name != "archive.json" && std::find(earlier.begin(), earlier.end(), name) == earlier.end()) {
            added.push_back(name);
        }
    }
    ASSERT_THAT(added, ElementsAre(StartsWith(kSetAsidePrefix)));
    EXPECT_EQ(read_file(folder.path() / added[0]), "[]");
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), (ArchiveRecords{{"r-9", tba(kT)}}));
}

struct ReadableLaterCase {
    const char* name;
    // Writes the text at the path so that it cannot be read at once; the
    // returned step lets it be read.
    std::function<std::function<void()>(const fs::path& path, const std::string& text)> spoil;
};

void PrintTo(const ReadableLaterCase& row, std::ostream* out) { *out << row.name; }

class DashArchiveReadableLater : public testing::TestWithParam<ReadableLaterCase> {};

// A file that only becomes readable after the load must not be set aside. The store reads it again
// before its first save, lays its own changes over the file's records and writes the result.
TEST_P(DashArchiveReadableLater, KeepsItsRecordsAndIsNotSetAside) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    const ArchiveRecord overridden{ArchiveState::Active, std::nullopt, false, true};
    const ArchiveRecords on_disk = {{"r-1", ArchiveRecord{ArchiveState::Archived, kT - 13h, true, false}},
                                    {"r-2", overridden},
                                    {"r-3", tba(kT - 1h)}};
    const std::function<void()> make_readable = GetParam().spoil(path, render_archive_file(on_disk));
    support::DiagCapture diag;
    ArchiveStore store = ArchiveStore::load_or_create(path);
    EXPECT_TRUE(store.records().empty());

    make_readable();
    // The startup pass and a refresh apply to the file's records, not to none.
    store.promote_all_tba_on_startup();
    store.compute_and_store("r-1", "Delivered", kT);
    store.compute_and_store("r-2", "Returned", kT);
    store.compute_and_store("r-4", "Returned", kT);
    const ArchiveRecords expected = {{"r-1", on_disk.at("r-1")},
                                     {"r-2", overridden},
                                     {"r-3", ArchiveRecord{ArchiveState::Archived, kT - 1h, false, false}},
                                     {"r-4", tba(kT, true)}};
    EXPECT_EQ(store.records(), expected);
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), expected);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
    EXPECT_TRUE(diag.lines().empty()) << diag.text();
}

const ReadableLaterCase kReadableLaterCases[] = {
#ifdef _WIN32
    // Held past the read's patience by a program that has it to itself.
    {"HeldAtLoad",
     [](const fs::path& path, const std::string& text) -> std::function<void()> {
         write_file(path, text);
         const HANDLE held = test_common::hold_file(path, 0);
         return [held] { CloseHandle(held); };
     }},
#else
    // Leased past the read's patience by another program.
    {"LeasedAtLoad",
     [](const fs::path& path, const std::string& text) -> std::function<void()> {
         write_file(path, text);
         const auto lease = test_common::lease_file(path);
         EXPECT_TRUE(lease.has_value()) << "no lease: " << lease.error();
         // value_or(-1) keeps the release step callable when no lease was taken; the failed EXPECT
         // above already reports that case.
         return [fd = lease.value_or(-1)] {
             if (fd >= 0) test_common::give_up_lease(fd);
         };
     }},
#endif
    // Another instance was writing it in place.
    {"HalfWrittenAtLoad",
     [](const fs::path& path, const std::string& text) -> std::function<void()> {
         // Half the text is not valid JSON, so the file reads as unreadable until the whole text
         // is written.
         write_file(path, text.substr(0, text.size() / 2));
         return [path, text] { write_file(path, text); };
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Files, DashArchiveReadableLater, testing::ValuesIn(kReadableLaterCases),
    [](const testing::TestParamInfo<ReadableLaterCase>& param_info) { return std::string(param_info.param.name); });

// Both stores load the same bad file. The first save still finds it unreadable, sets it aside and
// writes a good file. The second store then finds a readable file and lays its change over it,
// leaving both records, one set-aside copy and one move line.
TEST(DashArchiveUnreadable, TwoStoresOnOneBadFileKeepEachOthersChanges) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    write_file(path, "{" + kRecordR1);
    support::DiagCapture diag;
    ArchiveStore first = ArchiveStore::load_or_create(path);
    ArchiveStore second = ArchiveStore::load_or_create(path);

    first.manual_archive("a-1", kT);  // still unreadable: set aside, then a good file written
    second.manual_archive("b-1", kT);  // reads the first one's file
    const ArchiveRecords both = {{"a-1", tba(kT)}, {"b-1", tba(kT)}};
    EXPECT_EQ(second.records(), both);
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), both);
    const std::vector<std::string> entries = folder.entries();
    ASSERT_THAT(entries, ElementsAre("archive.json", StartsWith(kSetAsidePrefix)));
    EXPECT_EQ(read_file(folder.path() / entries[1]), "{" + kRecordR1);
    EXPECT_THAT(diag.lines(), ElementsAre(StartsWith("[archive] Moved the unreadable archive file ")));
}

TEST(DashArchiveUnreadable, TheUsersChangesSinceTheLoadAreLaidOverTheFileOnceItReads) {
    // A file that cannot be moved aside (see below) keeps the store from
    // saving until it reads.
    TempFolder folder("tolvane-archive-");
    // 230 + 5 characters is a valid name, but adding .unreadable- and a stamp of sixteen
    // characters goes past a 255-byte name limit.
    const fs::path path = folder.path() / (std::string(230, 'a') + ".json");
    write_file(path, "{" + kRecordR1);
    support::DiagCapture diag;
    ArchiveStore store = ArchiveStore::load_or_create(path);
    // Three changes are made while saves are refused: a manual archive, a manual unarchive, and a
    // rule result over no record.
    store.manual_archive("r-8", kT);
    store.manual_unarchive("r-9");
    store.compute_and_store("r-1", "Delivered", kT);  // the rule over no record
    EXPECT_EQ(read_file(path), "{" + kRecordR1);

    const ArchiveRecord overridden{ArchiveState::Active, std::nullopt, false, true};
    // The file becomes readable with other records. On the next save, the user's own changes since
    // the load (r-8, r-9) win over the file. r-1, touched only by the status rule, takes the
    // file's record.
    write_file(path, render_archive_file({{"r-1", tba(kT - 1h)}, {"r-8", overridden}, {"r-9", tba(kT - 1h)}}));
    store.compute_and_store("r-2", "Delivered", kT);
    const ArchiveRecords expected = {
        {"r-1", tba(kT - 1h)}, {"r-2", ArchiveRecord{}}, {"r-8", tba(kT)}, {"r-9", overridden}};
    EXPECT_EQ(store.records(), expected);
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(), expected);
    // Only two lines appear: the refusal is logged once although several saves were refused,
    // followed by the recovery.
    EXPECT_THAT(diag.lines(), ElementsAre(StartsWith("[archive] Not saving "),
                                          "[archive] Saved the archive file " + path_text(path) + " again"));
}

TEST(DashArchiveUnreadable, AFileThatCannotBeMovedAsideIsLeftAsItIs) {
    // A name so long that no longer one fits beside it: every rename fails,
    // for root as well.
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / (std::string(230, 'a') + ".json");
    write_file(path, "{" + kRecordR1);
    support::DiagCapture diag;
    ArchiveStore store = ArchiveStore::load_or_create(path);
    store.manual_archive("r-9", kT);
    store.archive_now("r-9");
    EXPECT_EQ(read_file(path), "{" + kRecordR1);
    // The failed renames leave no set-aside file and no temporary file behind.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{path_text(path.filename())});
    EXPECT_EQ(store.state_for("r-9"), ArchiveState::Archived) << "the change stays in memory";
    // Each save tries again; the failure is told once.
    const auto not_saved = AllOf(StartsWith("[archive] Not saving " + path_text(path) + ": it could not be read ("),
                                 HasSubstr(") and moving it aside to " + path_text(path) + ".unreadable-"),
                                 EndsWith("; the changes stay in memory"));
    EXPECT_THAT(diag.lines(), ElementsAre(not_saved));

    // Removed by hand: nothing is left to keep, and the next save writes.
    fs::remove(path);
    diag.clear();
    // With the file gone there is nothing to keep aside, so the save writes every record in
    // memory, including r-9's earlier changes.
    store.manual_unarchive("r-1");
    EXPECT_THAT(diag.lines(), ElementsAre("[archive] Saved the archive file " + path_text(path) + " again"));
    EXPECT_EQ(ArchiveStore::load_or_create(path).records(),
              (ArchiveRecords{{"r-1", ArchiveRecord{ArchiveState::Active, std::nullopt, false, true}},
                              {"r-9", ArchiveRecord{ArchiveState::Archived, kT, false, false}}}));
}

// ---- a failing save is told once ----

TEST(DashArchiveStore, AFailureIsToldOncePerCause) {
    // A failure line is logged only when its cause differs from the last failure logged, or when a
    // save succeeded in between. The first success after failures logs one recovery line, and
    // later successes log nothing.
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    ArchiveStore store = ArchiveStore::load_or_create(path);
    std::optional<std::string> failure;
    store.set_writer([&](const fs::path& p, std::string_view text) -> std::expected<void, std::string> {
        if (failure) return std::unexpected(*failure);
        return support::replace_file_atomically(p, text);
    });
    support::DiagCapture diag;
    failure = "disk full";
    store.manual_archive("r-1", kT);
    store.archive_now("r-1");
    failure = "access denied";
    store.undo_archive("r-1");
    store.persist();
    failure = "disk full";  // another cause than the last
    store.persist();
    failure.reset();
    store.persist();
    store.persist();
    failure = "disk full";  // news again after a save succeeded
    store.persist();
    const auto failed = [](std::string_view cause) {
        return fmt::format("[archive] Failed to save: {}; the changes stay in memory", cause);
    };
    EXPECT_THAT(diag.lines(), ElementsAre(failed("disk full"), failed("access denied"), failed("disk full"),
                                          "[archive] Saved the archive file " + path_text(path) + " again",
                                          failed("disk full")));
}

struct FailingSaveCase {
    const char* name;
    // Makes saves to the returned path fail.
    std::function<fs::path(const fs::path& folder)> break_saves;
    // Removes whatever blocks saving at the path, so the next refresh can write.
    std::function<void(const fs::path& path)> mend;
    const char* line_start;
};

void PrintTo(const FailingSaveCase& row, std::ostream* out) { *out << row.name; }

class DashArchiveFailingSaves : public testing::TestWithParam<FailingSaveCase> {};

// A refresh stores each card's record, then promotes: one save per card.
void refresh(ArchiveStore& store, TimePoint now) {
    // Fifty cards alternating "Returned" and "Delivered", each compute_and_store triggering its
    // own save, then a promotion pass.
    for (int card = 0; card < 50; ++card) {
        store.compute_and_store("r-" + std::to_string(card), card % 2 == 0 ? "Returned" : "Delivered", now);
    }
    store.promote_all_tba(now);
}

// All the failing saves of one refresh give one line, and a second refresh with the same cause
// gives none. After mending, the next refresh writes all fifty records and logs one recovery line.
TEST_P(DashArchiveFailingSaves, ARefreshWritesOneLineNotOnePerCard) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = GetParam().break_saves(folder.path());
    ArchiveStore store = ArchiveStore::load_or_create(path);
    support::DiagCapture diag;
    refresh(store, kT);
    EXPECT_THAT(diag.lines(), ElementsAre(StartsWith(GetParam().line_start)));
    diag.clear();
    refresh(store, kT + 1h);
    EXPECT_TRUE(diag.lines().empty()) << diag.text();

    GetParam().mend(path);
    refresh(store, kT + 2h);
    EXPECT_THAT(diag.lines(), ElementsAre("[archive] Saved the archive file " + path_text(path) + " again"));
    EXPECT_EQ(ArchiveStore::load_or_create(path).records().size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DashArchiveFailingSaves,
    testing::Values(
        FailingSaveCase{"UnreadableFileCannotBeMovedAside",
                        [](const fs::path& folder) {
                            // No longer name fits beside it.
                            const fs::path path = folder / (std::string(230, 'a') + ".json");
                            write_file(path, "{" + kRecordR1);
                            return path;
                        },
                        [](const fs::path& path) { fs::remove(path); }, "[archive] Not saving "},
        FailingSaveCase{"FolderCannotBeMade",
                        [](const fs::path& folder) {
                            // A regular file named tolvane blocks creating the folder of that
                            // name.
                            write_file(folder / "tolvane", "a file where the folder should be");
                            return folder / "tolvane" / "archive.json";
                        },
                        [](const fs::path& path) { fs::remove(path.parent_path()); }, "[archive] Failed to save: "}),
    [](const testing::TestParamInfo<FailingSaveCase>& param_info) { return std::string(param_info.param.name); });

// A reader thread parses the file in a loop while two stores write it from two threads. Every read
// that opens the file must parse, so no save may expose a partly written file.
TEST(DashArchiveStore, ConcurrentStoresNeverLeaveAnUnparsableFile) {
    TempFolder folder("tolvane-archive-");
    const fs::path path = folder.path() / "archive.json";
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> good_reads{0};

    std::thread reader([&] {
        while (!done.load()) {
            std::ifstream in(path, std::ios::binary);
            // The file does not exist until the first save, so a failed open is retried rather
            // than counted.
            if (!in) continue;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (parse_archive_file(text)) {
                good_reads.fetch_add(1);
            } else {
                bad_reads.fetch_add(1);
            }
        }
    });
    // Both stores load before either writes, so each holds only its own records.
    ArchiveStore store_a = ArchiveStore::load_or_create(path);
    ArchiveStore store_b = ArchiveStore::load_or_create(path);
    const auto writer = [&](ArchiveStore& store, std::string prefix) {
        // i % 7 cycles through seven ids, so each store ends with seven records; each of the 100
        // writes uses a later second.
        for (int i = 0; i < 100; ++i) store.manual_archive(prefix + std::to_string(i % 7), kT + std::chrono::seconds(i));
    };
    std::thread a(writer, std::ref(store_a), "a-");
    std::thread b(writer, std::ref(store_b), "b-");
    a.join();
    b.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(bad_reads.load(), 0);
    const auto final_records = parse_archive_file(read_file(path));
    ASSERT_TRUE(final_records.has_value()) << final_records.error();
    EXPECT_EQ(final_records->size(), 7u);  // one store's records: the last write wins
    // Neither writer leaves a temporary file behind.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"archive.json"});
}

}  // namespace
}  // namespace tolvane::app::dashboard
