/*
 * Checks that avatar_path and avatar_dir build paths of the form base/Tolvane/avatars/<id>.png and
 * create nothing on disk. Ids that are plain file names pass unchanged, and any id that could
 * leave the folder, names a Windows device, or is not UTF-8 gives no path. The last test uses the
 * default folder and is skipped where none exists.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_folder.hpp"
#include "integrations/github/avatar.hpp"

namespace tolvane::integrations::github {
namespace {

namespace fs = std::filesystem;

class GithubAvatarPaths : public ::testing::Test {
protected:
    bool base_is_empty() const { return fs::is_empty(base); }

    test_common::TempFolder folder{"tolvane-avatar-"};
    // Declared after folder, so folder is already made when its path is read here.
    fs::path base = folder.path();
};

TEST_F(GithubAvatarPaths, PathIsTolvaneAvatarsIdPngUnderTheBase) {
    const auto path = avatar_path("123456789", base);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, base / "Tolvane" / "avatars" / "123456789.png");
    EXPECT_EQ(avatar_dir(base), base / "Tolvane" / "avatars");
    // A second call gives the same result.
    EXPECT_EQ(avatar_path("123456789", base), path);
    // Only paths: nothing appears on disk.
    EXPECT_TRUE(base_is_empty());
}

TEST_F(GithubAvatarPaths, IdIsUsedUnchangedWhenItIsAPlainFileName) {
    // An empty id still gives ".png"; only dangerous names are refused.
    EXPECT_EQ(avatar_path("", base), base / "Tolvane" / "avatars" / ".png");
    EXPECT_EQ(avatar_path(" A b", base), base / "Tolvane" / "avatars" / " A b.png");
    EXPECT_EQ(avatar_path("..x", base), base / "Tolvane" / "avatars" / "..x.png");
}

TEST_F(GithubAvatarPaths, IdThatCouldLeaveTheFolderGivesNone) {
    const std::string ids[] = {
        "..", ".", "../../etc/passwd", "a/b", "..\\..\\win", "C:evil", std::string("a\0b", 3),
        "line\nbreak", "/abs",
        // Names Windows would read as a device or change.
        "CON", "nul", "com1", "Ab ", "ab.",
        // Not UTF-8: a Windows path cannot be made from it.
        "12\xff" "34", "\xed\xa0\x80",
    };
    for (const std::string& id : ids) {
        // Streaming the id names which entry failed.
        EXPECT_EQ(avatar_path(id, base), std::nullopt) << id;
    }
    EXPECT_TRUE(base_is_empty());
}

TEST(GithubAvatarDefault, DefaultFolderEndsInTolvaneAvatars) {
    const auto dir = avatar_dir();
    if (!dir) GTEST_SKIP() << "no roaming application-data folder here";
    EXPECT_EQ(dir->filename(), "avatars");
    EXPECT_EQ(dir->parent_path().filename(), "Tolvane");
    EXPECT_EQ(avatar_path("42"), *dir / "42.png");
}

}  // namespace
}  // namespace tolvane::integrations::github
