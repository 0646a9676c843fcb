/*
 * Converts a card's product references between the stored JSON array text and ProductRef values,
 * and renders ProductRef and RecipientCardSnapshot as one-line debug text. read_product_refs
 * parses the whole text strictly, then hands each element to read_object or read_array by its JSON
 * type. Both readers use read_optional_text for the nullable fields, and the first failing element
 * ends the read with its reason. write_product_refs always emits all three keys in a fixed order,
 * and the debug forms are assembled field by field from debug_quote, debug_optional and the local
 * list and time helpers.
 */
#include "app/service_client.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/json.hpp"

namespace tolvane::app {
namespace {

using support::Json;

// A JSON value for an optional text field: null or a string; anything else
// makes the element unreadable.
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& value,
                                                                          std::string_view field) {
    // An explicit null yields a present result holding no value, so in an object a null field and
    // a missing key both leave the field empty.
    if (value.is_null()) return std::optional<std::string>{};
    if (value.is_string()) return std::optional<std::string>{value.get<std::string>()};
    return std::unexpected("invalid type for `" + std::string(field) + "`: expected a string or null");
}

// Object form: product_id must exist and be a string, while serial_id and product_name may be
// absent, null or a string. Keys never looked up are never read, so extra keys pass. Example:
// {"product_id":"p1","serial_id":null} gives p1 with no serial and no name.
std::expected<ProductRef, std::string> read_object(const Json& element) {
    ProductRef ref;
    const Json* id = support::json_member(element, "product_id");
    if (id == nullptr) return std::unexpected(std::string("missing field `product_id`"));
    if (!id->is_string()) return std::unexpected(std::string("invalid type for `product_id`: expected a string"));
    ref.product_id = id->get<std::string>();
    if (const Json* serial = support::json_member(element, "serial_id")) {
        auto value = read_optional_text(*serial, "serial_id");
        if (!value) return std::unexpected(value.error());
        ref.serial_id = std::move(*value);
    }
    if (const Json* name = support::json_member(element, "product_name")) {
        auto value = read_optional_text(*name, "product_name");
        if (!value) return std::unexpected(value.error());
        ref.product_name = std::move(*value);
    }
    return ref;
}

// Array form by position: 0 is product_id, 1 is serial_id (required, may be null), and 2 is the
// optional product_name. Example: ["p1", null] gives p1 with no serial and no name, while ["p1"]
// fails with "invalid length 1: ...".
std::expected<ProductRef, std::string> read_array(const Json& element) {
    if (element.size() < 2 || element.size() > 3) {
        return std::unexpected("invalid length " + std::to_string(element.size()) +
                               ": expected a product reference of 2 or 3 values");
    }
    ProductRef ref;
    if (!element[0].is_string()) {
        return std::unexpected(std::string("invalid type for `product_id`: expected a string"));
    }
    ref.product_id = element[0].get<std::string>();
    auto serial = read_optional_text(element[1], "serial_id");
    if (!serial) return std::unexpected(serial.error());
    ref.serial_id = std::move(*serial);
    if (element.size() == 3) {
        auto name = read_optional_text(element[2], "product_name");
        if (!name) return std::unexpected(name.error());
        ref.product_name = std::move(*name);
    }
    return ref;
}

// Joins each item's form with ", " inside brackets, so an empty vector gives "[]" and two texts
// give ["a", "b"] after quoting.
template <class T, class Form>
std::string debug_list(const std::vector<T>& items, Form form) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += form(items[i]);
    }
    out += "]";
    return out;
}

std::string debug_texts(const std::vector<std::string>& texts) {
    return debug_list(texts, [](const std::string& t) { return support::debug_quote(t); });
}

std::string debug_time(const std::optional<std::chrono::system_clock::time_point>& time) {
    if (!time) return "None";
    // Seconds rounded down, so a time before the epoch keeps a non-negative
    // nanosecond part.
    const auto since = time->time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    // Example: a time 1.5 s before the epoch gives since = -1.5 s, secs = -2 s and nanos =
    // 500000000, printed as tv_sec: -2, tv_nsec: 500000000.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    return fmt::format("Some(SystemTime {{ tv_sec: {}, tv_nsec: {} }})", secs.count(), nanos.count());
}

}  // namespace

std::string debug_form(const ProductRef& ref) {
    return fmt::format("ProductRef {{ product_id: {}, serial_id: {}, product_name: {} }}",
                       support::debug_quote(ref.product_id), support::debug_optional(ref.serial_id),
                       support::debug_optional(ref.product_name));
}

// Fields are written in the struct's declared order, as the header promises, so a field added to
// the struct needs its own line here at the matching position.
std::string debug_form(const RecipientCardSnapshot& s) {
    using support::debug_optional;
    using support::debug_quote;
    std::string out = "RecipientCardSnapshot { ";
    out += "recipient_id: " + debug_quote(s.recipient_id);
    out += ", recipient_name: " + debug_quote(s.recipient_name);
    out += ", discord_username: " + debug_optional(s.discord_username);
    out += ", discord_user_id: " + debug_optional(s.discord_user_id);
    out += ", shopify_customer_id: " + debug_optional(s.shopify_customer_id);
    out += ", shopify_order_id: " + debug_optional(s.shopify_order_id);
    out += ", shopify_order_name: " + debug_optional(s.shopify_order_name);
    out += ", email: " + debug_optional(s.email);
    out += ", shipment_status: " + debug_optional(s.shipment_status);
    out += ", shipment_status_date: " + debug_optional(s.shipment_status_date);
    out += ", product_names: " + debug_texts(s.product_names);
    out += ", product_refs: " + debug_list(s.product_refs, [](const ProductRef& r) { return debug_form(r); });
    out += ", notes: " +
           debug_list(s.notes, [](const service::db::NoteEntry& n) { return service::db::debug_form(n); });
    // fmt writes the two flags as true or false.
    out += fmt::format(", partial_data: {}", s.partial_data);
    out += ", last_updated_at: " + debug_time(s.last_updated_at);
    out += fmt::format(", is_unassigned: {}", s.is_unassigned);
    out += ", unassigned_customer_name: " + debug_optional(s.unassigned_customer_name);
    out += ", purpose: " + debug_optional(s.purpose);
    out += ", purpose_color: " + debug_optional(s.purpose_color);
    out += ", vision_rx_od: " + debug_optional(s.vision_rx_od);
    out += ", vision_rx_os: " + debug_optional(s.vision_rx_os);
    out += ", recipient_product_names: " + debug_texts(s.recipient_product_names);
    out += ", recipient_product_shopify_urls: " + debug_texts(s.recipient_product_shopify_urls);
    out += " }";
    return out;
}

// OrderedJson keeps insertion order, so every object comes out as product_id, serial_id,
// product_name with absent values as null. The stored bytes are compared to detect changes, so
// reordering keys or dropping the nulls would make unchanged cards look changed.
std::string write_product_refs(const std::vector<ProductRef>& refs) {
    support::OrderedJson array = support::OrderedJson::array();
    for (const ProductRef& ref : refs) {
        support::OrderedJson object = support::OrderedJson::object();
        object["product_id"] = ref.product_id;
        object["serial_id"] = ref.serial_id ? support::OrderedJson(*ref.serial_id) : support::OrderedJson(nullptr);
        object["product_name"] =
            ref.product_name ? support::OrderedJson(*ref.product_name) : support::OrderedJson(nullptr);
        array.push_back(std::move(object));
    }
    return support::dump_json(array);
}

// Strict parse first, so trailing text or a duplicate key fails before any element is looked at. A
// top-level value that is not an array is rejected, and "[]" gives an empty vector.
std::expected<std::vector<ProductRef>, std::string> read_product_refs(std::string_view text) {
    auto parsed = support::parse_json_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return std::unexpected(std::string("expected a JSON array of product references"));
    std::vector<ProductRef> refs;
    refs.reserve(parsed->size());
    for (const Json& element : *parsed) {
        std::expected<ProductRef, std::string> ref;
        if (element.is_object()) {
            ref = read_object(element);
        } else if (element.is_array()) {
            ref = read_array(element);
        } else {
            // Elements that are strings, numbers, booleans or null make the whole text unreadable,
            // not just that element.
            return std::unexpected(std::string("expected a product reference object or array"));
        }
        // The first element's error is returned as is, without saying which element failed.
        if (!ref) return std::unexpected(ref.error());
        refs.push_back(std::move(*ref));
    }
    return refs;
}

}  // namespace tolvane::app
