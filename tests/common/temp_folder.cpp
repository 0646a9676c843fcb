/*
 * Makes TempFolder work: the constructor tries up to 100 names of the prefix plus twelve random
 * characters under the system's temporary folder and keeps the first that create_directory makes
 * anew. The destructor removes the folder with all it holds and ignores errors, and entries lists
 * the direct children in sorted order.
 */
#include "common/temp_folder.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tolvane::test_common {

namespace {

std::string random_name(std::size_t length) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once from random_device, so parallel checks never share its
    // state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // sizeof counts the literal's terminating NUL: 37 bytes, so indices 0 to 35 cover the 36
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name.push_back(alphabet[pick(random)]);
    return name;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + random_name(12));
        // create_directory is false for a name that exists already, even one
        // that another process made a moment ago.
        if (std::filesystem::create_directory(candidate, ec)) {
            // path_ is set only on success; a throwing constructor runs no destructor.
            path_ = candidate;
            // Private, as mkdtemp would make it (where modes mean anything).
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
            return;
        }
        // false without an error means the name exists, and the loop tries another; any real error
        // ends it.
        if (ec) throw std::runtime_error("cannot make a temporary folder " + candidate.string() + ": " + ec.message());
    }
    throw std::runtime_error("cannot make a temporary folder under " + base.string() + ": every name taken");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // Sorted so checks do not depend on the directory's listing order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tolvane::test_common
