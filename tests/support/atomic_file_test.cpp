/*
 * Checks that replace_file_atomically replaces a file as a whole. The target must end up holding
 * either the old bytes or the new bytes, and no temporary file may be left beside it. entry_count
 * counts what sits in the test folder, which shows that failed writes, failed renames and finished
 * writes all remove their temporary. Two Windows-only tests hold the target open with another
 * handle: a short hold must be waited out, and a hold that outlasts the retries must be reported.
 */
#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/held_file.hpp"
#include "common/temp_folder.hpp"
#include "support/atomic_file.hpp"

namespace tolvane::support {
namespace {

namespace fs = std::filesystem;
using test_common::read_file;

class SupportAtomicFile : public testing::Test {
protected:
    // Counts only direct entries, without recursing, so a subfolder counts once whatever it holds.
    std::size_t entry_count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }
    test_common::TempFolder temp_{"tolvane-atomic-"};
    fs::path folder_ = temp_.path();
};

TEST_F(SupportAtomicFile, CreatesAndReplacesWholeFiles) {
    const fs::path path = folder_ / "data.json";
    ASSERT_TRUE(replace_file_atomically(path, "first").has_value());
    EXPECT_EQ(read_file(path), "first");
    // The length 14 is passed explicitly so the embedded NUL and everything after it are written,
    // not cut off at the NUL.
    ASSERT_TRUE(replace_file_atomically(path, std::string("no\0final\nbreak", 14)).has_value());
    EXPECT_EQ(read_file(path), std::string("no\0final\nbreak", 14));
    ASSERT_TRUE(replace_file_atomically(path, "").has_value());
    EXPECT_EQ(read_file(path), "");
#ifndef _WIN32
    // New files are created readable and writable by the owner only (0600), and this stays true
    // after a replacement.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(entry_count(), 1u);
}

TEST_F(SupportAtomicFile, FailuresLeaveTheOldFileAndNoTemporary) {
    const fs::path path = folder_ / "data.json";
    ASSERT_TRUE(replace_file_atomically(path, "old").has_value());

    // This writer stores only 3 of the 8 bytes and reports failure, which imitates a short write.
    // The old content and the folder's single entry must survive it.
    const auto short_write = replace_file_atomically(path, "new text", [](std::FILE* file, std::string_view text) {
        std::fwrite(text.data(), 1, 3, file);
        return false;
    });
    ASSERT_FALSE(short_write.has_value());
    EXPECT_NE(short_write.error().find("writing the temporary file"), std::string::npos) << short_write.error();
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(entry_count(), 1u);

    // renaming over a folder that holds something fails after the temporary is written
    const fs::path occupied = folder_ / "occupied";
    fs::create_directories(occupied / "inside");
    const auto over_folder = replace_file_atomically(occupied, "x");
    ASSERT_FALSE(over_folder.has_value());
    EXPECT_NE(over_folder.error().find("renaming"), std::string::npos) << over_folder.error();
    EXPECT_TRUE(fs::is_directory(occupied / "inside"));
    // The two entries are data.json and the "occupied" folder; the temporary written before the
    // failed rename has been removed.
    EXPECT_EQ(entry_count(), 2u);

    // Without a parent folder, the failure comes at the first step, before any bytes are written.
    const auto no_folder = replace_file_atomically(folder_ / "missing" / "data.json", "x");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_NE(no_folder.error().find("creating a temporary file"), std::string::npos) << no_folder.error();
}

#ifdef _WIN32
TEST_F(SupportAtomicFile, ReplacementWaitsOutABriefHoldByAnotherProgram) {
    // A reader without delete sharing (a scanner, an indexer) makes the
    // replacement fail while it holds the file; the new text must still land.
    const fs::path path = folder_ / "archive.json";
    ASSERT_TRUE(replace_file_atomically(path, "old").has_value());
    // The file is held without delete sharing, so a rename over it fails until another thread
    // releases the handle.
    const HANDLE held = test_common::hold_file(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread holder = test_common::release_after_a_moment(held);
    const auto replaced = replace_file_atomically(path, "new");
    holder.join();
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(entry_count(), 1u);
}

TEST_F(SupportAtomicFile, AHoldThatOutlastsTheRetriesIsReported) {
    const fs::path path = folder_ / "archive.json";
    ASSERT_TRUE(replace_file_atomically(path, "old").has_value());
    const HANDLE held = test_common::hold_file(path);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is closed only after the call returns, so every retry meets the hold and the
    // rename failure comes back to the caller.
    const auto replaced = replace_file_atomically(path, "new");
    CloseHandle(held);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().find("renaming the temporary file"), std::string::npos) << replaced.error();
    EXPECT_EQ(read_file(path), "old");
    EXPECT_EQ(entry_count(), 1u);
}
#endif

}  // namespace
}  // namespace tolvane::support
