/*
 * Checks two file helpers. read_whole_file returns the exact bytes of a regular file, or a
 * ReadFault that tells apart Missing, Folder, NotAFile and Held. rename_without_replacing returns
 * true when it moves the file, false when the destination is taken, and an error otherwise. On
 * POSIX a lease that is given up soon is waited out, while one that is kept is reported as Held.
 * On Windows a brief exclusive hold, or a brief hold without delete sharing, is waited out.
 */
#include "support/files.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/fifo.hpp"
#include "common/files.hpp"
#include "common/held_file.hpp"
#include "common/temp_folder.hpp"

namespace tolvane::support {
namespace {

namespace fs = std::filesystem;
using test_common::read_file;

// Opened in binary mode so the bytes land exactly as given, with no line-ending translation on
// Windows.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class SupportFiles : public testing::Test {
protected:
    test_common::TempFolder temp_{"tolvane-files-"};
    fs::path folder_ = temp_.path();
};

TEST_F(SupportFiles, ReadingTellsNoFileFromAFolderFromBytes) {
    // The bytes include CR LF, a NUL and 0xFF, so any text conversion or early stop on read would
    // change the result.
    const std::string bytes("{\r\n\0\xFF}", 6);
    write_file(folder_ / "data", bytes);
    const auto read = read_whole_file(folder_ / "data");
    ASSERT_TRUE(read.has_value()) << read.error().cause;
    EXPECT_EQ(*read, bytes);

    write_file(folder_ / "empty", "");
    EXPECT_EQ(read_whole_file(folder_ / "empty"), std::string());

    const auto fault = [](const fs::path& path) {
        const auto r = read_whole_file(path);
        return r ? std::optional<ReadFault>() : r.error().fault;
    };
    EXPECT_EQ(fault(folder_ / "missing"), ReadFault::Missing);
    // A path that runs through a regular file counts as Missing, the same as a name that is
    // absent.
    EXPECT_EQ(fault(folder_ / "data" / "below-a-file"), ReadFault::Missing);
    EXPECT_EQ(fault(folder_), ReadFault::Folder);
}

TEST_F(SupportFiles, OnlyARegularFileIsRead) {
    // Returns an empty optional on success, so a read that unexpectedly succeeds fails the
    // comparison below.
    const auto fault = [](const fs::path& path) {
        const auto r = read_whole_file(path);
        return r ? std::optional<ReadFault>() : r.error().fault;
    };
#ifdef _WIN32
    EXPECT_EQ(fault("NUL"), ReadFault::NotAFile);
#else
    // A device: /dev/null reads as empty, /dev/zero never ends.
    EXPECT_EQ(fault("/dev/null"), ReadFault::NotAFile);

    // Opening a FIFO for reading would wait for a writer.
    const fs::path fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::optional<ReadFault> fifo_fault;
    // fifo_fault is set inside the callback and compared only after returns_unaided reports that
    // the read came back.
    EXPECT_TRUE(test_common::returns_unaided(fifo, [&] { fifo_fault = fault(fifo); }));
    EXPECT_EQ(fifo_fault, ReadFault::NotAFile);

    // A folder that may not be opened is still a folder (root opens it anyway).
    const fs::path closed = folder_ / "closed";
    fs::create_directory(closed);
    // With no permissions the folder cannot be listed, yet it must still be classed as Folder.
    // Access is restored right after the check.
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(fault(closed), ReadFault::Folder);
    fs::permissions(closed, fs::perms::owner_all);
#endif
}

TEST_F(SupportFiles, RenamingNeverReplacesWhatIsThere) {
    write_file(folder_ / "old", "old bytes");
    write_file(folder_ / "taken", "taken bytes");
    fs::create_directory(folder_ / "taken-folder");

    // A taken destination, whether file or folder, gives false rather than an error, and neither
    // side is touched.
    EXPECT_EQ(rename_without_replacing(folder_ / "old", folder_ / "taken"), false);
    EXPECT_EQ(rename_without_replacing(folder_ / "old", folder_ / "taken-folder"), false);
    EXPECT_EQ(read_file(folder_ / "old"), "old bytes");
    EXPECT_EQ(read_file(folder_ / "taken"), "taken bytes");
    EXPECT_TRUE(fs::is_empty(folder_ / "taken-folder"));

    EXPECT_EQ(rename_without_replacing(folder_ / "old", folder_ / "free"), true);
    EXPECT_FALSE(fs::exists(folder_ / "old"));
    EXPECT_EQ(read_file(folder_ / "free"), "old bytes");

    // The source was moved away above, so this call fails with an error instead of returning
    // false.
    const auto missing = rename_without_replacing(folder_ / "old", folder_ / "elsewhere");
    EXPECT_FALSE(missing.has_value());
    EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

#ifndef _WIN32
TEST_F(SupportFiles, ALeaseGivenUpSoonIsWaitedOutOneKeptIsTold) {
    write_file(folder_ / "data", "bytes");
    auto lease = test_common::lease_file(folder_ / "data");
    ASSERT_TRUE(lease.has_value()) << "no lease: " << lease.error();
    std::thread holder = test_common::give_up_lease_after_a_moment(*lease);
    const auto read = read_whole_file(folder_ / "data");
    holder.join();
    ASSERT_TRUE(read.has_value()) << read.error().cause;
    EXPECT_EQ(*read, "bytes");

    // Kept past the wait: held, not missing and not broken.
    lease = test_common::lease_file(folder_ / "data");
    ASSERT_TRUE(lease.has_value()) << "no lease: " << lease.error();
    // The lease is still held during this read, so it waits and then gives up with Held; once the
    // lease is given up, the same read succeeds.
    const auto refused = read_whole_file(folder_ / "data");
    test_common::give_up_lease(*lease);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().fault, ReadFault::Held);
    EXPECT_EQ(read_whole_file(folder_ / "data"), std::string("bytes"));
}
#endif

#ifdef _WIN32
TEST_F(SupportFiles, ABriefHoldByAnotherProgramIsWaitedOut) {
    // A program that has the file to itself: reading fails while it does.
    write_file(folder_ / "data", "bytes");
    // The 0 is passed as the sharing argument, which makes this handle exclusive, so even reading
    // fails until the holder thread releases it.
    HANDLE held = test_common::hold_file(folder_ / "data", 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread holder = test_common::release_after_a_moment(held);
    const auto read = read_whole_file(folder_ / "data");
    holder.join();
    ASSERT_TRUE(read.has_value()) << read.error().cause;
    EXPECT_EQ(*read, "bytes");

    // A scanner's glance (no delete sharing): moving the file fails while it lasts.
    held = test_common::hold_file(folder_ / "data");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    holder = test_common::release_after_a_moment(held);
    const auto moved = rename_without_replacing(folder_ / "data", folder_ / "aside");
    holder.join();
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_TRUE(*moved);
    EXPECT_EQ(read_file(folder_ / "aside"), "bytes");
}
#endif

}  // namespace
}  // namespace tolvane::support
