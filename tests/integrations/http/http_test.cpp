/*
 * Exercises the HTTP transport against an in-process loopback server that answers from a queue of
 * canned replies and records each request it receives. get, post and send return the answer or a
 * text error of the form METHOD url: reason, while perform returns any completed exchange with its
 * status and raw Retry-After. Agent settings for redirects, allowed schemes, overall timeout and
 * body size are checked case by case. The tests also cover refusal of malformed requests before
 * sending, gzip decoding, percent-encoding helpers and use from many threads.
 */
#include "integrations/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "integrations/http/loopback_server.hpp"

namespace tolvane::integrations::http {
namespace {

using namespace std::chrono_literals;
using testing::CannedAnswer;
using testing::LoopbackServer;

TEST(HttpTransport, GetAndPostCarryHeadersAndBodyOnTheWire) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // Answers are served in queue order, so the get receives the first body and the post the
    // second, with status 201.
    server.enqueue_json(R"({"got":"get"})");
    server.enqueue_json(R"({"got":"post"})", 201);

    const auto got = get(Agent{}, server.origin() + "/a/b.json?fields=images", {{"X-Token", "t0k"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"got":"get"})");

    const auto posted = post(Agent{}, server.origin() + "/c", {{"Content-Type", "application/json"}}, R"({"x":1})");
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"got":"post"})");

    server.enqueue_json("{}");
    // send without a body still puts an explicit Content-Length of 0 on the POST.
    const auto empty = send(Agent{}, Method::Post, server.origin() + "/e", {{"Content-Type", "application/json"}});
    ASSERT_TRUE(empty) << empty.error();

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[2].header("Content-Length"), "0");
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a/b.json?fields=images");
    EXPECT_EQ(seen[0].header("X-Token"), "t0k");
    EXPECT_EQ(seen[0].body, "");
    // The transport asks for gzip by itself; only X-Token was passed in.
    EXPECT_NE(seen[0].header("Accept-Encoding").find("gzip"), std::string::npos);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, "/c");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"x":1})");
    // No Expect header, so the body follows the request headers without waiting for a 100 Continue
    // reply.
    EXPECT_FALSE(seen[1].has_header("Expect"));
}

TEST(HttpTransport, LargePostBodyArrivesWhole) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.enqueue_json("{}");
    // A body of 200 000 bytes must reach the server complete and unchanged.
    const std::string body(200'000, 'q');
    const auto posted = post(Agent{}, server.origin() + "/big", {{"Content-Type", "application/json"}}, body);
    ASSERT_TRUE(posted) << posted.error();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, body);
}

TEST(HttpTransport, GzipAnswersAreDecoded) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const std::string plain = testing::read_fixture("shopify/orders_page2.json");
    const std::string packed = testing::read_fixture("shopify/orders_page2.json.gz");
    ASSERT_FALSE(plain.empty());
    // The packed fixture must start with the gzip magic bytes, so the answer really is compressed.
    ASSERT_EQ(packed.substr(0, 2), "\x1f\x8b");
    CannedAnswer answer;
    answer.body = packed;
    // A content type the server would not compress again on its own.
    answer.content_type = "application/json; charset=utf-8";
    answer.headers = {{"Content-Encoding", "gzip"}};
    server.enqueue(answer);

    const auto got = get(Agent{}, server.origin() + "/gz", {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->body, plain);
}

TEST(HttpTransport, StatusesAndRedirectsAreClassified) {
    struct Case {
        int status;
        bool follow;
        bool ok;
        const char* error_part;
    };
    // 2xx succeeds; any 3xx that is not followed fails with (redirect not followed), even 399; 4xx
    // and 5xx fail with the status alone.
    const Case cases[] = {
        {200, false, true, ""},
        {204, false, true, ""},
        {399, false, false, "HTTP status 399 (redirect not followed)"},
        {302, false, false, "HTTP status 302 (redirect not followed)"},
        {302, true, true, ""},
        {400, false, false, "HTTP status 400"},
        {429, false, false, "HTTP status 429"},
        {500, false, false, "HTTP status 500"},
    };
    for (const Case& c : cases) {
        // A fresh server per case keeps each case's request count separate.
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        CannedAnswer answer;
        answer.status = c.status;
        answer.body = "{}";
        // Only the redirect statuses get a Location, and it points at the second queued answer.
        if (c.status == 302 || c.status == 399) answer.headers = {{"Location", server.origin() + "/moved"}};
        server.enqueue(answer);
        server.enqueue_json(R"({"moved":true})");

        Agent agent;
        agent.follow_redirects = c.follow;
        const std::string url = server.origin() + "/s";
        const auto sent = send(agent, Method::Get, url, {{"X-Shopify-Access-Token", "shpat_secret"}});
        EXPECT_EQ(sent.has_value(), c.ok) << c.status;
        if (!sent) {
            EXPECT_EQ(sent.error(), "GET " + url + ": " + c.error_part) << c.status;
            // The token header value must not appear in the error text.
            EXPECT_EQ(sent.error().find("shpat_secret"), std::string::npos);
        }
        // perform reports any completed exchange with its status.
        const auto raw = perform(agent, Method::Get, url, {});
        ASSERT_TRUE(raw) << raw.error();
        // With following, send uses two requests, the redirect and /moved, and perform a third;
        // without it, send and perform use one each.
        EXPECT_EQ(server.requests().size(), c.follow ? 3u : 2u) << c.status;
    }
}

TEST(HttpTransport, TransportFailuresGiveLibcurlTextWithoutHeaderValues) {
    const testing::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    const std::string url = refusing.origin() + "/x";
    const auto refused = get(Agent{}, url, {{"X-Shopify-Access-Token", "shpat_secret"}});
    ASSERT_FALSE(refused);
    // Transport failures carry libcurl's own error text after the METHOD url prefix, again without
    // header values.
    EXPECT_TRUE(refused.error().starts_with("GET " + url + ": Couldn't connect to server")) << refused.error();
    EXPECT_EQ(refused.error().find("shpat_secret"), std::string::npos);

    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    CannedAnswer cut;
    cut.body = std::string(1000, 'x');
    // The server closes after 10 of the 1000 body bytes, which must surface as a partial-transfer
    // error, not a short success.
    cut.cut_after = 10;
    server.enqueue(cut);
    const auto partial = get(Agent{}, server.origin() + "/cut", {});
    ASSERT_FALSE(partial);
    EXPECT_NE(partial.error().find("Transferred a partial file"), std::string::npos) << partial.error();
}

TEST(HttpTransport, OverallTimeoutEndsAStalledAnswer) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    CannedAnswer stalled;
    stalled.stall = true;
    server.enqueue(stalled);
    Agent agent;
    agent.overall_timeout = 300ms;
    // The stall ends only on release (or with a 200 after 20 s), so a
    // timeout error can only come from the agent's limit.
    const auto got = get(agent, server.origin() + "/slow", {});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("Timeout was reached"), std::string::npos) << got.error();
}

TEST(HttpTransport, BodyLimitFailsLongerAnswers) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    const std::string plain = testing::read_fixture("shopify/orders_page2.json");
    const std::string packed = testing::read_fixture("shopify/orders_page2.json.gz");
    // The limit of packed size plus 10 must stay below the plain size, so only the decoded body
    // can exceed it.
    ASSERT_LT(packed.size() + 10, plain.size());
    CannedAnswer gzipped;
    gzipped.body = packed;
    gzipped.content_type = "application/json; charset=utf-8";
    gzipped.headers = {{"Content-Encoding", "gzip"}};
    // A content type the server sends as it is, uncompressed.
    const auto picture = [](std::size_t size) {
        CannedAnswer answer;
        answer.body = std::string(size, 'x');
        answer.content_type = "image/png";
        return answer;
    };
    struct Case {
        const char* what;
        CannedAnswer answer;
        std::size_t limit;
        bool fits;
    };
    // 10 bytes at a limit of 10 passes, so the limit is inclusive, while 11 announced bytes fail.
    const Case cases[] = {
        {"exactly the limit", picture(10), 10, true},
        {"announced one byte over", picture(11), 10, false},
        // The announced length is the packed one: only the bytes counted as
        // they arrive catch a small answer that unpacks past the limit.
        {"unpacks past the limit", gzipped, packed.size() + 10, false},
        {"unpacks within the limit", gzipped, plain.size(), true},
    };
    // One server serves all cases; each case queues exactly one answer just before its request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.answer);
        Agent agent;
        agent.max_body_bytes = c.limit;
        const auto got = get(agent, server.origin() + "/img", {});
        if (c.fits) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_LE(got->body.size(), c.limit);
        } else {
            ASSERT_FALSE(got);
            // The error names the configured limit as longer than N bytes.
            EXPECT_NE(got.error().find(fmt::format("longer than {} bytes", c.limit)), std::string::npos)
                << got.error();
        }
    }
}

TEST(HttpTransport, HttpsOnlyRefusesPlainRequestsAndRedirects) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    Agent https_only;
    // HttpsOnly refuses a plain URL before connecting, so the server records no request.
    https_only.schemes = Schemes::HttpsOnly;
    const auto plain = get(https_only, server.origin() + "/a", {});
    ASSERT_FALSE(plain);
    EXPECT_TRUE(server.requests().empty());

    // The first hop may be plain (a check's loopback), the redirect may not.
    CannedAnswer moved = testing::json_answer("", 302);
    moved.headers = {{"Location", server.origin() + "/b"}};
    server.enqueue(moved);
    Agent redirect_https_only;
    redirect_https_only.follow_redirects = true;
    redirect_https_only.redirect_schemes = Schemes::HttpsOnly;
    const auto redirected = get(redirect_https_only, server.origin() + "/a", {});
    ASSERT_FALSE(redirected);
    // Only the first, plain hop reached the server; the redirect to plain http was refused rather
    // than followed.
    ASSERT_EQ(server.requests().size(), 1u);

    // follow_redirects alone leaves plain redirects allowed, so the answer from /b comes back.
    server.enqueue(moved);
    server.enqueue_json(R"({"at":"b"})");
    Agent follows;
    follows.follow_redirects = true;
    const auto followed = get(follows, server.origin() + "/a", {});
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->body, R"({"at":"b"})");
}

TEST(HttpTransport, RetryAfterIsReadFromTheAnswer) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    CannedAnswer limited = testing::json_answer("{}", 429);
    limited.headers = {{"Retry-After", "2.0"}};
    server.enqueue(limited);
    server.enqueue_json("{}");
    // perform hands back the raw Retry-After text, unparsed, along with the 429 status, and none
    // when the header is absent.
    const auto with = perform(Agent{}, Method::Get, server.origin() + "/r", {});
    ASSERT_TRUE(with) << with.error();
    EXPECT_EQ(with->status, 429);
    EXPECT_EQ(with->retry_after, std::optional<std::string>("2.0"));
    const auto without = perform(Agent{}, Method::Get, server.origin() + "/r", {});
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(without->retry_after, std::nullopt);
}

TEST(HttpTransport, RetryAfterValues) {
    using std::chrono::milliseconds;
    struct Case {
        const char* value;
        std::optional<milliseconds> wait;
    };
    // Only non-negative decimal seconds are read, trimmed of surrounding blanks, with digits
    // needed on both sides of a dot: 1.25 gives 1250 ms and 0.0005 gives 0. A huge value is capped
    // at 86 400 000 ms, one day. Signs, exponents, a bare dot and HTTP dates give none.
    const Case cases[] = {
        {"0", milliseconds(0)},
        {"2", milliseconds(2000)},
        {" 2.0 ", milliseconds(2000)},
        {"1.25", milliseconds(1250)},
        {"0.0005", milliseconds(0)},
        {"99999999999999999999999", milliseconds(86'400'000)},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1e3", std::nullopt},
        {"+3", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.wait) << '"' << c.value << '"';
}

TEST(HttpTransport, MalformedRequestsAreRefusedBeforeSending) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    struct Case {
        const char* what;
        std::string url;
        std::vector<Header> headers;
    };
    // Cases cover CR, LF or NUL in a header value, a colon in a header name or an empty name, a
    // line break in the URL, and a non-http scheme.
    const Case cases[] = {
        {"line break in a header value", server.origin() + "/h", {{"X-Shopify-Access-Token", "shpat_a\r\nX-Evil: 1"}}},
        {"NUL in a header value", server.origin() + "/h", {{"X-A", std::string("a\0b", 3)}}},
        {"colon in a header name", server.origin() + "/h", {{"X-A: b", "c"}}},
        {"empty header name", server.origin() + "/h", {{"", "c"}}},
        {"line break in the URL", server.origin() + "/h\r\nX: y", {}},
        {"other scheme", "file:///etc/hostname", {}},
    };
    for (const Case& c : cases) {
        const auto got = get(Agent{}, c.url, c.headers);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().find("shpat_a"), std::string::npos) << c.what;
    }
    // No case may reach the server: each must fail before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTransport, ConcurrentRequestsFromManyThreads) {
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    constexpr int kThreads = 6;
    constexpr int kEach = 4;
    // 6 threads times 4 requests need 24 queued answers; each thread uses its own Agent against
    // the one shared server, and every answer must arrive intact.
    for (int i = 0; i < kThreads * kEach; ++i) server.enqueue_json("{\"n\":1}");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                const auto got = get(Agent{}, server.origin() + "/n", {});
                if (got && got->body == "{\"n\":1}") ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
}

TEST(HttpTransport, PathSegmentsArePercentEncoded) {
    struct Case {
        std::string in, out;
    };
    // Letters, digits, hyphen, underscore and tilde pass through; dots, slashes, query and
    // fragment marks, space and percent are encoded as %XX, and non-ASCII text is encoded per
    // UTF-8 byte.
    const Case cases[] = {
        {"450789469", "450789469"},
        {"", ""},
        {"a-b_c~D", "a-b_c~D"},
        {"..", "%2E%2E"},
        {"1/../2?x=1#f", "1%2F%2E%2E%2F2%3Fx%3D1%23f"},
        {"a b%", "a%20b%25"},
        {"é\n", "%C3%A9%0A"},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_encode_path_segment(c.in), c.out) << c.in;

    // The unreserved form differs only in keeping full stops.
    for (const Case& c : cases) {
        std::string dotted = c.out;
        // Each %2E is turned back into a dot, so %2E%2E becomes .., giving the expected output of
        // the unreserved form.
        for (std::size_t at; (at = dotted.find("%2E")) != std::string::npos;) dotted.replace(at, 3, ".");
        EXPECT_EQ(percent_encode_unreserved(c.in), dotted) << c.in;
    }
}

}  // namespace
}  // namespace tolvane::integrations::http
