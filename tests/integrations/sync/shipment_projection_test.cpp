/*
 * Tests project_shipment_status, which reduces an order's fulfilments to one status label plus
 * their product ids. The furthest stage among the shipment statuses wins, in the order Preparing
 * (no fulfilments), Packing, In Transit, Delivered. A fulfilment with no shipment status counts as
 * Packing. A status the function does not recognise, matched case-sensitively, also counts as
 * Packing and writes one diagnostic line each time it appears, in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/sync/github_ingest.hpp"
#include "support/diag.hpp"

namespace tolvane::integrations::sync {
namespace {

using shopify::ShopifyFulfillment;
using Texts = std::vector<std::string>;

// Every fulfilment belongs to "order-1" and has status "success" unless a test overrides it.
ShopifyFulfillment fulfillment(std::optional<std::string> shipment_status, Texts product_ids = {},
                               std::string status = "success") {
    return ShopifyFulfillment{"order-1", std::move(status), std::move(product_ids), std::move(shipment_status)};
}

struct ProjectionCase {
    const char* name;
    std::vector<std::optional<std::string>> shipment_statuses;
    std::string status;
    Texts lines;  // diagnostic lines, in order
};

class CardsShipmentProjection : public testing::TestWithParam<ProjectionCase> {};

TEST_P(CardsShipmentProjection, TakesTheFurthestStatus) {
    const ProjectionCase& c = GetParam();
    std::vector<ShopifyFulfillment> fulfillments;
    for (const auto& s : c.shipment_statuses) fulfillments.push_back(fulfillment(s));
    support::DiagCapture capture;
    // No second-argument entries, so the result comes from the shipment statuses alone.
    const ShipmentProjection projection = project_shipment_status(fulfillments, {});
    EXPECT_EQ(projection.status, c.status);
    EXPECT_EQ(capture.lines(), c.lines);
}

const std::string kUnknown = "[shipment_projection] Unrecognized shipment_status: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, CardsShipmentProjection,
    testing::Values(
        ProjectionCase{"NoFulfillments", {}, "Preparing", {}},
        ProjectionCase{"NoShipmentStatus", {std::nullopt}, "Packing", {}},
        ProjectionCase{"ConfirmedAndInTransit", {"confirmed", "in_transit"}, "In Transit", {}},
        ProjectionCase{"DeliveredBeatsLabel", {"label_printed", "delivered"}, "Delivered", {}},
        ProjectionCase{"LabelPurchased", {"label_purchased"}, "Packing", {}},
        ProjectionCase{"OutForDelivery", {"out_for_delivery"}, "In Transit", {}},
        ProjectionCase{"AttemptedDelivery", {"attempted_delivery"}, "In Transit", {}},
        ProjectionCase{"ReadyForPickup", {"ready_for_pickup"}, "In Transit", {}},
        ProjectionCase{"FailureCountsAsInTransit", {"failure", std::nullopt}, "In Transit", {}},
        ProjectionCase{"CapitalDeliveredIsUnknown", {"Delivered"}, "Packing", {kUnknown + "Delivered"}},
        ProjectionCase{"EmptyTextIsUnknown", {""}, "Packing", {kUnknown}},
        ProjectionCase{"EachUnknownReportedInOrder",
                       {"weird", "delivered", "weird", "IN_TRANSIT"},
                       "Delivered",
                       {kUnknown + "weird", kUnknown + "weird", kUnknown + "IN_TRANSIT"}}),
    [](const testing::TestParamInfo<ProjectionCase>& p) { return std::string(p.param.name); });

TEST(CardsShipmentProjectionIds, KeepsEveryProductIdInOrder) {
    support::DiagCapture capture;
    const std::vector<ShopifyFulfillment> fulfillments = {fulfillment("confirmed", {"1", "2"}),
                                                          fulfillment(std::nullopt, {}),
                                                          fulfillment("delivered", {"2", "3"}, "cancelled")};
    // The result is Delivered despite the "in transit" entry for this order. The cancelled
    // fulfilment still counts, and product ids are concatenated with the duplicate "2" kept.
    const ShipmentProjection projection = project_shipment_status(fulfillments, {{"order-1", "in transit"}});
    EXPECT_EQ(projection, (ShipmentProjection{"Delivered", {"1", "2", "2", "3"}}));
    EXPECT_TRUE(capture.lines().empty());
    // Empty input gives Preparing and no ids.
    EXPECT_EQ(project_shipment_status({}, {}), (ShipmentProjection{"Preparing", {}}));
}

}  // namespace
}  // namespace tolvane::integrations::sync
