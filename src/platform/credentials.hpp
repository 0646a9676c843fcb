#pragma once
// Reading generic credentials of the platform's credential store. The backend
// only fetches raw blobs by target name; CredentialEntry names the credential
// from a service and a user and decodes its password. Secrets never appear in
// any error text made here.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::platform {

struct CredentialReadError {
    enum class Kind : std::uint8_t {
        NoEntry,  // the store holds no credential of that name
        Failure,  // anything else; `message` says what
    };
    Kind kind = Kind::Failure;
    std::string message;
};

class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;
    // The blob of the generic credential whose target name is `target_name`
    // (UTF-8).
    virtual std::expected<std::vector<std::uint8_t>, CredentialReadError> read_generic(
        std::string_view target_name) const = 0;
};

// A store held in memory, for checks. Safe to share between threads.
class InMemoryCredentialBackend final : public CredentialBackend {
public:
    void put(std::string target_name, std::vector<std::uint8_t> blob);
    // While set, every read fails with this message (a store outage).
    void fail_reads_with(std::optional<std::string> message);

    std::expected<std::vector<std::uint8_t>, CredentialReadError> read_generic(
        std::string_view target_name) const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> blobs_;
    std::optional<std::string> failure_;
};

// The default on systems without a credential manager: every read fails.
class UnsupportedCredentialBackend final : public CredentialBackend {
public:
    std::expected<std::vector<std::uint8_t>, CredentialReadError> read_generic(
        std::string_view target_name) const override;
};

#ifdef _WIN32
// The Windows Credential Manager: CredReadW of a generic credential.
class WindowsCredentialBackend final : public CredentialBackend {
public:
    std::expected<std::vector<std::uint8_t>, CredentialReadError> read_generic(
        std::string_view target_name) const override;
};
#endif

// The Windows backend on Windows, the unsupported one elsewhere.
std::shared_ptr<const CredentialBackend> default_credential_backend();

// Limits of the Windows Credential Manager, in UTF-16 code units.
inline constexpr std::size_t kMaxCredentialUserName = 513;
inline constexpr std::size_t kMaxCredentialTargetName = 32767;

// A generic credential named from a service and a user: target name
// "{user}.{service}", user name `user`.
class CredentialEntry {
public:
    // Fails (with a text naming the rule, not the value) when a name holds a
    // NUL character, is not valid UTF-8, or exceeds the store's limits.
    static std::expected<CredentialEntry, std::string> make(std::string_view service,
                                                            std::string_view user);

    const std::string& target_name() const { return target_name_; }
    const std::string& user() const { return user_; }

    // The password: the blob read as UTF-16LE text, in UTF-8. An odd blob
    // length or invalid UTF-16 is a failure.
    std::expected<std::string, CredentialReadError> get_password(
        const CredentialBackend& backend) const;

private:
    CredentialEntry(std::string target_name, std::string user)
        : target_name_(std::move(target_name)), user_(std::move(user)) {}

    std::string target_name_;
    std::string user_;
};

// UTF-16LE bytes to UTF-8; none for an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16le(const std::vector<std::uint8_t>& blob);

}  // namespace tolvane::platform
