#pragma once
// Replacing a file's whole content so that a crash, a kill or a full disk
// never leaves it empty or half written: readers see the old text or the new.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::support {

// Fills the open temporary file with the text; false when that failed. The
// default writes all of it. Tests pass their own to inject a failure.
using TempFileFiller = std::function<bool(std::FILE* file, std::string_view text)>;

// Writes `text` to a new temporary file beside `path` (created exclusively,
// mode 0600), flushes it to disk and renames it over `path`. On any failure
// the temporary file is removed and `path` is left as it was. The error is a
// one-line reason naming the file.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                         const TempFileFiller& fill = {});

}  // namespace tolvane::support
