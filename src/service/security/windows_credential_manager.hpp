#pragma once
// Resolves a secret reference ("wincred:shopify/token") to its secret: the
// generic credential of service `tolvane` whose user is the whole reference
// (target name "{reference}.tolvane"). Error texts name the reference only,
// never the secret.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"

namespace tolvane::service::security {

inline constexpr std::string_view kCredentialService = "tolvane";

struct CredentialError {
    enum class Kind : std::uint8_t {
        NotFound,  // no credential stored for the reference
        Store,     // any other failure, or the entry could not be made
    };
    Kind kind = Kind::Store;
    std::string message;

    friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

class WindowsCredentialManager {
public:
    // Over the platform's default backend (a stand-in off Windows).
    WindowsCredentialManager();
    explicit WindowsCredentialManager(std::shared_ptr<const platform::CredentialBackend> backend);

    std::expected<std::string, CredentialError> get_secret(std::string_view reference) const;

private:
    std::shared_ptr<const platform::CredentialBackend> backend_;
};

}  // namespace tolvane::service::security
