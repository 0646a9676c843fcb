/*
 * Checks the product-image cache from outside: how a product id plus a link, or a picture's first
 * bytes, becomes a file name under the app data folder, which cached file a lookup finds, and how
 * fetch_product_image fetches, saves and logs. Downloads are served by a LoopbackServer whose
 * origin is passed in through plain_http_origin_for_tests, and the GitHub route runs a FakeGh
 * program that find_gh returns. Each download check captures the diagnostic lines, then inspects
 * the folder, the server's requests and the fake's calls, so both what was written and what was
 * asked are pinned. Parameterised suites hold the failing downloads, the escaped raw links and the
 * gh fallbacks as tables.
 */
#include "app/product_image_cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "integrations/github/fake_gh.hpp"
#include "integrations/http/loopback_server.hpp"
#include "support/diag.hpp"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using test_common::read_file;
using test_common::TempFolder;
using testing::CannedAnswer;
using testing::LoopbackServer;
using testing_gh::FakeGh;

// The signature bytes are taken by count and a plain body follows, so content detection sees a PNG
// and read_file comparisons cover the whole value.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-body";
// Built by count because the RIFF size field holds NUL bytes that would end a plain literal; its
// 16 bytes exceed the 12-byte header, which the naming table shows is too short to count as webp.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

// Every answer is labelled image/png whatever its body, so the checks show that the saved
// extension comes from the bytes and not from the content type.
CannedAnswer picture(std::string bytes, int status = 200) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(bytes);
    answer.content_type = "image/png";
    return answer;
}

// Creates the parent folders first, so a check can seed a file in the cache folder before the
// cache has made it; binary mode keeps the bytes exactly as given.
void put(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// --- naming -----------------------------------------------------------------

TEST(ProductImageNames, ContentTypeFromTheFirstBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string_view extension;
    };
    // The 12- and 13-byte webp rows bracket the length the webp check needs; every input that
    // matches no signature, the empty one included, falls back to jpg.
    const Case cases[] = {
        {"png signature", "\x89PNG", "png"},
        {"jpeg signature", kJpeg, "jpg"},
        {"webp with one byte more", std::string("RIFF\0\0\0\0WEBPx", 13), "webp"},
        {"webp header alone, 12 bytes", std::string("RIFF\0\0\0\0WEBP", 12), "jpg"},
        {"riff of another kind", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "jpg"},
        {"unrecognised", "GIF89a-and-more", "jpg"},
        {"empty", "", "jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_image_extension(c.bytes), c.extension) << c.what;
}

TEST(ProductImageNames, CachePathFollowsTheLinksExtension) {
    const fs::path base = "/base";
    const fs::path dir = base / "Tolvane" / "product-images";
    EXPECT_EQ(product_image_dir(base), dir);
    struct Case {
        const char* link;
        const char* file;
    };
    // Only lower-case png, jpeg, webp and gif in the link's path are kept; upper-case, other or
    // absent extensions give jpg, and a ".png" inside the query is not taken as the extension.
    const Case cases[] = {
        {"https://cdn.test/a/photo.png?v=3", "p1.png"},
        {"https://cdn.test/a/photo.jpeg?size=large", "p1.jpeg"},
        {"https://cdn.test/a/photo.webp", "p1.webp"},
        {"https://cdn.test/a/photo.gif", "p1.gif"},
        {"https://cdn.test/a/photo.PNG", "p1.jpg"},
        {"https://cdn.test/a/photo.JPG", "p1.jpg"},
        {"https://cdn.test/a/photo.svg", "p1.jpg"},
        {"https://cdn.test/a/photo", "p1.jpg"},
        {"https://cdn.test/a/photo?x=a.png", "p1.jpg"},
        {"", "p1.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_cache_path("p1", c.link, base), std::optional<fs::path>(dir / c.file)) << c.link;
    }
    // Naming from the bytes instead of the link, so the same id gets a .webp file whatever link it
    // came from.
    EXPECT_EQ(image_path_for_bytes("p1", kWebp, base), std::optional<fs::path>(dir / "p1.webp"));
}

// Product ids come from issue bodies and become file names.
TEST(ProductImageNames, IdsThatAreNoPlainFileNameNameNoFile) {
    TempFolder base("tolvane-images-");
    // Each id is empty, a dot segment, holds a separator or a drive-like colon, holds a control or
    // NUL byte, or is not UTF-8; the NUL id is built by count so the byte survives.
    const std::string bad_ids[] = {"", ".", "..", "../evil", "a/b", "a\\b", "C:x", "a\nb", std::string("a\0b", 3),
                                   "\xff\xfe"};
    for (const std::string& id : bad_ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(image_cache_path(id, "https://cdn.test/p.png", base.path()), std::nullopt);
        EXPECT_EQ(image_path_for_bytes(id, kPng, base.path()), std::nullopt);
        EXPECT_EQ(cached_image_path(id, "https://cdn.test/p.png", base.path()), std::nullopt);
        // Returns nothing; the empty folder checked below is what shows it removed nothing for a
        // bad id.
        remove_stale_image_variants(id, base.path() / "x", base.path());

        ImageCacheSettings settings;
        settings.app_data_dir = base.path();
        support::DiagCapture diag;
        EXPECT_EQ(fetch_product_image("https://cdn.test/p.png", id, settings), std::nullopt);
        // Exactly one line names the refused id, and with base.entries() empty it shows the
        // refusal happens before any folder is created.
        ASSERT_EQ(diag.lines().size(), 1u);
        EXPECT_TRUE(diag.lines()[0].starts_with("[product-image] Product id \"")) << diag.lines()[0];
        EXPECT_TRUE(base.entries().empty());
    }
}

TEST(ProductImageNames, CachedFileLookup) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        const char* link;
        const char* found;  // null: none
    };
    // The link's own extension is tried first; otherwise a scan finds webp and prefers png over
    // jpg, but a gif counts only when the link names it.
    const Case cases[] = {
        {"the file the link names", {"p.gif", "p.png"}, "https://c.test/x.gif", "p.gif"},
        {"webp through the fallback scan", {"p.webp"}, "https://c.test/x.png", "p.webp"},
        {"scan order png before jpg", {"p.jpg", "p.png"}, "https://c.test/x.webp", "p.png"},
        {"gif only when the link names it", {"p.gif"}, "https://c.test/x.png", nullptr},
        {"another product's file", {"q.png"}, "https://c.test/x.png", nullptr},
        {"empty link", {"p.png"}, "", nullptr},
        {"nothing cached", {}, "https://c.test/x.png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per row, so files seeded for one row cannot satisfy another.
        TempFolder base("tolvane-images-");
        const fs::path dir = product_image_dir(base.path());
        for (const char* file : c.files) put(dir / file, "x");
        const auto found = cached_image_path("p", c.link, base.path());
        EXPECT_EQ(found, c.found ? std::optional<fs::path>(dir / c.found) : std::nullopt);
    }
    // A folder of the product's name is not a cached picture.
    TempFolder base("tolvane-images-");
    // A directory carrying the right name must not pass for a cached picture, so the lookup has to
    // reject entries that are not files, not only names that are absent.
    fs::create_directories(product_image_dir(base.path()) / "p.png");
    EXPECT_EQ(cached_image_path("p", "https://c.test/x.png", base.path()), std::nullopt);
}

TEST(ProductImageNames, StaleVariantsGoTheKeptFileStays) {
    TempFolder base("tolvane-images-");
    const fs::path dir = product_image_dir(base.path());
    // Seeds every known extension of p, another product's file and an svg, which lies outside the
    // set the cleanup knows.
    for (const char* file : {"p.png", "p.jpg", "p.jpeg", "p.webp", "p.gif", "q.jpg", "p.svg"}) put(dir / file, "x");
    remove_stale_image_variants("p", dir / "p.png", base.path());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only p's png, jpg, jpeg, webp and gif variants other than the kept path are removed.
    EXPECT_EQ(left, (std::vector<std::string>{"p.png", "p.svg", "q.jpg"}));
}

// --- downloads over HTTPS ---------------------------------------------------

class ProductImageDownload : public ::testing::Test {
protected:
    // The server must be up before its origin is handed over; with that origin set, the https
    // links of the checks reach the loopback server, which records their path and query as the
    // target.
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        settings_.app_data_dir = base_.path();
        settings_.plain_http_origin_for_tests = server_.origin();
    }
    fs::path dir() const { return product_image_dir(base_.path()); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a folder not yet created list as empty instead of
        // throwing, and sorting keeps comparisons independent of directory order.
        for (const auto& entry : fs::directory_iterator(dir(), ec)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    LoopbackServer server_;
    TempFolder base_{"tolvane-images-"};
    ImageCacheSettings settings_;
};

// Pins the production limits: 30 s to connect, 120 s in all, a body of at most 20 MiB, redirects
// followed but only to https, and no test origin by default.
TEST_F(ProductImageDownload, ProductionAgentIsBoundedAndHttpsOnly) {
    const auto agent = image_download_agent();
    EXPECT_EQ(agent.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(agent.overall_timeout, std::optional<std::chrono::milliseconds>(std::chrono::seconds(120)));
    EXPECT_EQ(agent.max_body_bytes, std::optional<std::size_t>(20u * 1024 * 1024));
    EXPECT_TRUE(agent.follow_redirects);
    EXPECT_EQ(agent.schemes, integrations::http::Schemes::HttpsOnly);
    EXPECT_EQ(agent.redirect_schemes, integrations::http::Schemes::HttpsOnly);
    EXPECT_TRUE(default_image_cache_settings().plain_http_origin_for_tests.empty());
}

TEST_F(ProductImageDownload, NonHttpsLinksAreRejectedBeforeAnythingIsMade) {
    // Upper-case HTTPS is refused too, so the scheme check is case-sensitive; the empty link is
    // logged as an empty string after the colon.
    for (const char* link : {"http://cdn.test/p.png", "HTTPS://cdn.test/p.png", "", "ftp://cdn.test/p.png"}) {
        support::DiagCapture diag;
        EXPECT_EQ(fetch_product_image(link, "p1", settings_), std::nullopt);
        EXPECT_EQ(diag.lines(),
                  std::vector<std::string>{fmt::format("[product-image] Rejecting non-https image URL for p1: {}", link)});
    }
    // Nothing on disk and no request made show that the scheme check comes before folder creation
    // and any network use.
    EXPECT_TRUE(base_.entries().empty());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ProductImageDownload, CachesByContentTypeReplacesVariantsThenHits) {
    // A gif is not found by the fallback scan, so the download goes ahead.
    put(dir() / "p1.gif", "old");
    server_.enqueue(picture(kPng));
    support::DiagCapture diag;
    const auto path = fetch_product_image("https://cdn.test/images/photo.png?v=1", "p1", settings_);
    // The png download replaces the old gif variant, leaving p1.png as the only file.
    ASSERT_EQ(path, std::optional<fs::path>(dir() / "p1.png")) << diag.text();
    EXPECT_EQ(read_file(*path), kPng);
    EXPECT_EQ(files(), std::vector<std::string>{"p1.png"});
    ASSERT_EQ(server_.requests().size(), 1u);
    // The request target keeps the link's path and its query string unchanged.
    EXPECT_EQ(server_.requests()[0].target, "/images/photo.png?v=1");
    EXPECT_EQ(diag.lines().back(), "[product-image] Cached p1 -> " + path->string());

    // A later call, even with another link, is answered from the cache.
    diag.clear();
    // The jpg link finds no p1.jpg, but the fallback scan finds p1.png, so no second request goes
    // out.
    EXPECT_EQ(fetch_product_image("https://cdn.test/new.jpg", "p1", settings_), path);
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[product-image] Cache hit for p1: " + path->string()});
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ProductImageDownload, ContentDecidesTheExtensionNotTheLink) {
    // A webp body under a .png link with a png content type is still saved as p2.webp.
    server_.enqueue(picture(kWebp));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image("https://cdn.test/photo.png", "p2", settings_),
              std::optional<fs::path>(dir() / "p2.webp"));
    EXPECT_EQ(files(), std::vector<std::string>{"p2.webp"});
}

// One failing download: the answers served in order and a fragment that the single diagnostic line
// must contain.
struct FailedDownloadCase {
    const char* name;
    std::vector<CannedAnswer> answers;
    const char* line_part;
    // Filler appended to the first answer's body inside the check, so that a
    // big answer costs nothing to the checks that do not use it.
    std::size_t filler_bytes = 0;
};
// Prints only the row name, so gtest messages name the case instead of dumping answer bodies.
void PrintTo(const FailedDownloadCase& row, std::ostream* out) { *out << row.name; }

class ProductImageFailedDownloads : public ProductImageDownload,
                                    public ::testing::WithParamInterface<FailedDownloadCase> {};

// A failed download writes nothing and leaves the cached variants alone.
TEST_P(ProductImageFailedDownloads, CacheNothingAndSayWhy) {
    // The gif seed must survive byte for byte, showing a failure neither writes the png nor
    // removes existing variants.
    put(dir() / "p3.gif", "old gif");
    std::vector<CannedAnswer> answers = GetParam().answers;
    // The filler goes onto this run's copy of the answers, so the table itself holds only the
    // small body.
    if (GetParam().filler_bytes > 0) answers.front().body.append(GetParam().filler_bytes, 'x');
    for (CannedAnswer& answer : answers) server_.enqueue(std::move(answer));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image("https://cdn.test/photo.png", "p3", settings_), std::nullopt);
    ASSERT_EQ(diag.lines().size(), 1u) << diag.text();
    EXPECT_TRUE(diag.lines()[0].starts_with("[product-image] Download failed for p3: ")) << diag.lines()[0];
    EXPECT_NE(diag.lines()[0].find(GetParam().line_part), std::string::npos) << diag.lines()[0];
    EXPECT_EQ(files(), std::vector<std::string>{"p3.gif"});
    EXPECT_EQ(read_file(dir() / "p3.gif"), "old gif");
}

// A 302 with an empty body and the given Location, built on picture so it shares the same content
// type.
CannedAnswer redirect_to(const std::string& location) {
    CannedAnswer answer = picture("", 302);
    answer.headers = {{"Location", location}};
    return answer;
}

// The oversized row is kPng plus 20 MiB of filler, just past the 20971520-byte limit named in the
// line; the redirect and cut rows fail inside the request, so only the "GET " start of the error
// is matched.
const FailedDownloadCase kFailedDownloads[] = {
    {"not_found", {picture("gone", 404)}, "HTTP status 404"},
    {"server_error", {picture(kPng, 500)}, "HTTP status 500"},
    // An empty file would answer every later call as a cache hit.
    {"empty_answer", {picture("")}, "the answer is empty"},
    {"oversized", {picture(kPng)}, "longer than 20971520 bytes", 20 * 1024 * 1024},
    {"redirect_to_plain_http", {redirect_to("http://127.0.0.1:9/p.png"), picture(kPng)}, "GET "},
    {"cut_transfer", [] {
         // The answer is cut short through cut_after, so this row checks a transfer that ends
         // before the whole body arrives.
         CannedAnswer a = picture(kPng + "more");
         a.cut_after = 4;
         return std::vector<CannedAnswer>{a};
     }(),
     "GET "},
};

// The generator turns each row's name into the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, ProductImageFailedDownloads, ::testing::ValuesIn(kFailedDownloads),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProductImageDownload, FailedWriteKeepsTheOldVariants) {
    // The folder at p4.png makes the write of the new file fail, and the gif left intact shows old
    // variants are removed only after a successful write.
    put(dir() / "p4.gif", "old gif");
    // A folder where the new file must go makes the replacement fail.
    fs::create_directories(dir() / "p4.png" / "inside");
    server_.enqueue(picture(kPng));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image("https://cdn.test/photo.png", "p4", settings_), std::nullopt);
    ASSERT_FALSE(diag.lines().empty());
    EXPECT_TRUE(diag.lines().back().starts_with("[product-image] Failed to write cache for p4: ")) << diag.text();
    EXPECT_EQ(read_file(dir() / "p4.gif"), "old gif");
}

TEST_F(ProductImageDownload, WithoutAFolderNothingIsFetched) {
    // With no data folder the call returns at once, logging nothing and sending no request.
    settings_.app_data_dir = std::nullopt;
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image("https://cdn.test/p.png", "p5", settings_), std::nullopt);
    EXPECT_TRUE(diag.lines().empty());
    EXPECT_TRUE(server_.requests().empty());
}

// --- pictures kept in a GitHub repository -----------------------------------

TEST(ProductImageGhEndpoint, PiecesArePercentEncodedAndDotSegmentsRefused) {
    struct Case {
        const char* link;
        const char* endpoint;  // null: none
    };
    // A raw link splits into owner, repository, branch and path; the branch becomes the ref value
    // and every piece is percent-encoded, so "&" and "=" in a branch cannot add query parameters.
    // Any "." or ".." segment, an empty segment or path, http, or another host gives no endpoint.
    const Case cases[] = {
        {"https://raw.githubusercontent.com/acme/assets/main/img/p1.png",
         "/repos/acme/assets/contents/img/p1.png?ref=main"},
        {"https://raw.githubusercontent.com/acme/assets/main/a b/p%231%3F.png",
         "/repos/acme/assets/contents/a%20b/p%231%3F.png?ref=main"},
        {"https://raw.githubusercontent.com/acme/assets/v1&x=2/p.png", "/repos/acme/assets/contents/p.png?ref=v1%26x%3D2"},
        {"https://raw.githubusercontent.com/acme/assets/main", nullptr},
        {"https://raw.githubusercontent.com/acme/assets/main/", nullptr},
        {"https://raw.githubusercontent.com/acme/assets/main/img/../../../../user", nullptr},
        {"https://raw.githubusercontent.com/acme/assets/main/./p.png", nullptr},
        {"https://raw.githubusercontent.com/../assets/main/p.png", nullptr},
        {"https://raw.githubusercontent.com/acme/../main/p.png", nullptr},
        {"https://raw.githubusercontent.com/acme/assets/../p.png", nullptr},
        {"https://raw.githubusercontent.com/acme//main/p.png", nullptr},
        {"https://raw.githubusercontent.com/acme/assets/main/img//p.png", nullptr},
        {"http://raw.githubusercontent.com/acme/assets/main/p.png", nullptr},
        {"https://cdn.test/raw.githubusercontent.com/acme/assets/main/p.png", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gh_contents_endpoint(c.link), c.endpoint ? std::optional<std::string>(c.endpoint) : std::nullopt)
            << c.link;
    }
}

// A raw-file link is a URL: its pieces arrive percent-encoded, and the
// endpoint must name the file they stand for, not one named after the escapes.
struct EscapedLinkCase {
    const char* name;
    std::string link;
    const char* endpoint;  // null: no gh route
};
void PrintTo(const EscapedLinkCase& row, std::ostream* out) { *out << row.name; }

class ProductImageGhEscapes : public ::testing::TestWithParam<EscapedLinkCase> {};

// The endpoint is compared as exact text, which also pins upper-case hex in the re-encoding and
// plain output for characters that need no escape.
TEST_P(ProductImageGhEscapes, EndpointNamesTheDecodedFile) {
    const EscapedLinkCase& c = GetParam();
    EXPECT_EQ(gh_contents_endpoint(c.link), c.endpoint ? std::optional<std::string>(c.endpoint) : std::nullopt)
        << c.link;
}

// Owner acme and repository pics; each row appends the branch and the path.
const std::string kPics = "https://raw.githubusercontent.com/acme/pics/";

// The dot, slash and control checks apply after decoding, so an escaped form is refused exactly
// like the literal one, in any piece, the branch included.
const EscapedLinkCase kEscapedLinks[] = {
    // The file "a b.png".
    {"encoded_blank", kPics + "main/a%20b.png", "/repos/acme/pics/contents/a%20b.png?ref=main"},
    {"literal_blank", kPics + "main/a b.png", "/repos/acme/pics/contents/a%20b.png?ref=main"},
    // The file "café.png", however the link spells it.
    {"non_ascii", kPics + "main/caf%C3%A9.png", "/repos/acme/pics/contents/caf%C3%A9.png?ref=main"},
    {"lower_case_hex", kPics + "main/caf%c3%a9.png", "/repos/acme/pics/contents/caf%C3%A9.png?ref=main"},
    {"raw_non_ascii", kPics + "main/caf\xC3\xA9.png", "/repos/acme/pics/contents/caf%C3%A9.png?ref=main"},
    // The file "100%.png"; and "a%20b.png", decoded once only.
    {"literal_percent", kPics + "main/100%25.png", "/repos/acme/pics/contents/100%25.png?ref=main"},
    {"encoded_escape", kPics + "main/a%2520b.png", "/repos/acme/pics/contents/a%2520b.png?ref=main"},
    // Escaped characters that need none come out plain.
    {"encoded_unreserved", kPics + "main/p%2Epng%7E", "/repos/acme/pics/contents/p.png~?ref=main"},
    {"every_piece_decoded", "https://raw.githubusercontent.com/%61cme/my%20pics/v1%2B2/new%20img/p%231.png",
     "/repos/acme/my%20pics/contents/new%20img/p%231.png?ref=v1%2B2"},
    // Dot segments, separators and control characters, however spelled,
    // would name something other than one file of the repository.
    {"encoded_dot_dot", kPics + "main/%2e%2e/x.png", nullptr},
    {"encoded_dot_dot_upper", kPics + "main/img/%2E%2E/%2E%2E/user", nullptr},
    {"half_encoded_dot_dot", kPics + "main/.%2e/x.png", nullptr},
    {"encoded_dot", kPics + "main/%2E/x.png", nullptr},
    {"dot_dot_owner", "https://raw.githubusercontent.com/%2e%2e/pics/main/x.png", nullptr},
    {"dot_dot_repo", "https://raw.githubusercontent.com/acme/%2E%2E/main/x.png", nullptr},
    {"dot_dot_branch", kPics + "%2e%2e/x.png", nullptr},
    {"encoded_slash", kPics + "main/a%2Fb.png", nullptr},
    {"encoded_slash_lower", kPics + "main/..%2f..%2fuser", nullptr},
    {"slash_in_branch", kPics + "feature%2Fx/p.png", nullptr},
    {"encoded_backslash", kPics + "main/..%5Cx.png", nullptr},
    {"literal_backslash", kPics + "main/a\\b.png", nullptr},
    {"encoded_nul", kPics + "main/a%00.png", nullptr},
    {"encoded_line_feed", kPics + "main/a%0A.png", nullptr},
    {"encoded_unit_separator", kPics + "main/a%1f.png", nullptr},
    {"encoded_delete", kPics + "main/a%7F.png", nullptr},
    // A "%" must start an escape of two hex digits.
    {"percent_alone", kPics + "main/100%.png", nullptr},
    {"one_digit", kPics + "main/a%2.png", nullptr},
    {"not_hex", kPics + "main/a%zz.png", nullptr},
    {"second_not_hex", kPics + "main/a%2g.png", nullptr},
    {"percent_at_end", kPics + "main/a.png%", nullptr},
    {"one_digit_at_end", kPics + "main/a.png%2", nullptr},
    {"malformed_branch", kPics + "ma%in/p.png", nullptr},
    {"malformed_owner", "https://raw.githubusercontent.com/ac%me/pics/main/p.png", nullptr},
    // The query and the fragment are not part of the file's name: private
    // raw links carry "?token=". Only an encoded "?" or "#" is a name's own.
    {"query", kPics + "main/img/a.png?token=T", "/repos/acme/pics/contents/img/a.png?ref=main"},
    {"fragment", kPics + "main/a.png#top", "/repos/acme/pics/contents/a.png?ref=main"},
    {"query_and_fragment", kPics + "main/a.png?token=T#top", "/repos/acme/pics/contents/a.png?ref=main"},
    {"fragment_holding_question_mark", kPics + "main/a.png#x?y=1", "/repos/acme/pics/contents/a.png?ref=main"},
    {"query_holding_pieces", kPics + "main/a.png?next=/../b%zz", "/repos/acme/pics/contents/a.png?ref=main"},
    {"query_after_branch", kPics + "main?x=/a.png", nullptr},
    {"encoded_question_mark", kPics + "main/what%3F.png", "/repos/acme/pics/contents/what%3F.png?ref=main"},
    {"encoded_question_mark_and_query", kPics + "main/a%3fb.png?token=T",
     "/repos/acme/pics/contents/a%3Fb.png?ref=main"},
    // A name must be UTF-8: anything else names no file gh could be asked for.
    {"overlong_dot", kPics + "main/%C0%AE.png", nullptr},
    {"lone_ff", kPics + "main/a%FF.png", nullptr},
    {"truncated_sequence", kPics + "main/a%E2%82.png", nullptr},
    {"raw_invalid_byte", kPics + "main/a\xFF.png", nullptr},
    {"invalid_branch", kPics + "ma%C3in/p.png", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Images, ProductImageGhEscapes, ::testing::ValuesIn(kEscapedLinks),
                         [](const auto& row) { return std::string(row.param.name); });

class ProductImageThroughGh : public ProductImageDownload {
protected:
    // The base setup runs first for the server and the folder; find_gh then returns the fake's
    // path, which the lambda copies so it holds no reference back to the fixture.
    void SetUp() override {
        ProductImageDownload::SetUp();
        settings_.find_gh = [path = fake_.path()] { return std::optional<fs::path>(path); };
    }
    FakeGh fake_;
};

// A raw link whose endpoint is img/p.png in acme/assets at ref main.
constexpr const char* kRawLink = "https://raw.githubusercontent.com/acme/assets/main/img/p.png";

TEST_F(ProductImageThroughGh, ContentWithLineFeedsDecodesToThePicture) {
    // kPng in Base64, broken into lines as GitHub sends it.
    fake_.respond("api", R"({"name":"p.png","encoding":"base64","content":"iVBORw0KGgpw\nbmctYm9keQ==\n"})");
    support::DiagCapture diag;
    const auto path = fetch_product_image(kRawLink, "p6", settings_);
    ASSERT_EQ(path, std::optional<fs::path>(dir() / "p6.png")) << diag.text();
    EXPECT_EQ(read_file(*path), kPng);
    // The picture came through gh alone: one api call with the endpoint, no HTTP request, and the
    // line feeds in the content skipped while decoding.
    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", "/repos/acme/assets/contents/img/p.png?ref=main"}));
    EXPECT_TRUE(server_.requests().empty());
}

// gh is asked for the file alone; the download that stands in for a failed gh
// run still needs the private link's token.
TEST_F(ProductImageThroughGh, APrivateLinkKeepsItsTokenOnlyForTheDownload) {
    // gh exits with status 1, which sends the fetch to the fallback download.
    fake_.respond("api", "", "gh: Not Found (HTTP 404)\n", 1);
    server_.enqueue(picture(kPng));
    support::DiagCapture diag;
    const auto path = fetch_product_image(std::string(kRawLink) + "?token=T#top", "p8", settings_);
    ASSERT_EQ(path, std::optional<fs::path>(dir() / "p8.png")) << diag.text();
    const auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 1u);
    // gh gets the endpoint with neither the token nor the fragment.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"api", "/repos/acme/assets/contents/img/p.png?ref=main"}));
    ASSERT_EQ(server_.requests().size(), 1u);
    // The download keeps ?token=T but drops #top, since a fragment is never sent in a request.
    EXPECT_EQ(server_.requests()[0].target, "/acme/assets/main/img/p.png?token=T");
}

// What the fake gh prints and exits with, the start of the first diagnostic line expected, and the
// link fetched.
struct GhFallbackCase {
    const char* name;
    std::string out;
    std::string err;
    int status;
    const char* gh_line;  // null: gh is not asked, or says nothing
    const char* link;
};
void PrintTo(const GhFallbackCase& row, std::ostream* out) { *out << row.name; }

class ProductImageGhFallbacks : public ProductImageThroughGh,
                                public ::testing::WithParamInterface<GhFallbackCase> {};

// Whatever goes wrong on the gh route, the picture is downloaded over HTTPS.
TEST_P(ProductImageGhFallbacks, DownloadOverHttpsInstead) {
    const GhFallbackCase& c = GetParam();
    fake_.respond("api", c.out, c.err, c.status);
    server_.enqueue(picture(kJpeg));
    support::DiagCapture diag;
    const auto path = fetch_product_image(c.link, "p7", settings_);
    ASSERT_EQ(path, std::optional<fs::path>(dir() / "p7.jpg")) << diag.text();
    EXPECT_EQ(read_file(*path), kJpeg);
    ASSERT_EQ(server_.requests().size(), 1u);
    // When gh complains, its line comes first and the download's line second; otherwise gh was not
    // run or said nothing, and only the download's line is left.
    if (c.gh_line != nullptr) {
        ASSERT_EQ(diag.lines().size(), 2u) << diag.text();
        EXPECT_TRUE(diag.lines()[0].starts_with(c.gh_line)) << diag.lines()[0];
    } else {
        EXPECT_EQ(diag.lines().size(), 1u) << diag.text();
    }
}

// Leading blanks of gh's error output are dropped from the logged line; a carriage return is not
// skipped like a line feed, so CRLF content fails to decode; empty content counts as a failure, so
// it never becomes an empty cached file. The last two links yield no endpoint, so gh is never run
// and no gh line appears.
const GhFallbackCase kGhFallbacks[] = {
    {"gh_fails", "", "  gh: Not Found (HTTP 404)\n", 1, "[product-image] gh api failed: gh: Not Found (HTTP 404)", kRawLink},
    {"not_json", "<html>", "", 0, "[product-image] gh api json parse error: ", kRawLink},
    {"no_content", R"({"name":"p.png"})", "", 0, "[product-image] gh api response missing 'content' field", kRawLink},
    {"content_not_text", R"({"content":5})", "", 0, "[product-image] gh api response missing 'content' field", kRawLink},
    {"carriage_returns", R"({"content":"iVBORw0KGgpw\r\nbmctYm9keQ==\r\n"})", "", 0,
     "[product-image] base64 decode error: invalid byte 0x0d", kRawLink},
    // GitHub leaves "content" empty for files past its size limit.
    {"empty_content", R"({"content":"","encoding":"none"})", "", 0, "[product-image] gh api failed: the file is empty",
     kRawLink},
    {"no_file_path", R"({"content":"iVBORw0KGgpwbmctYm9keQ=="})", "", 0, nullptr,
     "https://raw.githubusercontent.com/acme/assets/main"},
    {"dot_dot_segment", R"({"content":"iVBORw0KGgpwbmctYm9keQ=="})", "", 0, nullptr,
     "https://raw.githubusercontent.com/acme/assets/main/../../x.png"},
};

INSTANTIATE_TEST_SUITE_P(Images, ProductImageGhFallbacks, ::testing::ValuesIn(kGhFallbacks),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProductImageThroughGh, AHungGhIsEndedAndTheLinkDownloaded) {
    // The default limit is 120 s; lowering it to 300 ms ends the hung fake quickly, its line
    // states the limit in milliseconds, and the download then supplies the picture.
    EXPECT_EQ(ImageCacheSettings{}.gh_time_limit, std::chrono::seconds(120));
    fake_.respond("api", {testing_gh::FakeAnswer::hang()});
    settings_.gh_time_limit = std::chrono::milliseconds(300);
    server_.enqueue(picture(kPng));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image(kRawLink, "p10", settings_), std::optional<fs::path>(dir() / "p10.png"));
    ASSERT_EQ(diag.lines().size(), 2u) << diag.text();
    EXPECT_EQ(diag.lines()[0], "[product-image] gh api failed: no answer within 300 ms");
}

TEST_F(ProductImageThroughGh, WithoutGhTheLinkIsDownloaded) {
    // When find_gh finds nothing, the gh route is skipped entirely and the link goes straight to
    // the download.
    settings_.find_gh = [] { return std::optional<fs::path>(); };
    server_.enqueue(picture(kPng));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image(kRawLink, "p8", settings_), std::optional<fs::path>(dir() / "p8.png"));
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ProductImageThroughGh, BothRoutesFailingCachesNothing) {
    fake_.respond("api", "", "boom", 1);
    server_.enqueue(picture("", 404));
    support::DiagCapture diag;
    EXPECT_EQ(fetch_product_image(kRawLink, "p9", settings_), std::nullopt);
    // Both failures are logged in order, gh first and the download second, and nothing is left in
    // the folder.
    ASSERT_EQ(diag.lines().size(), 2u);
    EXPECT_EQ(diag.lines()[0], "[product-image] gh api failed: boom");
    EXPECT_TRUE(diag.lines()[1].starts_with("[product-image] Download failed for p9: ")) << diag.lines()[1];
    EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace tolvane::app
