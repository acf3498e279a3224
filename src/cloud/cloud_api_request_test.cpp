/*
 * Drives the cloud_api_request command from its JSON arguments to the HTTP request a fake peer
 * receives, and back to the reply the web UI would get. Each test builds a Proxy, which signs a
 * session in at a fixed generation, registers the peer's replies by path and then sends calls
 * through the dispatcher. Accepted calls are judged by the request the peer recorded as well as by
 * the answer. Refused calls are judged by their error text, and several tests also check that the
 * peer's request count stayed at zero. The last tests change the session, before a call or while
 * one is held by the peer, to pin which error wins.
 */
#include "cloud/cloud_api_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloud_api_commands.h"
#include "cloud/testing/sign_in_fixture.h"
#include "commands/testing/dispatch_fixture.h"

namespace pw {
namespace {

using testing::error_reply;
using testing::json_call;
using testing::PeerReply;
using testing::SignInFixture;
using testing::token_of;

// A lower-case UUID, the form the routes accept for ":id"; the refusal cases use the same digits
// in upper case to show that case matters.
constexpr const char* kCanvas = "3f2b8c4d-1e5a-4b6c-9d7e-8f9a0b1c2d3e";
// Both the installed session and the default arguments use this number, so a call passes the
// generation check unless a test changes one of the two.
constexpr std::uint64_t kGeneration = 4;

// The members depend on each other in declaration order: app is made from cloud.context and
// dispatch from app. Moving cloud below either of them would read it before it is constructed.
struct Proxy {
    SignInFixture cloud;
    std::shared_ptr<AppState> app = testing::app_state_for(cloud.context);
    testing::DispatchFixture dispatch{app};

    Proxy() {
        // The command has to be registered before any call, since the tests reach the proxy
        // through the dispatcher and not by calling the function directly.
        add_cloud_api_commands(dispatch.dispatcher);
        cloud.sign_in_directly(kGeneration);
    }

    // Holds only the keys a plain call needs. Tests add "body" and "revision" afterwards, so a
    // missing key and an explicit null can be tested apart.
    static Json args(const std::string& method, const std::string& path) {
        return Json{{"expectedGeneration", kGeneration}, {"method", method}, {"path", path}};
    }
    BridgeReply call(const Json& arguments) { return dispatch.call(json_call("cloud_api_request", arguments.dump())); }
    // Drops the session but leaves the generation at 4, so a later call gets past the generation
    // comparison and fails for want of a session instead.
    void edit_signed_out() {
        cloud.edit([](SessionState& s) { s.session.reset(); });
    }
    BridgeReply call(const std::string& method, const std::string& path) { return call(args(method, path)); }
    // For calls expected to succeed. A reply of another kind is recorded as a failure with its
    // payload, and the test goes on; text that does not parse gives a null Json, so the caller's
    // comparison fails rather than dereferencing nothing.
    Json answer(const Json& arguments) {
        const BridgeReply reply = call(arguments);
        EXPECT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
        auto parsed = parse_json(reply.payload);
        return parsed ? *parsed : Json();
    }
};

// Wraps kCanvas in a std::string first, because two string literals or char pointers cannot be
// joined with +.
std::string canvas(const std::string& rest) { return std::string("/canvases/") + kCanvas + rest; }

// Covers the routes that need no revision; the commits route has a precondition and is tested
// further down. A route added to the table should get a line here too.
TEST(CloudApiRequest, EveryListedRouteIsSentWithItsMethodAndPathUnchanged) {
    const std::string token = token_of('t');
    // This token is part of a path and differs from the session's token_of('s') checked below.
    // Among the paths, limit=007 counts as 7, and forty zeros before 9007199254740991 still give
    // the largest number allowed, since list queries ignore leading zeros.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "/quota"},
        {"GET", "/account/profile"},
        {"GET", "/account/sessions"},
        {"GET", "/collaborations"},
        {"GET", "/canvases"},
        {"GET", std::string("/canvases?limit=100&cursor=") + kCanvas},
        {"GET", "/changes"},
        {"GET", "/changes?after=0"},
        {"GET", "/changes?limit=007&after=" + std::string(40, '0') + "9007199254740991"},
        {"GET", std::string("/assets/") + kCanvas},
        {"GET", std::string("/mutations/") + kCanvas},
        {"GET", std::string("/assets/uploads/") + kCanvas},
        {"GET", canvas("/sharing")},
        {"GET", canvas("/manifest")},
        {"GET", canvas("/live?after=0")},
        {"GET", canvas("/live/wait?after=9007199254740991")},
        {"GET", canvas("/live/mode?generation=12")},
        {"GET", canvas("/live/snapshot")},
        {"GET", canvas("/live/history")},
        {"GET", canvas("/live/removed")},
        {"GET", canvas("/live/history/0")},
        {"POST", "/account/welcome/complete"},
        {"POST", std::string("/account/sessions/") + kCanvas + "/revoke"},
        {"POST", "/assets/uploads"},
        {"POST", std::string("/assets/uploads/") + kCanvas + "/complete"},
        {"POST", "/shared/" + token + "/leave"},
        {"POST", canvas("/sharing")},
        {"POST", canvas("/live/open")},
        {"POST", canvas("/live/ops")},
        {"POST", canvas("/live/enable")},
        {"POST", canvas("/live/remove")},
        {"POST", canvas("/live/disable")},
        {"DELETE", std::string("/assets/uploads/") + kCanvas},
    };
    Proxy f;
    for (const auto& [method, path] : routes) {
        // The peer looks replies up by path alone, so the query is cut off: "/changes?after=0" is
        // registered as "/changes". Without a "?" find gives npos and substr keeps the whole path.
        f.cloud.reply(path.substr(0, path.find('?')), PeerReply::json(R"({"ok":true})"));
        const Json answer = f.answer(Proxy::args(method, path));
        EXPECT_EQ(answer, (Json{{"body", {{"ok", true}}}, {"etag", nullptr}, {"status", 200}})) << method << " " << path;
        const auto seen = f.cloud.last_request();
        EXPECT_EQ(seen.method, method) << path;
        // The query is compared here as well, so it must arrive byte for byte, leading zeros
        // included, and not be rebuilt from parsed values.
        EXPECT_EQ(seen.target, "/api/cloud/v1" + path);
        EXPECT_EQ(seen.header("content-type"), "application/json") << method << " " << path;
        EXPECT_EQ(seen.header("authorization"), "Bearer " + token_of('s'));
    }
    // One request for each call: nothing is retried, and no extra request goes out beside it.
    EXPECT_EQ(f.cloud.requests(), routes.size());
}

// Each case breaks one rule, and the expected text also pins the order of the checks. "get" is a
// well-formed method token that no route has, so it ends as an invalid path, while "GET /quota"
// holds a space and a slash and fails as a method first.
TEST(CloudApiRequest, RefusalsAreAnsweredWithoutSendingAnything) {
    struct Case {
        const char* why;
        std::string method;
        std::string path;
        Json extra;  // body / revision keys
        const char* error;
    };
    // A std::string, so that the cases can append literals to it with +.
    const std::string changes_after = "/changes?after=";
    // The numbers sit just past their limits. The large body is kApiRequestBodyLimit - 1 letters
    // plus two quotes once serialised, so 8454145 bytes against 8454144. Twenty nines would not
    // fit in 64 bits either, so a check that converted the text first could wrap around. An empty
    // object still counts as a body on a GET.
    const std::vector<Case> cases = {
        {"limit 0", "GET", "/canvases?limit=0", {}, "cloud_invalid_path"},
        {"limit 101", "GET", "/canvases?limit=101", {}, "cloud_invalid_path"},
        {"limit twice", "GET", "/canvases?limit=5&limit=5", {}, "cloud_invalid_path"},
        {"upper-case cursor", "GET", "/canvases?cursor=3F2B8C4D-1E5A-4B6C-9D7E-8F9A0B1C2D3E", {}, "cloud_invalid_path"},
        {"unknown key", "GET", "/canvases?sort=name", {}, "cloud_invalid_path"},
        {"pair without =", "GET", "/canvases?limit", {}, "cloud_invalid_path"},
        {"empty value", "GET", "/canvases?limit=", {}, "cloud_invalid_path"},
        {"empty pair", "GET", "/canvases?limit=5&", {}, "cloud_invalid_path"},
        {"after 2^53", "GET", changes_after + "9007199254740992", {}, "cloud_invalid_path"},
        {"twenty nines", "GET", changes_after + std::string(20, '9'), {}, "cloud_invalid_path"},
        {"after with a sign", "GET", changes_after + "+5", {}, "cloud_invalid_path"},
        {"cursor on changes", "GET", std::string("/changes?cursor=") + kCanvas, {}, "cloud_invalid_path"},
        {"live after with a leading zero", "GET", canvas("/live?after=01"), {}, "cloud_invalid_path"},
        {"live after and a second pair", "GET", canvas("/live?after=1&limit=2"), {}, "cloud_invalid_path"},
        {"live without a query", "GET", canvas("/live"), {}, "cloud_invalid_path"},
        {"live mode with after", "GET", canvas("/live/mode?after=1"), {}, "cloud_invalid_path"},
        {"history number over 2^53 - 1", "GET", canvas("/live/history/9007199254740992"), {}, "cloud_invalid_path"},
        {"history number with a leading zero", "GET", canvas("/live/history/07"), {}, "cloud_invalid_path"},
        {"lone ?", "GET", "/quota?", {}, "cloud_invalid_path"},
        {"trailing /", "GET", "/quota/", {}, "cloud_invalid_path"},
        {"doubled / inside", "GET", "/account//profile", {}, "cloud_invalid_path"},
        {"leading //", "GET", "//quota", {}, "cloud_invalid_path"},
        {"no leading /", "GET", "quota", {}, "cloud_invalid_path"},
        {"empty path", "GET", "", {}, "cloud_invalid_path"},
        {"root", "GET", "/", {}, "cloud_invalid_path"},
        {"upper-case id", "GET", "/assets/3F2B8C4D-1E5A-4B6C-9D7E-8F9A0B1C2D3E", {}, "cloud_invalid_path"},
        {"short token", "POST", "/shared/abc/leave", {}, "cloud_invalid_path"},
        {"unlisted route", "GET", "/native/feedback", {}, "cloud_invalid_path"},
        {"wrong method for route", "POST", "/quota", {}, "cloud_invalid_path"},
        {"lower-case method", "get", "/quota", {}, "cloud_invalid_path"},
        {"PUT", "PUT", "/quota", {}, "cloud_invalid_path"},
        {"method with a space", "GET /quota", "/quota", {}, "cloud_invalid_method"},
        {"empty method", "", "/quota", {}, "cloud_invalid_method"},
        {"GET with {}", "GET", "/quota", {{"body", Json::object()}}, "cloud_invalid_body"},
        {"DELETE with a body", "DELETE", std::string("/assets/uploads/") + kCanvas, {{"body", 1}}, "cloud_invalid_body"},
        {"body over the limit", "POST", "/assets/uploads", {{"body", std::string(kApiRequestBodyLimit - 1, 'x')}},
         "cloud_description_too_large"},
        {"revision on sharing", "POST", canvas("/sharing"), {{"body", Json::object()}, {"revision", "r1"}},
         "cloud_invalid_revision"},
        {"revision on a GET", "GET", "/quota", {{"revision", "r1"}}, "cloud_invalid_revision"},
        {"revision and baseRevision disagree", "POST", canvas("/commits"),
         {{"body", {{"baseRevision", "r2"}}}, {"revision", "r1"}}, "cloud_invalid_revision"},
        {"revision with a space", "POST", canvas("/commits"), {{"body", {{"baseRevision", "r 1"}}}, {"revision", "r 1"}},
         "cloud_invalid_revision"},
        {"revision with a quote", "POST", canvas("/commits"),
         {{"body", {{"baseRevision", "r\"1"}}}, {"revision", "r\"1"}}, "cloud_invalid_revision"},
        {"revision of 129 bytes", "POST", canvas("/commits"),
         {{"body", {{"baseRevision", std::string(129, 'r')}}}, {"revision", std::string(129, 'r')}},
         "cloud_invalid_revision"},
        {"empty revision", "POST", canvas("/commits"), {{"body", {{"baseRevision", ""}}}, {"revision", ""}},
         "cloud_invalid_revision"},
        {"revision without a body", "POST", canvas("/commits"), {{"revision", "r1"}}, "cloud_invalid_revision"},
        {"no revision but a baseRevision", "POST", canvas("/commits"), {{"body", {{"baseRevision", "r1"}}}},
         "cloud_invalid_revision"},
        {"commit without revision or body", "POST", canvas("/commits"), {}, "cloud_invalid_revision"},
    };
    Proxy f;
    for (const Case& c : cases) {
        Json arguments = Proxy::args(c.method, c.path);
        // Cases written with {} hold null and add nothing; the others merge their keys into the
        // top level of the arguments.
        if (c.extra.is_object()) arguments.update(c.extra);
        EXPECT_EQ(f.call(arguments), error_reply(c.error)) << c.why;
    }
    // Checked once after the loop, so a single case that reached the peer fails the test even if
    // its error text was right.
    EXPECT_EQ(f.cloud.requests(), 0u);
}

// An explicit null means the same as a missing key for both body and revision. Without that, this
// GET would be refused like the "GET with {}" and "revision on a GET" cases.
TEST(CloudApiRequest, GetWithNullBodyIsSentWithoutOne) {
    Proxy f;
    f.cloud.reply("/quota", PeerReply::json("{}"));
    Json arguments = Proxy::args("GET", "/quota");
    arguments["body"] = nullptr;
    arguments["revision"] = nullptr;
    EXPECT_EQ(f.answer(arguments)["status"], 200);
    const auto seen = f.cloud.last_request();
    EXPECT_EQ(seen.body, "");
    // A GET may leave the length out or state it as 0; both tell the peer that no body follows.
    EXPECT_FALSE(seen.has_header("content-length") && seen.header("content-length") != "0");
}

TEST(CloudApiRequest, CommitPreconditionsAreSentAsHeaders) {
    Proxy f;
    // One registered reply answers all three calls below; the status 201 must come through as it
    // is and not be turned into 200.
    f.cloud.reply(canvas("/commits"), PeerReply::json(R"({"revision":"r2"})", 201));

    Json first = Proxy::args("POST", canvas("/commits"));
    // A null baseRevision together with a null revision marks a first commit. It is sent as
    // If-None-Match: *, which in HTTP lets the request succeed only if the resource does not exist
    // yet.
    first["body"] = {{"baseRevision", nullptr}, {"n", 1}};
    first["revision"] = nullptr;
    EXPECT_EQ(f.answer(first)["status"], 201);
    auto seen = f.cloud.last_request();
    EXPECT_EQ(seen.header("if-none-match"), "*");
    EXPECT_FALSE(seen.has_header("if-match"));
    EXPECT_EQ(seen.body, R"({"baseRevision":null,"n":1})");

    Json next = Proxy::args("POST", canvas("/commits"));
    // In ASCII "!" and "#" stand on either side of the double quote, and "~" is the last printable
    // character, so this revision touches the edges of the range while the refused cases use the
    // space and the quote themselves.
    next["body"] = {{"baseRevision", "rev-1!#~"}};
    next["revision"] = "rev-1!#~";
    EXPECT_EQ(f.answer(next)["status"], 201);
    seen = f.cloud.last_request();
    // The revision travels without quotes in the call and gains them in the header, because an
    // entity tag is a quoted string in HTTP.
    EXPECT_EQ(seen.header("if-match"), "\"rev-1!#~\"");
    EXPECT_FALSE(seen.has_header("if-none-match"));

    // A body that is not an object has no baseRevision at all.
    Json array_body = Proxy::args("POST", canvas("/commits"));
    array_body["body"] = Json::array({1});
    EXPECT_EQ(f.answer(array_body)["status"], 201);
    EXPECT_EQ(f.cloud.last_request().header("if-none-match"), "*");
}

// The body is written from the call's text as the value model would write
// it: keys sorted, a repeated key's last value, the same escapes and numbers;
// the precondition reads that last baseRevision too.
TEST(CloudApiRequest, CommitBodyIsSentAsTheValueModelWritesIt) {
    Proxy f;
    f.cloud.reply(canvas("/commits"), PeerReply::json(R"({"revision":"r2"})", 201));
    // The text has baseRevision twice, keys out of order, escapes, a surrogate pair and several
    // number forms, so a writer that merely copied the bytes would not match the expected output.
    const std::string body =
        R"({"mutationId":"m","baseRevision":"r0","manifest":{"z":[1.5,2,-3,0.1,true,null],)"
        R"("a":{"text":"\u00e9\"\\\n\u0001\t/\ud83d\ude00","n":12345678901234}},"baseRevision":"r1"})";
    // The arguments are joined as raw text on purpose. Building them as a Json tree would already
    // have dropped the first baseRevision and sorted the keys, leaving nothing to test.
    const auto call = [&](const std::string& revision) {
        const std::string arguments = R"({"expectedGeneration":)" + std::to_string(kGeneration) +
                                      R"(,"method":"POST","path":")" + canvas("/commits") + R"(","revision":")" +
                                      revision + R"(","body":)" + body + "}";
        return f.dispatch.call(json_call("cloud_api_request", arguments));
    };
    const BridgeReply sent = call("r1");
    ASSERT_EQ(sent.kind, BridgeReply::Kind::JsonValue) << sent.payload;
    const auto seen = f.cloud.last_request();
    // The expected text comes from parsing and writing the same body through the value model, so
    // the two writers are held to each other and not to a copy typed in here.
    EXPECT_EQ(seen.body, to_json_text(*parse_json(body)));
    EXPECT_EQ(seen.header("if-match"), "\"r1\"");
    // The first of the repeated keys is not the one that counts.
    EXPECT_EQ(call("r0"), error_reply("cloud_invalid_revision"));
}

// A POST without a body still states its length, unlike the GET above, where the header may be
// absent. The content type stays the same with or without a body.
TEST(CloudApiRequest, PostWithoutBodyStatesLengthZeroAndStillSaysJson) {
    Proxy f;
    f.cloud.reply("/account/welcome/complete", PeerReply::json("null"));
    f.answer(Proxy::args("POST", "/account/welcome/complete"));
    const auto seen = f.cloud.last_request();
    EXPECT_EQ(seen.header("content-length"), "0");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, "");
}

TEST(CloudApiRequest, AnswersKeepTheirStatusAndOnlyAShortPrintableEtag) {
    Proxy f;
    // An HTTP error from the peer is an ordinary answer here: the 404 and its body are handed on,
    // not turned into one of the proxy's error texts.
    f.cloud.reply("/account/profile", PeerReply::json(R"({"error":"not_found"})", 404));
    EXPECT_EQ(f.answer(Proxy::args("GET", "/account/profile")),
              (Json{{"body", {{"error", "not_found"}}}, {"etag", nullptr}, {"status", 404}}));

    // 130 letters and two quotes make 132 bytes, the longest tag this test expects to be kept.
    const std::string etag132 = "\"" + std::string(130, 'e') + "\"";
    f.cloud.reply(canvas("/manifest"), PeerReply::json("[1]").with_header("ETag", etag132));
    EXPECT_EQ(f.answer(Proxy::args("GET", canvas("/manifest")))["etag"], etag132);

    // One byte more, 133, and the tag is answered as null. Body and status are unaffected, so an
    // unusable tag never costs the caller the answer.
    f.cloud.reply(canvas("/sharing"), PeerReply::json("[2]").with_header("ETag", etag132 + "x"));
    const Json long_tag = f.answer(Proxy::args("GET", canvas("/sharing")));
    EXPECT_EQ(long_tag, (Json{{"body", Json::array({2})}, {"etag", nullptr}, {"status", 200}}));
}

TEST(CloudApiRequest, AnswerOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
    Proxy f;
    // The two quotes count towards the limit, so kApiResponseLimit - 2 letters fill it exactly;
    // with one letter more the reply is one byte over.
    const std::string at_limit = "\"" + std::string(kApiResponseLimit - 2, 'a') + "\"";
    f.cloud.reply("/quota", PeerReply::json(at_limit));
    EXPECT_EQ(f.answer(Proxy::args("GET", "/quota"))["body"].get<std::string>().size(), kApiResponseLimit - 2);

    f.cloud.reply("/quota", PeerReply::json("\"" + std::string(kApiResponseLimit - 1, 'a') + "\""));
    EXPECT_EQ(f.call("GET", "/quota"), error_reply("cloud_invalid_response"));
    // The same oversized reply in chunks. Chunked transfer declares no total length in advance, so
    // the limit has to hold on the bytes actually read and not just on a Content-Length header.
    f.cloud.reply("/quota", PeerReply::json("\"" + std::string(kApiResponseLimit - 1, 'a') + "\"")
                                .with_mode(PeerReply::Body::Chunked));
    EXPECT_EQ(f.call("GET", "/quota"), error_reply("cloud_invalid_response"));
}

TEST(CloudApiRequest, GateFailuresComeFirst) {
    Proxy f;
    Json stale = Proxy::args("GET", "/quota");
    // Asks for generation 5 while the session is at 4, with the session itself still live.
    stale["expectedGeneration"] = kGeneration + 1;
    EXPECT_EQ(f.call(stale), error_reply("cloud_stale_session"));
    // The gate runs before the method is even looked at.
    Json bad_method = Proxy::args("GET /x", "/quota");
    bad_method["expectedGeneration"] = kGeneration + 1;
    EXPECT_EQ(f.call(bad_method), error_reply("cloud_stale_session"));
    // The arguments are back at generation 4 here, so only the missing session is left to object
    // to.
    f.edit_signed_out();
    EXPECT_EQ(f.call("GET", "/quota"), error_reply("cloud_session_required"));
    EXPECT_EQ(f.cloud.requests(), 0u);
}

// The session is checked again after the peer has answered, so a reply fetched for an account that
// has since signed out is not handed over, even though the request itself succeeded.
TEST(CloudApiRequest, SignOutWhileTheRequestIsHeldAnswersStaleSession) {
    Proxy f;
    // The delay leaves time to change the session between the request's arrival and its reply.
    f.cloud.reply("/quota", PeerReply::json(R"({"used":1})").with_delay(std::chrono::milliseconds(600)));
    testing::ReplyLog log;
    f.dispatch.dispatcher.handle(json_call("cloud_api_request", Proxy::args("GET", "/quota").dump()), log.responder());
    // Waits until the peer has the request, which proves the first check has passed. Editing the
    // session earlier could make that check fail instead and leave the second one untested.
    ASSERT_TRUE(f.cloud.wait_for_requests(1));
    f.cloud.edit([](SessionState& s) {
        s.session.reset();
        s.generation += 1;
    });
    EXPECT_EQ(log.wait(), error_reply("cloud_stale_session"));
}

}  // namespace
}  // namespace pw
