/*
 * Tests the Shopify REST client against a loopback server that answers from a queue of canned
 * replies and records every request it gets. Fixtures point the client's origin at that server,
 * and each REST read takes one queued answer, so a test enqueues one answer per read it makes. Two
 * parameterised tables cover failing answers and 429 retries. Failing answers must give empty
 * lists without writing diagnostics, while the shipment reader reports an error kind. Retry waits
 * are captured through an injected sleeper instead of slept. The parsers are also checked directly
 * on JSON text, and the GraphQL tag listing is checked for its single diagnostic line.
 */
#include "integrations/shopify/rest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "integrations/http/loopback_server.hpp"
#include "support/diag.hpp"

namespace tolvane::integrations::shopify {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::CannedAnswer;
using testing::json_answer;
using testing::LoopbackServer;
using testing::read_fixture;

// Compared against the access-token header and searched for in error and diagnostic text, which
// must never contain it.
constexpr const char* kToken = "shpat_fedcba9876543210";

// Lets table rows hand raw JSON text straight to parse_fulfillments and parse_tracking_events.
Json parse(const std::string& text) { return Json::parse(text); }

// No origin override here, so the base URL is built from the shop name: "tolvane-dev" becomes the
// host tolvane-dev.myshopify.com. The two retries and the 10 s wait cap pinned here are the limits
// the retry table below depends on.
TEST(ShopifyRestSettings, ProductionBaseAndAgent) {
    const ShopifyClient client("tolvane-dev", kToken);
    EXPECT_EQ(client.rest_base_url(), "https://tolvane-dev.myshopify.com/admin/api/2024-01");
    const http::Agent agent = client.rest_agent();
    EXPECT_EQ(agent.overall_timeout, std::optional<std::chrono::milliseconds>(30s));
    EXPECT_EQ(agent.connect_timeout, 30s);
    EXPECT_FALSE(agent.follow_redirects);
    EXPECT_EQ(agent.retry.max_retries, 2);
    EXPECT_EQ(agent.retry.max_wait, 10s);
}

class ShopifyRest : public ::testing::Test {
protected:
    // A server that failed to start would make every later expectation meaningless, so the fixture
    // stops here.
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // Without this the client would address the production host shown in the first test.
        client_.set_origin(server_.origin());
    }
    LoopbackServer server_;
    ShopifyClient client_{"tolvane-dev", kToken};
};

TEST_F(ShopifyRest, FulfillmentsAndTrackingFromTheDocumentedAnswer) {
    const std::string answer = read_fixture("shopify/fulfillments.json");
    // Enqueued twice because fetch_fulfillments and fetch_tracking_events each send their own GET
    // to the same endpoint; with one answer the second read would find the queue empty.
    server_.enqueue_json(answer);
    server_.enqueue_json(answer);
    support::DiagCapture diag;

    const auto fulfillments = client_.fetch_fulfillments("450789469");
    // Rows are order id, status, product ids and the optional shipment_status; the first fixture
    // fulfilment carries no shipment status.
    const std::vector<ShopifyFulfillment> expected = {
        {"450789469", "success", {"632910392"}, std::nullopt},
        {"450789469", "open", {"632910393"}, "in_transit"},
    };
    EXPECT_EQ(fulfillments, expected);

    const auto events = client_.fetch_tracking_events("450789469");
    // "unknown" is what the parser gives a detail that has no usable message or status, as the
    // TrackingEvents table below shows.
    const std::vector<TrackingEvent> expected_events = {
        {"450789469", "Label created"},
        {"450789469", "in_transit"},
        {"450789469", "unknown"},
    };
    EXPECT_EQ(events, expected_events);

    // Each read sends its own request.
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/admin/api/2024-01/orders/450789469/fulfillments.json");
        EXPECT_EQ(request.header("X-Shopify-Access-Token"), kToken);
        EXPECT_EQ(request.body, "");
    }
    // Successful reads write no diagnostic lines at all.
    EXPECT_TRUE(diag.lines().empty());
}

TEST_F(ShopifyRest, OrderIdStaysOnePathSegment) {
    server_.enqueue_json(R"({"fulfillments":[]})");
    support::DiagCapture diag;
    // The id is percent-encoded as a whole, so '.', '/', '?', '=' and '#' become %2E, %2F, %3F,
    // %3D and %23 and cannot climb out of the orders/ segment or start a query.
    EXPECT_TRUE(client_.fetch_fulfillments("../../shop.json?x=1#").empty());
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target,
              "/admin/api/2024-01/orders/%2E%2E%2F%2E%2E%2Fshop%2Ejson%3Fx%3D1%23/fulfillments.json");
}

struct RestFailureCase {
    // Becomes the gtest parameter name, so it may only hold letters, digits and underscores.
    const char* name;
    CannedAnswer answer;
    // What the shipment reader makes of it; none: an empty shipment.
    std::optional<ShopifyError::Kind> shipment_error;
};

// Named rows read better in test lists than a dump of their bytes.
void PrintTo(const RestFailureCase& row, std::ostream* out) { *out << row.name; }

class ShopifyRestFailures : public ::testing::TestWithParam<RestFailureCase> {};

// Every failure ends in empty lists and writes nothing; the shipment reader
// tells the failures apart from an order that has no fulfilments yet.
TEST_P(ShopifyRestFailures, GiveEmptyListsSilently) {
    // Each row gets its own server, so answers left queued by one row cannot reach another.
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    // Three answers, one for each read below: fetch_fulfillments, fetch_tracking_events and
    // read_order_shipment.
    for (int i = 0; i < 3; ++i) server.enqueue(GetParam().answer);
    ShopifyClient client("s", kToken);
    client.set_origin(server.origin());
    // Only a stalled answer meets the short limit: every other row must get
    // its answer however slowly a loaded machine delivers it.
    if (GetParam().answer.stall) client.set_rest_timeout(300ms);
    support::DiagCapture diag;
    EXPECT_TRUE(client.fetch_fulfillments("1").empty());
    EXPECT_TRUE(client.fetch_tracking_events("1").empty());

    // Unlike the two list readers, this one reports failure through error().kind instead of
    // returning empties.
    const auto shipment = client.read_order_shipment("1");
    if (GetParam().shipment_error) {
        ASSERT_FALSE(shipment);
        EXPECT_EQ(shipment.error().kind, *GetParam().shipment_error) << to_string(shipment.error());
        // The error text must not carry the access token.
        EXPECT_EQ(to_string(shipment.error()).find(kToken), std::string::npos);
    } else {
        ASSERT_TRUE(shipment) << to_string(shipment.error());
        // Only a real, empty fulfillments list counts as a valid shipment, and it gives a default
        // OrderShipment.
        EXPECT_EQ(*shipment, OrderShipment{});
    }
    // A request that times out may be dropped before the server records it.
    if (!GetParam().answer.stall) {
        EXPECT_EQ(server.requests().size(), 3u);
    }
    EXPECT_TRUE(diag.lines().empty());
}

// A well-formed body with one fulfilment and one tracking detail, so rows that pair it with an
// error status show that the status alone causes the failure. truncated_json keeps only its first
// 30 characters.
const std::string kGoodBody = R"({"fulfillments":[{"status":"success","tracking_details":[{"message":"m"}]}]})";

constexpr auto kHttp = ShopifyError::Kind::Http;
constexpr auto kParse = ShopifyError::Kind::Parse;

// Answers with status 200 that lack a list under "fulfillments" (the key missing, an error object,
// an object in place of the list) are Parse errors, while transport and status failures are Http
// errors.
const RestFailureCase kRestFailures[] = {
    {"unauthorized", json_answer(kGoodBody, 401), kHttp},
    {"not_found", json_answer(kGoodBody, 404), kHttp},
    {"too_many_requests_without_retry_after", json_answer(kGoodBody, 429), kHttp},
    {"server_error", json_answer(kGoodBody, 500), kHttp},
    {"redirect", [] {
         CannedAnswer a = json_answer(kGoodBody, 301);
         // The agent does not follow redirects, so a 301 with a Location header ends as an Http
         // failure.
         a.headers = {{"Location", "/elsewhere"}};
         return a;
     }(), kHttp},
    {"not_json", json_answer("<html>maintenance</html>"), kParse},
    {"truncated_json", json_answer(kGoodBody.substr(0, 30)), kParse},
    {"cut_transfer", [] {
         CannedAnswer a = json_answer(kGoodBody);
         // The transfer is cut short after the headers promise more; this counts as an Http
         // failure, not a Parse one.
         a.cut_after = 20;
         return a;
     }(), kHttp},
    {"stalled", [] {
         CannedAnswer a;
         // The server sends nothing, so the read ends only through the 300 ms limit set in the
         // test.
         a.stall = true;
         return a;
     }(), kHttp},
    {"empty_fulfillments", json_answer(R"({"fulfillments":[]})"), std::nullopt},
    {"no_fulfillments", json_answer(R"({"orders":[]})"), kParse},
    {"error_object_with_200", json_answer(R"({"errors":"Not Found"})"), kParse},
    {"fulfillments_not_a_list", json_answer(R"({"fulfillments":{"status":"success"}})"), kParse},
};

INSTANTIATE_TEST_SUITE_P(Shopify, ShopifyRestFailures, ::testing::ValuesIn(kRestFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ShopifyRest, OneGetGivesBothListsOfAShipment) {
    // One answer for read_order_shipment and one for the comparison read below.
    server_.enqueue_json(read_fixture("shopify/fulfillments.json"));
    server_.enqueue_json(read_fixture("shopify/fulfillments.json"));
    support::DiagCapture diag;
    // Both lists of the shipment come from a single GET.
    const auto shipment = client_.read_order_shipment("450789469");
    ASSERT_TRUE(shipment) << to_string(shipment.error());
    EXPECT_EQ(shipment->fulfillments, client_.fetch_fulfillments("450789469"));
    EXPECT_EQ(shipment->tracking_events.size(), 3u);
    EXPECT_EQ(shipment->tracking_events[0], (TrackingEvent{"450789469", "Label created"}));
    // The comparison read above sent the second request; the shipment one.
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/admin/api/2024-01/orders/450789469/fulfillments.json");
    EXPECT_EQ(seen[0].header("X-Shopify-Access-Token"), kToken);
    EXPECT_TRUE(diag.lines().empty());
}

CannedAnswer too_many_requests(const char* retry_after) {
    CannedAnswer answer = json_answer(R"({"errors":"Exceeded 2 calls per second for api client."})", 429);
    // A null argument leaves the answer with no Retry-After header, which the client treats as not
    // retryable.
    if (retry_after != nullptr) answer.headers = {{"Retry-After", retry_after}};
    return answer;
}

struct RetryCase {
    const char* name;
    // Queued in order; answers left over after the client gives up are never fetched.
    std::vector<CannedAnswer> answers;
    int failed_status;  // 0: the read succeeds
    std::size_t requests;
    // Every value the client handed to the sleeper, in the order it asked for them.
    std::vector<std::chrono::milliseconds> waits;
};

void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }

class ShopifyRestRetries : public ::testing::TestWithParam<RetryCase> {};

// The waits are recorded, not slept: Retry-After is honoured up to 10 s, and
// a third 429 is a failure as before.
TEST_P(ShopifyRestRetries, FollowRetryAfterTwiceAtMost) {
    const RetryCase& c = GetParam();
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    for (const CannedAnswer& answer : c.answers) server.enqueue(answer);
    ShopifyClient client("s", kToken);
    client.set_origin(server.origin());
    std::vector<std::chrono::milliseconds> waits;
    // The sleeper records each wait instead of sleeping, so the test runs fast and can assert
    // exact durations.
    client.set_retry_sleeper_for_tests([&](std::chrono::milliseconds wait) { waits.push_back(wait); });
    support::DiagCapture diag;

    const auto shipment = client.read_order_shipment("5");
    if (c.failed_status == 0) {
        ASSERT_TRUE(shipment) << to_string(shipment.error());
        EXPECT_EQ(shipment->fulfillments.size(), 1u);
    } else {
        ASSERT_FALSE(shipment);
        EXPECT_EQ(shipment.error().kind, ShopifyError::Kind::Http);
        // The failure message names the status of the last answer received.
        EXPECT_NE(shipment.error().message.find(fmt::format("HTTP status {}", c.failed_status)), std::string::npos)
            << shipment.error().message;
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(waits, c.waits);
    EXPECT_TRUE(diag.lines().empty());
}

const std::string kOneFulfillment = R"({"fulfillments":[{"status":"success"}]})";

// Traces: "1.5" becomes 1500 ms; "3600" is clamped to the 10 s max_wait. In three_429s_fail, the
// first two 429s each wait 1 s, the third exceeds max_retries 2, and the read fails after 3
// requests. A date-form Retry-After and a 503 are not retried, so each fails after one request.
const RetryCase kRetryCases[] = {
    {"429_then_200", {too_many_requests("2"), json_answer(kOneFulfillment)}, 0, 2, {2s}},
    {"decimal_seconds", {too_many_requests("1.5"), json_answer(kOneFulfillment)}, 0, 2, {1500ms}},
    {"two_429s_then_200",
     {too_many_requests("1"), too_many_requests("0"), json_answer(kOneFulfillment)}, 0, 3, {1s, 0ms}},
    {"long_wait_is_clamped", {too_many_requests("3600"), json_answer(kOneFulfillment)}, 0, 2, {10s}},
    {"three_429s_fail",
     {too_many_requests("1"), too_many_requests("1"), too_many_requests("1"), json_answer(kOneFulfillment)}, 429, 3,
     {1s, 1s}},
    {"no_retry_after_fails_at_once", {too_many_requests(nullptr), json_answer(kOneFulfillment)}, 429, 1, {}},
    {"http_date_is_not_waited_for",
     {too_many_requests("Wed, 21 Oct 2026 07:28:00 GMT"), json_answer(kOneFulfillment)}, 429, 1, {}},
    {"other_errors_are_not_retried", {json_answer("{}", 503), json_answer(kOneFulfillment)}, 503, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(Shopify, ShopifyRestRetries, ::testing::ValuesIn(kRetryCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ShopifyRestErrors, RefusedConnectionGivesEmptyLists) {
    // An origin that refuses connections; the transport failure must also give empty lists with no
    // diagnostics.
    const testing::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    ShopifyClient client("s", kToken);
    client.set_origin(refusing.origin());
    support::DiagCapture diag;
    EXPECT_TRUE(client.fetch_fulfillments("1").empty());
    EXPECT_TRUE(client.fetch_tracking_events("1").empty());
    EXPECT_TRUE(diag.lines().empty());
}

TEST(ShopifyRestParsing, Fulfillments) {
    struct Case {
        const char* what;
        const char* answer;
        std::vector<ShopifyFulfillment> expected;
    };
    // Only fulfilments whose status is a string are kept, including an empty one. Product ids are
    // taken from numbers, which keep their written form ("123.0" stays as written), and from
    // strings; other id types and non-object items are dropped. A non-string shipment_status
    // becomes nullopt, and a top-level value that is not an object gives nothing.
    const Case cases[] = {
        {"no status is skipped", R"({"fulfillments":[{"line_items":[{"product_id":1}]},{"status":null},{"status":5}]})",
         {}},
        {"empty status is taken", R"({"fulfillments":[{"status":""}]})", {{"7", "", {}, std::nullopt}}},
        {"number and string product ids",
         R"({"fulfillments":[{"status":"success","line_items":[{"product_id":123},{"product_id":"456"},{"product_id":null},{},{"product_id":true},{"product_id":[1]},"x"]}]})",
         {{"7", "success", {"123", "456"}, std::nullopt}}},
        {"number forms",
         R"({"fulfillments":[{"status":"s","line_items":[{"product_id":-5},{"product_id":18446744073709551615},{"product_id":1.5},{"product_id":123.0}]}]})",
         {{"7", "s", {"-5", "18446744073709551615", "1.5", "123.0"}, std::nullopt}}},
        {"line_items not a list", R"({"fulfillments":[{"status":"s","line_items":{"product_id":1}}]})",
         {{"7", "s", {}, std::nullopt}}},
        {"shipment status kept", R"({"fulfillments":[{"status":"s","shipment_status":"delivered"}]})",
         {{"7", "s", {}, "delivered"}}},
        {"shipment status not a string", R"({"fulfillments":[{"status":"s","shipment_status":3}]})",
         {{"7", "s", {}, std::nullopt}}},
        {"order kept", R"({"fulfillments":[{"status":"a"},"junk",{"status":"b"}]})",
         {{"7", "a", {}, std::nullopt}, {"7", "b", {}, std::nullopt}}},
        {"not an object", R"([{"status":"a"}])", {}},
    };
    // "7" is the order id stamped on every parsed fulfilment.
    for (const Case& c : cases) EXPECT_EQ(parse_fulfillments("7", parse(c.answer)), c.expected) << c.what;
}

TEST(ShopifyRestParsing, TrackingEvents) {
    struct Case {
        const char* what;
        const char* answer;
        std::vector<std::string> messages;
    };
    // A message string wins, even an empty one. The status is used only when the message key is
    // absent, so a null message gives "unknown" rather than the status. Each non-object detail
    // gives "unknown", and fulfilments without a list of details add nothing.
    const Case cases[] = {
        {"string message", R"({"fulfillments":[{"tracking_details":[{"message":"Out for delivery","status":"x"}]}]})",
         {"Out for delivery"}},
        {"empty message kept", R"({"fulfillments":[{"tracking_details":[{"message":"","status":"x"}]}]})", {""}},
        {"status when no message", R"({"fulfillments":[{"tracking_details":[{"status":"in_transit"}]}]})",
         {"in_transit"}},
        {"neither", R"({"fulfillments":[{"tracking_details":[{}]}]})", {"unknown"}},
        {"null message hides the status", R"({"fulfillments":[{"tracking_details":[{"message":null,"status":"s"}]}]})",
         {"unknown"}},
        {"status not a string", R"({"fulfillments":[{"tracking_details":[{"status":4}]}]})", {"unknown"}},
        {"detail not an object", R"({"fulfillments":[{"tracking_details":["x",3]}]})", {"unknown", "unknown"}},
        {"fulfilments without details add nothing",
         R"({"fulfillments":[{"status":"s"},{"tracking_details":{"message":"m"}},{"tracking_details":[{"message":"a"},{"message":"b"}]}]})",
         {"a", "b"}},
        {"empty fulfilments", R"({"fulfillments":[]})", {}},
        {"no fulfilments", R"({})", {}},
    };
    for (const Case& c : cases) {
        std::vector<TrackingEvent> expected;
        // The expected events carry the order id "9" passed to the parser.
        for (const auto& m : c.messages) expected.push_back({"9", m});
        EXPECT_EQ(parse_tracking_events("9", parse(c.answer)), expected) << c.what;
    }
}

TEST_F(ShopifyRest, HostileAnswersNeverCrash) {
    std::string deep;
    // 100,000 nested objects, far deeper than any real answer, are used as both a product id and a
    // tracking detail.
    for (int i = 0; i < 100'000; ++i) deep += R"({"a":)";
    deep += "1";
    for (int i = 0; i < 100'000; ++i) deep += "}";
    // The other bodies carry extreme numbers, raw non-ASCII bytes, an escape that is not a
    // complete character, and values of the wrong type.
    const std::string hostile[] = {
        R"({"fulfillments":[{"status":"s","line_items":[{"product_id":)" + deep + R"(}],"tracking_details":[)" +
            deep + "]}]}",
        R"({"fulfillments":[{"status":"s","line_items":[{"product_id":1e308},{"product_id":-9223372036854775808}]}]})",
        "{\"fulfillments\":[{\"status\":\"\xff\xfe\"}]}",
        R"({"fulfillments":[{"status":"s","line_items":[{"product_id":"\ud800"}]}]})",
        R"({"fulfillments":[null,true,[[]],{"status":{"x":1},"tracking_details":[null]}]})",
    };
    for (const std::string& body : hostile) {
        // Twice, because each body is read by both list fetchers.
        server_.enqueue_json(body);
        server_.enqueue_json(body);
        const auto fulfillments = client_.fetch_fulfillments("1");
        const auto events = client_.fetch_tracking_events("1");
        EXPECT_LE(fulfillments.size(), 1u);
        EXPECT_LE(events.size(), 1u);
    }
    // A huge double is written in exponent form ("1e+308"), and the smallest 64-bit integer keeps
    // all its digits.
    EXPECT_EQ(parse_fulfillments("1", parse(hostile[1])),
              (std::vector<ShopifyFulfillment>{{"1", "s", {"1e+308", "-9223372036854775808"}, std::nullopt}}));
}

TEST_F(ShopifyRest, OrdersByTagUsesTheGraphqlListing) {
    server_.enqueue_json(read_fixture("shopify/orders_page2.json"));
    support::DiagCapture diag;
    // Unlike the REST reads, this goes to the GraphQL endpoint, a different API path, and reports
    // its count in one diagnostic line on success.
    const auto orders = client_.orders_by_tag("tol-vane");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].order_id, "450789472");
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[shopify-graphql] Fetched 1 orders with tag 'tol-vane'"});
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/admin/api/2026-01/graphql.json");
    EXPECT_EQ(server_.requests()[0].header("X-Shopify-Access-Token"), kToken);
}

TEST_F(ShopifyRest, FailedOrdersByTagWritesOneLineAndGivesNothing) {
    struct Case {
        CannedAnswer answer;
        std::string line_start;
    };
    // Each failure kind writes exactly one line that names the reason and ends in " — returning
    // empty", never containing the token.
    const Case cases[] = {
        {json_answer(R"({"errors":"[API] Invalid API key or access token"})", 401),
         "[shopify] GraphQL orders_by_tag failed: HTTP error: POST "},
        {json_answer(read_fixture("shopify/throttled.json")),
         "[shopify] GraphQL orders_by_tag failed: Throttled: Throttled \u2014 returning empty"},
        {json_answer("nope"), "[shopify] GraphQL orders_by_tag failed: Parse error: "},
    };
    for (const Case& c : cases) {
        // Each case queues its own single answer and captures diagnostics afresh, so lines from
        // one case cannot count for the next.
        server_.enqueue(c.answer);
        support::DiagCapture diag;
        EXPECT_TRUE(client_.orders_by_tag("tol-vane").empty());
        ASSERT_EQ(diag.lines().size(), 1u) << c.line_start;
        EXPECT_TRUE(diag.lines()[0].starts_with(c.line_start)) << diag.lines()[0];
        EXPECT_TRUE(diag.lines()[0].ends_with(" \u2014 returning empty")) << diag.lines()[0];
        EXPECT_EQ(diag.lines()[0].find(kToken), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane::integrations::shopify
