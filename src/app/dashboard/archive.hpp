#pragma once
// The two-stage archive of cards: a card becomes ToBeArchived (still shown),
// then Archived (hidden) twelve hours later or at once on request. The store
// keeps one record per card id and rewrites its JSON file after every change.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dashboard/archive_state.hpp"
#include "app/dashboard/projection.hpp"

namespace tolvane::app::dashboard {

using ArchiveClock = std::chrono::system_clock;

// A ToBeArchived card becomes Archived once this much time has passed.
inline constexpr std::chrono::seconds kArchivePromotionAge{43'200};

struct ArchiveRecord {
    ArchiveState state = ArchiveState::Active;
    // When the card became ToBeArchived; kept when it moves on to Archived.
    std::optional<ArchiveClock::time_point> archived_at;
    bool auto_archived = false;              // through the status rule ("Returned")
    bool manual_unarchive_override = false;  // the status rule keeps the card Active

    friend bool operator==(const ArchiveRecord&, const ArchiveRecord&) = default;
};

std::string debug_form(const ArchiveRecord& record);

using ArchiveRecords = std::map<std::string, ArchiveRecord, std::less<>>;

// The archive file's text: pretty JSON, records by card id, inner keys in
// field order, archived_at as whole seconds (0 before the epoch), "{}" when
// empty, no final line break.
std::string render_archive_file(const ArchiveRecords& records);

// Reads an archive file strictly; the error is a one-line reason. A later
// record of the same card id replaces an earlier one.
std::expected<ArchiveRecords, std::string> parse_archive_file(std::string_view text);

// The status rule: the record a card should have for its shipment status.
// Never yields Archived and never moves a record that is already archived.
ArchiveRecord compute_record(std::string_view shipment_status, const ArchiveRecord* existing,
                             ArchiveClock::time_point now);

// ToBeArchived becomes Archived once at least twelve hours have passed since
// archived_at; a time in the future or no time leaves the record unchanged.
ArchiveRecord promote_if_aged(const ArchiveRecord& record, ArchiveClock::time_point now);

// Copies of the cards that are not Archived (all of them with show_archived),
// and how many were hidden.
std::pair<std::vector<CardView>, std::size_t> filter_visible(std::span<const CardView> cards, bool show_archived);

class ArchiveStore {
public:
    // Writes the whole text to the file; the error is a one-line reason
    // naming the file. Replaceable so that tests can make a write fail.
    using Writer =
        std::function<std::expected<void, std::string>(const std::filesystem::path& path, std::string_view text)>;

    // No path: never touches the file system.
    ArchiveStore() = default;

    // Records from the file at `path`, or none when there is no file or it
    // cannot be read as an archive file. The path is kept, so the next change
    // rewrites the file; a file that could not be read is first read again
    // and, when that still fails, moved aside (see persist). Something other
    // than a file at the path (a folder, a FIFO, a device) is not read and
    // never replaced.
    static ArchiveStore load_or_create(std::filesystem::path path);

    const ArchiveRecord* record(std::string_view card_id) const;
    ArchiveState state_for(std::string_view card_id) const;
    const ArchiveRecords& records() const { return records_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }

    // Every change below ends by persisting, also when nothing changed. While
    // the file could not be read, each first reads it again (see persist), so
    // that the change applies to the file's records once it reads.
    void manual_archive(std::string_view card_id, ArchiveClock::time_point now);
    void manual_unarchive(std::string_view card_id);
    void archive_now(std::string_view card_id);
    void undo_archive(std::string_view card_id);
    void promote_all_tba(ArchiveClock::time_point now);
    void promote_all_tba_on_startup();
    const ArchiveRecord& compute_and_store(std::string_view card_id, std::string_view shipment_status,
                                           ArchiveClock::time_point now);

    // Rewrites the file from the records in memory. A file that could not be
    // read at load is read again first: a half-written file is whole by now,
    // a held one free. When it reads, its records replace those in memory,
    // except the cards the user changed since the load. When it still cannot
    // be read, it is renamed to "{name}.unreadable-{UTC time}" beside it (a
    // number added when taken), so that no save destroys it; while that
    // fails, nothing is written. The records in memory keep every change and
    // the next save tries again. A failure is one diagnostic line when its
    // cause is new, and the first save that succeeds after failures says so.
    void persist();

    void set_writer(Writer writer) { writer_ = std::move(writer); }

private:
    ArchiveRecord& entry(std::string_view card_id);
    // Applies one change to the records, then saves them.
    void change(const std::function<void()>& apply);
    // Notes a change by the user's hand, which a file read again later does not undo.
    void changed_by_hand(std::string_view card_id);
    // Settles a file that could not be read: reads it again and takes its
    // records, or moves it aside. False when it is still in the way of a save.
    bool settle_unreadable_file();
    bool set_aside_unreadable_file(const std::string& reason);
    void forget_unreadable_file();
    void write_file();
    // A diagnostic line for a failure, unless its cause is the last failure's.
    void report_failure(std::string cause, std::string_view line);

    std::optional<std::filesystem::path> path_;
    ArchiveRecords records_;
    // The file at the path could not be read at load, and has not been read
    // or moved aside since.
    bool unreadable_ = false;
    // Cards the user changed while the file could not be read.
    std::set<std::string, std::less<>> changed_by_hand_;
    // The cause of the last failed save, until a save succeeds.
    std::optional<std::string> failing_;
    Writer writer_;
};

}  // namespace tolvane::app::dashboard
