#pragma once
// Shopify Admin REST client: the fulfilments of an order and their tracking
// details, and the tagged-order listing in a form that never fails.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/http/http.hpp"
#include "integrations/shopify/graphql.hpp"
#include "support/json.hpp"

namespace tolvane::integrations::shopify {

inline constexpr std::string_view kRestApiVersion = "2024-01";
inline constexpr std::chrono::milliseconds kRestTimeout{30'000};
// Shopify's REST rate limit answers 429 with a Retry-After: that many seconds
// are waited (at most this long) before each of at most two further tries.
inline constexpr std::chrono::milliseconds kRestRetryWaitLimit{10'000};
inline constexpr int kRestRetries = 2;

struct ShopifyFulfillment {
    std::string order_id;
    std::string status;
    std::vector<std::string> product_ids;
    std::optional<std::string> shipment_status;
    friend bool operator==(const ShopifyFulfillment&, const ShopifyFulfillment&) = default;
};

struct TrackingEvent {
    std::string order_id;
    std::string message;
    friend bool operator==(const TrackingEvent&, const TrackingEvent&) = default;
};

// Everything one fulfilments answer of an order tells.
struct OrderShipment {
    std::vector<ShopifyFulfillment> fulfillments;
    std::vector<TrackingEvent> tracking_events;
    friend bool operator==(const OrderShipment&, const OrderShipment&) = default;
};

// Stateless apart from its settings; every read builds its own request and
// blocks until it ends, so calls may run on any thread.
class ShopifyClient {
public:
    ShopifyClient(std::string store_slug, std::string access_token);

    const std::string& store_slug() const { return store_slug_; }
    const std::string& access_token() const { return access_token_; }
    const std::string& origin() const { return origin_; }
    void set_origin(std::string origin) { origin_ = std::move(origin); }
    void set_rest_timeout(std::chrono::milliseconds timeout) { rest_timeout_ = timeout; }
    // Checks only: records the waits between tries instead of sleeping.
    void set_retry_sleeper_for_tests(http::Sleeper sleeper) { retry_sleeper_ = std::move(sleeper); }

    // "{origin}/admin/api/2024-01"
    std::string rest_base_url() const;
    // 30 seconds in all for a REST request, on top of the 30-second connect
    // limit; a 429 is retried as Retry-After asks.
    http::Agent rest_agent() const;

    // Empty on any failure, silently: callers cannot tell "none" from "unreadable".
    std::vector<ShopifyFulfillment> fetch_fulfillments(std::string_view order_id) const;
    std::vector<TrackingEvent> fetch_tracking_events(std::string_view order_id) const;

    // Both lists from one GET of the order's fulfilments. A failed request
    // (Http), an answer that is not JSON or has no "fulfillments" array (Parse)
    // is an error, never an empty shipment.
    std::expected<OrderShipment, ShopifyError> read_order_shipment(std::string_view order_id) const;

    // The GraphQL listing; a failure is one "[shopify]" line and the empty list.
    std::vector<ShopifyOrder> orders_by_tag(std::string_view tag) const;

private:
    std::expected<support::Json, ShopifyError> get_fulfillments(std::string_view order_id) const;

    std::string store_slug_;
    std::string access_token_;
    std::string origin_;
    std::chrono::milliseconds rest_timeout_ = kRestTimeout;
    http::Sleeper retry_sleeper_;
};

std::vector<ShopifyFulfillment> parse_fulfillments(std::string_view order_id, const support::Json& answer);
std::vector<TrackingEvent> parse_tracking_events(std::string_view order_id, const support::Json& answer);

}  // namespace tolvane::integrations::shopify
