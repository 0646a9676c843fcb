/*
 * Keeps a per-product picture cache under the app data folder, one file per product named
 * "{id}.{ext}". fetch_product_image first checks the link and the id. It then looks for a cached
 * file under the link's extension and, failing that, under the lookup extensions. On a miss it
 * fetches the bytes: links containing the GitHub raw host go first through `gh api` on the
 * repository contents endpoint, and otherwise, or when that gives nothing, through an HTTPS
 * download. The stored file is named after the bytes' detected type and replaced atomically, and
 * the id's other extension variants are removed, so a later lookup finds a single file.
 */
#include "app/product_image_cache.hpp"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "integrations/github/gh_issues.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/debug.hpp"
#include "support/diag.hpp"
#include "support/file_name.hpp"
#include "support/json.hpp"
#include "support/path_text.hpp"
#include "support/text.hpp"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
namespace http = integrations::http;

// The extensions a link may name; anything else, including the same letters in another case, is
// cached under jpg.
constexpr std::array<std::string_view, 5> kLinkExtensions = {"jpg", "jpeg", "png", "webp", "gif"};
// No gif: a gif is found only when the link names it.
constexpr std::array<std::string_view, 4> kLookupExtensions = {"png", "jpg", "jpeg", "webp"};
// Every extension a cached file may carry, so every variant except the kept one can be removed.
constexpr std::array<std::string_view, 5> kVariantExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

// Ids come from issue bodies: one that could name another file, or that
// Windows cannot turn into a path, names no cache file at all.
bool is_usable_id(std::string_view product_id) {
    // Both the file-name test and the UTF-8 test must pass; every entry point here checks this
    // before it calls cache_file.
    return support::is_plain_file_name(product_id) && support::is_valid_utf8(product_id);
}

// "{id}.{ext}" in the cache folder; the id is UTF-8, whatever the code page.
fs::path cache_file(std::string_view product_id, std::string_view extension, const fs::path& app_data_dir) {
    const std::string name = fmt::format("{}.{}", product_id, extension);
    // The name is passed as UTF-8 code units through u8string, so the path is not built through
    // the narrow code page.
    return product_image_dir(app_data_dir) / fs::path(std::u8string(name.begin(), name.end()));
}

bool is_cached_file(const fs::path& path) {
    std::error_code ec;
    // Any filesystem error counts as not cached.
    return fs::is_regular_file(path, ec);
}

// Checks only: the link's scheme and host give way to the loopback origin.
std::string request_url(std::string_view link, const ImageCacheSettings& settings) {
    // Without a test origin, the link is requested exactly as given.
    if (settings.plain_http_origin_for_tests.empty()) return std::string(link);
    const std::string_view rest = link.substr(std::string_view("https://").size());
    const std::size_t path_start = rest.find('/');
    return settings.plain_http_origin_for_tests +
           std::string(path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start));
}

// -1 marks a character that is not a hex digit; decoded_piece then rejects the whole piece.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One piece of a link as the name it stands for: links are already
// percent-encoded, so "a%20b.png" is the file "a b.png". None when an escape
// is malformed, or when the name could be read as more or other than one
// plain segment (empty, a dot segment, a separator, a control character), or
// is not UTF-8 (a lenient decoder on the way could read the overlong
// "%C0%AE" as ".", and the API names files in UTF-8).
std::optional<std::string> decoded_piece(std::string_view piece) {
    std::string name;
    name.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '%') {
            name.push_back(piece[i]);
            continue;
        }
        // A '%' needs two characters after it, so "a%2" or a trailing "%" fails.
        if (i + 2 >= piece.size()) return std::nullopt;
        const int high = hex_value(piece[i + 1]);
        const int low = hex_value(piece[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Example: "%2F" decodes to '/', which the separator test below rejects, so an encoded
        // slash can never split a segment.
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return std::nullopt;
    }
    if (!support::is_valid_utf8(name)) return std::nullopt;
    return name;
}

// The piece decoded, then encoded again so that it stays one segment of
// the endpoint (or one query value).
std::optional<std::string> endpoint_piece(std::string_view piece) {
    const auto name = decoded_piece(piece);
    if (!name) return std::nullopt;
    // Example: "a%20b" decodes to "a b" and is encoded again, so any character outside the
    // unreserved set, such as a decoded '?' or '#', is escaped and cannot start a query or
    // fragment.
    return http::percent_encode_unreserved(*name);
}

std::optional<std::string> fetch_bytes(std::string_view link, std::string_view product_id,
                                       const ImageCacheSettings& settings) {
    // The gh attempt gives nothing when there is no endpoint, no gh, a failed run, or empty or
    // oversized content; the HTTPS download then runs instead.
    if (link.find(kGithubRawHost) != std::string_view::npos) {
        if (auto bytes = gh_fetch_image(link, settings)) return bytes;
    }
    return http_fetch_image(link, product_id, settings);
}

}  // namespace

ImageCacheSettings default_image_cache_settings() {
    ImageCacheSettings settings;
    // May be empty when the platform gives no roaming folder; fetch_product_image then returns
    // none.
    settings.app_data_dir = platform::roaming_app_data_dir();
    // The gh executable is looked up at the moment it is needed, not when the settings are built.
    settings.find_gh = [] { return integrations::github::find_gh_executable(); };
    return settings;
}

fs::path product_image_dir(const fs::path& app_data_dir) { return app_data_dir / "Tolvane" / "product-images"; }

std::optional<fs::path> product_image_dir() {
    const auto base = platform::roaming_app_data_dir();
    // None when the platform gives no roaming app data folder.
    if (!base) return std::nullopt;
    return product_image_dir(*base);
}

std::optional<fs::path> image_cache_path(std::string_view product_id, std::string_view link,
                                         const fs::path& app_data_dir) {
    if (!is_usable_id(product_id)) return std::nullopt;
    // Only the part before the query counts, and the text after its last dot is compared whole.
    // Example: ".../shirt.png?v=3" gives "png", while ".../shirt.PNG" or a link with no dot gives
    // "jpg".
    const std::string_view before_query = link.substr(0, link.find('?'));
    const std::size_t dot = before_query.rfind('.');
    const std::string_view piece = dot == std::string_view::npos ? before_query : before_query.substr(dot + 1);
    std::string_view extension = "jpg";
    for (const std::string_view allowed : kLinkExtensions) {
        if (piece == allowed) extension = allowed;
    }
    return cache_file(product_id, extension, app_data_dir);
}

std::optional<fs::path> cached_image_path(std::string_view product_id, std::string_view link,
                                          const fs::path& app_data_dir) {
    // An empty link finds nothing, even when a file for the id is cached.
    if (link.empty()) return std::nullopt;
    const auto named = image_cache_path(product_id, link, app_data_dir);
    if (!named) return std::nullopt;
    // The file named after the link wins; otherwise the first existing file in lookup order is
    // used. Since downloads are named by their content, this fallback is how a ".gif" link whose
    // bytes were stored as "{id}.jpg" is found.
    if (is_cached_file(*named)) return named;
    for (const std::string_view extension : kLookupExtensions) {
        fs::path candidate = cache_file(product_id, extension, app_data_dir);
        if (is_cached_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string_view detect_image_extension(std::string_view bytes) {
    // Fixed leading bytes choose png, a RIFF container with "WEBP" at offset 8 chooses webp, and
    // anything else is named jpg.
    if (bytes.starts_with("\x89PNG")) return "png";
    if (!bytes.starts_with("\xFF\xD8\xFF") && bytes.size() > 12 && bytes.starts_with("RIFF") &&
        bytes.substr(8, 4) == "WEBP") {
        return "webp";
    }
    return "jpg";
}

std::optional<fs::path> image_path_for_bytes(std::string_view product_id, std::string_view bytes,
                                             const fs::path& app_data_dir) {
    if (!is_usable_id(product_id)) return std::nullopt;
    return cache_file(product_id, detect_image_extension(bytes), app_data_dir);
}

void remove_stale_image_variants(std::string_view product_id, const fs::path& keep, const fs::path& app_data_dir) {
    if (!is_usable_id(product_id)) return;
    for (const std::string_view extension : kVariantExtensions) {
        const fs::path variant = cache_file(product_id, extension, app_data_dir);
        // The kept path is skipped by exact path comparison, so the caller must build it with
        // cache_file, as image_path_for_bytes does.
        if (variant == keep) continue;
        std::error_code ec;
        // symlink_status also finds a dangling link, so it is removed too; every filesystem error
        // here is ignored.
        if (fs::exists(fs::symlink_status(variant, ec))) fs::remove(variant, ec);
    }
}

http::Agent image_download_agent() {
    http::Agent agent;
    agent.connect_timeout = kImageConnectTimeout;
    agent.overall_timeout = kImageDownloadTimeout;
    // Redirects are followed but must stay on HTTPS, and the body is capped at kMaxImageBytes.
    agent.follow_redirects = true;
    agent.schemes = http::Schemes::HttpsOnly;
    agent.redirect_schemes = http::Schemes::HttpsOnly;
    agent.max_body_bytes = kMaxImageBytes;
    return agent;
}

std::optional<std::string> http_fetch_image(std::string_view link, std::string_view product_id,
                                            const ImageCacheSettings& settings) {
    http::Agent agent = image_download_agent();
    // Plain HTTP is allowed only when a test origin is set, which pairs with the rewrite in
    // request_url.
    if (!settings.plain_http_origin_for_tests.empty()) agent.schemes = http::Schemes::HttpAndHttps;
    auto answer = http::get(agent, request_url(link, settings), {});
    if (!answer) {
        support::diag(fmt::format("[product-image] Download failed for {}: {}", product_id, answer.error()));
        return std::nullopt;
    }
    // An empty file would be taken for the picture by every later call.
    if (answer->body.empty()) {
        support::diag(fmt::format("[product-image] Download failed for {}: the answer is empty", product_id));
        return std::nullopt;
    }
    return std::move(answer->body);
}

std::optional<std::string> gh_contents_endpoint(std::string_view link) {
    const std::string prefix = fmt::format("https://{}/", kGithubRawHost);
    if (!link.starts_with(prefix)) return std::nullopt;
    // The query (a private link's "?token=") and the fragment are no part of
    // the file's name; an encoded "?" or "#" is, and is decoded below.
    std::string_view rest = link.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    // The first three segments are owner, repo and branch; fewer than three slashes after the host
    // gives none.
    std::array<std::string_view, 3> head;
    for (std::string_view& piece : head) {
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        piece = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
    }
    const auto owner = endpoint_piece(head[0]);
    const auto repo = endpoint_piece(head[1]);
    const auto branch = endpoint_piece(head[2]);
    if (!owner || !repo || !branch) return std::nullopt;
    std::string path;
    for (;;) {
        const std::size_t slash = rest.find('/');
        // Every remaining segment must decode to a plain name, so an empty segment from "//" or a
        // trailing slash gives none.
        const auto segment = endpoint_piece(rest.substr(0, slash));
        if (!segment) return std::nullopt;
        if (!path.empty()) path += '/';
        path += *segment;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Example: ".../o/r/main/img/a%20b.png?token=t" gives
    // "/repos/o/r/contents/img/a%20b.png?ref=main".
    return fmt::format("/repos/{}/{}/contents/{}?ref={}", *owner, *repo, path, *branch);
}

std::optional<std::string> gh_fetch_image(std::string_view link, const ImageCacheSettings& settings) {
    const auto endpoint = gh_contents_endpoint(link);
    if (!endpoint) return std::nullopt;
    // With no finder set, or no gh found, gh is not tried, and fetch_bytes then downloads over
    // HTTPS.
    const auto gh = settings.find_gh ? settings.find_gh() : std::nullopt;
    if (!gh) return std::nullopt;

    const std::vector<std::string> args = {"api", *endpoint};
    // Bounded by gh_time_limit; a timeout is reported separately from a run that exits with
    // failure.
    const auto run = platform::run_process(*gh, args, settings.gh_time_limit);
    if (!run) {
        support::diag(fmt::format("[product-image] gh api exec error: {}", run.error()));
        return std::nullopt;
    }
    if (run->timed_out) {
        support::diag(fmt::format("[product-image] gh api failed: no answer within {} ms",
                                  settings.gh_time_limit.count()));
        return std::nullopt;
    }
    if (!run->success()) {
        support::diag(fmt::format("[product-image] gh api failed: {}",
                                  support::trim(support::from_utf8_lossy(run->err))));
        return std::nullopt;
    }
    const auto answer = support::parse_json(run->out);
    if (!answer) {
        support::diag(fmt::format("[product-image] gh api json parse error: {}", support::from_utf8_lossy(answer.error())));
        return std::nullopt;
    }
    const auto content = support::json_opt_string(*answer, "content");
    if (!content) {
        support::diag("[product-image] gh api response missing 'content' field");
        return std::nullopt;
    }
    auto bytes = support::decode_base64(*content);
    if (!bytes) {
        support::diag(fmt::format("[product-image] base64 decode error: {}", bytes.error()));
        return std::nullopt;
    }
    // GitHub leaves "content" empty for files past its size limit; the
    // download over HTTPS can still deliver those.
    if (bytes->empty()) {
        support::diag("[product-image] gh api failed: the file is empty");
        return std::nullopt;
    }
    // The size is checked after decoding, because output from gh does not pass through the
    // download agent's body cap.
    if (bytes->size() > kMaxImageBytes) {
        support::diag(fmt::format("[product-image] gh api failed: the file is longer than {} bytes", kMaxImageBytes));
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::optional<fs::path> fetch_product_image(std::string_view link, std::string_view product_id,
                                            const ImageCacheSettings& settings) {
    if (!link.starts_with("https://")) {
        support::diag(fmt::format("[product-image] Rejecting non-https image URL for {}: {}", product_id, link));
        return std::nullopt;
    }
    if (!is_usable_id(product_id)) {
        support::diag(fmt::format("[product-image] Product id {} is not a plain file name: no picture",
                                  support::debug_quote(product_id)));
        return std::nullopt;
    }
    if (!settings.app_data_dir) return std::nullopt;
    const fs::path& base = *settings.app_data_dir;
    std::error_code ec;
    // The folder is created on every call; if that fails, nothing is fetched.
    fs::create_directories(product_image_dir(base), ec);
    if (ec) return std::nullopt;

    if (auto cached = cached_image_path(product_id, link, base)) {
        support::diag(fmt::format("[product-image] Cache hit for {}: {}", product_id, support::path_text(*cached)));
        return cached;
    }
    const auto bytes = fetch_bytes(link, product_id, settings);
    if (!bytes) return std::nullopt;
    // Named after the bytes, so the file's extension can differ from the one the link names.
    const auto path = image_path_for_bytes(product_id, *bytes, base);
    if (!path) return std::nullopt;
    // A failed write is logged and no path is returned, and the existing variants are left in
    // place.
    if (auto written = support::replace_file_atomically(*path, *bytes); !written) {
        support::diag(fmt::format("[product-image] Failed to write cache for {}: {}", product_id, written.error()));
        return std::nullopt;
    }
    // Runs only after a successful write, so a failed download or write never removes the previous
    // picture.
    remove_stale_image_variants(product_id, *path, base);
    support::diag(fmt::format("[product-image] Cached {} -> {}", product_id, support::path_text(*path)));
    return path;
}

std::optional<fs::path> fetch_product_image(std::string_view link, std::string_view product_id) {
    // Uses the default settings: the roaming app data folder, and gh looked up when needed.
    return fetch_product_image(link, product_id, default_image_cache_settings());
}

}  // namespace tolvane::app
