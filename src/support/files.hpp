#pragma once
// Reading a file whole and moving one aside without replacing anything. Both
// wait out a brief hold by another program (see held_file.hpp), as the atomic
// replacement does, so a scanner's glance or a lease given up is no failure.
#include <expected>
#include <filesystem>
#include <string>

namespace tolvane::support {

enum class ReadFault {
    Missing,  // nothing at the path, or a folder on its way is a file
    Folder,    // a folder stands at the path, whether or not it may be opened
    NotAFile,  // something else that is not a file (a FIFO, a device): never read
    Held,      // a file is there, but another program still held it after the wait
    Failed,    // a file is there, but opening or reading it failed
};

struct ReadError {
    ReadFault fault;
    std::string cause;  // the system's words, without the path
};

// The bytes of the regular file at the path. Waits out a brief hold of a
// file; never waits for a writer (a FIFO) and never reads a device, which may
// not end.
std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path);

// Renames `from` to `to` unless something already stands at `to`, which is
// never replaced. True when moved, false when `to` is taken; the error is the
// system's words for the failure, without the paths.
std::expected<bool, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

}  // namespace tolvane::support
