/*
 * Checks the credential helpers that need no real store. It covers the error the default backend
 * gives off Windows, how an entry builds its target name from a service and a user, and the length
 * and encoding rules make applies to the user name. It also covers how decode_utf16le turns a
 * stored blob into UTF-8 text or refuses it. Each table-driven check runs every case through one
 * call and tags a failure with the case name.
 */
#include <gtest/gtest.h>

#include "platform/credentials.hpp"

namespace tolvane::platform {
namespace {

#ifndef _WIN32
// Off Windows a read through the default backend fails with kind Failure, not NoEntry, and with
// this fixed message.
TEST(PlatformCredentials, DefaultBackendOffWindowsSaysThereIsNoCredentialManager) {
    const auto read = default_credential_backend()->read_generic("wincred:shopify/token.tolvane");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, CredentialReadError::Kind::Failure);
    EXPECT_EQ(read.error().message, "this platform has no credential manager");
}
#endif

// make takes the service first and the user second; the target name is the user, a dot, then the
// service, and user() returns the user unchanged.
TEST(PlatformCredentials, EntryNamesTheTargetUserDotService) {
    const auto entry = CredentialEntry::make("tolvane", "wincred:shopify/token");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->target_name(), "wincred:shopify/token.tolvane");
    EXPECT_EQ(entry->user(), "wincred:shopify/token");
}

// Joins times copies of unit, so the length cases below grow in steps of one, three or four UTF-8
// bytes.
std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The user-name limit counts UTF-16 units, not bytes or characters.
TEST(PlatformCredentials, EntryRefusesNamesTheStoreCannotHold) {
    struct Case {
        const char* name;
        std::string user;
        bool ok;
    };
    // Each surrogate pair takes two units, so 256 pairs plus one ASCII letter make 513 units and
    // sit at the limit, while 257 pairs make 514 and are refused.
    const Case cases[] = {
        {"513 ascii", repeat("a", 513), true},
        {"514 ascii", repeat("a", 514), false},
        {"513 three-byte characters", repeat("€", 513), true},
        {"514 three-byte characters", repeat("€", 514), false},
        {"256 surrogate pairs", repeat("😀", 256) + "a", true},
        {"257 surrogate pairs", repeat("😀", 257), false},
        {"NUL inside", std::string("ref\0x", 5), false},
        {"not UTF-8", "ref\xff", false},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        const auto entry = CredentialEntry::make("tolvane", c.user);
        EXPECT_EQ(entry.has_value(), c.ok) << c.name;
        if (!entry) {
            // The error must not echo the user name: each name refused for its content holds
            // "ref", and finding it would mean the name leaked into the message.
            EXPECT_EQ(entry.error().find("ref"), std::string::npos) << entry.error();
        }
    }
}

TEST(PlatformCredentials, Utf16BlobsDecodeOrFail) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
        std::optional<std::string> text;
    };
    // An odd byte count, an unpaired surrogate or a pair in the wrong order yields nullopt, and an
    // embedded NUL unit is kept in the text instead of ending it.
    const Case cases[] = {
        {"empty", {}, std::string()},
        {"ascii", {'h', 0, 'i', 0}, std::string("hi")},
        {"latin", {0xE9, 0x00}, std::string("é")},
        {"pair", {0x3D, 0xD8, 0x00, 0xDE}, std::string("😀")},
        {"odd", {'h', 0, 'i'}, std::nullopt},
        {"lone high", {0x3D, 0xD8, 'a', 0}, std::nullopt},
        {"lone low", {0x00, 0xDE}, std::nullopt},
        {"reversed pair", {0x00, 0xDE, 0x3D, 0xD8}, std::nullopt},
        {"NUL kept", {'a', 0, 0, 0, 'b', 0}, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_utf16le(c.blob), c.text) << c.name;
    }
}

}  // namespace
}  // namespace tolvane::platform
