#pragma once
// In-memory repository of versioned records with optimistic version checks,
// and the item catalog built on it. The repository takes no lock: whoever
// shares one between threads holds a mutex around each whole operation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::service::db {

// version 0 marks a record the caller built and never saved; the repository
// sets 1 on the first save and one more on every later save.
struct RecipientRecord {
    std::string id{};
    std::int64_t version = 0;
    std::string display_name{};
    std::optional<std::string> discord_username{};
    std::optional<std::string> email{};
    std::vector<std::string> package_ids{};

    friend bool operator==(const RecipientRecord&, const RecipientRecord&) = default;
};

struct PackageRecord {
    std::string id{};
    std::string recipient_id{};
    std::int64_t version = 0;
    std::vector<std::string> item_ids{};
    std::string status{};
    std::optional<std::string> tracking_number{};

    friend bool operator==(const PackageRecord&, const PackageRecord&) = default;
};

struct ItemRecord {
    std::string id{};
    std::string package_id{};
    std::string name{};
    std::optional<std::string> first_detail{};
    std::optional<std::string> second_detail{};
    std::int64_t version = 0;
    bool is_active = true;

    friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

// One catalog search result, copied from the item.
struct ItemSummary {
    std::string id{};
    std::string name{};
    std::optional<std::string> first_detail{};
    std::optional<std::string> second_detail{};

    friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};

// A save whose expected version differs from the stored one.
struct VersionConflict {
    std::int64_t expected = 0;
    std::int64_t actual = 0;

    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
};

// Error of the catalog operations. Its text, as callers pass it on, is its
// debug form: `NotFound("item x not found")`.
struct ServiceError {
    enum class Kind : std::uint8_t { NotFound, Conflict, Unavailable };
    Kind kind = Kind::NotFound;
    std::string message{};

    friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

std::string debug_form(const ServiceError& error);

class InMemoryRepository {
public:
    InMemoryRepository() = default;

    // Each returns the new version, or the conflict (and changes nothing).
    std::expected<std::int64_t, VersionConflict> save_recipient(RecipientRecord record,
                                                                std::int64_t expected_version);
    std::expected<std::int64_t, VersionConflict> save_package(PackageRecord record,
                                                              std::int64_t expected_version);
    std::expected<std::int64_t, VersionConflict> save_item(ItemRecord record,
                                                           std::int64_t expected_version);

    // A copy of the item, active or not.
    std::optional<ItemRecord> get_item(std::string_view id) const;
    // Copies of the active items, in no defined order.
    std::vector<ItemRecord> list_active_items() const;
    // Marks the item inactive (the record stays); false when no such item.
    bool deactivate_item(std::string_view id);

private:
    std::unordered_map<std::string, RecipientRecord> recipients_;
    std::unordered_map<std::string, PackageRecord> packages_;
    std::unordered_map<std::string, ItemRecord> items_;
};

// Stores a new active item under a fresh UUID v4 and returns that id. The
// package id is not checked against the stored packages.
std::expected<std::string, ServiceError> catalog_add_item(InMemoryRepository& repository,
                                                          std::string_view package_id,
                                                          std::string_view name,
                                                          std::optional<std::string> first_detail,
                                                          std::optional<std::string> second_detail);

// Active items whose lower-cased name contains the lower-cased query; an empty
// query gives every active item. No defined order.
std::vector<ItemSummary> catalog_search_items(const InMemoryRepository& repository,
                                              std::string_view query);

// Deactivates the item; NotFound("item {id} not found") when it is not stored.
std::expected<void, ServiceError> catalog_remove_item(InMemoryRepository& repository,
                                                      std::string_view item_id);

}  // namespace tolvane::service::db
