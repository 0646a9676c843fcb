/*
 * Queries a store's GraphQL admin API for tagged orders, an order's returns and a return's reverse
 * deliveries. Every query goes through `graphql_request`. That method posts the document and
 * variables with the access token and parses the answer. It turns the answer's top-level errors
 * into a `ShopifyError`, putting throttling first, and hands back the `data` member. Each public
 * method turns a plain id into a global id, reads the part of `data` it needs and maps the nodes
 * into plain records. A missing part gives an empty result rather than an error; an unknown return
 * status is the exception. Tagged orders are fetched page by page with cursors until the server
 * reports no further page or repeats one.
 */
#include "integrations/shopify/graphql.hpp"

#include <initializer_list>
#include <set>

#include <fmt/format.h>

#include "integrations/http/http.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/text.hpp"

namespace tolvane::integrations::shopify {
namespace {

using support::Json;

// The search text always travels as $queryStr, never inside the document.
constexpr std::string_view kFetchTaggedOrdersQuery = R"(query FetchTaggedOrders($queryStr: String!, $cursor: String) {
  orders(first: 50, after: $cursor, query: $queryStr) {
    pageInfo {
      hasNextPage
      endCursor
    }
    nodes {
      legacyResourceId
      name
      tags
      displayFulfillmentStatus
      customer {
        legacyResourceId
        firstName
        lastName
        email
      }
    }
  }
})";

// Asks for at most 10 returns and 50 line items each, with no paging, so any beyond those counts
// are never read.
constexpr std::string_view kOrderReturnsQuery = R"(query OrderReturns($id: ID!) {
  order(id: $id) {
    returns(first: 10) {
      nodes {
        id
        status
        name
        returnLineItems(first: 50) {
          nodes {
            quantity
          }
        }
      }
    }
  }
})";

// A node that is not a Return matches no fragment and has no fields, which `return_tracking` reads
// as an empty list.
constexpr std::string_view kReturnTrackingQuery = R"(query ReturnTracking($id: ID!) {
  node(id: $id) {
    ... on Return {
      reverseFulfillmentOrders(first: 10) {
        nodes {
          status
          reverseDeliveries(first: 10) {
            nodes {
              id
              deliverable {
                ... on ReverseDeliveryShippingDeliverable {
                  tracking {
                    number
                  }
                }
              }
            }
          }
        }
      }
    }
  }
})";

// Follows object members only; null when any step is missing.
const Json* member_path(const Json& root, std::initializer_list<std::string_view> keys) {
    // An empty key list gives `root` itself.
    const Json* at = &root;
    for (const std::string_view key : keys) {
        at = support::json_member(*at, key);
        if (at == nullptr) return nullptr;
    }
    return at;
}

const Json* array_at(const Json& root, std::initializer_list<std::string_view> keys) {
    // A value present but not an array counts as missing, so callers need no further type check.
    const Json* at = member_path(root, keys);
    return at != nullptr && at->is_array() ? at : nullptr;
}

// Maps an empty text to none, so "" and a missing value read the same.
std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::string global_id(std::string_view id, std::string_view prefix) {
    if (id.starts_with("gid://")) return std::string(id);
    return std::string(prefix) + std::string(id);
}

bool is_throttling_error(const Json& entry) {
    const Json* code = member_path(entry, {"extensions", "code"});
    return code != nullptr && code->is_string() && code->get_ref<const std::string&>() == "THROTTLED";
}

// Missing id and name fields become empty text; email and fulfillment status become none when
// empty. Tags that are not strings are skipped.
ShopifyOrder read_order(const Json& node, const Json& customer) {
    ShopifyOrder order;
    order.order_id = support::json_string_or_empty(node, "legacyResourceId");
    order.name = support::json_opt_string(node, "name");
    order.customer_id = support::json_string_or_empty(customer, "legacyResourceId");
    order.first_name = support::json_string_or_empty(customer, "firstName");
    order.last_name = support::json_string_or_empty(customer, "lastName");
    order.email = non_empty(support::json_opt_string(customer, "email"));
    order.display_fulfillment_status = non_empty(support::json_opt_string(node, "displayFulfillmentStatus"));
    if (const Json* tags = support::json_member(node, "tags"); tags != nullptr && tags->is_array()) {
        for (const Json& tag : *tags) {
            if (tag.is_string()) order.tags.push_back(tag.get<std::string>());
        }
    }
    return order;
}

std::int32_t read_quantity(const Json& item) {
    const auto quantity = support::json_opt_i64(item, "quantity");
    // One item is assumed when no quantity can be read.
    if (!quantity) return 1;
    // Only the low 32 bits are kept, as a two's-complement value.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*quantity) & 0xFFFF'FFFFu));
}

}  // namespace

std::string store_origin(std::string_view store_slug) {
    return fmt::format("https://{}.{}", store_slug, kShopifyStoreHost);
}

std::string to_string(const ShopifyError& error) {
    switch (error.kind) {
        case ShopifyError::Kind::Http:
            return "HTTP error: " + error.message;
        case ShopifyError::Kind::Parse:
            return "Parse error: " + error.message;
        case ShopifyError::Kind::Graphql:
            return "GraphQL error: " + error.message;
        case ShopifyError::Kind::Throttled:
            return "Throttled: " + error.message;
    }
    // Reached only for a kind outside the listed enumerators.
    return error.message;
}

std::string debug_form(const ReverseDeliveryState& state) {
    switch (state.kind) {
        case ReverseDeliveryState::Kind::InTransit:
            return "InTransit";
        case ReverseDeliveryState::Kind::Delivered:
            return "Delivered";
        case ReverseDeliveryState::Kind::Unknown:
            // The reason is quoted so an empty or odd reason stays visible in the debug text.
            return "Unknown(" + support::debug_quote(state.reason) + ")";
    }
    return "Unknown";
}

// An exact, case-sensitive match; any other text gives none, which `order_returns` reports as a
// parse error.
std::optional<ReturnStatus> parse_return_status(std::string_view status) {
    if (status == "REQUESTED") return ReturnStatus::Requested;
    if (status == "APPROVED") return ReturnStatus::Approved;
    if (status == "OPEN") return ReturnStatus::Open;
    if (status == "CLOSED") return ReturnStatus::Closed;
    if (status == "DECLINED") return ReturnStatus::Declined;
    if (status == "CANCELED") return ReturnStatus::Canceled;
    return std::nullopt;
}

// Requested, approved and open returns count as open; closed, declined and canceled do not.
bool is_open(ReturnStatus status) {
    switch (status) {
        case ReturnStatus::Requested:
        case ReturnStatus::Approved:
        case ReturnStatus::Open:
            return true;
        case ReturnStatus::Closed:
        case ReturnStatus::Declined:
        case ReturnStatus::Canceled:
            return false;
    }
    return false;
}

ShopifyGraphqlClient::ShopifyGraphqlClient(std::string store_slug, std::string access_token)
    : store_slug_(std::move(store_slug)), access_token_(std::move(access_token)), origin_(store_origin(store_slug_)) {}

std::string ShopifyGraphqlClient::graphql_url() const {
    return fmt::format("{}/admin/api/{}/graphql.json", origin_, kGraphqlApiVersion);
}

// Keeps the agent's defaults, so the token header never follows a redirect and a 429 is not
// repeated; only the overall timeout is set.
http::Agent ShopifyGraphqlClient::graphql_agent() const {
    http::Agent agent;
    agent.overall_timeout = timeout_;
    return agent;
}

std::expected<Json, ShopifyError> ShopifyGraphqlClient::graphql_request(std::string_view query,
                                                                        const std::optional<Json>& variables) const {
    // nlohmann's object keeps its keys sorted, which is the order the body is written in.
    Json request = Json::object();
    request["query"] = std::string(query);
    // Without variables the request body has no "variables" member at all.
    if (variables) request["variables"] = *variables;

    const std::vector<http::Header> headers = {
        {"X-Shopify-Access-Token", access_token_},
        {"Content-Type", "application/json"},
    };
    auto answer = http::post(graphql_agent(), graphql_url(), headers, support::dump_json(request));
    // `http::post` fails on any status of 400 or above, so such an answer arrives here as an HTTP
    // error and its body is never parsed.
    if (!answer) return std::unexpected(ShopifyError{ShopifyError::Kind::Http, std::move(answer.error())});

    auto parsed = support::parse_json(answer->body);
    if (!parsed) {
        return std::unexpected(ShopifyError{ShopifyError::Kind::Parse, support::from_utf8_lossy(parsed.error())});
    }
    Json& root = *parsed;

    // Errors are checked before data, so an answer carrying both is a failure. An empty or
    // non-array "errors" member is ignored.
    if (const Json* errors = support::json_member(root, "errors");
        errors != nullptr && errors->is_array() && !errors->empty()) {
        // A throttling entry anywhere in the list wins over the others; without a message the text
        // is "Throttled".
        for (const Json& entry : *errors) {
            if (is_throttling_error(entry)) {
                return std::unexpected(ShopifyError{
                    ShopifyError::Kind::Throttled,
                    support::json_opt_string(entry, "message").value_or("Throttled")});
            }
        }
        std::string joined;
        bool first = true;
        // Entries without a message are left out, so the joined text can be empty.
        for (const Json& entry : *errors) {
            const auto message = support::json_opt_string(entry, "message");
            if (!message) continue;
            if (!first) joined += "; ";
            joined += *message;
            first = false;
        }
        return std::unexpected(ShopifyError{ShopifyError::Kind::Graphql, std::move(joined)});
    }

    if (!root.is_object()) return std::unexpected(ShopifyError{ShopifyError::Kind::Parse, "No 'data' field in response"});
    // A "data" member that is present but null is returned as null; callers then find no arrays
    // and give empty results.
    const auto data = root.find("data");
    if (data == root.end()) return std::unexpected(ShopifyError{ShopifyError::Kind::Parse, "No 'data' field in response"});
    // Moved, not copied: copying a JSON value recurses once per nesting level.
    return std::move(*data);
}

std::expected<std::vector<ShopifyOrder>, ShopifyError> ShopifyGraphqlClient::fetch_tagged_orders(
    std::string_view tag) const {
    // The tag becomes part of the search text, so "vip" searches "tag:vip"; the whole text still
    // travels as a variable.
    const std::string search = fmt::format("tag:{}", tag);
    std::vector<ShopifyOrder> orders;
    std::optional<std::string> cursor;
    // Remembers every cursor sent, so a cursor the server repeats ends the loop instead of
    // fetching the same page again.
    std::set<std::string> cursors_used;
    for (;;) {
        Json variables = Json::object();
        variables["queryStr"] = search;
        if (cursor) variables["cursor"] = *cursor;
        auto page = graphql_request(kFetchTaggedOrdersQuery, variables);
        if (!page) return std::unexpected(std::move(page.error()));

        if (const Json* nodes = array_at(*page, {"orders", "nodes"})) {
            for (const Json& node : *nodes) {
                const Json* customer = support::json_member(node, "customer");
                // Orders without a customer, or with a null one, are skipped without a warning.
                if (customer == nullptr || customer->is_null()) continue;
                orders.push_back(read_order(node, *customer));
            }
        }

        const Json* has_next = member_path(*page, {"orders", "pageInfo", "hasNextPage"});
        // A missing or non-boolean `hasNextPage` counts as the last page.
        if (has_next == nullptr || !has_next->is_boolean() || !has_next->get<bool>()) break;
        // A further page without a fresh cursor would repeat a page for ever.
        const Json* end_cursor = member_path(*page, {"orders", "pageInfo", "endCursor"});
        if (end_cursor == nullptr || !end_cursor->is_string()) break;
        const auto& next = end_cursor->get_ref<const std::string&>();
        // An empty or already-used cursor also ends paging; the orders gathered so far are still
        // returned, not an error.
        if (next.empty() || !cursors_used.insert(next).second) break;
        cursor = next;
    }
    support::diag(fmt::format("[shopify-graphql] Fetched {} orders with tag '{}'", orders.size(), tag));
    return orders;
}

std::expected<std::vector<ShopifyReturn>, ShopifyError> ShopifyGraphqlClient::order_returns(
    std::string_view order_id) const {
    Json variables = Json::object();
    // An order id such as "42" is sent as its global id.
    variables["id"] = global_id(order_id, "gid://shopify/Order/");
    auto data = graphql_request(kOrderReturnsQuery, variables);
    if (!data) return std::unexpected(std::move(data.error()));

    std::vector<ShopifyReturn> returns;
    const Json* nodes = array_at(*data, {"order", "returns", "nodes"});
    // A missing or null order gives the same empty list as an order with no returns.
    if (nodes == nullptr) return returns;
    for (const Json& node : *nodes) {
        const std::string status_text = support::json_string_or_empty(node, "status");
        const auto status = parse_return_status(status_text);
        // One unknown status fails the whole call, and the returns read before it are discarded.
        if (!status) {
            return std::unexpected(
                ShopifyError{ShopifyError::Kind::Parse, fmt::format("Unknown return status: {}", status_text)});
        }
        ShopifyReturn item;
        item.id = support::json_string_or_empty(node, "id");
        item.name = support::json_string_or_empty(node, "name");
        item.status = *status;
        if (const Json* lines = array_at(node, {"returnLineItems", "nodes"})) {
            // Each line item keeps its quantity, or 1 when none can be read.
            for (const Json& line : *lines) item.line_items.push_back(ReturnLineItem{read_quantity(line)});
        }
        returns.push_back(std::move(item));
    }
    return returns;
}

std::expected<std::vector<ReverseDelivery>, ShopifyError> ShopifyGraphqlClient::return_tracking(
    std::string_view return_id) const {
    Json variables = Json::object();
    variables["id"] = global_id(return_id, "gid://shopify/Return/");
    auto data = graphql_request(kReturnTrackingQuery, variables);
    if (!data) return std::unexpected(std::move(data.error()));

    std::vector<ReverseDelivery> deliveries;
    const Json* orders = array_at(*data, {"node", "reverseFulfillmentOrders", "nodes"});
    if (orders == nullptr) return deliveries;
    for (const Json& order : *orders) {
        // The reverse fulfillment order's status applies to every delivery under it.
        const bool completed = support::json_string_or_empty(order, "status") == "COMPLETED";
        const Json* nodes = array_at(order, {"reverseDeliveries", "nodes"});
        if (nodes == nullptr) continue;
        for (const Json& node : *nodes) {
            const Json* number = member_path(node, {"deliverable", "tracking", "number"});
            const bool tracked = number != nullptr && number->is_string() && !number->get_ref<const std::string&>().empty();
            ReverseDelivery delivery;
            delivery.id = support::json_string_or_empty(node, "id");
            // No tracking number gives Unknown even when completed. A tracked delivery under a
            // COMPLETED order is Delivered; under any other status it is InTransit.
            delivery.state = !tracked   ? ReverseDeliveryState::unknown("no_tracking_number")
                             : completed ? ReverseDeliveryState::delivered()
                                         : ReverseDeliveryState::in_transit();
            deliveries.push_back(std::move(delivery));
        }
    }
    return deliveries;
}

}  // namespace tolvane::integrations::shopify
