// The roaming application-data folder as Windows reports it.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/known_folders.hpp"

namespace tolvane::platform {
namespace {

// The folder is the one Windows also names in the APPDATA variable, and it exists.
TEST(PlatformKnownFoldersWindows, RoamingAppDataIsTheUsersExistingFolder) {
    const auto folder = roaming_app_data_dir();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    ASSERT_NE(app_data, nullptr);
    EXPECT_EQ(folder->wstring(), std::wstring(app_data));
}

}  // namespace
}  // namespace tolvane::platform
#endif
