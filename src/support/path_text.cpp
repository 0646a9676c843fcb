/*
 * Converts a path's native form to UTF-8 for display: on Windows by widening each wchar_t unit to
 * char16_t, and elsewhere through the lossy UTF-8 decoder.
 */
#include "support/path_text.hpp"

#include "support/text.hpp"

namespace tolvane::support {

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    return from_utf16_lossy(std::u16string(wide.begin(), wide.end()));
#else
    return from_utf8_lossy(path.native());
#endif
}

}  // namespace tolvane::support
