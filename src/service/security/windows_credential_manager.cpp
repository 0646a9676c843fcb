/*
 * Looks up a secret for a reference through a shared credential backend and maps the platform's
 * failures onto the two CredentialError kinds. An entry is built from the fixed service name and
 * the reference, then read through the backend, so the backend pointer must not be null.
 */
#include "service/security/windows_credential_manager.hpp"

#include <fmt/format.h>

namespace tolvane::service::security {

WindowsCredentialManager::WindowsCredentialManager()
    : backend_(platform::default_credential_backend()) {}

WindowsCredentialManager::WindowsCredentialManager(
    std::shared_ptr<const platform::CredentialBackend> backend)
    : backend_(std::move(backend)) {}

std::expected<std::string, CredentialError> WindowsCredentialManager::get_secret(
    std::string_view reference) const {
    auto entry = platform::CredentialEntry::make(kCredentialService, reference);
    if (!entry) {
        return std::unexpected(CredentialError{
            CredentialError::Kind::Store,
            fmt::format("failed to create credential entry: {}", entry.error())});
    }
    auto secret = entry->get_password(*backend_);
    if (secret) return std::move(*secret);
    // Only the NoEntry kind becomes NotFound; every other read error keeps the backend's message
    // under Store.
    if (secret.error().kind == platform::CredentialReadError::Kind::NoEntry) {
        return std::unexpected(CredentialError{
            CredentialError::Kind::NotFound,
            fmt::format("no credential found for reference: {}", reference)});
    }
    return std::unexpected(CredentialError{
        CredentialError::Kind::Store,
        fmt::format("credential store error: {}", secret.error().message)});
}

}  // namespace tolvane::service::security
