#pragma once
// New random ids from the system's own generator.
#include <string>

namespace tolvane::platform {

// A random (version 4) UUID in its 36-character lower-case text form.
// Windows: UuidCreate; elsewhere: libuuid.
std::string new_uuid_v4();

}  // namespace tolvane::platform
