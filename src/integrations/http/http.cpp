/*
 * Sends HTTP requests through libcurl, one easy handle per request. `perform` refuses malformed
 * URLs and headers and builds the header list. It then sets every option through the `Options`
 * chain, runs the transfer into a size-capped `BodySink`, and returns status, body and
 * Retry-After. `send` wraps `perform`: it repeats a 429 as long as the agent's retry settings and
 * a readable Retry-After allow, then turns error statuses and unfollowed redirects into error
 * texts. libcurl's global setup runs once before any request. Two percent-encoding helpers share
 * one byte loop.
 */
#include "integrations/http/http.hpp"

#include <curl/curl.h>

#include <climits>
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/text.hpp"

namespace tolvane::integrations::http {
namespace {

// Lets `unique_ptr` free the handle on every early return of `perform`.
struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init is not thread-safe; every request passes through here first.
CURLcode global_init() {
    static std::once_flag once;
    // Cached from the first call: a failed global init is reported again by every later request,
    // never retried.
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// Write target of one transfer: `over_limit` tells a size refusal apart from other write errors
// after libcurl returns.
struct BodySink {
    std::string received;
    std::optional<std::size_t> limit;
    bool over_limit = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    const std::size_t bytes = size * count;
    auto* sink = static_cast<BodySink*>(user);
    // `received` never grows past `limit`, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, a 3-byte chunk (3 > 2) is refused.
    if (sink->limit && bytes > *sink->limit - sink->received.size()) {
        sink->over_limit = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        sink->received.append(data, bytes);
    } catch (...) {
        return 0;  // libcurl reports a write error; no exception crosses its C frames
    }
    return bytes;
}

const char* protocols_of(Schemes schemes) { return schemes == Schemes::HttpsOnly ? "https" : "http,https"; }

std::optional<std::string> retry_after_of(CURL* handle) {
    curl_header* header = nullptr;
    // Request -1 is the last one of a followed chain, the answer being judged.
    if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr ||
        header->value == nullptr) {
        return std::nullopt;
    }
    return std::string(header->value);
}

bool has_line_break_or_nul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; the bare literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

long as_curl_ms(std::chrono::milliseconds ms) {
    // So a zero or negative timeout becomes the shortest limit, 1 ms, rather than none.
    if (ms.count() <= 0) return 1;  // 0 would mean "no limit" to libcurl
    // Clamps where `long` is narrower than the millisecond count, for example 32 bits.
    if (ms.count() > static_cast<std::chrono::milliseconds::rep>(LONG_MAX)) return LONG_MAX;
    return static_cast<long>(ms.count());
}

// On failure libcurl leaves the list as it was.
bool append_line(HeaderList& list, const std::string& line) {
    // The returned head is the list's start, new on the first append when the list was null.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();
    list.reset(head);
    return true;
}

std::string_view method_name(Method method) { return method == Method::Get ? "GET" : "POST"; }

// Options are set in order; the first failure is kept.
class Options {
public:
    explicit Options(CURL* handle) : handle_(handle) {}
    template <typename T>
    Options& set(CURLoption option, T value) {
        // After a failure the later options are not set at all, so `result()` names the first
        // failing one.
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
        return *this;
    }
    CURLcode result() const { return result_; }

private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

// Stops at the first problem and never retries. The error text is built by `failure`, so every
// path shares one form.
std::expected<Response, std::string> perform(const Agent& agent, Method method, const std::string& url,
                                              const std::vector<Header>& headers, std::string_view body) {
    // Texts from here on name the request but never a header value.
    const auto failure = [&](std::string_view cause) {
        return std::unexpected(fmt::format("{} {}: {}", method_name(method),
                                           support::from_utf8_lossy(url), cause));
    };
    if (const CURLcode init = global_init(); init != CURLE_OK) return failure(curl_easy_strerror(init));
    // libcurl reads the URL as a C string, so an embedded NUL would cut it short. Such URLs, and
    // those with line breaks, are refused before any handle exists.
    if (has_line_break_or_nul(url)) return failure("the URL contains a line break or NUL");

    HeaderList list;
    // libcurl would otherwise wait for "100 Continue" before larger bodies.
    if (!append_line(list, "Expect:")) return failure("out of memory");
    for (const Header& header : headers) {
        // Only the header name appears in the error; a colon in the name would change where
        // libcurl splits name from value.
        if (header.name.empty() || has_line_break_or_nul(header.name) || has_line_break_or_nul(header.value) ||
            header.name.find(':') != std::string::npos) {
            return failure(fmt::format("the header {} is malformed", support::from_utf8_lossy(header.name)));
        }
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!append_line(list, line)) return failure("out of memory");
    }

    // Declared after `list`, so the handle is destroyed before the header list it points to.
    EasyHandle easy(curl_easy_init());
    if (!easy) return failure("could not create a libcurl handle");

    BodySink sink;
    sink.limit = agent.max_body_bytes;
    // Zero-filled so an untouched buffer reads as empty, which is how a missing detail is detected
    // after the transfer.
    char error_text[CURL_ERROR_SIZE] = {};
    Options options(easy.get());
    // `error_text`, `sink`, `list` and `url` are locals that outlive `curl_easy_perform`, which
    // reads them through these pointers. An unset overall timeout is passed as 0, libcurl's "no
    // limit".
    options.set(CURLOPT_ERRORBUFFER, error_text)
        .set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_PROTOCOLS_STR, protocols_of(agent.schemes))
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_VERBOSE, 0L)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        // Loopback never goes through a proxy, whatever the environment says.
        .set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1")
        .set(CURLOPT_ACCEPT_ENCODING, "gzip")
        .set(CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(agent.connect_timeout))
        .set(CURLOPT_TIMEOUT_MS, agent.overall_timeout ? as_curl_ms(*agent.overall_timeout) : 0L)
        .set(CURLOPT_FOLLOWLOCATION, agent.follow_redirects ? 1L : 0L)
        .set(CURLOPT_HTTPHEADER, list.get())
        .set(CURLOPT_WRITEFUNCTION, &append_body)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    if (agent.follow_redirects) {
        options.set(CURLOPT_MAXREDIRS, 10L).set(CURLOPT_REDIR_PROTOCOLS_STR, protocols_of(agent.redirect_schemes));
    }
    if (agent.max_body_bytes) {
        // Refuses an announced oversized body before any of it is read.
        options.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*agent.max_body_bytes));
    }
    if (method == Method::Post) {
        // The size is given explicitly, so a body holding NUL bytes is sent whole instead of up to
        // its first NUL.
        options.set(CURLOPT_POST, 1L)
            .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
            // Never null: without fields libcurl would read the body from stdin.
            .set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    } else {
        options.set(CURLOPT_HTTPGET, 1L);
    }
    if (options.result() != CURLE_OK) return failure(curl_easy_strerror(options.result()));

    const CURLcode code = curl_easy_perform(easy.get());
    // Checked before the generic error: the sink's refusal also comes back as a write error, and
    // both cases mean a body over the limit.
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        return failure(fmt::format("the answer is longer than {} bytes", agent.max_body_bytes.value_or(0)));
    }
    if (code != CURLE_OK) {
        const std::string_view detail(error_text);
        if (detail.empty()) return failure(curl_easy_strerror(code));
        return failure(fmt::format("{} ({})", curl_easy_strerror(code), support::from_utf8_lossy(detail)));
    }
    long status = 0;
    // The status of the last answer in a followed chain; it stays 0 if libcurl cannot report one.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return Response{status, std::move(sink.received), retry_after_of(easy.get())};
}

// Spaces and tabs around the value are ignored. "2.5" gives 2000 + 500 = 2500 ms, while "-1",
// ".5", "5." and "1e3" give none.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
    for (const char c : whole) {
        if (!is_digit(c)) return std::nullopt;
    }
    for (const char c : fraction) {
        if (!is_digit(c)) return std::nullopt;
    }
    // Past a day the value is clamped anyway; stop before the count overflows.
    constexpr std::int64_t kCap = 86'400'000;
    std::int64_t ms = 0;
    for (const char c : whole) {
        ms = ms * 10 + (c - '0') * 1000;
        // `ms` is at most the cap before each step, so `ms * 10 + 9000` cannot overflow: "90000"
        // reaches the cap on its last digit and returns a day.
        if (ms > kCap) return std::chrono::milliseconds(kCap);
    }
    // Tenths count 100 ms, hundredths 10, thousandths 1. After that `scale` is 0, so "1.2345"
    // gives 1234 ms.
    std::int64_t scale = 100;
    for (const char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    return std::chrono::milliseconds(ms);
}

std::expected<Response, std::string> send(const Agent& agent, Method method, const std::string& url,
                                          const std::vector<Header>& headers, std::string_view body) {
    auto answer = perform(agent, method, url, headers, body);
    // With the default `max_retries` of 0 nothing is repeated. The loop also ends on a transport
    // failure or any status other than 429.
    for (int retried = 0; answer && answer->status == 429 && retried < agent.retry.max_retries; ++retried) {
        const auto wait = answer->retry_after ? parse_retry_after(*answer->retry_after) : std::nullopt;
        // A 429 with no Retry-After, or one that does not parse, is not repeated and becomes the
        // status error below.
        if (!wait) break;
        // A Retry-After of "30" with a 10-second `max_wait` waits 10 seconds.
        const auto bounded = std::min(*wait, agent.retry.max_wait);
        if (agent.retry.sleep) {
            agent.retry.sleep(bounded);
        } else {
            std::this_thread::sleep_for(bounded);
        }
        answer = perform(agent, method, url, headers, body);
    }
    if (!answer) return answer;
    const long status = answer->status;
    // With redirects off, a 3xx would otherwise pass as success with the redirect's own body.
    const bool unfollowed_redirect = !agent.follow_redirects && status >= 300 && status < 400;
    if (status >= 400 || unfollowed_redirect) {
        return std::unexpected(fmt::format("{} {}: HTTP status {}{}", method_name(method),
                                           support::from_utf8_lossy(url), status,
                                           unfollowed_redirect ? " (redirect not followed)" : ""));
    }
    return answer;
}

namespace {

// Works on bytes, so multibyte UTF-8 is encoded byte by byte: "a b/é" gives "a%20b%2F%C3%A9".
std::string percent_encode(std::string_view text, bool keep_dots) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~' ||
                           (keep_dots && byte == '.');
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble first, in upper-case hex: a space (0x20) becomes "%20".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace

// Dots are encoded too, so "." becomes "%2E" and ".." becomes "%2E%2E".
std::string percent_encode_path_segment(std::string_view text) { return percent_encode(text, false); }

// Keeps dots, so "v1.2" stays "v1.2".
std::string percent_encode_unreserved(std::string_view text) { return percent_encode(text, true); }

}  // namespace tolvane::integrations::http
