#pragma once
// A private temporary file: created exclusively (never an existing file or a
// link planted by someone else), readable by its owner only, with a unique
// name, and removed when the object goes away, whatever path led there.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::platform {

class TempFile {
public:
    // Creates "{prefix}{unique}{suffix}" in `dir` holding `contents`. On
    // failure nothing is left behind and the error is the system's text.
    static std::expected<TempFile, std::string> create(const std::filesystem::path& dir, std::string_view prefix,
                                                       std::string_view suffix, std::string_view contents);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace tolvane::platform
