/*
 * Builds the strings a recipient card shows for reaching its recipient by formatting the fixed
 * host constants, the store slug and the given ids. Each function stands alone and keeps no state.
 */
#include "app/dashboard/external.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace tolvane::app::dashboard {

std::string contact_secondary(const std::optional<std::string>& discord_username) {
    // An empty user name is treated the same as an absent one, so the card never shows a bare "@".
    if (!discord_username || discord_username->empty()) return "No contact info";
    return "@" + *discord_username;
}

std::string recipient_initial(std::string_view name) {
    if (name.empty()) return "?";
    // Only the first character is upper-cased and returned; the rest of the name is dropped.
    return support::upper_first_char(name);
}

std::string build_shopify_order_url(std::string_view store_slug, std::string_view order_id) {
    return fmt::format("https://{}/store/{}/orders/{}", kShopifyAdminHost, store_slug, order_id);
}

std::string build_shopify_return_url(std::string_view store_slug, std::string_view order_id) {
    // The return link is built from the order link with "/return" appended, so the two always name
    // the same store and order.
    return build_shopify_order_url(store_slug, order_id) + "/return";
}

std::string build_shopify_customer_url(std::string_view store_slug, std::string_view customer_id) {
    return fmt::format("https://{}/store/{}/customers/{}", kShopifyAdminHost, store_slug, customer_id);
}

std::string format_discord_dm_primary(std::string_view user_id) {
    // This is an application-scheme link with no host; unlike the fallback, it does not use
    // kDiscordWebHost.
    return fmt::format("discord://-/users/{}", user_id);
}

std::string format_discord_dm_fallback(std::string_view user_id) {
    return fmt::format("https://{}/users/{}", kDiscordWebHost, user_id);
}

}  // namespace tolvane::app::dashboard
