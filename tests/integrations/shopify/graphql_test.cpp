/*
 * Tests the store GraphQL client against a LoopbackServer, which replays queued answers in order
 * and records each request. Each test can therefore check both what the client sent and how it
 * read a scripted answer. The ShopifyGraphql fixture points one client at the server's origin in
 * SetUp, while tests that need a clean queue or their own timeout build a server and client per
 * case. A parameterised table maps HTTP failures, broken JSON and GraphQL error lists to error
 * kinds and messages. Every queued answer must match one request, because an unmatched request
 * gets the server's 599 reply.
 */
#include "integrations/shopify/graphql.hpp"

#include <gtest/gtest.h>

#include "integrations/http/loopback_server.hpp"
#include "support/diag.hpp"

namespace tolvane::integrations::shopify {
namespace {

using support::Json;
using testing::CannedAnswer;
using testing::json_answer;
using testing::LoopbackServer;
using testing::read_fixture;

// Several tests search the rendered error text and require this token never to appear in it.
constexpr const char* kToken = "shpat_0123456789abcdef";

class ShopifyGraphql : public ::testing::Test {
protected:
    void SetUp() override {
        // If the server failed to bind or start, the assertion stops the test here instead of
        // letting it run against a dead origin.
        ASSERT_TRUE(server_.ok());
        client_.set_origin(server_.origin());
    }

    // Strictly parses the i-th recorded request body. It returns a null Json when the index is
    // past the recorded requests or the body does not parse, so the caller's comparison fails
    // instead of reading past the vector.
    Json sent_body(std::size_t i) const {
        const auto seen = server_.requests();
        if (i >= seen.size()) return Json();
        auto parsed = support::parse_json_strict(seen[i].body);
        return parsed ? *parsed : Json();
    }

    // Declared before client_, so the server is up before the client exists and is torn down after
    // it.
    LoopbackServer server_;
    // Built for the production host; SetUp then redirects it to the loopback origin.
    ShopifyGraphqlClient client_{"tolvane-dev", kToken};
};

// No set_origin here, so the URL shows the production form: store slug as subdomain plus the fixed
// API version path.
TEST(ShopifyGraphqlUrls, ProductionEndpointIsTheStoreAdminHost) {
    const ShopifyGraphqlClient client("tolvane-dev", kToken);
    EXPECT_EQ(client.graphql_url(), "https://tolvane-dev.myshopify.com/admin/api/2026-01/graphql.json");
    EXPECT_EQ(client.store_slug(), "tolvane-dev");
    EXPECT_EQ(client.access_token(), kToken);
}

// Two pages are queued, so the client must make exactly two POSTs and stop after the second page.
TEST_F(ShopifyGraphql, TaggedOrdersFollowPagesWithTheCursor) {
    server_.enqueue_json(read_fixture("shopify/orders_page1.json"));
    server_.enqueue_json(read_fixture("shopify/orders_page2.json"));
    support::DiagCapture diag;

    const auto orders = client_.fetch_tagged_orders("tol-vane");
    ASSERT_TRUE(orders) << to_string(orders.error());

    // Every request must go to the same GraphQL path with the token and JSON content type,
    // whichever page it asks for.
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/admin/api/2026-01/graphql.json");
        EXPECT_EQ(request.header("X-Shopify-Access-Token"), kToken);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    // Keys ascending on the wire; the search text only as a variable.
    EXPECT_TRUE(seen[0].body.starts_with(R"({"query":"query FetchTaggedOrders($queryStr: String!, $cursor: String))"))
        << seen[0].body;
    // The first request carries no cursor variable. The second adds one, and because keys are
    // sorted, "cursor" comes before "queryStr".
    EXPECT_TRUE(seen[0].body.ends_with(R"(,"variables":{"queryStr":"tag:tol-vane"}})")) << seen[0].body;
    EXPECT_TRUE(seen[1].body.ends_with(
        R"(,"variables":{"cursor":"eyJsYXN0X2lkIjo0NTA3ODk0NjksImxhc3RfdmFsdWUiOiI0NTA3ODk0NjkifQ==","queryStr":"tag:tol-vane"}})"))
        << seen[1].body;
    // The tag must reach the server only through the variables and never be spliced into the query
    // text.
    EXPECT_EQ(sent_body(0)["query"].get<std::string>().find("tol-vane"), std::string::npos);

    ASSERT_EQ(orders->size(), 3u);  // the order without a customer is left out
    const ShopifyOrder first{"450789469", "#1001", "207119551", "Ada", "Quill", "ada.quill@example.com",
                             "FULFILLED", {"tol-vane", "priority"}};
    EXPECT_EQ((*orders)[0], first);
    // For this order, email and fulfillment status come back as nullopt rather than empty strings.
    const ShopifyOrder empty_texts{"450789471", "#1003", "207119552", "Bo", "Reyes", std::nullopt, std::nullopt,
                                   {"tol-vane"}};
    EXPECT_EQ((*orders)[1], empty_texts);
    const ShopifyOrder second_page{"450789472", "#1004", "207119553", "Cyd", "Marsh", std::nullopt, std::nullopt,
                                   {"tol-vane", "wholesale"}};
    EXPECT_EQ((*orders)[2], second_page);
    // One summary line covers both pages, and its count is the three kept orders.
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[shopify-graphql] Fetched 3 orders with tag 'tol-vane'"});
}

// Of the five nodes, the bare string and the node without a customer member are dropped. The other
// three are kept with each wrongly typed field left at its default, even when customer is a string
// or legacyResourceId is a number.
TEST_F(ShopifyGraphql, OrderFieldsReadLeniently) {
    server_.enqueue_json(R"({"data":{"orders":{"nodes":[
        {"customer":{}},
        {"legacyResourceId":12,"name":7,"tags":"x","displayFulfillmentStatus":3,
         "customer":{"legacyResourceId":5,"firstName":null,"lastName":["x"],"email":false}},
        {"legacyResourceId":"9","name":"","customer":"not an object"},
        "not a node",
        {"name":"#5"}
    ]}}})");
    support::DiagCapture diag;
    const auto orders = client_.fetch_tagged_orders("t");
    ASSERT_TRUE(orders) << to_string(orders.error());
    ASSERT_EQ(orders->size(), 3u);
    EXPECT_EQ((*orders)[0], ShopifyOrder{});
    EXPECT_EQ((*orders)[1], ShopifyOrder{});
    ShopifyOrder named;
    named.order_id = "9";
    named.name = "";
    EXPECT_EQ((*orders)[2], named);
    // With no pageInfo, the client makes a single request.
    EXPECT_EQ(server_.requests().size(), 1u);
}

// Each case gets its own server and client, so a queued answer left over from one case can never
// be replayed to the next.
TEST_F(ShopifyGraphql, PagingStopsWithoutAFreshCursor) {
    struct Case {
        const char* what;
        std::vector<std::string> pages;
        std::size_t requests;
        std::size_t orders;
    };
    // Builds a one-order page around the given pageInfo text.
    const auto page = [](const std::string& page_info) {
        return R"({"data":{"orders":{"pageInfo":)" + page_info +
               R"(,"nodes":[{"legacyResourceId":"1","customer":{"legacyResourceId":"2"}}]}}})";
    };
    // "repeated cursor" serves A, then B, then A again; seeing A a second time stops paging after
    // three requests and three orders. A string "true" for hasNextPage counts as no next page, and
    // null data yields success with zero orders.
    const Case cases[] = {
        {"no endCursor", {page(R"({"hasNextPage":true})")}, 1, 1},
        {"null endCursor", {page(R"({"hasNextPage":true,"endCursor":null})")}, 1, 1},
        {"empty endCursor", {page(R"({"hasNextPage":true,"endCursor":""})")}, 1, 1},
        {"repeated cursor",
         {page(R"({"hasNextPage":true,"endCursor":"A"})"), page(R"({"hasNextPage":true,"endCursor":"B"})"),
          page(R"({"hasNextPage":true,"endCursor":"A"})")},
         3,
         3},
        {"hasNextPage not a boolean", {page(R"({"hasNextPage":"true","endCursor":"A"})")}, 1, 1},
        {"null data", {R"({"data":null})"}, 1, 0},
    };
    for (const Case& c : cases) {
        LoopbackServer server;
        ASSERT_TRUE(server.ok());
        for (const auto& p : c.pages) server.enqueue_json(p);
        ShopifyGraphqlClient client("s", kToken);
        client.set_origin(server.origin());
        support::DiagCapture diag;
        const auto orders = client.fetch_tagged_orders("tol-vane");
        ASSERT_TRUE(orders) << c.what << ": " << to_string(orders.error());
        EXPECT_EQ(orders->size(), c.orders) << c.what;
        EXPECT_EQ(server.requests().size(), c.requests) << c.what;
    }
}

// Page 1 succeeds but page 2 is throttled. The whole call then fails with Throttled, and page 1's
// orders are discarded rather than returned.
TEST_F(ShopifyGraphql, AFailedPageDropsTheEarlierOnes) {
    server_.enqueue_json(read_fixture("shopify/orders_page1.json"));
    server_.enqueue_json(read_fixture("shopify/throttled.json"));
    support::DiagCapture diag;
    const auto orders = client_.fetch_tagged_orders("tol-vane");
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error(), (ShopifyError{ShopifyError::Kind::Throttled, "Throttled"}));
    // No summary line is logged when the fetch fails.
    EXPECT_TRUE(diag.lines().empty());
}

// The server sends the stored bytes as given with a gzip Content-Encoding, so the client must
// decompress before parsing.
TEST_F(ShopifyGraphql, GzipAnswersAreRead) {
    CannedAnswer answer;
    answer.body = read_fixture("shopify/orders_page2.json.gz");
    answer.content_type = "application/json; charset=utf-8";
    answer.headers = {{"Content-Encoding", "gzip"}};
    server_.enqueue(answer);
    support::DiagCapture diag;
    const auto orders = client_.fetch_tagged_orders("tol-vane");
    ASSERT_TRUE(orders) << to_string(orders.error());
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].order_id, "450789472");
}

// One row per way an exchange can fail or succeed oddly, checked through the server.
struct FailureCase {
    // Becomes the gtest name suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    CannedAnswer answer;
    ShopifyError::Kind kind;
    std::string message;  // exact, or a prefix when prefix_only
    bool prefix_only = false;
};

// Named rows read better in test lists than a dump of their bytes.
void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

// Has no members of its own; each row builds its own server so rows stay independent.
class ShopifyGraphqlFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ShopifyGraphqlFailures, AreClassified) {
    const FailureCase& c = GetParam();
    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    server.enqueue(c.answer);
    ShopifyGraphqlClient client("s", kToken);
    client.set_origin(server.origin());

    // With nullopt variables the body must hold only the query.
    const auto data = client.graphql_request("query { shop { name } }", std::nullopt);
    // gtest evaluates the streamed message only on failure, which here means data holds a value,
    // so the dereference is reached only in that case.
    ASSERT_FALSE(data) << support::dump_json(*data);
    EXPECT_EQ(data.error().kind, c.kind);
    std::string message = c.message;
    // Errors from a bad status carry a "POST <url>: " prefix, so the expected text is built from
    // the client's current URL. For example, row 401 expects "POST <loopback url>: HTTP status
    // 401".
    if (c.kind == ShopifyError::Kind::Http && c.message.starts_with("HTTP status")) {
        message = "POST " + client.graphql_url() + ": " + c.message;
    }
    // Parse rows match only the JSON library's exception prefix, because the rest of its message
    // gives position details.
    if (c.prefix_only) {
        EXPECT_TRUE(data.error().message.starts_with(message)) << data.error().message;
    } else {
        EXPECT_EQ(data.error().message, message);
    }
    // Holds for every row: the rendered error never includes the access token.
    EXPECT_EQ(to_string(data.error()).find(kToken), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    // Without variables the body holds the query alone.
    EXPECT_EQ(server.requests()[0].body, R"({"query":"query { shop { name } }"})");
}

// Any non-2xx status is an Http error whatever the body says. Bad JSON becomes Parse with the
// library's exception prefix. GraphQL messages are joined with "; ", and entries without a string
// message are skipped. A THROTTLED code in any entry, matched case-sensitively, wins with
// "Throttled" as the fallback message. A missing data member is Parse.
const FailureCase kFailureCases[] = {
    {"unauthorized", json_answer(R"({"errors":"[API] Invalid API key or access token"})", 401),
     ShopifyError::Kind::Http, "HTTP status 401"},
    {"not_found", json_answer(R"({"errors":"Not Found"})", 404), ShopifyError::Kind::Http, "HTTP status 404"},
    {"too_many_requests", json_answer(R"({"errors":"Exceeded 2 calls per second"})", 429),
     ShopifyError::Kind::Http, "HTTP status 429"},
    {"server_error", json_answer(R"({"errors":"Internal Server Error"})", 500), ShopifyError::Kind::Http,
     "HTTP status 500"},
    {"not_json", json_answer("<html>Bad gateway</html>"), ShopifyError::Kind::Parse, "[json.exception.parse_error", true},
    {"truncated_json", json_answer(R"({"data":{"orders":{"nodes":[)"), ShopifyError::Kind::Parse,
     "[json.exception.parse_error", true},
    {"invalid_utf8", json_answer("{\"data\":\"\xff\"}"), ShopifyError::Kind::Parse, "[json.exception.parse_error", true},
    {"huge_number", json_answer(R"({"data":1e999})"), ShopifyError::Kind::Parse, "[json.exception.out_of_range", true},
    {"cut_transfer", [] {
         // The server announces the full length, sends 5 bytes and drops the connection, so the
         // client must report an Http error rather than parse the partial body.
         CannedAnswer a = json_answer(R"({"data":{"orders":{"nodes":[]}}})");
         // A cut after 5 bytes leaves only part of the announced body.
         a.cut_after = 5;
         return a;
     }(),
     ShopifyError::Kind::Http, "POST ", true},
    {"errors_joined", json_answer(R"({"errors":[{"message":"a"},{"locations":[]},{"message":"b"}],"data":{}})"),
     ShopifyError::Kind::Graphql, "a; b"},
    {"errors_without_messages", json_answer(R"({"errors":[{"message":5}]})"), ShopifyError::Kind::Graphql, ""},
    {"throttled_fixture", json_answer(read_fixture("shopify/throttled.json")), ShopifyError::Kind::Throttled,
     "Throttled"},
    {"throttled_second_entry",
     json_answer(R"({"errors":[{"message":"plain"},{"message":"Slow down","extensions":{"code":"THROTTLED"}}]})"),
     ShopifyError::Kind::Throttled, "Slow down"},
    {"throttled_without_message", json_answer(R"({"errors":[{"extensions":{"code":"THROTTLED"}}]})"),
     ShopifyError::Kind::Throttled, "Throttled"},
    {"throttle_code_case_sensitive", json_answer(R"({"errors":[{"message":"m","extensions":{"code":"throttled"}}]})"),
     ShopifyError::Kind::Graphql, "m"},
    {"neither_errors_nor_data", json_answer(R"({"extensions":{}})"), ShopifyError::Kind::Parse,
     "No 'data' field in response"},
    {"empty_errors_without_data", json_answer(R"({"errors":[]})"), ShopifyError::Kind::Parse,
     "No 'data' field in response"},
    {"top_level_array", json_answer(R"([1,2])"), ShopifyError::Kind::Parse, "No 'data' field in response"},
};

// Uses each row's name as the test name suffix so failures list by case.
INSTANTIATE_TEST_SUITE_P(Shopify, ShopifyGraphqlFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

// RefusingPort holds a bound socket that never listens, so the connect fails at once and no
// concurrent test can take that port.
TEST(ShopifyGraphqlErrors, RefusedConnectionIsHttpError) {
    const testing::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    ShopifyGraphqlClient client("s", kToken);
    client.set_origin(refusing.origin());
    // Passes an empty object as variables, unlike the nullopt used elsewhere; the refused
    // connection means the body is never checked.
    const auto data = client.graphql_request("{ shop { name } }", Json::object());
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind, ShopifyError::Kind::Http);
    EXPECT_TRUE(to_string(data.error()).starts_with("HTTP error: POST " + client.graphql_url() + ": "))
        << to_string(data.error());
    EXPECT_EQ(to_string(data.error()).find(kToken), std::string::npos);
}

TEST(ShopifyGraphqlErrors, StalledAnswerEndsAtTheOverallLimit) {
    // The default overall limit is 60 seconds. The test lowers it to 300 ms so it ends quickly.
    EXPECT_EQ(ShopifyGraphqlClient("s", kToken).graphql_agent().overall_timeout,
              std::optional<std::chrono::milliseconds>(std::chrono::seconds(60)));

    LoopbackServer server;
    ASSERT_TRUE(server.ok());
    CannedAnswer stalled;
    stalled.stall = true;
    server.enqueue(stalled);
    ShopifyGraphqlClient client("s", kToken);
    client.set_origin(server.origin());
    // 300 ms against a 20-second server stall. When the server is destroyed it releases the
    // stalled handler, so teardown does not wait out the stall.
    client.set_graphql_timeout(std::chrono::milliseconds(300));
    // The server holds the answer for 20 s unless released: only the
    // client's limit can end this request early.
    const auto data = client.graphql_request("{ shop { name } }", std::nullopt);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind, ShopifyError::Kind::Http);
    // The timeout must show up as an Http error whose message contains this text.
    EXPECT_NE(data.error().message.find("Timeout was reached"), std::string::npos) << data.error().message;
}

// Each kind renders as a fixed prefix, a colon and the message.
TEST(ShopifyGraphqlErrors, DisplayForms) {
    EXPECT_EQ(to_string({ShopifyError::Kind::Http, "x"}), "HTTP error: x");
    EXPECT_EQ(to_string({ShopifyError::Kind::Parse, "x"}), "Parse error: x");
    EXPECT_EQ(to_string({ShopifyError::Kind::Graphql, "a; b"}), "GraphQL error: a; b");
    EXPECT_EQ(to_string({ShopifyError::Kind::Throttled, "x"}), "Throttled: x");
}

// Three answers are queued first and then consumed in order by three calls. An empty or non-list
// errors member is ignored when data is present, and a duplicated data key still parses.
TEST_F(ShopifyGraphql, DataIsGivenEvenBesideAnEmptyOrOddErrorsMember) {
    const char* bodies[] = {
        R"({"errors":[],"data":{"shop":{"name":"s"}}})",
        R"({"errors":{"message":"not a list"},"data":{"shop":{"name":"s"}}})",
        R"({"data":{"shop":{"name":"s"}},"data":{"shop":{"name":"s"}}})",
    };
    for (const char* body : bodies) server_.enqueue_json(body);
    for (const char* body : bodies) {
        const auto data = client_.graphql_request("{ shop { name } }", std::nullopt);
        ASSERT_TRUE(data) << body << ": " << to_string(data.error());
        EXPECT_EQ(*data, Json::parse(R"({"shop":{"name":"s"}})")) << body;
    }
    // Null data is a success that returns a null Json, not an error.
    server_.enqueue_json(R"({"data":null})");
    const auto null_data = client_.graphql_request("{ shop { name } }", std::nullopt);
    ASSERT_TRUE(null_data);
    EXPECT_TRUE(null_data->is_null());
}

TEST_F(ShopifyGraphql, OrderReturnsReadStatusesAndQuantities) {
    server_.enqueue_json(read_fixture("shopify/order_returns.json"));
    server_.enqueue_json(R"({"data":{"order":null}})");
    const auto returns = client_.order_returns("450789469");
    ASSERT_TRUE(returns) << to_string(returns.error());
    ASSERT_EQ(returns->size(), 2u);
    EXPECT_EQ((*returns)[0], (ShopifyReturn{"gid://shopify/Return/945000954", "#1001-R1", {{3}, {1}},
                                            ReturnStatus::Open}));
    EXPECT_EQ((*returns)[1], (ShopifyReturn{"gid://shopify/Return/945000955", "#1001-R2", {}, ReturnStatus::Canceled}));

    const auto none = client_.order_returns("gid://shopify/Order/7");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_TRUE(sent_body(0)["query"].get<std::string>().starts_with("query OrderReturns($id: ID!)"));
    EXPECT_EQ(sent_body(0)["variables"], Json::parse(R"({"id":"gid://shopify/Order/450789469"})"));
    EXPECT_EQ(sent_body(1)["variables"], Json::parse(R"({"id":"gid://shopify/Order/7"})"));
}

// Per the rows, only an integer quantity is used and it keeps its low 32 bits. For example, 2^32+5
// gives 5 and 2^31 gives INT32_MIN. A missing, null, string, float or out-of-64-bit-range
// quantity, or a non-object item, counts as 1.
TEST_F(ShopifyGraphql, ReturnLineItemQuantities) {
    struct Case {
        const char* item;
        std::int32_t quantity;
    };
    const Case cases[] = {
        {R"({"quantity":3})", 3},
        {R"({})", 1},
        {R"({"quantity":null})", 1},
        {R"({"quantity":"3"})", 1},
        {R"({"quantity":2.0})", 1},
        {R"({"quantity":-4})", -4},
        {R"({"quantity":4294967301})", 5},           // 2^32 + 5: low 32 bits
        {R"({"quantity":2147483648})", INT32_MIN},   // 2^31 wraps
        {R"({"quantity":9223372036854775807})", -1}, // i64 max: low bits all ones
        {R"({"quantity":18446744073709551615})", 1}, // beyond a signed 64-bit integer
        {R"("not an object")", 1},
    };
    // Queues one answer per call on the shared server, so the queue and the calls stay in step.
    for (const Case& c : cases) {
        server_.enqueue_json(std::string(R"({"data":{"order":{"returns":{"nodes":[{"status":"REQUESTED",)") +
                             R"("returnLineItems":{"nodes":[)" + c.item + "]}}]}}}}");
        const auto returns = client_.order_returns("1");
        ASSERT_TRUE(returns) << c.item << ": " << to_string(returns.error());
        ASSERT_EQ(returns->size(), 1u) << c.item;
        ASSERT_EQ((*returns)[0].line_items.size(), 1u) << c.item;
        EXPECT_EQ((*returns)[0].line_items[0].quantity, c.quantity) << c.item;
    }
}

// One unknown status fails the whole answer even though the other node is valid. A missing or
// non-string status reports empty text after the colon.
TEST_F(ShopifyGraphql, UnknownReturnStatusFailsTheWholeAnswer) {
    struct Case {
        const char* status_member;
        const char* message;
    };
    const Case cases[] = {
        {R"("status":"closed",)", "Unknown return status: closed"},
        {R"("status":"",)", "Unknown return status: "},
        {"", "Unknown return status: "},
        {R"("status":3,)", "Unknown return status: "},
        {R"("status":"REFUNDED",)", "Unknown return status: REFUNDED"},
    };
    for (const Case& c : cases) {
        server_.enqueue_json(std::string(R"({"data":{"order":{"returns":{"nodes":[{"status":"OPEN","id":"a"},{)") +
                             c.status_member + R"("id":"b"}]}}}})");
        const auto returns = client_.order_returns("1");
        ASSERT_FALSE(returns) << c.status_member;
        EXPECT_EQ(returns.error(), (ShopifyError{ShopifyError::Kind::Parse, c.message})) << c.status_member;
    }
}

// Only exact uppercase text parses, so a leading space, lowercase or the "CANCELLED" spelling
// gives nullopt. REQUESTED, APPROVED and OPEN count as open.
TEST(ShopifyReturnStatus, ParsedByExactTextAndOpenness) {
    struct Case {
        const char* text;
        std::optional<ReturnStatus> status;
        bool open;
    };
    const Case cases[] = {
        {"REQUESTED", ReturnStatus::Requested, true}, {"APPROVED", ReturnStatus::Approved, true},
        {"OPEN", ReturnStatus::Open, true},           {"CLOSED", ReturnStatus::Closed, false},
        {"DECLINED", ReturnStatus::Declined, false},  {"CANCELED", ReturnStatus::Canceled, false},
        {"closed", std::nullopt, false},              {"", std::nullopt, false},
        {"CANCELLED", std::nullopt, false},           {" OPEN", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_return_status(c.text), c.status) << c.text;
        if (c.status) {
            EXPECT_EQ(is_open(*c.status), c.open) << c.text;
        }
    }
}

TEST_F(ShopifyGraphql, ReturnTrackingGivesDeliveryStates) {
    server_.enqueue_json(read_fixture("shopify/return_tracking.json"));
    const auto deliveries = client_.return_tracking("945000954");
    ASSERT_TRUE(deliveries) << to_string(deliveries.error());
    const std::vector<ReverseDelivery> expected = {
        {"gid://shopify/ReverseDelivery/71409749", ReverseDeliveryState::in_transit()},
        {"gid://shopify/ReverseDelivery/71409750", ReverseDeliveryState::unknown("no_tracking_number")},
        {"gid://shopify/ReverseDelivery/71409751", ReverseDeliveryState::delivered()},
        {"gid://shopify/ReverseDelivery/71409752", ReverseDeliveryState::unknown("no_tracking_number")},
    };
    EXPECT_EQ(*deliveries, expected);
    EXPECT_TRUE(sent_body(0)["query"].get<std::string>().starts_with("query ReturnTracking($id: ID!)"));
    EXPECT_EQ(sent_body(0)["variables"], Json::parse(R"({"id":"gid://shopify/Return/945000954"})"));

    // A numeric tracking number reads as unknown("no_tracking_number"), while a string one reads
    // as in transit. An order with no reverseDeliveries, or with non-array nodes, adds nothing,
    // and a delivery without an id gets "".
    server_.enqueue_json(R"({"data":{"node":{"reverseFulfillmentOrders":{"nodes":[
        {"reverseDeliveries":{"nodes":[{"deliverable":{"tracking":{"number":42}}},
                                       {"deliverable":{"tracking":{"number":"T"}}}]}},
        {"status":"COMPLETED"},
        {"status":"COMPLETED","reverseDeliveries":{"nodes":"x"}}
    ]}}}})");
    const auto odd = client_.return_tracking("gid://shopify/Return/5");
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, (std::vector<ReverseDelivery>{{"", ReverseDeliveryState::unknown("no_tracking_number")},
                                                  {"", ReverseDeliveryState::in_transit()}}));
    EXPECT_EQ(sent_body(1)["variables"], Json::parse(R"({"id":"gid://shopify/Return/5"})"));
}

TEST(ShopifyReverseDeliveryState, DebugForms) {
    EXPECT_EQ(debug_form(ReverseDeliveryState::in_transit()), "InTransit");
    EXPECT_EQ(debug_form(ReverseDeliveryState::delivered()), "Delivered");
    EXPECT_EQ(debug_form(ReverseDeliveryState::unknown("no_tracking_number")), R"(Unknown("no_tracking_number"))");
}

// The bodies include 100,000-deep nesting, a lone surrogate escape, a byte-order mark and an empty
// body. Each call must either fail or return a small result; the checks only bound the sizes.
TEST_F(ShopifyGraphql, HostileAnswersNeverCrash) {
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "[";
    for (int i = 0; i < 100'000; ++i) deep += "]";
    const std::string hostile[] = {
        R"({"data":{"orders":[],"order":5,"node":"x"}})",
        R"({"data":{"orders":{"nodes":{"a":1},"pageInfo":[]},"order":{"returns":{"nodes":7}},"node":{"reverseFulfillmentOrders":{"nodes":[1,null,"x"]}}}})",
        R"({"data":{"orders":{"nodes":[null,1,[],{"customer":[]}]},"order":{"returns":{"nodes":[]}}}})",
        R"({"data":)" + deep + "}",
        R"({"data":{"deep":)" + deep + R"(,"orders":{"nodes":[{"customer":{"firstName":"\ud800"}}]}}})",
        R"({"errors":[null,5,"x",{"extensions":"THROTTLED"}],"data":{}})",
        "\xef\xbb\xbf{\"data\":{}}",
        "",
    };
    for (const std::string& body : hostile) {
        // Three copies are queued because each body is read by three calls.
        for (int call = 0; call < 3; ++call) server_.enqueue_json(body);
        support::DiagCapture diag;
        const auto orders = client_.fetch_tagged_orders("t");
        const auto returns = client_.order_returns("1");
        const auto tracking = client_.return_tracking("1");
        if (orders) {
            EXPECT_LE(orders->size(), 1u);
        }
        if (returns) {
            EXPECT_TRUE(returns->empty());
        }
        if (tracking) {
            EXPECT_LE(tracking->size(), 3u);
        }
    }
}

}  // namespace
}  // namespace tolvane::integrations::shopify
