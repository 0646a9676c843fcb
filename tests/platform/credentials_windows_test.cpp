// The Credential Manager backend against the real store (Wine's under Linux CI).
#ifdef _WIN32
#include <gtest/gtest.h>

#include "platform/credentials.hpp"
#include "platform/stored_credential.hpp"

namespace tolvane::platform {
namespace {

using test_platform::StoredCredential;

// Each blob is written under the wide target name and read back through the backend by the same
// name in UTF-8, so the backend must convert the name to find it. The bytes must come back
// exactly, even an odd-length blob that is not UTF-16 text, and an empty one.
TEST(PlatformCredentialsWindows, ReadsTheBlobWrittenUnderTheTargetName) {
    struct Case {
        const char* name;
        std::wstring wide_target;
        std::string target;  // the same name in UTF-8
        std::vector<std::uint8_t> blob;
    };
    const Case cases[] = {
        {"ascii", L"tolvane-check:ascii.tolvane", "tolvane-check:ascii.tolvane", {'p', 0, 'w', 0}},
        {"non-ascii target", L"tolvane-check:\u00fcber-\U0001F511.tolvane",
         "tolvane-check:\u00fcber-\U0001F511.tolvane", {0x3D, 0xD8, 0x11, 0xDD}},
        {"bytes kept as stored", L"tolvane-check:raw.tolvane", "tolvane-check:raw.tolvane",
         {0x00, 0xFF, 0x7F, 0x80, 0x01}},
        {"empty blob", L"tolvane-check:empty.tolvane", "tolvane-check:empty.tolvane", {}},
    };
    const WindowsCredentialBackend backend;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored credential lasts only for this iteration; its destructor deletes it before
        // the next case writes.
        const StoredCredential stored(c.wide_target, c.blob);
        const auto read = backend.read_generic(c.target);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, c.blob);
    }
}

// Another entry is stored so the store is not empty. An absent name must still read as NoEntry,
// while a name that is not valid UTF-8 must be a Failure and not a NoEntry.
TEST(PlatformCredentialsWindows, MissingTargetIsNoEntryAndBadUtf8AFailure) {
    const StoredCredential other(L"tolvane-check:present.tolvane", {'x', 0});
    const auto missing = default_credential_backend()->read_generic("tolvane-check:absent.tolvane");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, CredentialReadError::Kind::NoEntry);

    const auto bad = default_credential_backend()->read_generic("tolvane-check:\xff.tolvane");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, CredentialReadError::Kind::Failure);
}

}  // namespace
}  // namespace tolvane::platform
#endif
