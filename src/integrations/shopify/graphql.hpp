#pragma once
// Shopify Admin GraphQL client: tagged orders (paged), the returns of an order
// and the tracking state of a return's reverse deliveries.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/http/http.hpp"
#include "support/json.hpp"

namespace tolvane::integrations::shopify {

// Every store's Admin API lives at "{store_slug}." followed by this host.
inline constexpr std::string_view kShopifyStoreHost = "myshopify.com";
inline constexpr std::string_view kGraphqlApiVersion = "2026-01";
// A GraphQL request may take this long in all, so a stalled answer cannot hold
// the sync for ever.
inline constexpr std::chrono::milliseconds kGraphqlTimeout{60'000};

// "https://{store_slug}.myshopify.com"
std::string store_origin(std::string_view store_slug);

struct ShopifyError {
    enum class Kind : std::uint8_t { Http, Parse, Graphql, Throttled };
    Kind kind;
    std::string message;
    friend bool operator==(const ShopifyError&, const ShopifyError&) = default;
};

// "HTTP error: {}", "Parse error: {}", "GraphQL error: {}" or "Throttled: {}".
std::string to_string(const ShopifyError& error);

struct ShopifyOrder {
    std::string order_id;
    std::optional<std::string> name;
    std::string customer_id;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> email;
    std::optional<std::string> display_fulfillment_status;
    std::vector<std::string> tags;
    friend bool operator==(const ShopifyOrder&, const ShopifyOrder&) = default;
};

struct ReturnLineItem {
    std::int32_t quantity = 1;
    friend bool operator==(const ReturnLineItem&, const ReturnLineItem&) = default;
};

// Shopify's return statuses, read by exact text. Canceled is documented by
// Shopify although rarely seen; without it one cancelled return would fail
// every read of its order's returns.
enum class ReturnStatus : std::uint8_t { Requested, Approved, Open, Closed, Declined, Canceled };

struct ShopifyReturn {
    std::string id;
    std::string name;
    std::vector<ReturnLineItem> line_items;
    ReturnStatus status = ReturnStatus::Requested;
    friend bool operator==(const ShopifyReturn&, const ShopifyReturn&) = default;
};

struct ReverseDeliveryState {
    enum class Kind : std::uint8_t { InTransit, Delivered, Unknown };
    Kind kind = Kind::Unknown;
    std::string reason;  // only for Unknown: always "no_tracking_number"

    static ReverseDeliveryState in_transit() { return {Kind::InTransit, {}}; }
    static ReverseDeliveryState delivered() { return {Kind::Delivered, {}}; }
    static ReverseDeliveryState unknown(std::string why) { return {Kind::Unknown, std::move(why)}; }
    friend bool operator==(const ReverseDeliveryState&, const ReverseDeliveryState&) = default;
};

// `InTransit`, `Delivered` or `Unknown("...")`.
std::string debug_form(const ReverseDeliveryState& state);

struct ReverseDelivery {
    std::string id;
    ReverseDeliveryState state;
    friend bool operator==(const ReverseDelivery&, const ReverseDelivery&) = default;
};

// Stateless apart from its settings: calls may run on any thread, each
// blocking until its exchange ends. Requests wait 30 seconds for the
// connection and 60 seconds in all.
class ShopifyGraphqlClient {
public:
    ShopifyGraphqlClient(std::string store_slug, std::string access_token);

    const std::string& store_slug() const { return store_slug_; }
    const std::string& access_token() const { return access_token_; }
    // scheme://host[:port] that requests go to; the store's own by default.
    const std::string& origin() const { return origin_; }
    void set_origin(std::string origin) { origin_ = std::move(origin); }
    void set_graphql_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    std::string graphql_url() const;
    http::Agent graphql_agent() const;

    // POSTs {"query", "variables"} and gives the answer's "data" member.
    std::expected<support::Json, ShopifyError> graphql_request(std::string_view query,
                                                               const std::optional<support::Json>& variables) const;

    std::expected<std::vector<ShopifyOrder>, ShopifyError> fetch_tagged_orders(std::string_view tag) const;
    std::expected<std::vector<ShopifyReturn>, ShopifyError> order_returns(std::string_view order_id) const;
    std::expected<std::vector<ReverseDelivery>, ShopifyError> return_tracking(std::string_view return_id) const;

private:
    std::string store_slug_;
    std::string access_token_;
    std::string origin_;
    std::chrono::milliseconds timeout_ = kGraphqlTimeout;
};

std::optional<ReturnStatus> parse_return_status(std::string_view status);

// Requested, Approved and Open are open; Closed, Declined and Canceled are not.
bool is_open(ReturnStatus status);

}  // namespace tolvane::integrations::shopify
