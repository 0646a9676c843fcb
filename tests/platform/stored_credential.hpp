#pragma once
// Windows only: a generic credential written to the real Credential Manager
// with CredWriteW for one check, and deleted again when the check ends.
#ifdef _WIN32
#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::test_platform {

class StoredCredential {
public:
    StoredCredential(std::wstring target_name, std::vector<std::uint8_t> blob)
        : target_(std::move(target_name)) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&credential, 0)) {
            throw std::runtime_error("CredWriteW failed with Windows error " +
                                     std::to_string(GetLastError()));
        }
    }
    ~StoredCredential() { CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0); }
    StoredCredential(const StoredCredential&) = delete;
    StoredCredential& operator=(const StoredCredential&) = delete;

private:
    std::wstring target_;
};

// The UTF-16LE bytes of a text, as the Credential Manager stores passwords.
inline std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

}  // namespace tolvane::test_platform
#endif
