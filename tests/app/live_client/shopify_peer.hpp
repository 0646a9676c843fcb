#pragma once
// A loopback stand-in for one Shopify store that answers by what is asked,
// not by the order of the requests: tagged orders in pages, the fulfilments of
// each order, the returns of an order and the reverse deliveries of a return.
// A sync cycle asks for all of these, so a queue of canned answers would tie a
// check to the cycle's exact request order.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::testing {

class ShopifyPeer {
public:
    using Json = nlohmann::json;

    struct Order {
        std::string id;
        std::string name;
        std::string customer_id;  // empty: an order without customer
        std::string first_name;
        std::string last_name;
        std::string email;
    };

    ShopifyPeer() {
        server_.Post("/admin/api/2026-01/graphql.json", [this](const httplib::Request& req, httplib::Response& res) {
            graphql(req, res);
        });
        server_.Get(R"(/admin/api/2024-01/orders/([^/]+)/fulfillments\.json)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        fulfillments(req.matches[1].str(), res);
                    });
        server_.set_read_timeout(std::chrono::seconds(60));
        server_.set_write_timeout(std::chrono::seconds(60));
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            loop_ended_ = true;
        });
        // stop() does nothing until the loop runs.
        while (!server_.is_running() && !loop_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ShopifyPeer() {
        server_.stop();
        thread_.join();
    }

    ShopifyPeer(const ShopifyPeer&) = delete;
    ShopifyPeer& operator=(const ShopifyPeer&) = delete;

    bool ok() const { return port_ > 0; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The tagged orders, served `page_size` to a page.
    void set_orders(std::vector<Order> orders, std::size_t page_size = 50) {
        std::lock_guard lock(mutex_);
        orders_ = std::move(orders);
        page_size_ = page_size == 0 ? 1 : page_size;
    }

    // The fulfilments answer of one order; an order without one has none.
    void set_fulfillments(const std::string& order_id, Json fulfillments) {
        std::lock_guard lock(mutex_);
        fulfillments_[order_id] = {200, Json{{"fulfillments", std::move(fulfillments)}}.dump()};
    }
    // The order's fulfilment read fails with this status.
    void fail_fulfillments(const std::string& order_id, int status = 500) {
        std::lock_guard lock(mutex_);
        fulfillments_[order_id] = {status, R"({"errors":"Internal Server Error"})"};
    }

    // Return nodes ({"id", "status", ...}) of one order; other orders have none.
    void set_returns(const std::string& order_id, Json nodes) {
        std::lock_guard lock(mutex_);
        returns_["gid://shopify/Order/" + order_id] = std::move(nodes);
    }
    // Reverse fulfilment order nodes of one return id (a global id).
    void set_tracking(const std::string& return_id, Json reverse_fulfillment_orders) {
        std::lock_guard lock(mutex_);
        tracking_[return_id] = std::move(reverse_fulfillment_orders);
    }

    // Runs on the server's thread as each fulfilment read arrives, before it
    // is answered: stands for whatever else happens while a cycle waits.
    void on_fulfillments(std::function<void(const std::string& order_id)> hook) {
        std::lock_guard lock(mutex_);
        fulfillments_hook_ = std::move(hook);
    }

    // Requests answered so far, by kind: "orders", "fulfillments", "returns", "tracking".
    std::size_t count(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(kind);
        return it == counts_.end() ? 0 : it->second;
    }

    // One fulfilment as the REST answer carries it.
    static Json fulfillment(const std::string& shipment_status, std::vector<long long> product_ids) {
        Json items = Json::array();
        for (long long id : product_ids) items.push_back({{"product_id", id}, {"quantity", 1}});
        Json f = {{"status", "success"}, {"line_items", std::move(items)}};
        f["shipment_status"] = shipment_status.empty() ? Json(nullptr) : Json(shipment_status);
        f["tracking_details"] = Json::array({{{"status", "in_transit"}, {"message", "On its way"}}});
        return f;
    }

private:
    struct Canned {
        int status = 200;
        std::string body;
    };

    void graphql(const httplib::Request& req, httplib::Response& res) {
        const Json request = Json::parse(req.body, nullptr, false);
        const std::string query = request.is_object() ? request.value("query", std::string()) : std::string();
        const Json variables = request.is_object() ? request.value("variables", Json::object()) : Json::object();
        Json data;
        std::lock_guard lock(mutex_);
        if (query.find("FetchTaggedOrders") != std::string::npos) {
            ++counts_["orders"];
            data = orders_page(variables.contains("cursor") ? std::stoul(variables["cursor"].get<std::string>()) : 0);
        } else if (query.find("OrderReturns") != std::string::npos) {
            ++counts_["returns"];
            const auto it = returns_.find(variables.value("id", std::string()));
            data = {{"order", {{"returns", {{"nodes", it == returns_.end() ? Json::array() : it->second}}}}}};
        } else if (query.find("ReturnTracking") != std::string::npos) {
            ++counts_["tracking"];
            const auto it = tracking_.find(variables.value("id", std::string()));
            data = {{"node", {{"reverseFulfillmentOrders", {{"nodes", it == tracking_.end() ? Json::array() : it->second}}}}}};
        } else {
            res.status = 400;
            res.set_content(R"({"errors":"unknown query"})", "application/json");
            return;
        }
        res.set_content(Json{{"data", std::move(data)}}.dump(), "application/json");
    }

    // Called with the lock held.
    Json orders_page(std::size_t start) const {
        Json nodes = Json::array();
        const std::size_t end = std::min(orders_.size(), start + page_size_);
        for (std::size_t i = start; i < end; ++i) {
            const Order& o = orders_[i];
            Json node = {{"legacyResourceId", o.id}, {"name", o.name}, {"tags", Json::array({"tol-vane"})}};
            node["customer"] = o.customer_id.empty()
                                   ? Json(nullptr)
                                   : Json{{"legacyResourceId", o.customer_id},
                                          {"firstName", o.first_name},
                                          {"lastName", o.last_name},
                                          {"email", o.email}};
            nodes.push_back(std::move(node));
        }
        const bool more = end < orders_.size();
        Json page_info = {{"hasNextPage", more}};
        page_info["endCursor"] = more ? Json(std::to_string(end)) : Json(nullptr);
        return {{"orders", {{"pageInfo", std::move(page_info)}, {"nodes", std::move(nodes)}}}};
    }

    void fulfillments(const std::string& order_id, httplib::Response& res) {
        Canned canned{200, R"({"fulfillments":[]})"};
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            ++counts_["fulfillments"];
            if (const auto it = fulfillments_.find(order_id); it != fulfillments_.end()) canned = it->second;
            hook = fulfillments_hook_;
        }
        if (hook) hook(order_id);
        res.status = canned.status;
        res.set_content(canned.body, "application/json");
    }

    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> loop_ended_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Order> orders_;
    std::size_t page_size_ = 50;
    std::map<std::string, Canned> fulfillments_;
    std::map<std::string, Json> returns_;
    std::map<std::string, Json> tracking_;
    std::map<std::string, std::size_t> counts_;
    std::function<void(const std::string&)> fulfillments_hook_;
};

}  // namespace tolvane::testing
