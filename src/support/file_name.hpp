#pragma once
// The rule for a path component built from outside input (an id from GitHub,
// Shopify or a project row): it must name one plain file inside the folder it
// is joined to.
#include <string_view>

namespace tolvane::support {

// True when `name` is not empty, not "." or "..", and holds no '/', '\\', ':',
// NUL or other control character (C0, DEL, C1).
bool is_plain_file_name(std::string_view name);

}  // namespace tolvane::support
