#pragma once
// Texts a card shows for reaching its recipient: the contact line, the
// initial, and the Shopify admin and Discord links. Arguments are inserted
// verbatim: nothing is trimmed, escaped or checked.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app::dashboard {

// One admin host serves every store; the store is named in the path only.
inline constexpr std::string_view kShopifyAdminHost = "admin.shopify.com";
inline constexpr std::string_view kDiscordWebHost = "discord.com";

// "@name", or "No contact info" when the user name is absent or empty.
std::string contact_secondary(const std::optional<std::string>& discord_username);

// The full upper-case mapping of the first character ("ßx" gives "SS"); "?"
// for an empty name.
std::string recipient_initial(std::string_view name);

std::string build_shopify_order_url(std::string_view store_slug, std::string_view order_id);
std::string build_shopify_return_url(std::string_view store_slug, std::string_view order_id);
std::string build_shopify_customer_url(std::string_view store_slug, std::string_view customer_id);

// The application link; the window layer falls back to the web link.
std::string format_discord_dm_primary(std::string_view user_id);
std::string format_discord_dm_fallback(std::string_view user_id);

}  // namespace tolvane::app::dashboard
