/*
 * Exercises the browser sign-in from start to finish against a scripted service peer, a settable
 * clock and real loopback sockets. A typical test scripts the start's answer, runs the start, and
 * recovers port, path and challenge from the request the peer recorded. It then scripts the
 * exchange, runs the finish on a second thread and plays the browser from the test thread. What
 * ties these steps together is the session state, with its busy flag, attempt counter and
 * generation, and the slot that holds the pending sign-in between start and finish. The tests look
 * at both afterwards, and at the port, to see that an ended sign-in leaves nothing behind.
 */
#include "cloud/browser_sign_in.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/sign_in.h"
#include "cloud/testing/loopback_browser.h"
#include "cloud/testing/sign_in_fixture.h"
#include "core/sha256.h"

namespace pw {
namespace {

using namespace std::chrono_literals;
using testing::kTestAccount;
using testing::kTestDevice;
using testing::kTestNow;
using testing::PeerReply;

constexpr const char* kLoginId = "3f2c7a90-1b4e-4d6a-9c8f-5e7d6b4a3c21";
// The routes are written without the API prefix, as the fixture's reply takes them; a recorded
// request carries the prefix, so the lookups below add it before comparing.
constexpr std::string_view kStartRoute = "/auth/native/browser/start";
constexpr std::string_view kExchangeRoute = "/auth/native/browser/exchange";
constexpr std::string_view kCode = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

// Turns success into a text of its own, so that comparing with an expected error code fails with a
// readable message when the call succeeded.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

// expires_at goes into the JSON as it stands, without quotes, so a case can pass an exponent form
// or a quoted string. The default of 300 seconds lies inside the 310 the start accepts.
std::string start_answer(std::string expires_at = std::to_string(kTestNow + 300), std::string id = kLoginId) {
    return "{\"id\":\"" + id + "\",\"expiresAt\":" + expires_at + "}";
}

using Browser = testing::LoopbackBrowser;

std::string status_line(std::string_view answer) { return Browser::status_line(answer); }

// Each test gets a fresh peer, clock and session state through the fixture. Finishes run on
// another thread, so a test that begins one has to collect it with wait() before it looks at the
// final state.
class BrowserSignInTest : public ::testing::Test {
protected:
    testing::SignInFixture fixture;
    const CloudContext& context() { return *fixture.context; }

    struct Announced {
        std::uint16_t port = 0;
        std::string path;
        std::string challenge;
        Json body;
    };

    // What the start told the service: where the listener is and the challenge.
    Announced announced() {
        // Goes through the whole log and overwrites on each match, so the result belongs to the
        // newest start. Tests that start several times on one fixture depend on this to get the
        // current port.
        Announced out;
        for (const auto& request : fixture.peer().requests()) {
            if (request.target != std::string(kCloudApiPrefix) + std::string(kStartRoute)) continue;
            auto body = parse_json(request.body);
            EXPECT_TRUE(body);
            out.body = *body;
        }
        const std::string callback = out.body.value("callback", "");
        const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/callback/[0-9a-f]{64}))");
        std::smatch match;
        EXPECT_TRUE(std::regex_match(callback, match, form)) << callback;
        // Three entries are the whole match and the two groups. Without a match the port stays 0
        // and the path empty.
        if (match.size() == 3) {
            out.port = static_cast<std::uint16_t>(std::stoi(match[1]));
            out.path = match[2];
        }
        out.challenge = out.body.value("challenge", "");
        return out;
    }

    // Gives the body of the first exchange on record, or none if no exchange was sent, which is
    // how a test shows that a sign-in ended before its code was used.
    std::optional<Json> exchange_body() {
        for (const auto& request : fixture.peer().requests()) {
            if (request.target == std::string(kCloudApiPrefix) + std::string(kExchangeRoute)) {
                auto body = parse_json(request.body);
                if (body) return *body;
            }
        }
        return std::nullopt;
    }

    // The reply is scripted first because the start asks the service before it returns.
    Result<BrowserLoginStart> start(std::optional<std::string_view> language = std::nullopt,
                                    PeerReply reply = PeerReply::json(start_answer(), 201)) {
        fixture.reply(std::string(kStartRoute), std::move(reply));
        return run_cloud_auth_browser_start_task(context(), language, "Plumweft");
    }

    // The finish blocks until a callback, a cancel or the expiry, hence the separate thread. It
    // uses the fixture through this, which stays valid because the future of std::async waits for
    // its thread when destroyed.
    std::future<Result<AuthStatus>> finish(CallbackConnectionLimits limits = {}) {
        return std::async(std::launch::async, [this, limits] {
            return run_cloud_auth_browser_finish_task(context(), [this] { ++shown; }, limits);
        });
    }

    // Aborts the process instead of failing the test: the future's destructor would wait for the
    // stuck thread, so a mere failure would hang the run.
    static Result<AuthStatus> wait(std::future<Result<AuthStatus>>& finishing) {
        // Generous: the sanitizer build on a loaded machine is slow.
        if (finishing.wait_for(60s) != std::future_status::ready) std::abort();
        return finishing.get();
    }

    // Also false when the slot is poisoned and cannot be locked, so true means both readable and
    // empty.
    bool slot_empty() {
        auto slot = context().browser_sign_in().lock(kCloudStateFailed);
        return slot && **slot == nullptr;
    }

    // The finish takes the pending sign-in out of the slot, so an empty slot after a start shows
    // that the finish now holds it. The wait gives up after about 30 seconds without failing; the
    // checks that follow have to notice.
    void wait_until_taken() {
        for (int i = 0; i < 3000 && !slot_empty(); ++i) std::this_thread::sleep_for(10ms);
    }

    static std::string callback_request(const Announced& at, std::string_view code = kCode,
                                        std::string_view extra_headers = "") {
        return "GET " + at.path + "?code=" + std::string(code) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(at.port) + "\r\n" + std::string(extra_headers) + "\r\n";
    }

    // Raised on the finish thread and read on the test thread, hence atomic.
    std::atomic<int> shown{0};
};

TEST_F(BrowserSignInTest, StartRefusesAnswersOutsideTheFormAndGivesTheFlagBack) {
    struct Case {
        const char* name;
        PeerReply reply;
    };
    // Each answer is off in one point. For the expiry the accepted range is now + 1 to now + 310,
    // so now + 311 and now itself fall just outside it at either end.
    Case cases[] = {
        {"status 200", PeerReply::json(start_answer(), 200)},
        {"expiry one second too far", PeerReply::json(start_answer(std::to_string(kTestNow + 311)), 201)},
        {"expiry now", PeerReply::json(start_answer(std::to_string(kTestNow)), 201)},
        {"expiry with an exponent", PeerReply::json(start_answer("1.7e9"), 201)},
        {"expiry as text", PeerReply::json(start_answer("\"1700000300\""), 201)},
        {"upper-case id", PeerReply::json(start_answer(std::to_string(kTestNow + 300),
                                                       "3F2C7A90-1B4E-4D6A-9C8F-5E7D6B4A3C21"), 201)},
        {"nil id", PeerReply::json(start_answer(std::to_string(kTestNow + 300),
                                                "00000000-0000-0000-0000-000000000000"), 201)},
        {"no id", PeerReply::json("{\"expiresAt\":1700000300}", 201)},
    };
    // Followed by hand through the loop: a refused start raises the counter exactly once, and
    // clearing the busy flag afterwards does not raise it again.
    std::uint64_t attempt = fixture.state().sign_in_attempt;
    for (Case& c : cases) {
        EXPECT_EQ(error_of(start(std::nullopt, std::move(c.reply))), "cloud_auth_unavailable") << c.name;
        const SessionState state = fixture.state();
        EXPECT_FALSE(state.sign_in_busy) << c.name;
        EXPECT_EQ(state.sign_in_attempt, ++attempt) << c.name;
        EXPECT_TRUE(slot_empty()) << c.name;
        // The announced port is the one from this round's start, so this checks the listener just
        // opened, not an earlier one.
        EXPECT_TRUE(Browser::refused(announced().port)) << c.name << ": the listener is still open";
    }
    // A body that is no JSON at all has an error of its own, apart from JSON whose fields are
    // refused.
    EXPECT_EQ(error_of(start(std::nullopt, PeerReply::json("not json", 201))), "cloud_invalid_response");
    EXPECT_FALSE(fixture.state().sign_in_busy);
}

TEST_F(BrowserSignInTest, StartIsRefusedWhileSignedInOrBusyWithoutAskingTheService) {
    fixture.edit([](SessionState& s) { s.sign_in_busy = true; });
    EXPECT_EQ(error_of(start()), "cloud_auth_busy");
    // The flag belongs to the sign-in already running, so a refused start must not clear it.
    EXPECT_TRUE(fixture.state().sign_in_busy);
    fixture.edit([](SessionState& s) { s.sign_in_busy = false; });
    fixture.sign_in_directly(1);
    EXPECT_EQ(error_of(start()), "cloud_auth_busy");
    // No request at all shows that both refusals came before the service was asked, although
    // start() had scripted an answer each time.
    EXPECT_EQ(fixture.requests(), 0u);
}

TEST_F(BrowserSignInTest, SignsInThroughTheCallback) {
    // Starting from generation 4 makes the 5 expected below a real increase by one. The pending
    // code challenge is there to show that the start clears it.
    fixture.edit([](SessionState& s) {
        s.generation = 4;
        s.pending_code_challenge = "pending";
    });
    // 310 seconds is the longest expiry the start accepts.
    auto started = start(std::nullopt, PeerReply::json(start_answer(std::to_string(kTestNow + 310)), 201));
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(started->url, fixture.peer().origin() + "/auth?desktop=" + kLoginId);
    EXPECT_EQ(started->expires_at, kTestNow + 310);
    EXPECT_EQ(write_browser_login_start(*started),
              (Json{{"url", started->url}, {"expiresAt", kTestNow + 310}}));
    // The flag stays set between start and finish, which is what keeps a second sign-in out.
    EXPECT_TRUE(fixture.state().sign_in_busy);
    EXPECT_FALSE(fixture.state().pending_code_challenge);
    const Announced at = announced();
    EXPECT_EQ(at.body.value("deviceId", ""), kTestDevice);
    EXPECT_EQ(fixture.last_request().header("content-type"), "application/json");

    fixture.reply(std::string(kExchangeRoute), PeerReply::json(testing::credential_answer()));
    auto finishing = finish();
    const std::string answer = Browser::request(at.port, callback_request(at));
    // The whole answer is compared, so a header added, dropped or reordered fails here.
    EXPECT_EQ(answer,
              "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
    auto status = wait(finishing);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->generation, 5u);
    EXPECT_EQ(status->account_id, kTestAccount);
    EXPECT_EQ(shown.load(), 1);

    const auto exchanged = exchange_body();
    ASSERT_TRUE(exchanged);
    EXPECT_EQ(exchanged->value("id", ""), kLoginId);
    EXPECT_EQ(exchanged->value("code", ""), kCode);
    const std::string verifier = exchanged->value("verifier", "");
    EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9a-f]{64}"))) << verifier;
    // The challenge is the hash of the verifier's 64 characters as text, not of the 32 bytes they
    // spell. The service sees the hash at the start and the verifier only in the exchange.
    EXPECT_EQ(at.challenge, sha256_hex(verifier));

    const SessionState state = fixture.state();
    EXPECT_FALSE(state.sign_in_busy);
    EXPECT_TRUE(state.session);
    EXPECT_TRUE(slot_empty());
    EXPECT_TRUE(Browser::refused(at.port));
    // A sign-in can be finished once: the first finish emptied the slot, so a second finds nothing
    // pending.
    EXPECT_EQ(error_of(run_cloud_auth_browser_finish_task(context(), {})), "cloud_auth_request_required");
}

TEST_F(BrowserSignInTest, MalformedCallbacksGetTheRefusalPageAndTheRealOneStillWorks) {
    ASSERT_TRUE(start());
    const Announced at = announced();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(at.port) + "\r\n";
    const std::string target = at.path + "?code=" + std::string(kCode);
    struct Case {
        const char* name;
        std::string request;
        // The pause between two bytes of the request; at 0 it is sent without pauses.
        std::chrono::milliseconds drip = 0ms;
    };
    // Each request misses the accepted form in one respect. For the short code the last character
    // is cut off, leaving 63 of 64.
    const Case cases[] = {
        {"wrong host", "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
        {"two host headers", "GET " + target + " HTTP/1.1\r\n" + host + host + "\r\n"},
        {"localhost", "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(at.port) + "\r\n\r\n"},
        {"extra query", "GET " + target + "&x=1 HTTP/1.1\r\n" + host + "\r\n"},
        {"short code", "GET " + target.substr(0, target.size() - 1) + " HTTP/1.1\r\n" + host + "\r\n"},
        {"upper-case hex", callback_request(at, "C0FFEE00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00")},
        {"HTTP/1.0", "GET " + target + " HTTP/1.0\r\n" + host + "\r\n"},
        {"body after the head", callback_request(at) + "code=1"},
        {"favicon", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"},
        {"silent client", ""},
        // Without a deadline for the whole head this would, byte by byte,
        // deliver a well-formed callback after about 20 s.
        {"slow drip", callback_request(at), 100ms},
    };
    // With the default limits the silent client is ended by the idle limit of 500 ms. The slow
    // drip sends a byte every 100 ms and so never goes idle; only the 2000 ms limit for the whole
    // head stops it, after some 20 bytes.
    auto finishing = finish();
    // One finish serves all of these in turn, so a refused callback must neither end it nor close
    // the listener.
    for (const Case& c : cases) {
        const std::string answer = Browser::request(at.port, c.request, c.drip);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << c.name;
        EXPECT_NE(answer.find("This sign-in link is invalid or has expired."), std::string::npos) << c.name;
    }
    // The exchange is scripted only now, since none of the refused requests should have led to
    // one.
    fixture.reply(std::string(kExchangeRoute), PeerReply::json(testing::credential_answer()));
    EXPECT_EQ(status_line(Browser::request(at.port, callback_request(at))), "HTTP/1.1 204 No Content");
    EXPECT_TRUE(wait(finishing));
    // One show for the whole test: the refused callbacks did not bring the window forward.
    EXPECT_EQ(shown.load(), 1);
}

TEST_F(BrowserSignInTest, SilentConnectionsDoNotHoldUpTheCallback) {
    ASSERT_TRUE(start());
    const Announced at = announced();
    fixture.reply(std::string(kExchangeRoute), PeerReply::json(testing::credential_answer()));
    // Limits far beyond the test's length: no silent connection is timed out
    // and answered however slow the machine, so one served first could only
    // have held the browser up.
    auto finishing = finish(CallbackConnectionLimits{600s, 600s});
    // Makes sure that the finish already holds the listener when the silent connections arrive.
    wait_until_taken();
    // More than are ever kept open at once, all ahead of the browser.
    std::vector<UniqueFd> silent;
    // The vector keeps every connection open to the end of the test; a closed one would reach the
    // finish as a hang-up and not as silence.
    for (int i = 0; i < 20; ++i) {
        silent.push_back(Browser::connect_to(at.port));
        ASSERT_TRUE(silent.back().valid());
    }

    EXPECT_EQ(status_line(Browser::request(at.port, callback_request(at))), "HTTP/1.1 204 No Content");

    // None of them was served before the browser: each is still open with
    // nothing sent to it, or was closed unanswered.
    for (const UniqueFd& connection : silent) {
        char byte;
        // Does not block: an answer would give 1, a closed connection gives 0, and an open one
        // with nothing sent gives the would-block error.
        const ssize_t got = ::recv(connection.get(), &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            << "a silent connection got an answer first";
    }
    auto status = wait(finishing);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->account_id, kTestAccount);
}

TEST_F(BrowserSignInTest, PageLanguageComesFromTheStartOrElseFromTheBrowser) {
    struct Case {
        std::optional<std::string> language;
        std::string accept_language;
        std::string expected_lang;
    };
    // A language given exactly at the start wins over the browser's header. With none recognised
    // the header decides, so "fr" with "zh" gives zh-CN and no language with "zh-HK" gives zh-TW;
    // with no header either, the page is English.
    const Case cases[] = {
        {"zh-TW", "en", "zh-TW"},
        {"zh-CN", "zh-TW", "zh-CN"},
        {"en", "zh", "en"},
        {"zh-cn", "zh-TW", "zh-TW"},  // not exactly one of ours: none
        {"fr", "zh", "zh-CN"},
        {std::nullopt, "zh-HK", "zh-TW"},
        {std::nullopt, "", "en"},
    };
    for (const Case& c : cases) {
        // Nothing is pending at this point, as each round ends with a cancel, so this also shows
        // that a cancel with nothing to abandon succeeds.
        ASSERT_EQ(error_of(cancel_browser_sign_in(context())), "(success)");
        ASSERT_TRUE(start(c.language));
        const Announced at = announced();
        auto finishing = finish();
        const std::string header = c.accept_language.empty() ? "" : "Accept-Language: " + c.accept_language + "\r\n";
        // A request for another path is enough: it gets the refusal page, which carries the
        // language, and the finish goes on waiting until the cancel below.
        const std::string answer = Browser::request(at.port, "GET /favicon.ico HTTP/1.1\r\n" + header + "\r\n");
        EXPECT_NE(answer.find("<html lang=\"" + c.expected_lang + "\">"), std::string::npos)
            << c.language.value_or("(none)") << " / " << c.accept_language;
        ASSERT_EQ(error_of(cancel_browser_sign_in(context())), "(success)");
        EXPECT_EQ(error_of(wait(finishing)), "cloud_stale_session");
    }
}

TEST_F(BrowserSignInTest, ExchangeOutcomesReachTheBrowserAndTheCommand) {
    struct Case {
        const char* name;
        PeerReply exchange;
        bool store_fails;
        std::string error;
        std::string page_text;
    };
    // The page tells the user as much as is known: an expired link, a sign-in that could not be
    // saved, or else only to return to the program, under the product name given to the start.
    Case cases[] = {
        {"refused exchange", PeerReply::json("{}", 400), false, "cloud_browser_login_expired",
         "This sign-in link is invalid or has expired."},
        {"credential not storable", PeerReply::json(testing::credential_answer()), true,
         "cloud_credential_save_failed", "this computer could not save the sign-in"},
        {"malformed credential answer", PeerReply::json("{\"credential\":\"x\"}"), false, "cloud_invalid_response",
         "Return to Plumweft to see what happened."},
    };
    for (Case& c : cases) {
        // The failure has to be set before the finish runs; the last line of the loop takes it
        // back so that it does not reach the next case.
        if (c.store_fails) fixture.credentials->fail(testing::FakeCredentialStore::Op::Store, -1);
        ASSERT_TRUE(start());
        const Announced at = announced();
        fixture.reply(std::string(kExchangeRoute), std::move(c.exchange));
        auto finishing = finish();
        const std::string answer = Browser::request(at.port, callback_request(at));
        // Status 200 and not 400, because the callback itself was well formed and only what
        // followed it failed.
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.name;
        EXPECT_NE(answer.find(c.page_text), std::string::npos) << c.name;
        EXPECT_EQ(error_of(wait(finishing)), c.error) << c.name;
        EXPECT_FALSE(fixture.state().sign_in_busy) << c.name;
        EXPECT_FALSE(fixture.state().session) << c.name;
        fixture.credentials->fail(testing::FakeCredentialStore::Op::Store, 0);
    }
}

TEST_F(BrowserSignInTest, ASlowExchangeLeavesTheBrowserWithTheFinishingPage) {
    ASSERT_TRUE(start("en"));
    const Announced at = announced();
    // The exchange answers 1500 ms after the browser's wait for an outcome has run out, a margin
    // that keeps a slow machine from blurring the order.
    fixture.reply(std::string(kExchangeRoute),
                  PeerReply::json(testing::credential_answer()).with_delay(kOutcomeWait + 1500ms));
    auto finishing = finish();
    const std::string answer = Browser::request(at.port, callback_request(at));
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("<h1 id=\"heading\">Finishing sign-in</h1>"), std::string::npos);
    // The browser has had its answer by now, yet the finish carries on and installs the session
    // when the credential arrives.
    auto status = wait(finishing);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->generation, 1u);
}

TEST_F(BrowserSignInTest, AWaitingFinishEndsWhenTheSignInIsSupersededOrExpires) {
    struct Case {
        const char* name;
        std::function<void(testing::SignInFixture&)> act;
        std::string error;
    };
    // Only the cancel wakes the finish; the other three change state or clock behind its back and
    // are found by polling. A moved generation is enough by itself, with attempt and flag
    // untouched. The expiry case advances the clock by 300 seconds, exactly onto expires_at, which
    // already counts as expired because now must be below it.
    const Case cases[] = {
        {"cancel", [](testing::SignInFixture& f) { ASSERT_TRUE(cancel_browser_sign_in(*f.context)); },
         "cloud_stale_session"},
        {"sign-out", [](testing::SignInFixture& f) { f.edit([](SessionState& s) {
             ++s.sign_in_attempt;
             ++s.generation;
             s.sign_in_busy = false;
         }); },
         "cloud_stale_session"},
        {"generation moved", [](testing::SignInFixture& f) { f.edit([](SessionState& s) { ++s.generation; }); },
         "cloud_stale_session"},
        {"expiry", [](testing::SignInFixture& f) { f.clock->advance_seconds(300); }, "cloud_browser_login_expired"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(start()) << c.name;
        const Announced at = announced();
        auto finishing = finish();
        // Acting earlier would test something else: a cancel before the finish has taken the
        // sign-in empties the slot, and the finish then answers cloud_auth_request_required.
        wait_until_taken();
        c.act(fixture);
        EXPECT_EQ(error_of(wait(finishing)), c.error) << c.name;
        EXPECT_TRUE(Browser::refused(at.port)) << c.name;
        EXPECT_EQ(shown.load(), 0) << c.name;
        // In the cases that leave the flag set, the finish has to clear it itself.
        EXPECT_FALSE(fixture.state().sign_in_busy) << c.name;
        // Without turning the clock back, the next start would be given an expiry equal to the
        // current time and refuse it.
        fixture.clock->set_seconds(kTestNow);
        fixture.edit([](SessionState& s) { s.sign_in_busy = false; });
    }
    // Covers all rounds at once. The request count guards against an empty log, in which a missing
    // exchange would prove nothing.
    EXPECT_TRUE(fixture.requests() > 0 && !exchange_body());
}

TEST_F(BrowserSignInTest, CancelDiscardsAPendingSignInAndAllowsANewStartAtOnce) {
    ASSERT_TRUE(start());
    const Announced first = announced();
    ASSERT_TRUE(cancel_browser_sign_in(context()));
    EXPECT_TRUE(slot_empty());
    EXPECT_FALSE(fixture.state().sign_in_busy);
    EXPECT_TRUE(Browser::refused(first.port));
    // The cancelled sign-in is gone for good; a later finish does not find it.
    EXPECT_EQ(error_of(run_cloud_auth_browser_finish_task(context(), {})), "cloud_auth_request_required");
    EXPECT_TRUE(start());
    EXPECT_TRUE(cancel_browser_sign_in(context()));
}

TEST_F(BrowserSignInTest, ACancelWithNoFinishWaitingDoesNotEndTheNextOne) {
    // Each cancel wakes whatever finish waits; with none waiting, the wake is
    // left for the next finish, which must look, find itself current and go
    // on waiting for its own callback.
    ASSERT_TRUE(start());
    ASSERT_TRUE(cancel_browser_sign_in(context()));
    ASSERT_TRUE(cancel_browser_sign_in(context()));
    ASSERT_TRUE(start());
    const Announced at = announced();
    fixture.reply(std::string(kExchangeRoute), PeerReply::json(testing::credential_answer()));
    auto finishing = finish();
    wait_until_taken();
    // Two poll rounds, 120 ms, give the finish time to use up the leftover wake and check the
    // session before the test looks at it.
    std::this_thread::sleep_for(2 * kAcceptPoll);
    // A timeout at zero wait means the finish is still running.
    EXPECT_EQ(finishing.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(status_line(Browser::request(at.port, callback_request(at))), "HTTP/1.1 204 No Content");
    auto status = wait(finishing);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->account_id, kTestAccount);
    EXPECT_EQ(shown.load(), 1);
}

TEST_F(BrowserSignInTest, AStaleStartIsNotPublished) {
    // A sign-out while the service is asked: the start must not leave a
    // listener or a pending sign-in behind.
    fixture.reply(std::string(kStartRoute), PeerReply::json(start_answer(), 201).with_delay(300ms));
    auto started = std::async(std::launch::async, [this] {
        return run_cloud_auth_browser_start_task(context(), std::nullopt, "Plumweft");
    });
    // Once the request is on record, the start has claimed its attempt but has no answer yet. The
    // cancel must fall into this gap, which the 300 ms delay holds open.
    ASSERT_TRUE(fixture.wait_for_requests(1));
    ASSERT_TRUE(cancel_browser_sign_in(context()));
    EXPECT_EQ(error_of(started.get()), "cloud_stale_session");
    EXPECT_TRUE(slot_empty());
    // The start had already announced its port to the service, so the test can check that this
    // listener was closed.
    EXPECT_TRUE(Browser::refused(announced().port));
}

TEST_F(BrowserSignInTest, AListenerThatCannotAcceptEndsTheFinish) {
    // A socket that was never put to listen stands in for a listener the
    // system took away.
    auto pending = std::make_shared<PendingBrowserSignIn>();
    // Neither bound nor listening, so accepting on it fails with an error other than "nothing
    // there yet", which the finish would just wait out.
    pending->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    pending->callback_path = "/callback/" + std::string(64, 'a');
    pending->expires_at = kTestNow + 300;
    // Does what a start does to the session: raise the counter, keep the new value and set the
    // flag. With a different attempt the finish would end as stale before the listener mattered.
    fixture.edit([&](SessionState& s) {
        pending->attempt = ++s.sign_in_attempt;
        s.sign_in_busy = true;
    });
    **context().browser_sign_in().lock(kCloudStateFailed) = pending;
    EXPECT_EQ(error_of(run_cloud_auth_browser_finish_task(context(), {})), "cloud_browser_callback_unavailable");
    EXPECT_FALSE(fixture.state().sign_in_busy);
    EXPECT_TRUE(slot_empty());
}

TEST_F(BrowserSignInTest, APoisonedSlotAnswersStateFailed) {
    try {
        // The guard is still held when the exception is thrown, so it is released during
        // unwinding, and that poisons the slot for later locks.
        auto slot = context().browser_sign_in().lock(kCloudStateFailed);
        throw std::runtime_error("a holder of the slot failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(error_of(run_cloud_auth_browser_finish_task(context(), {})), "cloud_state_failed");

    // The start asks the service, then cannot publish: nothing is left open.
    EXPECT_EQ(error_of(start()), "cloud_state_failed");
    EXPECT_FALSE(fixture.state().sign_in_busy);
    EXPECT_TRUE(Browser::refused(announced().port));

    // The cancel still raises the counter and clears the flag before it meets the slot.
    fixture.edit([](SessionState& s) { s.sign_in_busy = true; });
    // Taken after the failed start, which moved the counter too, so the difference below is the
    // cancel's alone.
    const std::uint64_t attempt = fixture.state().sign_in_attempt;
    EXPECT_EQ(error_of(cancel_browser_sign_in(context())), "cloud_state_failed");
    EXPECT_EQ(fixture.state().sign_in_attempt, attempt + 1);
    EXPECT_FALSE(fixture.state().sign_in_busy);
}

TEST(BrowserSignInParts, TokensLanguagesAndExpiry) {
    // Hands out 0, 1, 2 and so on, continuing across calls, so the token can be worked out by
    // hand. In the first UUID byte 06 becomes 46 for version 4 and byte 08 becomes 88 for the
    // variant; in the second, 16 becomes 46 and 18 becomes 98.
    struct Counting final : RandomSource {
        std::uint8_t next = 0;
        void fill(std::span<std::uint8_t> out) override {
            for (auto& byte : out) byte = next++;
        }
    } random;
    // Two UUIDs' bytes, version and variant bits set, hyphens gone.
    EXPECT_EQ(random_hex_token(random), "000102030405460788090a0b0c0d0e0f101112131415461798191a1b1c1d1e1f");
    EXPECT_EQ(random_hex_token(system_random()).size(), 64u);
    EXPECT_NE(random_hex_token(system_random()), random_hex_token(system_random()));

    EXPECT_EQ(parse_page_language("zh-CN"), PageLanguage::ZhCn);
    EXPECT_EQ(parse_page_language("zh-TW"), PageLanguage::ZhTw);
    EXPECT_EQ(parse_page_language("en"), PageLanguage::En);
    for (const char* other : {"zh-cn", "EN", "fr", "", "en-US"}) EXPECT_FALSE(parse_page_language(other)) << other;
    EXPECT_FALSE(parse_page_language(std::nullopt));

    EXPECT_TRUE(check_login_link_expiry(kTestNow + 1, kTestNow));
    EXPECT_TRUE(check_login_link_expiry(kTestNow + 310, kTestNow));
    EXPECT_FALSE(check_login_link_expiry(kTestNow + 311, kTestNow));
    EXPECT_FALSE(check_login_link_expiry(kTestNow, kTestNow));
    EXPECT_FALSE(check_login_link_expiry(std::nullopt, kTestNow));
    // The smallest value is here because subtracting now from it would overflow; the check has to
    // refuse it without relying on that difference.
    EXPECT_FALSE(check_login_link_expiry(INT64_MIN, kTestNow));

}

TEST(BrowserSignInParts, TheListenerIsLoopbackOnlyAndNotInherited) {
    auto listener = open_callback_listener();
    ASSERT_TRUE(listener) << listener.error().text;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asks the system for the address actually bound, since the port was left for it to choose.
    ASSERT_EQ(::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address.sin_port), listener->port);
    EXPECT_NE(listener->port, 0);
    // Close-on-exec keeps a program started meanwhile from inheriting the listener and holding the
    // port open after the sign-in has closed it.
    EXPECT_TRUE(::fcntl(listener->socket.get(), F_GETFD) & FD_CLOEXEC);
    // The finish accepts in rounds, so an accept with nobody there must return at once instead of
    // blocking past a cancel or an expiry.
    EXPECT_TRUE(::fcntl(listener->socket.get(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
}  // namespace pw
