/*
 * Keeps per-card archive state for the dashboard in a JSON file and applies the rules that move a
 * card between Active, ToBeArchived and Archived by shipment status and age. Free functions parse
 * and render the file and apply the rules. ArchiveStore holds the records in memory and sends
 * every mutation through change(), which settles a file that was unreadable at load, applies the
 * edit, then writes the whole file. A file still unreadable at that point is renamed aside, not
 * overwritten. Until it reads again, cards edited by hand are remembered so they can be laid over
 * its records.
 */
#include "app/dashboard/archive.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/atomic_file.hpp"
#include "support/civil_time.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/path_text.hpp"

namespace tolvane::app::dashboard {
namespace {

using support::Json;
using support::OrderedJson;

// render_archive_file and read_record share these key names so that they stay in step.
constexpr std::string_view kState = "state";
constexpr std::string_view kArchivedAt = "archived_at";
constexpr std::string_view kAutoArchived = "auto_archived";
constexpr std::string_view kOverride = "manual_unarchive_override";

std::expected<ArchiveState, std::string> read_state(const Json& value) {
    if (!value.is_string()) return std::unexpected("`state` is not a string");
    const auto& name = value.get_ref<const std::string&>();
    // The state names on disk are the ones debug_form prints, so changing an enumerator's debug
    // form changes the file format.
    for (const auto state : {ArchiveState::Active, ArchiveState::ToBeArchived, ArchiveState::Archived}) {
        if (name == debug_form(state)) return state;
    }
    return std::unexpected(fmt::format("unknown state {}", support::debug_quote(name)));
}

// Whole seconds since the epoch, as far as the system clock reaches.
std::expected<std::optional<ArchiveClock::time_point>, std::string> read_archived_at(const Json& value) {
    if (value.is_null()) return std::nullopt;
    const auto secs = support::json_as_u64(value);
    if (!secs) return std::unexpected("`archived_at` is not null or a whole number of seconds");
    // kMaxSeconds is the largest whole-second count the clock's duration can hold; a larger value
    // could not be converted back to a time point.
    constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(ArchiveClock::duration::max()).count();
    if (*secs > static_cast<std::uint64_t>(kMaxSeconds)) {
        return std::unexpected(fmt::format("`archived_at` {} lies beyond the clock's range", *secs));
    }
    return ArchiveClock::time_point(std::chrono::seconds(static_cast<std::int64_t>(*secs)));
}

std::expected<bool, std::string> read_flag(const Json& value, std::string_view key) {
    if (!value.is_boolean()) return std::unexpected(fmt::format("`{}` is not a boolean", key));
    return value.get<bool>();
}

// Fields are read in a fixed order and the first bad one names the error, so a record with a bad
// state and a bad flag reports only the state.
std::expected<ArchiveRecord, std::string> read_fields(const Json& state, const Json& archived_at,
                                                      const Json& auto_archived, const Json& override_flag) {
    ArchiveRecord record;
    auto s = read_state(state);
    if (!s) return std::unexpected(s.error());
    record.state = *s;
    auto at = read_archived_at(archived_at);
    if (!at) return std::unexpected(at.error());
    record.archived_at = *at;
    auto a = read_flag(auto_archived, kAutoArchived);
    if (!a) return std::unexpected(a.error());
    record.auto_archived = *a;
    auto o = read_flag(override_flag, kOverride);
    if (!o) return std::unexpected(o.error());
    record.manual_unarchive_override = *o;
    return record;
}

std::expected<ArchiveRecord, std::string> read_record(const Json& value) {
    // A record is either a four-element array in the order state, archived_at, auto_archived,
    // override, or an object with those keys, where extra keys are ignored.
    if (value.is_array()) {
        if (value.size() != 4) return std::unexpected(fmt::format("a record array has {} values, not 4", value.size()));
        return read_fields(value[0], value[1], value[2], value[3]);
    }
    if (!value.is_object()) return std::unexpected("a record is neither an object nor an array");
    const Json* members[4] = {};
    const std::string_view keys[4] = {kState, kArchivedAt, kAutoArchived, kOverride};
    for (std::size_t i = 0; i < 4; ++i) {
        members[i] = support::json_member(value, keys[i]);
        if (members[i] == nullptr) return std::unexpected(fmt::format("missing field `{}`", keys[i]));
    }
    return read_fields(*members[0], *members[1], *members[2], *members[3]);
}

// Numbers tried after a set-aside name that is taken; running out of them
// means something else is wrong.
constexpr int kMostAsideNumbers = 99;

// "YYYYMMDDTHHMMSSZ" for now: a name part that sorts by time.
std::string compact_utc_now() {
    std::string stamp = support::format_utc_timestamp(support::unix_seconds_now());
    std::erase(stamp, '-');
    std::erase(stamp, ':');
    return stamp;
}

// The records of the archive file at the path; none when no file is there or
// something other than a file is (which is left as it is); the error says why
// the file there cannot be read as an archive file.
std::expected<std::optional<ArchiveRecords>, std::string> read_archive_file(const std::filesystem::path& path) {
    auto text = support::read_whole_file(path);
    if (!text) {
        // A file held past the wait is as unreadable as a broken one.
        const auto fault = text.error().fault;
        // Any other fault counts as no file, and the store starts empty.
        if (fault != support::ReadFault::Failed && fault != support::ReadFault::Held) return std::nullopt;
        return std::unexpected(fmt::format("cannot read it: {}", text.error().cause));
    }
    auto records = parse_archive_file(*text);
    if (!records) return std::unexpected(records.error());
    return std::optional<ArchiveRecords>(std::move(*records));
}

// Something other than a file at the path (a folder, a FIFO, a device) is
// not the archive's to replace.
std::optional<std::string> in_the_way(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A status error or a missing path does not count as in the way; the write then goes ahead and
    // reports its own failure, if any.
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return std::nullopt;
    return std::filesystem::is_directory(status) ? "it is a folder" : "it is not a regular file";
}

}  // namespace

std::string debug_form(const ArchiveRecord& record) {
    const std::string at = record.archived_at
                               ? fmt::format("Some({}s)", std::chrono::duration_cast<std::chrono::seconds>(
                                                              record.archived_at->time_since_epoch())
                                                              .count())
                               : std::string("None");
    return fmt::format("ArchiveRecord {{ state: {}, archived_at: {}, auto_archived: {}, manual_unarchive_override: {} }}",
                       debug_form(record.state), at, record.auto_archived, record.manual_unarchive_override);
}

std::string render_archive_file(const ArchiveRecords& records) {
    OrderedJson file = OrderedJson::object();
    for (const auto& [card_id, record] : records) {
        OrderedJson entry = OrderedJson::object();
        entry[kState] = debug_form(record.state);
        // A missing time is written as JSON null, which read_archived_at reads back as none.
        entry[kArchivedAt] = record.archived_at ? OrderedJson(support::unix_seconds(*record.archived_at)) : OrderedJson();
        entry[kAutoArchived] = record.auto_archived;
        entry[kOverride] = record.manual_unarchive_override;
        file[card_id] = std::move(entry);
    }
    return support::dump_json(file, 2);
}

std::expected<ArchiveRecords, std::string> parse_archive_file(std::string_view text) {
    // Card ids may repeat (the later record counts); keys inside one record may not.
    auto parsed = support::parse_json_strict_at_depth(text, 2);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected("the archive file is not a JSON object");
    ArchiveRecords records;
    for (const auto& [card_id, value] : parsed->items()) {
        auto record = read_record(value);
        if (!record) return std::unexpected(fmt::format("record {}: {}", support::debug_quote(card_id), record.error()));
        records.insert_or_assign(card_id, *record);
    }
    return records;
}

ArchiveRecord compute_record(std::string_view shipment_status, const ArchiveRecord* existing,
                             ArchiveClock::time_point now) {
    // A hand unarchive wins over everything: the card stays Active and keeps the override flag,
    // even for a Returned shipment.
    if (existing != nullptr && existing->manual_unarchive_override) {
        return ArchiveRecord{ArchiveState::Active, std::nullopt, false, true};
    }
    // Latched: once archived (or auto-archived) the status no longer moves it.
    if (existing != nullptr && (existing->auto_archived || existing->state != ArchiveState::Active)) return *existing;
    // Only the exact status "Returned" starts archiving and stamps now as archived_at, from which
    // promote_if_aged counts the age. Any other status on a new or Active, non-auto record yields
    // a default-constructed record.
    if (shipment_status == "Returned") return ArchiveRecord{ArchiveState::ToBeArchived, now, true, false};
    return ArchiveRecord{};
}

ArchiveRecord promote_if_aged(const ArchiveRecord& record, ArchiveClock::time_point now) {
    if (record.state != ArchiveState::ToBeArchived || !record.archived_at) return record;
    const auto at = *record.archived_at;
    // An archived_at later than now is left waiting.
    if (at > now) return record;
    // Compared as `at <= now - age` so that no subtraction leaves the clock's range.
    if (now < ArchiveClock::time_point::min() + kArchivePromotionAge) return record;
    // For an age A, a record stamped at t is promoted once now reaches t + A; one tick before that
    // it still waits.
    if (at > now - kArchivePromotionAge) return record;
    ArchiveRecord promoted = record;
    promoted.state = ArchiveState::Archived;
    return promoted;
}

std::pair<std::vector<CardView>, std::size_t> filter_visible(std::span<const CardView> cards, bool show_archived) {
    if (show_archived) return {std::vector<CardView>(cards.begin(), cards.end()), 0};
    std::vector<CardView> visible;
    std::size_t hidden = 0;
    for (const auto& card : cards) {
        // Only Archived cards are hidden; ToBeArchived cards stay visible.
        if (card.archive_state == ArchiveState::Archived) {
            ++hidden;
        } else {
            visible.push_back(card);
        }
    }
    return {std::move(visible), hidden};
}

// An unreadable file marks the store unreadable but leaves its records empty. The file itself is
// not touched until the first change settles it or sets it aside.
ArchiveStore ArchiveStore::load_or_create(std::filesystem::path path) {
    ArchiveStore store;
    auto records = read_archive_file(path);
    if (!records) {
        store.unreadable_ = true;
    } else if (*records) {
        store.records_ = std::move(**records);
    }
    // Only a store with a path can write; change() checks path_, so a store without one keeps
    // records in memory only.
    store.path_ = std::move(path);
    return store;
}

const ArchiveRecord* ArchiveStore::record(std::string_view card_id) const {
    const auto it = records_.find(card_id);
    return it == records_.end() ? nullptr : &it->second;
}

ArchiveState ArchiveStore::state_for(std::string_view card_id) const {
    const ArchiveRecord* r = record(card_id);
    return r == nullptr ? ArchiveState::Active : r->state;
}

// Creates a default record for an unknown card, so callers can assign through the reference.
ArchiveRecord& ArchiveStore::entry(std::string_view card_id) {
    auto it = records_.find(card_id);
    if (it == records_.end()) it = records_.emplace(std::string(card_id), ArchiveRecord{}).first;
    return it->second;
}

void ArchiveStore::changed_by_hand(std::string_view card_id) {
    // Tracking is needed only while the file is unreadable, to know which in-memory records must
    // override the file's records once it reads again.
    if (unreadable_) changed_by_hand_.emplace(card_id);
}

void ArchiveStore::change(const std::function<void()>& apply) {
    // Settled first, so that the change applies to the file's records when it reads again.
    const bool writable = path_ && settle_unreadable_file();
    apply();
    if (writable) write_file();
}

void ArchiveStore::manual_archive(std::string_view card_id, ArchiveClock::time_point now) {
    change([&] {
        // A hand archive waits as ToBeArchived from now with auto_archived false, until promotion
        // or archive_now completes it.
        entry(card_id) = ArchiveRecord{ArchiveState::ToBeArchived, now, false, false};
        changed_by_hand(card_id);
    });
}

void ArchiveStore::manual_unarchive(std::string_view card_id) {
    change([&] {
        // The override makes compute_record keep the card Active on every later refresh.
        entry(card_id) = ArchiveRecord{ArchiveState::Active, std::nullopt, false, true};
        changed_by_hand(card_id);
    });
}

void ArchiveStore::archive_now(std::string_view card_id) {
    change([&] {
        const auto it = records_.find(card_id);
        // Only a card already waiting is archived; an Active or unknown card is left alone, though
        // the file is still written.
        if (it != records_.end() && it->second.state == ArchiveState::ToBeArchived) {
            it->second.state = ArchiveState::Archived;
            changed_by_hand(card_id);
        }
    });
}

void ArchiveStore::undo_archive(std::string_view card_id) {
    change([&] {
        const auto it = records_.find(card_id);
        if (it != records_.end()) {
            // The entry is kept but reset, so the card is stored and written as a default record.
            it->second = ArchiveRecord{};
            changed_by_hand(card_id);
        }
    });
}

// The rules' changes below are not noted: made over an empty store while the
// file could not be read, they would undo its records; the next refresh
// derives them again from the file's.
void ArchiveStore::promote_all_tba(ArchiveClock::time_point now) {
    change([&] {
        for (auto& [card_id, record] : records_) {
            // Each waiting record is promoted only if aged; promote_if_aged otherwise returns it
            // unchanged.
            if (record.state == ArchiveState::ToBeArchived) record = promote_if_aged(record, now);
        }
    });
}

void ArchiveStore::promote_all_tba_on_startup() {
    change([&] {
        for (auto& [card_id, record] : records_) {
            // At startup every waiting card is archived, whatever its age.
            if (record.state == ArchiveState::ToBeArchived) record.state = ArchiveState::Archived;
        }
    });
}

const ArchiveRecord& ArchiveStore::compute_and_store(std::string_view card_id, std::string_view shipment_status,
                                                     ArchiveClock::time_point now) {
    const ArchiveRecord* stored = nullptr;
    change([&] {
        // The existing record is read before entry() can insert a default one, so a new card
        // reaches compute_record with no record.
        const ArchiveRecord computed = compute_record(shipment_status, record(card_id), now);
        ArchiveRecord& slot = entry(card_id);
        slot = computed;
        stored = &slot;
    });
    // stored is set inside apply, which change() runs in every case, so it is not null here.
    return *stored;
}

void ArchiveStore::persist() {
    // An empty change still settles an unreadable file and writes the current records.
    change([] {});
}

bool ArchiveStore::settle_unreadable_file() {
    if (!unreadable_) return true;
    auto again = read_archive_file(*path_);
    // Still unreadable: the file is renamed aside so the write that follows does not destroy it.
    if (!again) return set_aside_unreadable_file(again.error());
    if (*again) {
        // Whole by now: the file's records, with the user's changes since the load laid over them.
        ArchiveRecords records = std::move(**again);
        // Only cards changed by hand are laid over the file; records that the rules touched come
        // from the file.
        for (const auto& card_id : changed_by_hand_) {
            const auto it = records_.find(card_id);
            if (it != records_.end()) records.insert_or_assign(card_id, it->second);
        }
        records_ = std::move(records);
    }
    // Otherwise gone, or no longer a file: nothing left to keep.
    forget_unreadable_file();
    return true;
}

void ArchiveStore::forget_unreadable_file() {
    unreadable_ = false;
    changed_by_hand_.clear();
}

bool ArchiveStore::set_aside_unreadable_file(const std::string& reason) {
    std::filesystem::path base = *path_;
    base += ".unreadable-" + compact_utc_now();
    std::filesystem::path aside;
    std::expected<bool, std::string> moved = false;
    // Tries base, then base-1 up to base-99. The loop stops at the first rename that succeeds or
    // returns an error, and goes on only while the result is false.
    for (int number = 0; number <= kMostAsideNumbers && moved && !*moved; ++number) {
        aside = base;
        if (number > 0) aside += "-" + std::to_string(number);
        moved = support::rename_without_replacing(*path_, aside);
    }
    if (moved && *moved) {
        support::diag(fmt::format("[archive] Moved the unreadable archive file {} ({}) aside to {}",
                                  support::path_text(*path_), reason, support::path_text(aside)));
        forget_unreadable_file();
        return true;
    }
    // Gone since it was read (removed by hand): nothing left to keep.
    std::error_code ec;
    // symlink_status keeps a dangling link at the path from being taken for a missing file.
    if (std::filesystem::symlink_status(*path_, ec).type() == std::filesystem::file_type::not_found) {
        forget_unreadable_file();
        return true;
    }
    std::string cause;
    // Here moved holds false: every numbered name was taken, so the report names the unnumbered
    // base.
    if (moved) {
        aside = base;
        cause = fmt::format("it and the names numbered 1 to {} after it are taken", kMostAsideNumbers);
    } else {
        cause = moved.error();
    }
    // The set-aside name changes every second; the cause does not.
    report_failure(fmt::format("moving aside: {}: {}", reason, cause),
                   fmt::format("[archive] Not saving {}: it could not be read ({}) and moving it aside to {} failed: "
                               "{}; the changes stay in memory",
                               support::path_text(*path_), reason, support::path_text(aside), cause));
    // Returning false leaves unreadable_ set, so the next change tries to settle the file again.
    return false;
}

void ArchiveStore::write_file() {
    // A folder that cannot be made shows in the write's own error.
    std::error_code ignored;
    if (path_->has_parent_path()) std::filesystem::create_directories(path_->parent_path(), ignored);
    std::expected<void, std::string> written;
    if (const auto other = in_the_way(*path_)) {
        written = std::unexpected(fmt::format("cannot replace {}: {}", support::path_text(*path_), *other));
    } else {
        const std::string text = render_archive_file(records_);
        // A set writer_ takes the place of the atomic replace.
        written = writer_ ? writer_(*path_, text) : support::replace_file_atomically(*path_, text);
    }
    if (!written) {
        report_failure(written.error(),
                       fmt::format("[archive] Failed to save: {}; the changes stay in memory", written.error()));
        return;
    }
    // A success after a logged failure is logged once and clears failing_, so a later failure is
    // reported again.
    if (failing_) {
        failing_.reset();
        support::diag(fmt::format("[archive] Saved the archive file {} again", support::path_text(*path_)));
    }
}

void ArchiveStore::report_failure(std::string cause, std::string_view line) {
    // A refresh saves once per card: the same failure again is not news.
    if (failing_ == cause) return;
    support::diag(line);
    failing_ = std::move(cause);
}

}  // namespace tolvane::app::dashboard
