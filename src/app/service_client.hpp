#pragma once
// Records the live client hands to the dashboard and to its start-up code.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/sqlite.hpp"

namespace tolvane::app {

// Whether the service behind the dashboard answered at start-up.
enum class ServiceMode : std::uint8_t {
    Live = 0,
    Degraded = 1,
};

inline std::string debug_form(ServiceMode mode) {
    return mode == ServiceMode::Live ? "Live" : "Degraded";
}

// One product on a card, optionally a serial unit of it.
struct ProductRef {
    std::string product_id;
    std::optional<std::string> serial_id;
    std::optional<std::string> product_name;

    friend bool operator==(const ProductRef&, const ProductRef&) = default;
};

// The store keeps a card's product references as one JSON array text. The
// writer's bytes are compared later to detect changes, so its form is fixed:
// compact, every object with "product_id", "serial_id", "product_name" in that
// order, absent values as null.
std::string write_product_refs(const std::vector<ProductRef>& refs);

// Reads a whole JSON array of product references. Each element is an object
// (unknown keys ignored) or an array [product_id, serial_id] or
// [product_id, serial_id, product_name]. Any bad element, a duplicate key,
// another JSON type or trailing text makes the whole text unreadable; the
// error is a one-line reason.
std::expected<std::vector<ProductRef>, std::string> read_product_refs(std::string_view text);

// ProductRef { product_id: "...", serial_id: None, product_name: Some("...") }
std::string debug_form(const ProductRef& ref);

// One card as the dashboard sees it: the stored card joined with its
// recipient's row. `recipient_id` always holds the card id.
struct RecipientCardSnapshot {
    std::string recipient_id;
    std::string recipient_name;
    std::optional<std::string> discord_username;
    std::optional<std::string> discord_user_id;
    std::optional<std::string> shopify_customer_id;
    std::optional<std::string> shopify_order_id;
    std::optional<std::string> shopify_order_name;
    std::optional<std::string> email;
    std::optional<std::string> shipment_status;
    std::optional<std::string> shipment_status_date;
    std::vector<std::string> product_names;
    std::vector<ProductRef> product_refs;
    std::vector<service::db::NoteEntry> notes;
    bool partial_data = false;
    std::optional<std::chrono::system_clock::time_point> last_updated_at;
    bool is_unassigned = false;
    std::optional<std::string> unassigned_customer_name;
    std::optional<std::string> purpose;
    std::optional<std::string> purpose_color;
    std::optional<std::string> vision_rx_od;
    std::optional<std::string> vision_rx_os;
    std::vector<std::string> recipient_product_names;
    std::vector<std::string> recipient_product_shopify_urls;

    friend bool operator==(const RecipientCardSnapshot&, const RecipientCardSnapshot&) = default;
};

// RecipientCardSnapshot { recipient_id: "...", ... } with every field in
// declared order; lists as [a, b], the time as Some(SystemTime { tv_sec: s, tv_nsec: n }).
std::string debug_form(const RecipientCardSnapshot& snapshot);

}  // namespace tolvane::app
