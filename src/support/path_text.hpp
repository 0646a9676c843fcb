#pragma once
// A path as UTF-8 text for messages and diagnostics. path::string() would
// throw on Windows for a name outside the ANSI code page; this never throws.
#include <filesystem>
#include <string>

namespace tolvane::support {

// The path's UTF-8 form; bytes that are not UTF-8 (POSIX) and unpaired
// surrogates (Windows) become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvane::support
