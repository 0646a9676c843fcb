/*
 * Checks how the credential manager turns a reference into a secret. A reference R is looked up
 * under the target name R + ".tolvane". The stored blob is read as UTF-16LE and returned as UTF-8.
 * Lookups that fail become NotFound or Store errors with fixed message prefixes. Each test starts
 * from a fresh in-memory backend that it shares with the manager, and puts raw bytes into it
 * before calling get_secret. The default-constructed manager reads the real Credential Manager on
 * Windows, and on any other platform it fails every lookup.
 */
#include <gtest/gtest.h>

#include <memory>

#include "service/security/windows_credential_manager.hpp"

#ifdef _WIN32
#include "platform/stored_credential.hpp"
#endif

namespace tolvane::service::security {
namespace {

// Writes each UTF-16 code unit as two bytes, low byte first, so u"A" (0x0041) becomes {0x41,
// 0x00}. A surrogate pair simply passes through as two units, and nothing is validated, which lets
// the tests build well-formed and broken blobs alike.
std::vector<std::uint8_t> utf16le(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

class SecurityCredentials : public ::testing::Test {
protected:
    std::shared_ptr<platform::InMemoryCredentialBackend> backend =
        std::make_shared<platform::InMemoryCredentialBackend>();
    // The manager is declared after backend, so backend is already constructed when it is handed
    // over here; if the two fields were swapped, the manager would receive an empty pointer.
    WindowsCredentialManager manager{backend};
};

TEST_F(SecurityCredentials, ReadsTheUtf16SecretStoredUnderReferenceDotTolvane) {
    struct Case {
        const char* name;
        std::u16string stored;
        std::string secret;
    };
    // The cases cover the decoding paths: ASCII, two-byte UTF-8 (ä, ö, ß), a surrogate pair that
    // must join into one four-byte UTF-8 character, and an empty blob that must give an empty
    // secret rather than a failure.
    const Case cases[] = {
        {"ascii", u"shpat_0123456789abcdef", "shpat_0123456789abcdef"},
        {"non-ascii", u"pässwörd-ß", "pässwörd-ß"},
        {"surrogate pair", u"key-\U0001F511-end", "key-\U0001F511-end"},
        {"empty", u"", ""},
    };
    // Every case puts under the same target name, so each later case's expectation depends on put
    // replacing the previous blob.
    for (const Case& c : cases) {
        backend->put("wincred:shopify/token.tolvane", utf16le(c.stored));
        EXPECT_EQ(manager.get_secret("wincred:shopify/token"), c.secret) << c.name;
    }
}

// Shows that the "wincred:" part is kept as part of the name and never stripped, so the two
// references reach different credentials.
TEST_F(SecurityCredentials, ReferencesAreUsedWholeAndNameDistinctCredentials) {
    backend->put("wincred:shopify/token.tolvane", utf16le(u"with-prefix"));
    backend->put("shopify/token.tolvane", utf16le(u"without-prefix"));
    EXPECT_EQ(manager.get_secret("wincred:shopify/token"), "with-prefix");
    EXPECT_EQ(manager.get_secret("shopify/token"), "without-prefix");
    // The bare target name is not the reference.
    EXPECT_EQ(manager.get_secret("wincred:shopify/token.tolvane").error().kind,
              CredentialError::Kind::NotFound);
}

TEST_F(SecurityCredentials, MissingCredentialIsNotFoundNamingTheReference) {
    // The NotFound message repeats the reference exactly as it was passed in, prefix included.
    const auto result = manager.get_secret("wincred:shopify/missing-token");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (CredentialError{CredentialError::Kind::NotFound,
                               "no credential found for reference: wincred:shopify/missing-token"}));
}

// Each failure names its step and never carries the secret's bytes.
TEST_F(SecurityCredentials, FailuresAreStoreErrorsWithoutTheSecret) {
    struct Case {
        const char* name;
        std::string reference;
        std::vector<std::uint8_t> blob;
        std::string prefix;
    };
    // "SECRETVALUE" is 11 units, or 22 bytes; the extra 'Z' makes 23 bytes, and an odd byte count
    // cannot be split into UTF-16 units.
    auto odd = utf16le(u"SECRETVALUE");
    odd.push_back('Z');
    // Appends the bytes 0x3D, 0xD8, which read little-endian give the unit 0xD83D. That is a lead
    // surrogate at the end of the blob with no trail after it.
    auto lone = utf16le(u"SECRETVALUE");
    lone.push_back(0x3D);
    lone.push_back(0xD8);
    // The two blob cases fail while decoding, after the read. The NUL and 600-character references
    // are refused while the entry is being formed, so their blobs are never reached.
    const Case cases[] = {
        {"odd blob", "odd", odd, "credential store error: "},
        {"lone surrogate", "lone", lone, "credential store error: "},
        {"NUL in reference", std::string("nul\0x", 5), utf16le(u"SECRETVALUE"),
         "failed to create credential entry: "},
        {"reference too long", std::string(600, 'r'), utf16le(u"SECRETVALUE"),
         "failed to create credential entry: "},
    };
    for (const Case& c : cases) {
        backend->put(c.reference + ".tolvane", c.blob);
        const auto result = manager.get_secret(c.reference);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, CredentialError::Kind::Store) << c.name;
        EXPECT_TRUE(result.error().message.starts_with(c.prefix)) << c.name << ": " << result.error().message;
        // Every blob holds "SECRET", so this check shows that no error message echoes decoded or
        // raw secret text.
        EXPECT_EQ(result.error().message.find("SECRET"), std::string::npos) << result.error().message;
    }
}

TEST_F(SecurityCredentials, StoreOutageIsAStoreError) {
    backend->put("wincred:a.tolvane", utf16le(u"x"));
    // The credential exists, but the backend fails the read; the backend's own text is appended
    // after the "credential store error: " prefix.
    backend->fail_reads_with("access denied");
    EXPECT_EQ(manager.get_secret("wincred:a").error(),
              (CredentialError{CredentialError::Kind::Store, "credential store error: access denied"}));
}

#ifndef _WIN32
TEST(SecurityCredentialsDefault, WithoutACredentialManagerEveryLookupIsAStoreError) {
    // Built with no backend, so there is nothing to read from on this platform.
    const WindowsCredentialManager manager;
    EXPECT_EQ(manager.get_secret("wincred:shopify/token").error(),
              (CredentialError{CredentialError::Kind::Store,
                               "credential store error: this platform has no credential manager"}));
}
#else
// The default manager reads the Credential Manager itself.
TEST(SecurityCredentialsDefault, ReadsTheSecretStoredInTheCredentialManager) {
    // Places a real credential under the ".tolvane" target name, holding a two-byte character and
    // a surrogate pair, so decoding is checked end to end.
    const test_platform::StoredCredential stored(L"tolvane-check:shopify/token.tolvane",
                                                 test_platform::utf16le_bytes(u"p\u00e4ss-\U0001F511"));
    const WindowsCredentialManager manager;
    EXPECT_EQ(manager.get_secret("tolvane-check:shopify/token"), "p\u00e4ss-\U0001F511");
    // A missing name gives NotFound here too, with the same message shape as the in-memory
    // backend.
    EXPECT_EQ(manager.get_secret("tolvane-check:shopify/absent"),
              std::unexpected(CredentialError{
                  CredentialError::Kind::NotFound,
                  "no credential found for reference: tolvane-check:shopify/absent"}));
}
#endif

}  // namespace
}  // namespace tolvane::service::security
