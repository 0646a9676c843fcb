/*
 * Keeps recipient, package and item records in in-memory maps under optimistic versioning, and
 * provides catalog operations over the items. Every save goes through save_versioned: a new id
 * starts at version 1, and an existing record is replaced only when the caller's expected version
 * equals the stored one, which then goes up by one. Catalog removal clears is_active instead of
 * erasing, and listing and search see only active items.
 */
#include "service/db/repository.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/uuid.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "support/text.hpp"

namespace tolvane::service::db {

namespace {

// The return after the switch covers a value outside the listed enumerators, which maps to
// "NotFound".
std::string_view kind_name(ServiceError::Kind kind) {
    switch (kind) {
        case ServiceError::Kind::NotFound: return "NotFound";
        case ServiceError::Kind::Conflict: return "Conflict";
        case ServiceError::Kind::Unavailable: return "Unavailable";
    }
    return "NotFound";
}

// The one save rule shared by the three maps.
template <class Record>
std::expected<std::int64_t, VersionConflict> save_versioned(
    std::unordered_map<std::string, Record>& map, Record record, std::int64_t expected_version) {
    // For an id not yet stored, expected_version is ignored and the version is forced to 1. A
    // first save gives 1 and a save expecting 1 gives 2; another save that still expects 1 then
    // fails with VersionConflict{1, 2}.
    const auto found = map.find(record.id);
    if (found == map.end()) {
        record.version = 1;
        std::string id = record.id;
        map.emplace(std::move(id), std::move(record));
        return 1;
    }
    const std::int64_t stored = found->second.version;
    if (expected_version != stored) {
        return std::unexpected(VersionConflict{expected_version, stored});
    }
    // Stops at the maximum instead of letting stored + 1 overflow a signed integer.
    if (stored == std::numeric_limits<std::int64_t>::max()) {
        support::fatal_fault(fmt::format("record {} cannot be saved: its version {} is at the maximum",
                                         support::debug_quote(record.id), stored));
    }
    record.version = stored + 1;
    found->second = std::move(record);
    return stored + 1;
}

}  // namespace

// Produces the kind's name followed by the message, as quoted by debug_quote, in parentheses.
std::string debug_form(const ServiceError& error) {
    return fmt::format("{}({})", kind_name(error.kind), support::debug_quote(error.message));
}

std::expected<std::int64_t, VersionConflict> InMemoryRepository::save_recipient(
    RecipientRecord record, std::int64_t expected_version) {
    return save_versioned(recipients_, std::move(record), expected_version);
}

std::expected<std::int64_t, VersionConflict> InMemoryRepository::save_package(
    PackageRecord record, std::int64_t expected_version) {
    return save_versioned(packages_, std::move(record), expected_version);
}

std::expected<std::int64_t, VersionConflict> InMemoryRepository::save_item(
    ItemRecord record, std::int64_t expected_version) {
    return save_versioned(items_, std::move(record), expected_version);
}

std::optional<ItemRecord> InMemoryRepository::get_item(std::string_view id) const {
    // The map is keyed by std::string, so the view is copied into one for the lookup; a found
    // record is returned as a copy.
    const auto found = items_.find(std::string(id));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

// Iterates an unordered_map, so the order of the result is unspecified.
std::vector<ItemRecord> InMemoryRepository::list_active_items() const {
    std::vector<ItemRecord> out;
    for (const auto& [id, item] : items_) {
        if (item.is_active) out.push_back(item);
    }
    return out;
}

bool InMemoryRepository::deactivate_item(std::string_view id) {
    const auto found = items_.find(std::string(id));
    // Returns false only for an unknown id; deactivating an item that is already inactive still
    // returns true.
    if (found == items_.end()) return false;
    found->second.is_active = false;
    return true;
}

std::expected<std::string, ServiceError> catalog_add_item(InMemoryRepository& repository,
                                                          std::string_view package_id,
                                                          std::string_view name,
                                                          std::optional<std::string> first_detail,
                                                          std::optional<std::string> second_detail) {
    std::string id = platform::new_uuid_v4();
    // The version written here is replaced with 1 by save_versioned, because the id is new.
    ItemRecord item{
        .id = id,
        .package_id = std::string(package_id),
        .name = std::string(name),
        .first_detail = std::move(first_detail),
        .second_detail = std::move(second_detail),
        .version = 0,
        .is_active = true,
    };
    // A fresh id cannot conflict.
    (void)repository.save_item(std::move(item), 0);
    return id;
}

std::vector<ItemSummary> catalog_search_items(const InMemoryRepository& repository,
                                              std::string_view query) {
    // Both the query and each name are lower-cased, so matching is a case-insensitive substring
    // test.
    const std::string needle = support::to_lower(query);
    std::vector<ItemSummary> out;
    // list_active_items returns copies, so moving fields out of them leaves the repository
    // unchanged.
    for (ItemRecord& item : repository.list_active_items()) {
        if (support::to_lower(item.name).find(needle) == std::string::npos) continue;
        out.push_back(ItemSummary{
            .id = std::move(item.id),
            .name = std::move(item.name),
            .first_detail = std::move(item.first_detail),
            .second_detail = std::move(item.second_detail),
        });
    }
    return out;
}

std::expected<void, ServiceError> catalog_remove_item(InMemoryRepository& repository,
                                                      std::string_view item_id) {
    // NotFound is reported only for an unknown id; removing the same item twice succeeds both
    // times.
    if (!repository.deactivate_item(item_id)) {
        return std::unexpected(ServiceError{ServiceError::Kind::NotFound,
                                            fmt::format("item {} not found", item_id)});
    }
    return {};
}

}  // namespace tolvane::service::db
