#pragma once
// The rule for a path component built from outside input (an id from GitHub,
// Shopify or a project row): it must name one plain file inside the folder it
// is joined to.
#include <string_view>

namespace tolvane::support {

// True when `name` is not empty, not "." or "..", holds no '/', '\\', ':',
// NUL or other control character (C0, DEL, C1), does not end in a dot or a
// blank, and is no Windows device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any case, with or without an extension). The rule is the same
// on every platform, so a name is plain everywhere or nowhere.
bool is_plain_file_name(std::string_view name);

}  // namespace tolvane::support
