/*
 * Reads an order's fulfilments from the Admin REST API and turns them into fulfilment and
 * tracking-event records. get_fulfillments makes the one request: a GET of the order's
 * fulfillments.json with the access-token header, using rest_agent's timeout and retry settings,
 * and parses the body as JSON. fetch_fulfillments and fetch_tracking_events turn any error into an
 * empty list. read_order_shipment keeps the error and parses both lists from one answer.
 * orders_by_tag passes the tag to a GraphQL client built from the same slug, token and origin.
 */
#include "integrations/shopify/rest.hpp"

#include <fmt/format.h>

#include "support/diag.hpp"
#include "support/text.hpp"

namespace tolvane::integrations::shopify {
namespace {

using support::Json;

// A product id as text: numbers in their decimal form, strings unchanged.
std::optional<std::string> product_id_text(const Json& item) {
    // Returns none when the item has no "product_id" or its value is neither a string nor a
    // number; parse_fulfillments then drops that item.
    const Json* id = support::json_member(item, "product_id");
    if (id == nullptr) return std::nullopt;
    if (id->is_string()) return id->get<std::string>();
    // A number is written out as JSON text, so 8123 becomes "8123".
    if (id->is_number()) return support::dump_json(*id);
    return std::nullopt;
}

std::string tracking_message(const Json& detail) {
    const Json* chosen = support::json_member(detail, "message");
    // A present "message" is used even when it is not a string. "status" is read only when
    // "message" is absent, and a chosen value that is not a string gives "unknown".
    if (chosen == nullptr) chosen = support::json_member(detail, "status");
    if (chosen != nullptr && chosen->is_string()) return chosen->get<std::string>();
    return "unknown";
}

const Json* fulfillments_of(const Json& answer) {
    const Json* list = support::json_member(answer, "fulfillments");
    // Null both when the member is missing and when it is not an array; both parsers and
    // read_order_shipment treat either case as "no list".
    return list != nullptr && list->is_array() ? list : nullptr;
}

}  // namespace

// origin_ is built from the member store_slug_, which already holds the moved string, not from the
// moved-from parameter. This depends on store_slug_ being declared before origin_.
ShopifyClient::ShopifyClient(std::string store_slug, std::string access_token)
    : store_slug_(std::move(store_slug)), access_token_(std::move(access_token)), origin_(store_origin(store_slug_)) {}

std::string ShopifyClient::rest_base_url() const { return fmt::format("{}/admin/api/{}", origin_, kRestApiVersion); }

http::Agent ShopifyClient::rest_agent() const {
    http::Agent agent;
    agent.overall_timeout = rest_timeout_;
    agent.retry.max_retries = kRestRetries;
    agent.retry.max_wait = kRestRetryWaitLimit;
    agent.retry.sleep = retry_sleeper_;
    return agent;
}

std::expected<Json, ShopifyError> ShopifyClient::get_fulfillments(std::string_view order_id) const {
    // The id is one path segment of a request that carries the token.
    const std::string url = fmt::format("{}/orders/{}/fulfillments.json", rest_base_url(),
                                        http::percent_encode_path_segment(order_id));
    auto answer = http::get(rest_agent(), url, {{"X-Shopify-Access-Token", access_token_}});
    // The transport's message is kept as the Http error text. A body that is not JSON becomes a
    // Parse error.
    if (!answer) return std::unexpected(ShopifyError{ShopifyError::Kind::Http, std::move(answer.error())});
    auto parsed = support::parse_json(answer->body);
    if (!parsed) {
        return std::unexpected(ShopifyError{ShopifyError::Kind::Parse, support::from_utf8_lossy(parsed.error())});
    }
    return std::move(*parsed);
}

std::vector<ShopifyFulfillment> ShopifyClient::fetch_fulfillments(std::string_view order_id) const {
    const auto answer = get_fulfillments(order_id);
    return answer ? parse_fulfillments(order_id, *answer) : std::vector<ShopifyFulfillment>{};
}

std::expected<OrderShipment, ShopifyError> ShopifyClient::read_order_shipment(std::string_view order_id) const {
    const auto answer = get_fulfillments(order_id);
    if (!answer) return std::unexpected(answer.error());
    // A 200 without the list (an error object, a changed API) says nothing
    // about the order's fulfilments: it must not read as "none yet".
    if (fulfillments_of(*answer) == nullptr) {
        return std::unexpected(ShopifyError{ShopifyError::Kind::Parse, "No 'fulfillments' array in response"});
    }
    // Both lists come from the same answer, so they always describe one state of the order.
    return OrderShipment{parse_fulfillments(order_id, *answer), parse_tracking_events(order_id, *answer)};
}

std::vector<TrackingEvent> ShopifyClient::fetch_tracking_events(std::string_view order_id) const {
    const auto answer = get_fulfillments(order_id);
    return answer ? parse_tracking_events(order_id, *answer) : std::vector<TrackingEvent>{};
}

std::vector<ShopifyOrder> ShopifyClient::orders_by_tag(std::string_view tag) const {
    // A fresh GraphQL client is built on each call and given this client's origin, so a redirected
    // origin applies to both APIs. Its timeout stays the GraphQL default, not rest_timeout_.
    ShopifyGraphqlClient graphql(store_slug_, access_token_);
    graphql.set_origin(origin_);
    auto orders = graphql.fetch_tagged_orders(tag);
    if (!orders) {
        support::diag(fmt::format("[shopify] GraphQL orders_by_tag failed: {} \u2014 returning empty",
                                  to_string(orders.error())));
        return {};
    }
    return std::move(*orders);
}

std::vector<ShopifyFulfillment> parse_fulfillments(std::string_view order_id, const Json& answer) {
    std::vector<ShopifyFulfillment> fulfillments;
    const Json* list = fulfillments_of(answer);
    if (list == nullptr) return fulfillments;
    for (const Json& element : *list) {
        auto status = support::json_opt_string(element, "status");
        // An element for which json_opt_string yields no status is skipped whole, with its product
        // ids and shipment status.
        if (!status) continue;
        ShopifyFulfillment fulfillment;
        fulfillment.order_id = std::string(order_id);
        fulfillment.status = std::move(*status);
        // Product ids follow line_items order. A missing or non-array line_items leaves the list
        // empty.
        if (const Json* items = support::json_member(element, "line_items"); items != nullptr && items->is_array()) {
            for (const Json& item : *items) {
                if (auto id = product_id_text(item)) fulfillment.product_ids.push_back(std::move(*id));
            }
        }
        fulfillment.shipment_status = support::json_opt_string(element, "shipment_status");
        fulfillments.push_back(std::move(fulfillment));
    }
    return fulfillments;
}

std::vector<TrackingEvent> parse_tracking_events(std::string_view order_id, const Json& answer) {
    std::vector<TrackingEvent> events;
    const Json* list = fulfillments_of(answer);
    if (list == nullptr) return events;
    // No status is required here, so a fulfilment that parse_fulfillments skips can still give
    // events. A fulfilment without a tracking_details array gives none. Each detail gives one
    // event, ordered first by fulfilment and then by detail.
    for (const Json& fulfillment : *list) {
        const Json* details = support::json_member(fulfillment, "tracking_details");
        if (details == nullptr || !details->is_array()) continue;
        for (const Json& detail : *details) {
            events.push_back(TrackingEvent{std::string(order_id), tracking_message(detail)});
        }
    }
    return events;
}

}  // namespace tolvane::integrations::shopify
