/*
 * Checks TempFile: create writes the given text into a new file in a folder, with a name that
 * starts with the given prefix and ends with the given suffix, and the file is deleted when the
 * object is destroyed. The checks cover content with NUL and CR LF bytes kept as they are, the
 * error text when the folder is missing, and on Windows a deletion that must still remove the file
 * while another handle briefly holds it.
 */
#include "platform/temp_file.hpp"

#include <cerrno>
#include <system_error>

#include <thread>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/held_file.hpp"
#include "common/temp_folder.hpp"

namespace tolvane::platform {
namespace {

TEST(PlatformTempFile, HoldsTheTextUnderItsPrefixAndGoesWithTheObject) {
    test_common::TempFolder folder("tolvane-temp-file-");
    std::filesystem::path path;
    {
        // The text is passed with its length so the NUL survives, and the CR LF must be written as
        // given, not translated.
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
    // The folder does not exist, so creation fails, and the error text must be exactly the
    // generic-category message for ENOENT.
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
        // The handle is released by another thread a moment later, so the object's destructor at
        // the closing brace runs while the file is still held.
        const HANDLE held = test_common::hold_file(file->path());
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        holder = test_common::release_after_a_moment(held);
    }
    // The folder is checked only after the holder has let go, and it must then be empty.
    holder.join();
    EXPECT_TRUE(folder.entries().empty());
}
#endif

}  // namespace
}  // namespace tolvane::platform
