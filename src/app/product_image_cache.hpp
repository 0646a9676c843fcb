#pragma once
// The local copy of each product's picture, so the window layer can show it
// without going to the network: <roaming app data>/Tolvane/product-images,
// one "{product_id}.{ext}" file per product. Pictures kept in a GitHub
// repository come through `gh api` first; everything else, and whatever `gh`
// cannot deliver, is downloaded over HTTPS. No operation fails: a picture
// that cannot be had is none, after its "[product-image]" line.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/http/http.hpp"

namespace tolvane::app {

// GitHub's raw-file host: links "https://{host}/{owner}/{repo}/{branch}/{path}".
inline constexpr std::string_view kGithubRawHost = "raw.githubusercontent.com";

// Bounds of one picture download, by either route.
inline constexpr std::chrono::milliseconds kImageConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kImageDownloadTimeout{120'000};
inline constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;

// Where the cache lives and how pictures are fetched.
struct ImageCacheSettings {
    // The roaming application-data folder; none: nothing is cached.
    std::optional<std::filesystem::path> app_data_dir;
    // The `gh` program for repository pictures; none or empty: no `gh` route.
    std::function<std::optional<std::filesystem::path>()> find_gh;
    // How long a `gh api` run may take before it is ended as failed.
    std::chrono::milliseconds gh_time_limit = kImageDownloadTimeout;
    // Checks only: "http://host:port" that https links are fetched from
    // instead of their own origin, so a loopback server can answer. Redirects
    // must still lead to https. Empty in production.
    std::string plain_http_origin_for_tests;
};

// The roaming folder and `gh` as found on this machine.
ImageCacheSettings default_image_cache_settings();

// Makes sure the product's picture is cached and gives its file, or none.
// An existing file is kept whatever the link says now.
std::optional<std::filesystem::path> fetch_product_image(std::string_view link, std::string_view product_id,
                                                         const ImageCacheSettings& settings);
std::optional<std::filesystem::path> fetch_product_image(std::string_view link, std::string_view product_id);

// The cache folder under the roaming folder; none when that is unknown.
std::optional<std::filesystem::path> product_image_dir();
std::filesystem::path product_image_dir(const std::filesystem::path& app_data_dir);

// The path functions below give none for a product id that is not a single
// plain file name (ids come from editable issue bodies) or not UTF-8.

// The file named after the link's extension (jpg, jpeg, png, webp or gif as
// written before any "?"; anything else is jpg).
std::optional<std::filesystem::path> image_cache_path(std::string_view product_id, std::string_view link,
                                                      const std::filesystem::path& app_data_dir);
// The product's existing file: the one named after the link, else the first
// of its png, jpg, jpeg and webp files. None for an empty link.
std::optional<std::filesystem::path> cached_image_path(std::string_view product_id, std::string_view link,
                                                       const std::filesystem::path& app_data_dir);
// The file named after the picture's content type.
std::optional<std::filesystem::path> image_path_for_bytes(std::string_view product_id, std::string_view bytes,
                                                          const std::filesystem::path& app_data_dir);

// "png", "webp" or, for JPEG and anything unrecognised, "jpg".
std::string_view detect_image_extension(std::string_view bytes);

// Removes the product's cache files other than `keep`; errors are ignored.
void remove_stale_image_variants(std::string_view product_id, const std::filesystem::path& keep,
                                 const std::filesystem::path& app_data_dir);

// The agent of a picture download: https only, redirects followed (no token
// travels), bounded in time and size.
integrations::http::Agent image_download_agent();

// The picture's bytes over HTTPS; none (after its line) on failure or when
// the answer is empty. `product_id` only names the product in the lines.
std::optional<std::string> http_fetch_image(std::string_view link, std::string_view product_id,
                                            const ImageCacheSettings& settings);

// "/repos/{owner}/{repo}/contents/{path}?ref={branch}" for a raw-file link.
// The link's query and fragment (from its first "?" or "#") are left out.
// The link is already percent-encoded: each piece is decoded once ("%XX", hex
// in either case) and its name encoded again. None when the link is not one,
// or when a piece holds a malformed escape or, decoded, is empty, "." or "..",
// holds "/", "\" or a control character, or is not UTF-8.
std::optional<std::string> gh_contents_endpoint(std::string_view link);

// The file behind a raw-file link through `gh api`; none (after its line)
// when `gh` fails, its answer is unreadable, or the file is empty.
std::optional<std::string> gh_fetch_image(std::string_view link, const ImageCacheSettings& settings);

}  // namespace tolvane::app
