#pragma once
// The one HTTP transport of the system: a request per libcurl easy handle,
// safe to use from any thread. Answers are gzip-decoded; TLS is verified;
// nothing is ever logged (request headers carry access tokens).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::integrations::http {

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};

struct Header {
    std::string name;
    std::string value;
};

struct Response {
    long status = 0;
    std::string body;
    // The Retry-After header of the final answer, when it had one.
    std::optional<std::string> retry_after;
};

enum class Method : std::uint8_t { Get, Post };

enum class Schemes : std::uint8_t { HttpAndHttps, HttpsOnly };

// Waits between attempts; checks pass one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// How `send` answers a 429 that carries a readable Retry-After: it waits that
// long (at most `max_wait`) and sends the request again, at most `max_retries`
// times; after that the 429 is a failure like any other.
struct RetryOnTooManyRequests {
    int max_retries = 0;
    std::chrono::milliseconds max_wait{10'000};
    Sleeper sleep;  // empty: the calling thread sleeps
};

// Settings of a request. The defaults wait 30 seconds for the connection and
// then as long as the peer keeps it open, and never follow a redirect, which
// is what every request carrying an access token needs.
struct Agent {
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    std::optional<std::chrono::milliseconds> overall_timeout;  // connection, request and answer, per attempt
    // libcurl passes every header on to the redirect target: never set this
    // for a request that carries a token.
    bool follow_redirects = false;
    Schemes schemes = Schemes::HttpAndHttps;           // of the URL asked for
    Schemes redirect_schemes = Schemes::HttpAndHttps;  // of every redirect followed
    // A longer answer body is a failed request; none: no limit.
    std::optional<std::size_t> max_body_bytes;
    RetryOnTooManyRequests retry;
};

// Sends one request and gives any answer the peer completed, whatever its
// status. The error text names the request and libcurl's cause; it never holds
// a header value.
std::expected<Response, std::string> perform(const Agent& agent, Method method, const std::string& url,
                                              const std::vector<Header>& headers, std::string_view body = {});

// Like perform, but an answer with a status of 400 or above, or a redirect that
// the agent does not follow, is an error too. A 429 is retried as the agent's
// retry settings say.
std::expected<Response, std::string> send(const Agent& agent, Method method, const std::string& url,
                                          const std::vector<Header>& headers, std::string_view body = {});

inline std::expected<Response, std::string> get(const Agent& agent, const std::string& url,
                                                const std::vector<Header>& headers) {
    return send(agent, Method::Get, url, headers);
}

inline std::expected<Response, std::string> post(const Agent& agent, const std::string& url,
                                                 const std::vector<Header>& headers, std::string_view body) {
    return send(agent, Method::Post, url, headers, body);
}

// The wait a Retry-After value asks for: whole or decimal seconds ("2", "2.0").
// None for anything else (an HTTP date included), which is then not retried.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value);

// Percent-encodes a text as one URL path segment: only ASCII letters, digits,
// '-', '_' and '~' stay as they are, so the text can never add a segment or
// become "." or "..".
std::string percent_encode_path_segment(std::string_view text);

// Percent-encodes all but the URL's unreserved characters (ASCII letters,
// digits, '-', '.', '_', '~'): the text stays one segment or query value, but
// the caller must refuse "." and ".." segments itself.
std::string percent_encode_unreserved(std::string_view text);

}  // namespace tolvane::integrations::http
