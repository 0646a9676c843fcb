#pragma once
// Return states followed from Shopify returns: a card's shipment status and
// the states of the serial units sent on it move along "Delivered" ->
// "Return Created" -> "Return Underway" -> "Returned", never backwards. Every
// change is stored and queued for write-back to GitHub.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dashboard/pending_edit_flusher.hpp"
#include "app/service_client.hpp"
#include "integrations/shopify/graphql.hpp"
#include "service/db/sqlite.hpp"

namespace tolvane::app {

// A unit's next state on the return path, one step at most:
// "Delivered" with an open return -> "Return Created";
// "Return Created" with any tracking state -> "Return Underway";
// "Return Underway" with delivered tracking -> "Returned"; else none.
std::optional<std::string> next_return_state(
    std::string_view current_state, bool has_open_return,
    const std::optional<integrations::shopify::ReverseDeliveryState>& tracking);

// The units of a card's serial references that are assigned to the card and
// somewhere on the return path ("Delivered", "Return Created" or "Return
// Underway"), in reference order. Units that cannot be read are left out.
std::vector<service::db::UnitRow> units_of_card(const std::vector<ProductRef>& product_refs,
                                                std::string_view card_id, service::db::SqliteStore& store);

// For each card with an order: reads the order's returns and moves the stored
// card status one step and its units as far as the returns allow. Failures of
// one card, request or write are logged and the rest goes on.
void sync_return_states(const integrations::shopify::ShopifyGraphqlClient& graphql, service::db::SqliteStore& store,
                        const std::vector<RecipientCardSnapshot>& cards,
                        dashboard::FlushSignal& signal = dashboard::FLUSH_SIGNAL());

}  // namespace tolvane::app
