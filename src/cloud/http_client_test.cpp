/*
 * Runs the cloud HTTP client over real TLS connections to a scripted HTTPS peer and checks both
 * ends: the result the caller gets and the requests the peer recorded. A fixture issues
 * certificates from one test CA and starts a fresh peer for each test. A test scripts its replies
 * first, then builds a request, sends it, and often passes the response on to the JSON reader.
 * Afterwards the peer's record shows what travelled, or that nothing did. The plain tests at the
 * end need no peer: they cover parsing an origin, building a client, and reading the endpoint from
 * the environment.
 */
#include "cloud/http_client.h"

#include <stdlib.h>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_tls.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::ConnectionTrap;
using testing::LeafOptions;
using testing::PeerReply;
using testing::ScriptedHttpsPeer;
using testing::TestPki;

// The test CA is static and shared by the suite, while the peer is an ordinary member. GoogleTest
// constructs a new fixture object for each test, so the peer's record starts empty and a test may
// assert exact request counts.
class CloudRequestTest : public ::testing::Test {
protected:
    // GoogleTest calls this before it constructs the first fixture object. That order matters
    // because the constructor below already dereferences pki_ to issue the peer's certificate.
    static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
    static void TearDownTestSuite() { pki_.reset(); }

    CloudRequestTest() : peer_(pki_->issue_leaf()) {}

    static CloudClientSettings short_settings() {
        CloudClientSettings settings = cloud_client_settings();
        // Generous: a loaded machine running the sanitizer build handshakes slowly.
        settings.request_timeout = 30s;
        settings.connect_timeout = 10s;
        // The peer's certificate comes from the test CA, which the system store does not hold.
        // Without this file the handshake fails, as the first case of
        // CertificatesThatDoNotCheckOutAreRefused shows.
        settings.extra_ca_file = pki_->ca_file();
        return settings;
    }

    // Each call builds a new client with no open connections, so tests about sharing a connection
    // must call this once and keep the pointer. The default argument is evaluated at each call, by
    // which time pki_ is set. EXPECT stands here because ASSERT returns without a value and would
    // not compile in a function that returns one.
    std::shared_ptr<const CloudHttpClient> client(CloudClientSettings settings = short_settings()) {
        auto origin = CloudOrigin::parse(peer_.origin());
        EXPECT_TRUE(origin);
        auto built = CloudHttpClient::build(*origin, std::move(settings));
        EXPECT_TRUE(built) << built.error().text;
        return *built;
    }

    // Sends one GET on a client of its own. The limit has to be set before send(), which consumes
    // the request. A refused path and a failed send come back through the same Result, so callers
    // need only one check.
    Result<CloudResponse> get(std::string_view path, std::size_t limit = kAuthResponseLimit) {
        auto request = build_cloud_request(client(), "GET", path);
        if (!request) return fail(request.error());
        request->set_response_limit(limit);
        return std::move(*request).send();
    }

    // The same limit is used twice: first while the body arrives, then by the JSON reader, which
    // turns an oversized body into an error. get() alone would report such a body as a successful
    // send.
    Result<std::pair<std::uint16_t, Json>> get_json(std::string_view path, std::size_t limit = kAuthResponseLimit) {
        auto response = get(path, limit);
        if (!response) return fail(response.error());
        return read_json_response(std::move(*response), limit);
    }

    static std::unique_ptr<TestPki> pki_;
    ScriptedHttpsPeer peer_;
};

// The in-class declaration only announces the static member; this defines it. It stays null until
// SetUpTestSuite runs.
std::unique_ptr<TestPki> CloudRequestTest::pki_;

// Folds a Result into one string, so a single EXPECT_EQ covers both outcomes and a mismatch prints
// the actual error code. The parentheses keep "(success)" distinct from the error codes. error()
// is read only when there is no value.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

TEST_F(CloudRequestTest, SendsTheCommonHeadersAndTheExactBody) {
    peer_.reply("/api/cloud/v1/auth/native/otp/request", PeerReply::json(R"({"ok":true})"));
    auto request = build_cloud_request(client(), "POST", "/auth/native/otp/request?step=1", "tok-EN_1");
    ASSERT_TRUE(request);
    // The control byte is legal in a body although it would be refused in a path. The body is 4
    // characters up to the first space, 1 control byte, and 6 for " bytes", which makes the 11
    // expected as content-length below.
    request->add_header("If-Match", "\"r1\"").set_body("raw \x01 bytes");
    auto sent = std::move(*request).send();
    ASSERT_TRUE(sent) << sent.error().text;
    auto answer = read_json_response(std::move(*sent), kAuthResponseLimit);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->first, 200);
    EXPECT_EQ(answer->second, Json::parse(R"({"ok":true})"));

    const auto seen = peer_.requests();
    // This must stop the test on a mismatch, since seen[0] is read next. It also shows that the
    // request went out exactly once.
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/cloud/v1/auth/native/otp/request?step=1");
    EXPECT_EQ(r.header("x-plumweft-client"), "native-v1");
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-EN_1");
    EXPECT_EQ(r.header("user-agent"), "Plumweft/CloudBeta (linux)");
    EXPECT_EQ(r.header("if-match"), "\"r1\"");
    EXPECT_EQ(r.body, "raw \x01 bytes");
    // Nothing is derived from the body but its length.
    EXPECT_FALSE(r.has_header("content-type"));
    EXPECT_FALSE(r.has_header("expect"));
    EXPECT_EQ(r.header("content-length"), "11");
}

TEST_F(CloudRequestTest, FallbackClientSendsNoUserAgentAndNoAuthorizationWithoutCredential) {
    peer_.reply("/api/cloud/v1/me", PeerReply::json("{}"));
    // Only the time-out and the CA file are changed, so the user agent stays as the fallback
    // settings leave it: unset. The missing authorization header has a different cause, namely
    // that no credential is passed to the builder.
    CloudClientSettings settings = fallback_client_settings();
    settings.request_timeout = 30s;
    settings.extra_ca_file = pki_->ca_file();
    auto request = build_cloud_request(client(settings), "GET", "/me");
    ASSERT_TRUE(request);
    ASSERT_TRUE(std::move(*request).send());
    const auto seen = peer_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].has_header("user-agent"));
    EXPECT_FALSE(seen[0].has_header("authorization"));
}

TEST_F(CloudRequestTest, RefusesUnsafePathsBeforeSending) {
    // "/a..b" is refused although its dots are not a path segment, and "/%2e%2e/x" because of the
    // percent sign alone. The entry with a NUL needs its explicit length of 4: built from a plain
    // literal it would end at "/a", which is a valid path. "/a\x7f" covers DEL, the control
    // character that lies above the printable range.
    const std::string refused[] = {"",          "me",          "/a/../b",  "/a..b",   "/%2e%2e/x",
                                   "/a#frag",   "/a\\b",       "/a\r\nX: y", "/a\n",   std::string("/a\0b", 4),
                                   "/a\x01",    "/a\x7f"};
    for (const auto& path : refused) {
        EXPECT_EQ(error_of(build_cloud_request(client(), "GET", path)), "cloud_invalid_path") << path;
    }
    EXPECT_TRUE(peer_.requests().empty());
    // The counterpart to the refusals: a query with "?", "=" and "&" passes, so the check does not
    // simply reject all punctuation.
    EXPECT_TRUE(build_cloud_request(client(), "GET", "/canvases?limit=5&after=x"));
}

TEST_F(CloudRequestTest, RefusesCredentialsThatCannotTravelInAHeader) {
    // The first and last entries are not UTF-8; "\xc0\xaf" is an overlong form of "/", which a lax
    // decoder would let through. The others are valid UTF-8 but do not fit in a header value: a
    // line break would start a new header, and the trailing space and the control byte are refused
    // as well.
    for (const std::string_view credential : {"\xff\xfe", "a\r\nb", "trailing ", "tab\x01", "\xc0\xaf"}) {
        EXPECT_EQ(error_of(build_cloud_request(client(), "GET", "/me", credential)), "cloud_invalid_credential")
            << credential;
    }
}

TEST_F(CloudRequestTest, MalformedMethodOrExtraHeaderFailsAtSendingWithoutTraffic) {
    // Building succeeds even with a space in the method. Unlike a bad path or credential, this
    // mistake is reported only by send(), and with the same code as a lost network.
    auto bad_method = build_cloud_request(client(), "GE T", "/me");
    ASSERT_TRUE(bad_method);
    EXPECT_EQ(error_of(std::move(*bad_method).send()), "cloud_network_unavailable");

    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"Bad Name", "v"}, {"X-Ok", "line\r\nInjected: 1"}, {"", "v"}, {"X-Ok", " padded"}}) {
        auto request = build_cloud_request(client(), "GET", "/me");
        ASSERT_TRUE(request);
        request->add_header(name, value);
        EXPECT_EQ(error_of(std::move(*request).send()), "cloud_network_unavailable") << name << ": " << value;
    }
    EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(CloudRequestTest, BodyLimitIsExactForWholeAndChunkedBodies) {
    constexpr std::size_t kLimit = 1000;
    // Both strings are complete JSON values, so size alone decides the outcome. With the quotes,
    // exact is 998 + 2 = 1000 bytes, right at the limit, and over is 999 + 2 = 1001, one byte past
    // it.
    const std::string exact = "\"" + std::string(kLimit - 2, 'a') + "\"";
    const std::string over = "\"" + std::string(kLimit - 1, 'a') + "\"";
    struct Case {
        PeerReply::Body mode;
        std::string body;
        std::string expected;
    };
    // The two modes exercise different checks. A whole body announces its length and can be
    // refused up front, while a chunked one announces none, so the bytes have to be counted as
    // they arrive. The 5,000,000 spaces show that counting stops early instead of collecting
    // everything first.
    const Case cases[] = {
        {PeerReply::Body::Whole, exact, "(success)"},
        {PeerReply::Body::Chunked, exact, "(success)"},
        {PeerReply::Body::Whole, over, "cloud_invalid_response"},
        {PeerReply::Body::Chunked, over, "cloud_invalid_response"},
        {PeerReply::Body::Chunked, std::string(5'000'000, ' '), "cloud_invalid_response"},
    };
    for (const auto& c : cases) {
        peer_.reply("/api/cloud/v1/x", PeerReply::json(c.body).with_mode(c.mode));
        auto response = get("/x", kLimit);
        // An oversized body does not make the send fail, because the answer's head did arrive. The
        // refusal is kept in the response and becomes an error only in read_json_response.
        ASSERT_TRUE(response) << response.error().text;
        // Reading stops one byte past the limit, whatever the peer sends.
        EXPECT_LE(response->body.size(), kLimit + 1);
        EXPECT_EQ(error_of(read_json_response(std::move(*response), kLimit)), c.expected)
            << static_cast<int>(c.mode) << " " << c.body.size();
    }
}

TEST_F(CloudRequestTest, AnnouncedOversizeIsRefusedWithoutReadingTheBody) {
    peer_.reply("/api/cloud/v1/big", PeerReply::json(std::string(200'000, 'x')));
    auto response = get("/big", 1000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body_state, CloudResponse::Body::AnnouncedOverLimit);
    // The empty body separates this case from OverLimit, where up to limit + 1 bytes would have
    // been kept.
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(error_of(read_json_response(std::move(*response), 1000)), "cloud_invalid_response");
}

TEST_F(CloudRequestTest, RedirectsAreAnsweredNotFollowed) {
    // The redirect's target is given a good answer on purpose. A client that followed it would
    // return status 200 and leave a second path in the peer's record, and both are checked below.
    peer_.reply("/api/cloud/v1/elsewhere", PeerReply::json("{}"));
    for (int status : {301, 302, 303, 307, 308}) {
        peer_.reply("/api/cloud/v1/moved",
                    PeerReply::json(R"({"moved":true})", status)
                        .with_header("Location", peer_.origin() + "/api/cloud/v1/elsewhere"));
        auto response = get("/moved");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status);
        // The body is valid JSON, so it is the 3xx status alone that makes the reader refuse it.
        EXPECT_EQ(error_of(read_json_response(std::move(*response), kAuthResponseLimit)), "cloud_invalid_response");
    }
    for (const auto& seen : peer_.requests()) EXPECT_EQ(seen.target, "/api/cloud/v1/moved");
}

TEST_F(CloudRequestTest, ErrorStatusesAndAnyJsonValueReachTheCaller) {
    struct Case {
        int status;
        std::string body;
        std::string expected;  // JSON text, or the error
    };
    // An error status does not turn the answer into an error: 404 and 500 reach the caller with
    // their JSON. An empty body is refused even with 204, where it is normal, because the reader
    // demands exactly one JSON value. "1 2" is refused for holding two.
    const Case cases[] = {
        {404, R"({"error":"not_found"})", R"({"error":"not_found"})"},
        {500, "[1,2]", "[1,2]"},
        {200, "null", "null"},
        {201, " \"text\" ", "\"text\""},
        {200, "17", "17"},
        {204, "", "cloud_invalid_response"},
        {200, "", "cloud_invalid_response"},
        {200, "{\"a\":", "cloud_invalid_response"},
        {200, "<html>", "cloud_invalid_response"},
        {200, "1 2", "cloud_invalid_response"},
    };
    for (const auto& c : cases) {
        peer_.reply("/api/cloud/v1/s", PeerReply::json(c.body, c.status));
        auto answer = get_json("/s");
        if (c.expected == "cloud_invalid_response") {
            EXPECT_EQ(error_of(answer), c.expected) << c.status << " " << c.body;
        } else {
            ASSERT_TRUE(answer) << c.body << ": " << answer.error().text;
            EXPECT_EQ(answer->first, c.status);
            // The value is written out again before comparing, so blanks around it drop out: the
            // body " \"text\" " is expected as "\"text\"".
            EXPECT_EQ(to_json_text(answer->second), c.expected);
        }
    }
}

TEST_F(CloudRequestTest, LostConnectionsAndSlowPeersAreNetworkFailures) {
    peer_.reply("/api/cloud/v1/cut", PeerReply::json(std::string(100'000, ' ')).with_mode(PeerReply::Body::CloseMidBody));
    // The limit of 8,454,144 bytes is far above the 100,000 announced, so only the lost connection
    // can end this read. The send still succeeds, and the loss shows up as a network error from
    // the reader.
    auto cut = get("/cut", kApiResponseLimit);
    ASSERT_TRUE(cut) << "the head arrived; the body did not";
    EXPECT_EQ(error_of(read_json_response(std::move(*cut), kApiResponseLimit)), "cloud_network_unavailable");

    peer_.reply("/api/cloud/v1/slow", PeerReply::json("{}").with_delay(1500ms));
    CloudClientSettings impatient = short_settings();
    // The peer waits 1500 ms before it answers, five times the limit for the whole request. No
    // head arrives in time, so here send() itself fails, unlike the cut body above.
    impatient.request_timeout = 300ms;
    auto request = build_cloud_request(client(impatient), "GET", "/slow");
    ASSERT_TRUE(request);
    EXPECT_EQ(error_of(std::move(*request).send()), "cloud_network_unavailable");
}

TEST_F(CloudRequestTest, PartTransfersTradeTheWholeRequestLimitForAStallLimit) {
    peer_.reply("/api/cloud/v1/slow", PeerReply::json("{}").with_delay(1500ms));
    CloudClientSettings impatient = short_settings();
    impatient.request_timeout = 300ms;

    // Slower than any other request may be, and still moving: it completes.
    auto patient = build_cloud_request(client(impatient), "GET", "/slow");
    ASSERT_TRUE(patient);
    // The 1.5 s of silence is well inside the 10 s stall window, so the transfer survives. Success
    // also proves that these limits replace the client's 300 ms, which would have ended it.
    patient->set_transfer_limits(TransferLimits{10s, 1, 10s, 30s});
    auto done = std::move(*patient).send();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->status, 200);

    // Nothing arrives for the whole stall window: given up long before the
    // outer bound.
    peer_.reply("/api/cloud/v1/stalled", PeerReply::json("{}").with_delay(5000ms));
    auto stalled = build_cloud_request(client(impatient), "GET", "/stalled");
    ASSERT_TRUE(stalled);
    // With a 1 s window the stall limit ends this long before the reply at 5 s. If it were not
    // enforced, that reply would arrive within the 30 s outer bound and the send would succeed, so
    // the error alone proves the point without measuring time.
    stalled->set_transfer_limits(TransferLimits{10s, 1024, 1s, 30s});
    EXPECT_EQ(error_of(std::move(*stalled).send()), "cloud_network_unavailable");
}

TEST_F(CloudRequestTest, NothingListeningIsANetworkFailure) {
    // The trap provides a port number that was just in use by this test. It must be gone before
    // the request is sent, hence the inner block, so that the connection attempt finds no
    // listener.
    int closed_port = 0;
    {
        ConnectionTrap trap;
        closed_port = trap.port();
    }
    auto origin = CloudOrigin::parse("https://127.0.0.1:" + std::to_string(closed_port));
    ASSERT_TRUE(origin);
    auto built = CloudHttpClient::build(*origin, short_settings());
    ASSERT_TRUE(built);
    auto request = build_cloud_request(*built, "GET", "/me");
    ASSERT_TRUE(request);
    EXPECT_EQ(error_of(std::move(*request).send()), "cloud_network_unavailable");
}

TEST_F(CloudRequestTest, CertificatesThatDoNotCheckOutAreRefused) {
    TestPki stranger("Someone Else's CA");
    struct Case {
        const char* what;
        testing::LeafFiles leaf;
        bool trust_our_ca;
    };
    // Each case departs from the working set-up in one respect. For the unknown CA our own CA file
    // stays configured, which shows that adding one CA does not admit certificates issued by
    // another.
    const Case cases[] = {
        {"our CA not trusted (system store only)", pki_->issue_leaf(), false},
        {"issued for another address", pki_->issue_leaf(LeafOptions::for_ip("127.0.0.2")), true},
        {"expired", pki_->issue_leaf(LeafOptions::expired()), true},
        {"issued by an unknown CA", stranger.issue_leaf(), true},
    };
    for (const auto& c : cases) {
        ScriptedHttpsPeer peer(c.leaf);
        peer.reply("/api/cloud/v1/me", PeerReply::json("{}"));
        CloudClientSettings settings = short_settings();
        if (!c.trust_our_ca) settings.extra_ca_file.reset();
        auto built = CloudHttpClient::build(*CloudOrigin::parse(peer.origin()), settings);
        ASSERT_TRUE(built);
        auto request = build_cloud_request(*built, "GET", "/me");
        ASSERT_TRUE(request);
        EXPECT_EQ(error_of(std::move(*request).send()), "cloud_network_unavailable") << c.what;
        // The peer must have recorded nothing: the certificate is checked during the handshake,
        // before any method, path or header is sent.
        EXPECT_TRUE(peer.requests().empty()) << c.what;
    }
}

TEST_F(CloudRequestTest, ProxyVariablesAreIgnored) {
    ConnectionTrap proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    std::map<std::string, std::optional<std::string>> saved;
    // The environment belongs to the whole process, so the old values are put back later. They are
    // copied into strings because setenv may invalidate the pointer getenv returned. nullopt marks
    // a variable that was not set, which is different from one set to an empty string.
    for (const char* name : names) {
        const char* old = ::getenv(name);
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, proxy_url.c_str(), 1);
    }
    // A NO_PROXY entry covering the peer's address would make even a client that honours proxies
    // connect directly, and the test would then pass without proving anything.
    const char* old_no_proxy = ::getenv("NO_PROXY");
    const std::optional<std::string> saved_no_proxy = old_no_proxy ? std::optional<std::string>(old_no_proxy) : std::nullopt;
    ::unsetenv("NO_PROXY");

    peer_.reply("/api/cloud/v1/me", PeerReply::json("{}"));
    auto answer = get_json("/me");

    // Restoring comes before the first ASSERT, since a failing ASSERT leaves the test at once and
    // would let the proxy settings leak into later tests.
    for (const auto& [name, value] : saved) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    if (saved_no_proxy) ::setenv("NO_PROXY", saved_no_proxy->c_str(), 1);

    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(CloudRequestTest, CheckedSendRechecksBeforeAndAfterTheRequest) {
    peer_.reply("/api/cloud/v1/me", PeerReply::json("{}"));
    // Each call builds and sends a fresh request, because send_checked_request consumes the one it
    // is given. Only the recheck differs between the three scenarios.
    auto checked = [&](std::function<Result<void>()> recheck) {
        auto request = build_cloud_request(client(), "GET", "/me", "tok");
        EXPECT_TRUE(request);
        return send_checked_request(std::move(*request), recheck);
    };

    EXPECT_EQ(error_of(checked([] { return fail("cloud_stale_session"); })), "cloud_stale_session");
    EXPECT_TRUE(peer_.requests().empty()) << "nothing is sent when the first check fails";

    // A sign-out in another task while the request is in flight: the service
    // answered 200, yet the answer is stale.
    int calls = 0;
    // Passes the first time, before sending, and fails the second time, after the answer arrived.
    // The counter is captured by reference, so it keeps counting in the test's own variable even
    // though the lambda is copied into a std::function.
    auto signed_out_meanwhile = [&]() -> Result<void> {
        if (++calls == 1) return {};
        return fail("cloud_stale_session");
    };
    EXPECT_EQ(error_of(checked(signed_out_meanwhile)), "cloud_stale_session");
    EXPECT_EQ(calls, 2);
    // One request in total: the first scenario sent none, and this one was sent before its second
    // check failed.
    EXPECT_EQ(peer_.requests().size(), 1u);

    auto fine = checked([] { return Result<void>{}; });
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

// One client keeps its connection between requests; what a request sends is
// still only its own: method, body, credential and headers of the request
// before it on the same connection never come along.
TEST_F(CloudRequestTest, ASeriesOnOneClientSharesItsConnectionAndNothingElse) {
    peer_.reply("/api/cloud/v1/item", PeerReply::json(R"({"item":1})"));
    peer_.reply("/api/cloud/v1/other", PeerReply::json(R"({"other":2})"));
    struct Step {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        std::optional<std::string> credential;
        bool part_transfer;
        std::string answer;
    };
    // The order puts plain requests right after ones with something to leave behind. The first GET
    // follows a PUT that had a body, a credential, an extra header and its own transfer limits.
    // The GET after HEAD must receive a body again, and the last GET must not repeat the POST's
    // body or token. HEAD expects an empty answer because its response never carries a body.
    const Step steps[] = {
        {"PUT", "/item", "part bytes", "tok-1", true, R"({"item":1})"},
        {"GET", "/other", std::nullopt, std::nullopt, false, R"({"other":2})"},
        {"DELETE", "/item", std::nullopt, "tok-2", false, R"({"item":1})"},
        {"HEAD", "/other", std::nullopt, std::nullopt, false, ""},
        {"GET", "/item", std::nullopt, std::nullopt, false, R"({"item":1})"},
        {"POST", "/other", "{}", "tok-3", false, R"({"other":2})"},
        {"GET", "/item", std::nullopt, std::nullopt, false, R"({"item":1})"},
    };
    // Created once, outside the loop: a client per step would open a new connection each time and
    // defeat the comparison of ports below.
    auto shared = client();
    for (const Step& step : steps) {
        auto request = build_cloud_request(shared, step.method, step.path, step.credential);
        ASSERT_TRUE(request);
        if (step.part_transfer) {
            request->add_header("X-Content-SHA256", "ab").set_transfer_limits(kPartTransferLimits);
        }
        if (step.body) request->set_body(*step.body);
        auto sent = std::move(*request).send();
        ASSERT_TRUE(sent) << step.method << " " << step.path << ": " << sent.error().text;
        EXPECT_EQ(sent->status, 200) << step.method << " " << step.path;
        EXPECT_EQ(sent->body.view(), step.answer) << step.method << " " << step.path;
    }

    const auto seen = peer_.requests();
    // Equal counts make it valid to index steps with i, and they also show that no step was sent
    // twice.
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Step& step = steps[i];
        const testing::SeenRequest& r = seen[i];
        EXPECT_EQ(r.method, step.method) << "step " << i;
        EXPECT_EQ(r.target, std::string("/api/cloud/v1") + step.path) << "step " << i;
        EXPECT_EQ(r.body, step.body.value_or("")) << "step " << i;
        EXPECT_EQ(r.has_header("content-length"), step.body.has_value()) << "step " << i;
        EXPECT_EQ(r.has_header("authorization"), step.credential.has_value()) << "step " << i;
        if (step.credential) {
            EXPECT_EQ(r.header("authorization"), "Bearer " + *step.credential) << "step " << i;
        }
        EXPECT_EQ(r.has_header("x-content-sha256"), step.part_transfer) << "step " << i;
        EXPECT_EQ(r.header("x-plumweft-client"), "native-v1") << "step " << i;
        // The remote port is the client's end of the connection as the peer sees it. The same port
        // for every step means the first connection carried the whole series.
        EXPECT_EQ(r.remote_port, seen[0].remote_port) << "step " << i << " came on a new connection";
    }
}

// A transfer cut short, by the limit or by the peer, ends its connection; the
// client's next request gets its own whole answer on a fresh one.
TEST_F(CloudRequestTest, ARequestAfterABrokenOneGetsItsOwnWholeAnswer) {
    using Body = CloudResponse::Body;
    const std::string large(100'000, 'x');
    peer_.reply("/api/cloud/v1/announced", PeerReply::json(large));
    peer_.reply("/api/cloud/v1/chunked", PeerReply::json(large).with_mode(PeerReply::Body::Chunked));
    peer_.reply("/api/cloud/v1/cut", PeerReply::json(large).with_mode(PeerReply::Body::CloseMidBody));
    peer_.reply("/api/cloud/v1/me", PeerReply::json(R"({"me":true})"));
    struct Case {
        const char* path;
        std::size_t limit;
        Body state;
    };
    // Three ways to end early: before any of the body is read, after 1001 bytes of a chunked body,
    // and by the peer closing. In the last case the limit is far above the 100,000 bytes, so it
    // cannot be the cause.
    const Case cases[] = {
        {"/announced", 1000, Body::AnnouncedOverLimit},
        {"/chunked", 1000, Body::OverLimit},
        {"/cut", kApiResponseLimit, Body::ReadFailed},
    };
    auto shared = client();
    auto send = [&](const char* path, std::size_t limit) {
        auto request = build_cloud_request(shared, "GET", path);
        EXPECT_TRUE(request);
        request->set_response_limit(limit);
        return std::move(*request).send();
    };
    for (const Case& c : cases) {
        auto broken = send(c.path, c.limit);
        ASSERT_TRUE(broken) << c.path;
        EXPECT_EQ(broken->body_state, c.state) << c.path;
        // Sent on the same client right after the broken transfer. If the old connection were
        // reused, leftover bytes of the large body could be taken for the start of this answer.
        auto next = send("/me", kAuthResponseLimit);
        ASSERT_TRUE(next) << "after " << c.path << ": " << next.error().text;
        EXPECT_EQ(next->body_state, Body::Complete) << "after " << c.path;
        EXPECT_EQ(next->body.view(), R"({"me":true})") << "after " << c.path;
    }
}

// Servers close connections that sat idle, without a word: the request after
// such a close is sent again on a new connection instead of failing.
TEST_F(CloudRequestTest, AConnectionTheServerClosedWhileIdleIsReplacedUnnoticed) {
    ScriptedHttpsPeer brief(pki_->issue_leaf(), 1s);
    brief.reply("/api/cloud/v1/me", PeerReply::json(R"({"me":true})"));
    auto origin = CloudOrigin::parse(brief.origin());
    ASSERT_TRUE(origin);
    auto built = CloudHttpClient::build(*origin, short_settings());
    ASSERT_TRUE(built);
    for (int i = 0; i < 2; ++i) {
        // The pause of 1.5 s outlasts the 1 s given to the peer above, so the peer has closed the
        // connection before the second request starts.
        if (i > 0) std::this_thread::sleep_for(1500ms);
        auto request = build_cloud_request(*built, "GET", "/me");
        ASSERT_TRUE(request);
        auto sent = std::move(*request).send();
        ASSERT_TRUE(sent) << "request " << i << ": " << sent.error().text;
        EXPECT_EQ(sent->body.view(), R"({"me":true})");
    }
    const auto seen = brief.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Guards the test itself: equal ports would mean the connection was never closed, and the
    // second request would have succeeded without any replacement taking place.
    EXPECT_NE(seen[0].remote_port, seen[1].remote_port) << "the peer did not close the idle connection";
}

// Several threads sending on one client at once each get their own answer.
TEST_F(CloudRequestTest, ConcurrentRequestsOnOneClientEachGetTheirOwnAnswer) {
    constexpr int kThreads = 6;
    constexpr int kEach = 4;
    // Scripts 6 * 4 = 24 distinct answers before any thread starts. Each body names its own
    // number, so an answer delivered to the wrong request is recognised.
    for (int i = 0; i < kThreads * kEach; ++i) {
        peer_.reply("/api/cloud/v1/n" + std::to_string(i), PeerReply::json(R"({"n":)" + std::to_string(i) + "}"));
    }
    auto shared = client();
    // One slot per thread, sized in advance: each thread appends only to its own string and the
    // vector never grows, so no lock is needed. The main thread reads the slots after joining.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The other
        // variables are captured by reference and outlive the threads, which are joined before the
        // function ends.
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) {
                // Gives each thread its own block of numbers: thread 2 at k = 3 asks for 2 * 4 + 3
                // = 11, and no two threads share a path.
                const int n = t * kEach + k;
                auto request = build_cloud_request(shared, "GET", "/n" + std::to_string(n));
                auto sent = request ? std::move(*request).send() : fail(request.error());
                const std::string expected = R"({"n":)" + std::to_string(n) + "}";
                if (!sent) {
                    failures[t] += " n" + std::to_string(n) + " (" + sent.error().text + ")";
                } else if (sent->body.view() != expected) {
                    failures[t] += " n" + std::to_string(n) + " answered " + std::to_string(sent->status) + " " +
                                   std::string(sent->body.view());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(CloudOrigin, AcceptsOnlyBareHttpsOrigins) {
    for (const char* ok : {"https://127.0.0.1:8443", "https://cloud.example.org", "https://[::1]:443", "https://a-b.c"}) {
        auto parsed = CloudOrigin::parse(ok);
        ASSERT_TRUE(parsed) << ok;
        // The text is kept exactly as given, because request URLs are made by appending the path
        // to it. This is also why a lone trailing slash is refused below: it would double the
        // slash.
        EXPECT_EQ(parsed->text(), ok);
    }
    for (const char* refused :
         {"http://127.0.0.1:8443", "https://127.0.0.1/", "https://h/api", "https://h?q=1", "https://h#f",
          "https://user@h", "https://u:p@h", "https://", "https://h:", "https://h:0", "https://h:65536",
          "https://h:80x", "https://h:-1", "HTTPS://h", "ftp://h", "", " https://h", "https://h ", "https://[::1",
          "https://h\\x", "https://h%41"}) {
        EXPECT_EQ(error_of(CloudOrigin::parse(refused)), "cloud_network_unavailable") << refused;
    }
}

TEST(CloudHttpClientBuild, ExtraCaFileMustHoldACertificate) {
    testing::TempDir dir;
    testing::write_file_text(dir / "empty.pem", "");
    // Has the right PEM markers but no certificate between them, so finding the markers is not
    // enough for build() to succeed.
    testing::write_file_text(dir / "junk.pem", "-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n");
    for (const char* name : {"missing.pem", "empty.pem", "junk.pem"}) {
        CloudClientSettings settings = cloud_client_settings();
        settings.extra_ca_file = dir / name;
        // No origin is passed, which build() accepts, as the next test shows. The error can
        // therefore come only from the CA file.
        EXPECT_EQ(error_of(CloudHttpClient::build(std::nullopt, settings)), "cloud_network_unavailable") << name;
    }
}

TEST(CloudHttpClientBuild, ClientWithoutOriginAnswersNetworkUnavailable) {
    auto built = CloudHttpClient::build(std::nullopt, fallback_client_settings());
    ASSERT_TRUE(built);
    // Building a request works without an origin; the absence is reported only by send(). Code
    // using the fallback client therefore sees the same error as when the network is down.
    auto request = build_cloud_request(*built, "GET", "/me");
    ASSERT_TRUE(request);
    EXPECT_EQ(error_of(std::move(*request).send()), "cloud_network_unavailable");
}

TEST(CloudEndpoint, ReadsOriginAndExtraCaFromTheEnvironment) {
    std::map<std::string, std::string> env{{"PLUMWEFT_CLOUD_ORIGIN", "https://h:1"}, {"PLUMWEFT_CLOUD_CA", "/x/ca.pem"}};
    // Stands in for getenv and, like it, returns null for a name that is not set. The pointer
    // refers to a string inside env, so it is valid only while that entry exists.
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    auto setting = cloud_endpoint_from_environment(lookup);
    EXPECT_EQ(setting.origin, "https://h:1");
    EXPECT_EQ(setting.extra_ca_file, std::filesystem::path("/x/ca.pem"));
    // With both variables gone the second reading must leave both fields unset, not holding empty
    // strings, so that callers can tell that nothing was configured.
    env.clear();
    setting = cloud_endpoint_from_environment(lookup);
    EXPECT_FALSE(setting.origin);
    EXPECT_FALSE(setting.extra_ca_file);
}

}  // namespace
}  // namespace pw
