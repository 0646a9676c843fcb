#pragma once
// A private folder for one check: made under the system's temporary folder
// with a random name by an exclusive create (a taken name is never reused),
// so parallel checks never share or race for a name, and removed with
// everything in it when the check ends.
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test_common {

class TempFolder {
public:
    // The folder's name is the prefix followed by twelve random characters;
    // throws std::runtime_error (a failed check) when it cannot be made.
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The names of the folder's direct entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

}  // namespace tolvane::test_common
