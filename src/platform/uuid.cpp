#include "platform/uuid.hpp"

#ifdef _WIN32
#include <fmt/format.h>
#include <rpc.h>

#include "support/fatal.hpp"
#else
#include <uuid/uuid.h>
#endif

namespace tolvane::platform {

#ifdef _WIN32

std::string new_uuid_v4() {
    UUID raw;
    const RPC_STATUS status = UuidCreate(&raw);
    // LOCAL_ONLY concerns sequential ids; random ones are still good.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {
        support::fatal_fault(fmt::format("UuidCreate failed with status {}", status));
    }
    // The fields are numbers, so they are written most significant digit
    // first whatever the byte order in memory.
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       raw.Data1, raw.Data2, raw.Data3, raw.Data4[0], raw.Data4[1], raw.Data4[2],
                       raw.Data4[3], raw.Data4[4], raw.Data4[5], raw.Data4[6], raw.Data4[7]);
}

#else

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

#endif

}  // namespace tolvane::platform
