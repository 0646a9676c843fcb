/*
 * Reads passwords stored as generic credentials through one of three backends: an in-memory map
 * for checks, the Windows Credential Manager, or one that always fails where no credential manager
 * exists. CredentialEntry::make validates the user and service names and joins them into the
 * target name "{user}.{service}". get_password reads that target's blob from a backend and decodes
 * it from UTF-16LE into UTF-8. default_credential_backend picks the backend at compile time.
 */
#include "platform/credentials.hpp"

#include <unicode/ustring.h>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#endif

namespace tolvane::platform {

namespace {

// Number of UTF-16 code units of a UTF-8 text; none when it is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // This is a pre-flight call with no buffer, so ICU reports the needed length together with
    // U_BUFFER_OVERFLOW_ERROR, which here means success. Any other failure means the bytes are not
    // UTF-8.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    return static_cast<std::size_t>(length);
}

std::expected<void, std::string> check_name(std::string_view what, std::string_view text,
                                            std::size_t limit) {
    // The NUL check comes first, because a NUL inside the name would end it early once it is used
    // as a C string, which is how CredReadW receives it.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(fmt::format("{} contains a NUL character", what));
    }
    // Longer than any limit in UTF-16 units too; also keeps ICU's int32 lengths safe.
    if (text.size() > 4 * limit) {
        return std::unexpected(fmt::format("{} is longer than {} UTF-16 code units", what, limit));
    }
    const auto units = utf16_length(text);
    if (!units) return std::unexpected(fmt::format("{} is not valid UTF-8", what));
    if (*units > limit) {
        return std::unexpected(fmt::format("{} is longer than {} UTF-16 code units", what, limit));
    }
    return {};
}

}  // namespace

void InMemoryCredentialBackend::put(std::string target_name, std::vector<std::uint8_t> blob) {
    const std::lock_guard lock(mutex_);
    // A second put for the same name replaces the stored blob.
    blobs_.insert_or_assign(std::move(target_name), std::move(blob));
}

// A message makes every later read fail with that text, whatever is stored. Passing nullopt
// restores normal reads.
void InMemoryCredentialBackend::fail_reads_with(std::optional<std::string> message) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::expected<std::vector<std::uint8_t>, CredentialReadError> InMemoryCredentialBackend::read_generic(
    std::string_view target_name) const {
    const std::lock_guard lock(mutex_);
    // The injected failure is checked before the lookup, so it hides stored entries too.
    if (failure_) return std::unexpected(CredentialReadError{CredentialReadError::Kind::Failure, *failure_});
    const auto found = blobs_.find(target_name);
    if (found == blobs_.end()) {
        return std::unexpected(CredentialReadError{CredentialReadError::Kind::NoEntry,
                                                   "no matching entry found in secure storage"});
    }
    return found->second;
}

std::expected<std::vector<std::uint8_t>, CredentialReadError>
UnsupportedCredentialBackend::read_generic(std::string_view) const {
    // Failure rather than NoEntry, so callers can tell a missing credential manager from a missing
    // entry.
    return std::unexpected(CredentialReadError{CredentialReadError::Kind::Failure,
                                               "this platform has no credential manager"});
}

#ifdef _WIN32

std::expected<std::vector<std::uint8_t>, CredentialReadError> WindowsCredentialBackend::read_generic(
    std::string_view target_name) const {
    const auto failure = [](std::string message) {
        return std::unexpected(CredentialReadError{CredentialReadError::Kind::Failure, std::move(message)});
    };
    const int in_length = static_cast<int>(target_name.size());
    const int wide_length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, target_name.data(), in_length, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, invalid UTF-8 gives 0. An empty name also gives 0 and goes on as
    // an empty wide string.
    if (wide_length <= 0 && !target_name.empty()) return failure("target name is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    if (wide_length > 0) {
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, target_name.data(), in_length, wide.data(),
                            wide_length);
    }
    PCREDENTIALW raw = nullptr;
    // The explicit input length keeps any terminator out of wide; c_str adds one for CredReadW.
    if (!CredReadW(wide.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) {
            // Same kind and text as the in-memory backend's missing entry, so both backends report
            // it alike.
            return std::unexpected(CredentialReadError{CredentialReadError::Kind::NoEntry,
                                                       "no matching entry found in secure storage"});
        }
        return failure(fmt::format("CredReadW failed with Windows error {}", static_cast<unsigned long>(code)));
    }
    // Released on every path, a failed copy of the blob included.
    struct CredFreer {
        void operator()(CREDENTIALW* c) const noexcept { CredFree(c); }
    };
    const std::unique_ptr<CREDENTIALW, CredFreer> credential(raw);
    std::vector<std::uint8_t> blob;
    // A null or zero-sized blob reads as an empty vector, which get_password decodes to an empty
    // password.
    if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
        blob.assign(credential->CredentialBlob, credential->CredentialBlob + credential->CredentialBlobSize);
    }
    return blob;
}

std::shared_ptr<const CredentialBackend> default_credential_backend() {
    return std::make_shared<WindowsCredentialBackend>();
}

#else

std::shared_ptr<const CredentialBackend> default_credential_backend() {
    return std::make_shared<UnsupportedCredentialBackend>();
}

#endif

std::expected<CredentialEntry, std::string> CredentialEntry::make(std::string_view service,
                                                                  std::string_view user) {
    // The user is checked alone, then the service, then the joined target. For example, user "ops"
    // and service "mail" give target "ops.mail", which can exceed the target limit even when both
    // parts pass.
    if (auto ok = check_name("user name", user, kMaxCredentialUserName); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = check_name("service name", service, kMaxCredentialTargetName); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::string target = fmt::format("{}.{}", user, service);
    if (auto ok = check_name("target name", target, kMaxCredentialTargetName); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return CredentialEntry(std::move(target), std::string(user));
}

std::expected<std::string, CredentialReadError> CredentialEntry::get_password(
    const CredentialBackend& backend) const {
    auto blob = backend.read_generic(target_name_);
    if (!blob) return std::unexpected(std::move(blob.error()));
    // Checked here as well as in decode_utf16le so that the error can state the odd size.
    if (blob->size() % 2 != 0) {
        return std::unexpected(CredentialReadError{
            CredentialReadError::Kind::Failure,
            fmt::format("credential blob has an odd length of {} bytes, not UTF-16", blob->size())});
    }
    auto text = decode_utf16le(*blob);
    if (!text) {
        return std::unexpected(CredentialReadError{CredentialReadError::Kind::Failure,
                                                   "credential blob is not valid UTF-16"});
    }
    return std::move(*text);
}

std::optional<std::string> decode_utf16le(const std::vector<std::uint8_t>& blob) {
    if (blob.size() % 2 != 0) return std::nullopt;
    if (blob.empty()) return std::string();
    // Larger than any credential blob (2560 bytes); keeps ICU's int32 lengths safe.
    if (blob.size() > (1u << 28)) return std::nullopt;
    std::u16string units(blob.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first: the bytes 0x41 0x00 make u'A'.
        units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
    }
    // Each UTF-16 unit takes at most 3 UTF-8 bytes.
    std::string out(units.size() * 3, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                static_cast<int32_t>(units.size()), &status);
    // ICU rejects an unpaired surrogate, so such a blob gives none rather than text with a
    // replacement character.
    if (U_FAILURE(status)) return std::nullopt;
    // length is the number of UTF-8 bytes written, which always fits the three-per-unit buffer.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace tolvane::platform
