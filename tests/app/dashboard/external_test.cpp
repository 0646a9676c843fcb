/*
 * Checks the pure helpers behind the dashboard card's links and header. The link builders are
 * expected to splice their arguments into fixed admin or Discord paths with no encoding or
 * validation. contact_secondary is expected to prefix any non-empty user name with an at sign.
 * recipient_initial is expected to return the full upper-case mapping of the first character. Each
 * table row carries a label or a quoted input that is streamed into its failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/dashboard/external.hpp"
#include "support/debug.hpp"

namespace tolvane::app::dashboard {
namespace {

// The expected admin URLs are built from the same host constant the builders use, so changing the
// host does not break the table.
const std::string kAdmin = "https://" + std::string(kShopifyAdminHost);

TEST(DashboardExternal, LinksInsertArgumentsVerbatim) {
    struct Case {
        const char* what;
        std::string got, want;
    };
    const Case cases[] = {
        {"order", build_shopify_order_url("mystore", "67890"), kAdmin + "/store/mystore/orders/67890"},
        {"return", build_shopify_return_url("mystore", "67890"), kAdmin + "/store/mystore/orders/67890/return"},
        {"return hyphenated slug", build_shopify_return_url("store-name", "12345"),
         kAdmin + "/store/store-name/orders/12345/return"},
        {"customer", build_shopify_customer_url("mystore", "12345"), kAdmin + "/store/mystore/customers/12345"},
        {"empty ids stay empty segments", build_shopify_order_url("", ""), kAdmin + "/store//orders/"},
        {"nothing is encoded", build_shopify_customer_url("a b", "1/2?x"), kAdmin + "/store/a b/customers/1/2?x"},
        {"discord app link", format_discord_dm_primary("123456"), "discord://-/users/123456"},
        {"discord web link", format_discord_dm_fallback("123456"),
         "https://" + std::string(kDiscordWebHost) + "/users/123456"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The host must not contain a slash, since the builders append a path beginning with "/store/"
    // directly after it.
    EXPECT_EQ(kShopifyAdminHost.find('/'), std::string_view::npos);
}

TEST(DashboardExternal, ContactLineUsesOnlyANonEmptyUserName) {
    struct Case {
        std::optional<std::string> user;
        std::string want;
    };
    const Case cases[] = {
        {"alice", "@alice"},
        {"  ", "@  "},
        {"Zoë_99", "@Zoë_99"},
        {"", "No contact info"},
        {std::nullopt, "No contact info"},
    };
    for (const Case& c : cases) EXPECT_EQ(contact_secondary(c.user), c.want) << support::debug_optional(c.user);
}

TEST(DashboardExternal, InitialIsTheFullUpperCaseOfTheFirstCharacter) {
    struct Case {
        std::string name, want;
    };
    const Case cases[] = {
        {"alice", "A"},
        {"Bob Builder", "B"},
        {"émile", "É"},
        {"ßx", "SS"},
        {"ﬁsh", "FI"},          // ligature maps to two letters
        {"ǆemal", "Ǆ"},         // upper case, not title case
        {"7up", "7"},
        {" lead", " "},
        {"東京", "東"},
        {"", "?"},
        {"\xFFname", "\xEF\xBF\xBD"},  // invalid UTF-8 shows the replacement character
    };
    for (const Case& c : cases) EXPECT_EQ(recipient_initial(c.name), c.want) << support::debug_quote(c.name);
}

}  // namespace
}  // namespace tolvane::app::dashboard
