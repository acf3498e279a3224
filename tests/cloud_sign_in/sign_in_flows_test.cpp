// Signing the desktop program in and out against the real service: each way
// in, what survives a restart, what the status check reports when the
// service is gone or failing, and how a session ended by the service or by
// the user leaves the program.

#include <functional>
#include <regex>

#include "cloud_sign_in/sign_in_fixture.h"

namespace pw::testing {
namespace {

// Signs a real program object in and out through its commands and compares what each command
// answers with the session file, the credential store and the service's request log. The expect
// helpers hold the shared checks. The tests create an account, sign in, then restart the program,
// inject a fault or end the session, and ask again. The generation ties the steps together: 0 in a
// program with no session, 1 after a sign-in or a restored session, 2 once that session has ended.
// Tests that loop over cases needing a clean start call begin_again themselves, since SetUp runs
// once per test and not once per case.
constexpr const char* kEmail = "mei@example.com";
constexpr const char* kPassword = "plum blossom 42";
// Given as the device of the second sign-in in the device limit case, so that an account limited
// to 1 device has one too many.
constexpr const char* kOtherDevice = "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";

class SignInFlows : public SignInSuite {};

// Signed in on the program's side: the answer, the file and the credential.
void expect_signed_in(SignInSuite& suite, Json status, const std::string& account, std::uint64_t generation) {
    EXPECT_EQ(status["accountId"], account) << status.dump();
    EXPECT_EQ(status["generation"], generation) << status.dump();
    EXPECT_EQ(status["mode"], "local") << status.dump();
    EXPECT_EQ(status["offline"], false) << status.dump();
    EXPECT_EQ(status["signedOutReason"], nullptr) << status.dump();
    EXPECT_EQ(status["signInUnreadable"], false) << status.dump();
    // ASSERT leaves only this helper, and the calling test goes on. Without an integer here, two
    // null expiries would compare equal below and hide that neither side has one.
    ASSERT_TRUE(status["expiresAt"].is_number_integer()) << status.dump();

    // The answer alone could come from memory. Reading the file as well shows that the session was
    // written down, which a restart depends on.
    const Json stored = suite.stored_session();
    EXPECT_EQ(stored["accountId"], account) << stored.dump();
    EXPECT_EQ(stored["expiresAt"], status["expiresAt"]) << stored.dump();
    EXPECT_EQ(stored["deviceId"], (*suite.program().cloud())->device_id()) << stored.dump();
    // Ties the helper to sessions of the suite's own service. A program built against another
    // service would fail here even when it is correctly signed in.
    EXPECT_EQ(stored["origin"], SignInSuite::service().origin()) << stored.dump();
    const auto credential = suite.stored_credential(account);
    ASSERT_TRUE(credential) << "no credential entry for " << account;
    // regex_match needs the whole string to fit, so a credential of 42 or 44 characters, or one
    // with "=" padding, fails.
    EXPECT_TRUE(std::regex_match(*credential, std::regex("[A-Za-z0-9_-]{43}"))) << *credential;
}

// The counterpart for a program without a session: the answer, the file and the credential store
// must all be empty, the store for every account and not just one. The caller passes the
// generation because it depends on the path: 2 after a session has ended, 0 after a restart with
// nothing stored. The sign-out reason is left to the caller too.
void expect_signed_out(SignInSuite& suite, Json status, std::uint64_t generation) {
    EXPECT_EQ(status["accountId"], nullptr) << status.dump();
    EXPECT_EQ(status["expiresAt"], nullptr) << status.dump();
    EXPECT_EQ(status["generation"], generation) << status.dump();
    EXPECT_EQ(status["mode"], "local") << status.dump();
    EXPECT_EQ(suite.stored_session(), nullptr);
    EXPECT_EQ(suite.credentials_size(), 0u);
}

// The same status as before, but the service may have moved the expiry on
// (its sessions slide with use).
void expect_same_status(Json later, Json earlier) {
    // Checked first because reading a non-number as an integer below would throw and hide the
    // answer that caused it.
    ASSERT_TRUE(later["expiresAt"].is_number_integer()) << later.dump();
    EXPECT_GE(later["expiresAt"].get<std::int64_t>(), earlier["expiresAt"].get<std::int64_t>());
    // Both parameters are copies, so the erasing does not reach the caller's values. Everything
    // except the expiry must then match exactly, the generation and the offline flag included.
    later.erase("expiresAt");
    earlier.erase("expiresAt");
    EXPECT_EQ(later, earlier);
}

// One way to sign in: the name goes into the failure trace, the function runs the whole flow and
// returns the status the command answered.
struct Way {
    const char* name;
    std::function<Json(SignInSuite&)> sign_in;
};

// Built on first use and kept for the whole run. The lambdas take the suite as an argument and
// capture nothing, so the list never refers to a fixture that is already destroyed.
const std::vector<Way>& ways_in() {
    static const std::vector<Way> ways = {
        {"e-mail code", [](SignInSuite& s) { return s.sign_in_with_code(kEmail); }},
        {"password", [](SignInSuite& s) { return s.sign_in_with_password(kEmail, kPassword); }},
        {"browser", [](SignInSuite& s) { return s.sign_in_with_browser(kEmail, kPassword); }},
    };
    return ways;
}

TEST_F(SignInFlows, EachWayInInstallsTheSessionTheServiceAccepts) {
    for (const Way& way : ways_in()) {
        SCOPED_TRACE(way.name);
        // Each way needs a service without the account and a program at generation 0. Otherwise
        // the same address would be created twice and the generation after the second sign-in
        // would not be 1.
        begin_again();
        const std::string account = create_account(kEmail, kPassword);

        auto before = program().run("cloud_auth_metadata");
        ASSERT_TRUE(before) << before.error().text;
        EXPECT_EQ((*before)["accountId"], nullptr);
        EXPECT_EQ((*before)["generation"], 0);

        const Json status = way.sign_in(*this);
        expect_signed_in(*this, status, account, 1);

        // The service knows the session the program keeps, also after a
        // restart of the program.
        auto checked = program().run("cloud_auth_status");
        ASSERT_TRUE(checked) << checked.error().text;
        // The check asks the service, which may move the expiry on, so the answer is not compared
        // for plain equality.
        expect_same_status(*checked, status);
        // The new program shares only the data folder and the credential store with the old one,
        // so the status that follows must come from those two.
        restart_program();
        auto restored = program().run("cloud_auth_status");
        ASSERT_TRUE(restored) << restored.error().text;
        expect_signed_in(*this, *restored, account, 1);
    }
}

TEST_F(SignInFlows, BrowserCallbackGetsTheEmptyAnswerAndBringsTheWindowForward) {
    const std::string account = create_account(kEmail, kPassword);

    auto started = program().run("cloud_auth_browser_start", {{"language", "en"}});
    ASSERT_TRUE(started) << started.error().text;
    const std::string url = started->value("url", "");
    // Started rather than run: the command waits for a callback that this same thread causes
    // further down, so a blocking call here would hold up the test.
    auto finish = program().start("cloud_auth_browser_finish");

    // A mistyped password keeps the browser on the page; the program waits on.
    WebClient mistyped(service().origin(), service().ca_file().string());
    // Takes all that follows the last "=", so the id has to be the final query value of the
    // address. With no "=" at all, npos + 1 wraps to 0 and the whole address would be taken.
    const std::string id = url.substr(url.rfind('=') + 1);
    const WebAnswer refused = mistyped.form(
        "/auth", {{"action", "signin"}, {"mode", "signin"}, {"desktop", id}, {"email", kEmail}, {"password", "wrong"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.header("location"), "");
    // The refused form gave no redirect, so nothing has reached the loopback listener and the
    // command must still be without an answer.
    EXPECT_EQ(finish->count(), 0u);

    const CallbackVisit visit = play_browser(url, kEmail, kPassword);
    auto status = Program::answer_of(finish->wait(kAnswerBound));
    ASSERT_TRUE(status) << status.error().text;
    expect_signed_in(*this, *status, account, 1);
    EXPECT_EQ(visit.page_status, 200);
    // Compared byte for byte, so an added header, a changed order or a body fails here.
    EXPECT_EQ(visit.response,
              "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
    EXPECT_GE(program().main_window_shown(), 1);

    // The listener is gone with the finished sign-in, and so is the slot.
    EXPECT_EQ(raw_exchange(visit.port, "GET " + visit.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                           std::to_string(visit.port) + "\r\n\r\n"),
              "");
    // The finished sign-in used up the request, so a second finish is refused at once instead of
    // waiting for a callback.
    auto again = program().run("cloud_auth_browser_finish");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "cloud_auth_request_required");
}

TEST_F(SignInFlows, RefusedSignInsStoreNothingAndTheNextAttemptSucceeds) {
    const std::string account = create_account(kEmail, kPassword);
    // Runs a command that must fail and checks that neither a credential nor a session was left
    // behind. The ASSERT inside returns from the lambda only, so the later attempts still run.
    auto refused = [this](const char* command, const Json& args, const char* error) {
        auto answer = program().run(command, args);
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error().text, error);
        EXPECT_EQ(credentials_size(), 0u);
        // A session file may exist while signed out as long as it holds null, so only a file with
        // a session in it counts as a failure.
        EXPECT_FALSE(std::filesystem::exists(program().session_file()) && stored_session() != nullptr);
    };
    refused("cloud_auth_password", {{"email", kEmail}, {"password", "not the password"}},
            "cloud_password_login_failed");
    // An unknown address gives the same error as a wrong password, so the answer does not tell
    // whether an account exists.
    refused("cloud_auth_password", {{"email", "nobody@example.com"}, {"password", kPassword}},
            "cloud_password_login_failed");

    // A mistyped code keeps the challenge: the right code still works on it.
    auto challenge = program().run("cloud_auth_request", {{"email", kEmail}});
    ASSERT_TRUE(challenge) << challenge.error().text;
    const std::string code = mailbox_code(kEmail);
    // The wrong code must differ from the mailed one: a mailed 12345678 is tried as 00000000, and
    // a mailed 00000000 as 11111111.
    const std::string wrong = code == "00000000" ? "11111111" : "00000000";
    refused("cloud_auth_verify", {{"challenge", (*challenge)["challenge"]}, {"token", wrong}},
            "cloud_otp_verification_failed");
    auto status = program().run("cloud_auth_verify", {{"challenge", (*challenge)["challenge"]}, {"token", code}});
    ASSERT_TRUE(status) << status.error().text;
    expect_signed_in(*this, *status, account, 1);
}

TEST_F(SignInFlows, FailedBrowserExchangeShowsTheBrowserWhyAndLetsTheNextStartThrough) {
    const struct {
        const char* name;
        Json fault;
        const char* language;
        const char* error;
        const char* paragraph;
    } cases[] = {
        {"exchange refused", {{"status", 400}, {"code", "browser_login_invalid"}}, "en", "cloud_browser_login_expired",
         "This sign-in link is invalid or has expired. Return to Plumweft to sign in again."},
        {"service gone during the exchange", {{"drop", true}}, "zh-CN", "cloud_network_unavailable",
         "请回到苇匣查看原因，这个页面可以关闭。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin_again();
        const std::string account = create_account(kEmail, kPassword);
        // The table is const, so the path and count are added to a copy.
        Json fault = c.fault;
        fault["path"] = std::string(kApiPrefix) + "/auth/native/browser/exchange";
        // One use only: the fault hits this exchange and is spent, which lets the second browser
        // sign-in at the end of the pass succeed.
        fault["times"] = 1;
        control("POST", "/__test/faults", fault);

        auto started = program().run("cloud_auth_browser_start", {{"language", c.language}});
        ASSERT_TRUE(started) << started.error().text;
        auto finish = program().start("cloud_auth_browser_finish");
        const CallbackVisit visit = play_browser(started->value("url", ""), kEmail, kPassword);
        auto answer = Program::answer_of(finish->wait(kAnswerBound));
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error().text, c.error);

        // The browser gets a readable page with status 200 although the command fails. A
        // successful sign-in answers 204 without a body instead.
        EXPECT_EQ(visit.callback_status, 200) << visit.response;
        EXPECT_NE(visit.response.find(c.paragraph), std::string::npos) << visit.response;
        // The page follows the language given to the start command, so the two cases check an
        // English and a Chinese page.
        EXPECT_NE(visit.response.find(std::string("lang=\"") + c.language + "\""), std::string::npos);
        EXPECT_EQ(credentials_size(), 0u);

        // Nothing is left busy: the next browser sign-in goes through.
        expect_signed_in(*this, sign_in_with_browser(kEmail, kPassword), account, 1);
    }
}

TEST_F(SignInFlows, SessionSurvivesARestartOfTheProgram) {
    const std::string account = create_account(kEmail, kPassword);
    const Json signed_in = sign_in_with_password(kEmail, kPassword);
    // Taken before the restart because the restart destroys the program that holds it.
    const std::string device = (*program().cloud())->device_id();

    restart_program();

    EXPECT_EQ((*program().cloud())->device_id(), device);
    auto metadata = program().run("cloud_auth_metadata");
    ASSERT_TRUE(metadata) << metadata.error().text;
    EXPECT_EQ((*metadata)["accountId"], account);
    // Exact equality holds only because no status check has run yet; that check may bring back a
    // later expiry.
    EXPECT_EQ((*metadata)["expiresAt"], signed_in["expiresAt"]);
    // A restored session starts the generation at 1.
    EXPECT_EQ((*metadata)["generation"], 1);

    auto status = program().run("cloud_auth_status");
    ASSERT_TRUE(status) << status.error().text;
    expect_signed_in(*this, *status, account, 1);
}

TEST_F(SignInFlows, AStoredSessionIsOnlyEverUsedWithTheServiceThatIssuedIt) {
    const std::string account = create_account(kEmail, kPassword);
    sign_in_with_password(kEmail, kPassword);
    const std::filesystem::path own_file = program().session_file();
    // The raw text is kept rather than the parsed session, so that any rewrite of the file by the
    // program at the other service shows up below.
    const std::string own_session = read_file_text(own_file);
    const std::optional<std::string> credential = stored_credential(account);
    ASSERT_TRUE(credential);

    // The origin setting now names another service.
    TempDir folder;
    // Declared after the folder and therefore destroyed before it, so the service goes before the
    // directory it works in.
    ServiceProcess other(folder / "service");
    WebClient other_control(other.origin(), other.ca_file().string());
    restart_program_with(other);

    auto metadata = program().run("cloud_auth_metadata");
    ASSERT_TRUE(metadata) << metadata.error().text;
    EXPECT_EQ((*metadata)["accountId"], nullptr) << metadata->dump();
    // Generation 0 means that the program did not load the stored session at all, rather than
    // loading it and then signing out, which would have raised the number.
    EXPECT_EQ((*metadata)["generation"], 0) << metadata->dump();
    auto status = program().run("cloud_auth_status");
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ((*status)["accountId"], nullptr) << status->dump();
    // A session that belongs to another service is treated as absent, not reported as one that
    // could not be read.
    EXPECT_EQ((*status)["signInUnreadable"], false) << status->dump();
    // Signing out here ends nothing of the first service's.
    auto out = program().run("cloud_auth_logout", {{"expectedGeneration", 0}});
    ASSERT_TRUE(out) << out.error().text;

    // Qualified because the fixture has a member of the same name, which would hide the free
    // function that takes a client.
    const Json log = pw::testing::control(other_control, "GET", "/__test/requests");
    ASSERT_TRUE(log.contains("requests")) << log.dump();
    for (const Json& request : log["requests"]) {
        EXPECT_FALSE(request["headers"].contains("authorization")) << request.dump();
    }
    // Searches the whole log as text, so a credential sent in an address, a body or another header
    // is found as well.
    EXPECT_EQ(to_json_text(log).find(*credential), std::string::npos);
    EXPECT_EQ(read_file_text(own_file), own_session);
    EXPECT_EQ(stored_credential(account), credential);

    // Back with the first service, its session is there again.
    restart_program();
    EXPECT_EQ(program().session_file(), own_file);
    auto again = program().run("cloud_auth_status");
    ASSERT_TRUE(again) << again.error().text;
    expect_signed_in(*this, *again, account, 1);
}

TEST_F(SignInFlows, StatusIsOfflineWhileTheServiceIsStoppedAndKeepsTheSession) {
    // A service of its own, so stopping it leaves the suite's running.
    TempDir folder;
    ServiceProcess other(folder / "service");
    WebClient other_control(other.origin(), other.ca_file().string());
    pw::testing::control(other_control, "POST", "/__test/accounts", {{"email", kEmail}, {"password", kPassword}});
    std::filesystem::create_directories(folder / "program");
    // This local hides the fixture's program() for the rest of the test, so every call below goes
    // to the program of the stopped service.
    auto program = program_for(other, folder / "program");
    ASSERT_TRUE(program->cloud()) << program->cloud().error().text;
    auto signed_in = program->run("cloud_auth_password", {{"email", kEmail}, {"password", kPassword}});
    ASSERT_TRUE(signed_in) << signed_in.error().text;

    // The service must have ended before the check, or the program would still get an online
    // answer.
    ASSERT_EQ(other.stop(), 0);

    auto status = program->run("cloud_auth_status");
    ASSERT_TRUE(status) << status.error().text;
    // The full sign-in answer with one flag changed. The expiry must match too, because a stopped
    // service cannot have moved it on.
    Json expected = *signed_in;
    expected["offline"] = true;
    EXPECT_EQ(*status, expected);
    auto metadata = program->run("cloud_auth_metadata");
    ASSERT_TRUE(metadata) << metadata.error().text;
    // Equal to the sign-in answer and not to the offline status: being offline is reported by the
    // check that found it and does not stay in the metadata.
    EXPECT_EQ(*metadata, *signed_in);

    // Signing out needs no service: the session ends here all the same.
    auto out = program->run("cloud_auth_logout", {{"expectedGeneration", 1}});
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ((*out)["accountId"], nullptr);
    EXPECT_EQ((*out)["generation"], 2);
    // A file that cannot be parsed turns into "?", which is not null, so broken text fails as
    // surely as a session left in place.
    EXPECT_EQ(parse_json(read_file_text((*program->cloud())->session_file())).value_or(Json("?")), nullptr);
    EXPECT_EQ(credentials_size(), 0u);
}

TEST_F(SignInFlows, StatusIsOfflineWhileTheServiceFailsAndOnlineAgainAfter) {
    const std::string account = create_account(kEmail, kPassword);
    const Json signed_in = sign_in_with_password(kEmail, kPassword);
    Json offline = signed_in;
    offline["offline"] = true;

    const struct {
        const char* name;
        Json fault;
    } cases[] = {
        {"503", {{"status", 503}, {"code", "maintenance"}}},
        {"500", {{"status", 500}}},
        {"429", {{"status", 429}, {"code", "rate_limited"}}},
        {"dropped connection", {{"drop", true}}},
    };
    // There is no begin_again in this loop. One session goes through all four outages, so a case
    // that ended it or raised its generation would also fail the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json fault = c.fault;
        fault["path"] = std::string(kApiPrefix) + "/auth/native/me";
        // Only the first status check meets the fault; the second one in the same pass gets the
        // real answer.
        fault["times"] = 1;
        control("POST", "/__test/faults", fault);

        auto status = program().run("cloud_auth_status");
        ASSERT_TRUE(status) << status.error().text;
        expect_same_status(*status, offline);
        // The outage ends nothing: the next check is answered online.
        auto recovered = program().run("cloud_auth_status");
        ASSERT_TRUE(recovered) << recovered.error().text;
        expect_same_status(*recovered, signed_in);
        expect_signed_in(*this, *recovered, account, 1);
    }
}

TEST_F(SignInFlows, SessionEndedByTheServiceSignsOutAtTheNextStatusWithItsReason) {
    const struct {
        const char* name;
        std::function<void(SignInFlows&, const std::string& session_id)> end;
        // Held as Json so that a case can expect null, meaning that the session ended without a
        // reason to show.
        Json reason;
    } cases[] = {
        {"revoked", [](SignInFlows& s, const std::string& id) {
             s.control("POST", "/__test/sessions/revoke", {{"sessionId", id}});
         }, "remote"},
        {"device limit", [](SignInFlows& s, const std::string&) {
             s.sign_in_elsewhere(kEmail, kPassword, kOtherDevice);
         }, "device_limit"},
        {"revoked with another code", [](SignInFlows& s, const std::string& id) {
             // The service ends the session with a different code here. The program still signs
             // out, but it reports no reason.
             s.control("POST", "/__test/sessions/revoke", {{"sessionId", id}, {"code", "invalid_session_credential"}});
         }, nullptr},
        // The program's clock still sees the session as live, so it asks.
        {"expired at the service", [](SignInFlows& s, const std::string&) {
             // 31 * 86400 = 2,678,400 seconds, so 31 days, added to the service's clock alone.
             s.control("POST", "/__test/clock", {{"offsetSeconds", 31 * 86400}});
         }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin_again();
        create_account(kEmail, kPassword);
        // Set before the sign-in and in every case. It matters only where a second device signs
        // in; the program's own sign-in fits within the limit of 1.
        control("POST", "/__test/device-limit", {{"limit", 1}});
        sign_in_with_password(kEmail, kPassword);
        // Read while the program is signed in, since the file holds null once the session has
        // ended.
        const std::string session_id = stored_session().value("sessionId", "");
        ASSERT_FALSE(session_id.empty());

        c.end(*this, session_id);

        auto status = program().run("cloud_auth_status");
        ASSERT_TRUE(status) << status.error().text;
        // The sign-in made the generation 1 and the end of the session makes it 2, just as a
        // sign-out by the user does.
        expect_signed_out(*this, *status, 2);
        EXPECT_EQ((*status)["signedOutReason"], c.reason);
        EXPECT_EQ((*status)["offline"], false);
        // The reason stays for the interface to show.
        auto metadata = program().run("cloud_auth_metadata");
        ASSERT_TRUE(metadata) << metadata.error().text;
        EXPECT_EQ(*metadata, *status);
    }
}

TEST_F(SignInFlows, SignOutRaisesTheGenerationAndEndsTheSessionOnBothSides) {
    const std::string account = create_account(kEmail, kPassword);
    sign_in_with_password(kEmail, kPassword);
    // Kept before the sign-out empties the store, so that it can be tried at the service
    // afterwards.
    const std::string credential = stored_credential(account).value_or("");
    // Empties the request log so that the count below covers just the two sign-out attempts that
    // follow.
    control("DELETE", "/__test/requests");

    // The caller names the session it means to end. With the current generation at 1, a request
    // for 0 is refused and the session stays.
    auto stale = program().run("cloud_auth_logout", {{"expectedGeneration", 0}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text, "cloud_stale_session");

    auto out = program().run("cloud_auth_logout", {{"expectedGeneration", 1}});
    ASSERT_TRUE(out) << out.error().text;
    expect_signed_out(*this, *out, 2);
    EXPECT_EQ((*out)["signedOutReason"], nullptr);

    // The service was told, and the credential no longer works there.
    const Json log = control("GET", "/__test/requests");
    // A request without a recorded status counts as 999 and is left out, so only a sign-out the
    // service accepted is counted.
    const auto sent = std::count_if(log["requests"].begin(), log["requests"].end(), [](const Json& r) {
        return r.value("method", "") == "POST" &&
               r.value("path", "") == std::string(kApiPrefix) + "/auth/native/logout" &&
               r.value("status", 999) < 300;
    });
    // Exactly one also shows that the refused attempt with generation 0 was not sent as a sign-out
    // the service accepted.
    EXPECT_EQ(sent, 1) << log.dump();
    const WebAnswer me = WebClient(service().origin(), service().ca_file().string())
                             .json("GET", std::string(kApiPrefix) + "/auth/native/me", {},
                                   {"X-Plumweft-Client: native-v1", "Authorization: Bearer " + credential});
    EXPECT_EQ(me.status, 401) << me.body;

    // The same generation again is stale; a status check asks nobody.
    auto twice = program().run("cloud_auth_logout", {{"expectedGeneration", 1}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, "cloud_stale_session");
    // Emptied again, so that a request made by the coming status check would be the one thing in
    // the log.
    control("DELETE", "/__test/requests");
    auto status = program().run("cloud_auth_status");
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(*status, *out);
    EXPECT_TRUE(control("GET", "/__test/requests")["requests"].empty());

    // The next start of the program finds nobody signed in.
    restart_program();
    auto restarted = program().run("cloud_auth_metadata");
    ASSERT_TRUE(restarted) << restarted.error().text;
    // The generation is not carried over a restart: with no session to restore it is back at 0,
    // and the sign-in below makes it 1 and not 3.
    expect_signed_out(*this, *restarted, 0);

    // And signing in again works.
    expect_signed_in(*this, sign_in_with_password(kEmail, kPassword), account, 1);
}

}  // namespace
}  // namespace pw::testing
