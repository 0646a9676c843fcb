#include "platform/temp_file.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#endif

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"

namespace tolvane::platform {
namespace {

TEST(PlatformTempFile, HoldsTheTextUnderItsPrefixAndGoesWithTheObject) {
    test_common::TempFolder folder("tolvane-temp-file-");
    std::filesystem::path path;
    {
        auto file = TempFile::create(folder.path(), "tol-vane-x-", ".txt", std::string("a\0\r\nb", 5));
        ASSERT_TRUE(file) << file.error();
        path = file->path();
        EXPECT_EQ(test_common::read_file(path), std::string("a\0\r\nb", 5));
        const std::string name = path.filename().string();
        EXPECT_TRUE(name.starts_with("tol-vane-x-") && name.ends_with(".txt")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(folder.entries().empty());
}

TEST(PlatformTempFile, FailureIsWordedAsTheErrnoValueItIs) {
    test_common::TempFolder folder("tolvane-temp-file-");
    const auto file = TempFile::create(folder.path() / "missing", "tol-vane-x-", ".txt", "text");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), std::generic_category().message(ENOENT));
}

#ifdef _WIN32
TEST(PlatformTempFile, ABriefHoldByAnotherProgramDoesNotLeaveTheFileBehind) {
    // The child that read the file winding down, or a virus scanner: a handle
    // without delete sharing makes the deletion fail while it is open.
    test_common::TempFolder folder("tolvane-temp-file-");
    std::thread holder;
    {
        auto file = TempFile::create(folder.path(), "tol-vane-x-", ".txt", "body");
        ASSERT_TRUE(file) << file.error();
        const HANDLE held = CreateFileW(file->path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        holder = std::thread([held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            CloseHandle(held);
        });
    }
    holder.join();
    EXPECT_TRUE(folder.entries().empty());
}
#endif

}  // namespace
}  // namespace tolvane::platform
