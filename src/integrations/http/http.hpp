#pragma once
// The one HTTP transport of the system: a request per libcurl easy handle,
// safe to use from any thread. Answers are gzip-decoded; TLS is verified;
// nothing is ever logged (request headers carry access tokens).
#include <chrono>
#include <cstdint>
#include <expected>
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
};

enum class Method : std::uint8_t { Get, Post };

// Settings of a request. The defaults wait 30 seconds for the connection and
// then as long as the peer keeps it open, and never follow a redirect, which
// is what every request carrying an access token needs.
struct Agent {
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    std::optional<std::chrono::milliseconds> overall_timeout;  // connection, request and answer
    // libcurl passes every header on to the redirect target: never set this
    // for a request that carries a token.
    bool follow_redirects = false;
};

// Sends one request and gives any answer the peer completed, whatever its
// status. The error text names the request and libcurl's cause; it never holds
// a header value.
std::expected<Response, std::string> perform(const Agent& agent, Method method, const std::string& url,
                                              const std::vector<Header>& headers, std::string_view body = {});

// Like perform, but an answer with a status of 400 or above, or a redirect that
// the agent does not follow, is an error too.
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

// Percent-encodes a text as one URL path segment: only ASCII letters, digits,
// '-', '_' and '~' stay as they are, so the text can never add a segment or
// become "." or "..".
std::string percent_encode_path_segment(std::string_view text);

}  // namespace tolvane::integrations::http
