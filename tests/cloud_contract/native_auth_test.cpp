// The desktop program's sign-in routes, through its own HTTP client.

#include <regex>

#include "cloud/identifiers.h"
#include "cloud_contract/contract_fixture.h"
#include "core/sha256.h"

namespace pw::testing {
namespace {

using NativeSignIn = CloudContract;

// This is 31 * 86400 seconds. It caps how far ahead a session expiry may lie, so moving the clock
// by the same amount after a session's last use must also leave that session expired.
constexpr std::int64_t kThirtyOneDays = 2678400;

// Shared check for a successful sign-in answer, whichever route produced it. Pass a `now` read
// before the sign-in: with now = 1000 an expiry from 1001 to 2679400 is accepted. A failed ASSERT
// here leaves this helper but not the calling test, which carries on with its own checks.
void expect_credential_response(const Json& body, std::int64_t now) {
    ASSERT_TRUE(body.is_object()) << body.dump();
    EXPECT_TRUE(is_base64url_token(body.value("credential", ""))) << body.dump();
    EXPECT_TRUE(check_account_id(body.value("accountId", ""))) << body.dump();
    EXPECT_TRUE(is_canonical_uuid(body.value("sessionId", ""))) << body.dump();
    // Fatal, unlike the checks above, because the conversion and both range checks below mean
    // nothing without an integer.
    ASSERT_TRUE(body["expiresAt"].is_number_integer());
    const auto expires = body["expiresAt"].get<std::int64_t>();
    EXPECT_GT(expires, now);
    EXPECT_LE(expires, now + kThirtyOneDays);
}

// The answer carries the challenge but not the code, which tests fetch through latest_code(). The
// whole answer is returned so that callers can also look at refusals.
NativeAnswer request_code(const std::string& email) {
    return CloudContract::native("POST", "/auth/native/otp/request", Json{{"email", email}});
}

// The sign-in code travels under the key "token"; NativeAnswer::code() is something else, the
// error code of a refusal. Tests that don't care about the device share kDeviceA.
NativeAnswer verify(const std::string& challenge, const std::string& code, const std::string& device = kDeviceA) {
    return CloudContract::native("POST", "/auth/native/otp/verify",
                                 Json{{"challenge", challenge}, {"token", code}, {"deviceId", device}});
}

// This is more than a passive probe. A successful call pushes the session's expiry forward and
// counts as use of its device, so where a test places it can change later results.
NativeAnswer me(const std::string& credential) {
    return CloudContract::native("GET", "/auth/native/me", std::nullopt, credential);
}

// Follows one account through request, verify and two status calls. The account id has to stay the
// same throughout, and the expiry has to grow with use.
TEST_F(NativeSignIn, CodeSignInIssuesASessionThatMeConfirmsAndSlides) {
    const std::string account = create_account("ada@example.com");
    // Read before the first request, so that the expiries handed out later can be compared with a
    // moment that precedes them.
    const std::int64_t now = service_now();
    // The spelling differs in case from the address the account was created with. The code is
    // still looked up under the lower-case form, and the account id must match, so case may not
    // separate the two.
    const NativeAnswer requested = request_code("Ada@Example.com");
    ASSERT_EQ(requested.status, 202) << requested.error << requested.body.dump();
    const std::string challenge = requested.body.value("challenge", "");
    EXPECT_TRUE(is_base64url_token(challenge));
    EXPECT_GT(requested.body.value("expiresAt", std::int64_t(0)), now);
    const std::string code = latest_code("ada@example.com");
    // regex_match has to cover the whole string, so an empty result, meaning no code was issued,
    // fails here as well.
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6,10}"))) << code;

    const NativeAnswer verified = verify(challenge, code);
    ASSERT_EQ(verified.status, 200) << verified.body.dump();
    expect_credential_response(verified.body, now);
    EXPECT_EQ(verified.body["accountId"], account);

    const std::string credential = verified.body["credential"];
    NativeAnswer status = me(credential);
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body["accountId"], account);

    // Ten days is 864000 seconds, short enough that the session must still be alive and long
    // enough for a renewed expiry to be clearly later.
    move_clock(10 * 86400);
    status = me(credential);
    ASSERT_EQ(status.status, 200);
    const auto slid = status.body["expiresAt"].get<std::int64_t>();
    // The status call itself has to renew the session: the new expiry must lie beyond the one from
    // sign-in. Counting from now = 0, it may reach at most 864000 + 2678400 = 3542400.
    EXPECT_GT(slid, verified.body["expiresAt"].get<std::int64_t>());
    EXPECT_LE(slid, now + 10 * 86400 + kThirtyOneDays);
}

// Compares two requests that differ in whether the address has an account. Status, challenge shape
// and the later refusal must agree; the one permitted difference is that no code is issued for the
// unknown address.
TEST_F(NativeSignIn, CodeRequestDoesNotTellWhetherTheAddressHasAnAccount) {
    create_account("known@example.com");
    const NativeAnswer known = request_code("known@example.com");
    const NativeAnswer unknown = request_code("nobody@example.com");
    ASSERT_EQ(unknown.status, known.status);
    EXPECT_TRUE(is_base64url_token(unknown.body.value("challenge", "")));
    EXPECT_EQ(latest_code("nobody@example.com"), "");

    // Any code fails on the decoy exactly as a wrong code fails on a real one.
    const NativeAnswer decoy = verify(unknown.body["challenge"], "123456");
    // The guess must not hit the real code by chance, so it switches to ones when the issued code
    // happens to be all zeros.
    const NativeAnswer wrong = verify(known.body["challenge"], latest_code("known@example.com") == "000000" ? "111111" : "000000");
    // Pinned to a number as well as compared below, since two equal server errors would satisfy
    // the comparison alone.
    EXPECT_EQ(decoy.status, 401);
    EXPECT_EQ(decoy.status, wrong.status);
    EXPECT_EQ(decoy.code(), wrong.code());
    EXPECT_TRUE(is_error_body(decoy.body));
}

// Uses two challenges: one to show that a single mistake is forgiven, and a fresh one to count up
// to the cap.
TEST_F(NativeSignIn, WrongCodesCountAgainstTheChallengeUpToFive) {
    create_account("bo@example.com");
    std::string challenge = request_code("bo@example.com").body["challenge"];
    std::string code = latest_code("bo@example.com");
    const std::string wrong = code == "999999" ? "888888" : "999999";

    // A refused code leaves the challenge usable.
    EXPECT_EQ(verify(challenge, wrong).code(), "invalid_code");
    EXPECT_EQ(verify(challenge, code).status, 200);

    // The sign-in above spent the first challenge. The refusal counted there must not carry over,
    // or the fourth wrong code below would already reach the cap.
    challenge = request_code("bo@example.com").body["challenge"].get<std::string>();
    code = latest_code("bo@example.com");
    // Attempts 1 to 4 get the ordinary refusal. The streamed number tells which attempt broke the
    // pattern.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(verify(challenge, wrong).code(), "invalid_code") << i;
    // The fifth wrong code reports the cap itself, not one more invalid code.
    EXPECT_EQ(verify(challenge, wrong).code(), "too_many_attempts");
    // The correct code comes too late here: a capped challenge has to refuse it just like a wrong
    // one.
    const NativeAnswer after_cap = verify(challenge, code);
    EXPECT_EQ(after_cap.status, 429);
    EXPECT_EQ(after_cap.code(), "too_many_attempts");
}

TEST_F(NativeSignIn, CodeIsSingleUseAndRunsOut) {
    create_account("cy@example.com");
    const std::string first = request_code("cy@example.com").body["challenge"];
    const std::string first_code = latest_code("cy@example.com");
    ASSERT_EQ(verify(first, first_code).status, 200);
    // The replay comes from another device, so the refusal can't depend on the device that spent
    // the code.
    EXPECT_EQ(verify(first, first_code, kDeviceB).code(), "invalid_code");

    // This challenge is never used before the clock moves, which leaves age as the reason for its
    // refusal.
    const std::string second = request_code("cy@example.com").body["challenge"];
    const std::string second_code = latest_code("cy@example.com");
    // One second past ten minutes. An expired code gives the same error as a spent or wrong one.
    move_clock(601);
    EXPECT_EQ(verify(second, second_code).code(), "invalid_code");
}

TEST_F(NativeSignIn, PasswordSignInRefusesWrongPairsAlikeAndCapsFailures) {
    create_account("di@example.com", "right password");
    const std::int64_t now = service_now();
    // Every attempt uses the same device, so the outcomes below vary with address, password,
    // earlier failures and time.
    auto login = [](const std::string& email, const std::string& password) {
        return native("POST", "/auth/native/password/login",
                      Json{{"email", email}, {"password", password}, {"deviceId", kDeviceA}});
    };
    const NativeAnswer ok = login("di@example.com", "right password");
    ASSERT_EQ(ok.status, 200) << ok.body.dump();
    expect_credential_response(ok.body, now);

    const NativeAnswer wrong = login("di@example.com", "wrong password");
    // Pairs a valid password with an address that has no account. Status and error code must equal
    // those of the wrong password, so the answer doesn't tell which half was at fault.
    const NativeAnswer unknown = login("nobody@example.com", "right password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.code(), "password_login_failed");
    EXPECT_EQ(unknown.status, wrong.status);
    EXPECT_EQ(unknown.code(), wrong.code());

    // With the wrong password tried above, this makes 1 + 9 = 10 failures for the address. The
    // answers are ignored because the next login shows the effect.
    for (int i = 0; i < 9; ++i) login("di@example.com", "wrong password");
    // Even the right password is refused once the cap is reached, so the cap has to take
    // precedence over a matching password.
    const NativeAnswer capped = login("di@example.com", "right password");
    EXPECT_EQ(capped.status, 429);
    EXPECT_EQ(capped.code(), "too_many_attempts");
    // One second past fifteen minutes. The block must lift with time alone, without a reset or a
    // successful login in between.
    move_clock(901);
    EXPECT_EQ(login("di@example.com", "right password").status, 200);
}

TEST_F(NativeSignIn, SignInRoutesRefuseMalformedInput) {
    create_account("ed@example.com");
    struct Case {
        const char* path;
        Json body;
        // The error code expected in the answer, which names the field that was refused.
        const char* code;
    };
    // The rows cover several ways to be malformed. The long address has 250 + 5 = 255 characters,
    // another holds a tab, and one body has a misspelled key and so no email at all. The
    // upper-case device id is a UUID in form, yet must be refused. The last row lacks a device id,
    // and that must be reported even though its challenge is also a dummy.
    const Case cases[] = {
        {"/auth/native/otp/request", {{"email", "no-at-sign"}}, "invalid_email"},
        {"/auth/native/otp/request", {{"email", std::string(250, 'a') + "@b.cd"}}, "invalid_email"},
        {"/auth/native/otp/request", {{"email", "tab\t@example.com"}}, "invalid_email"},
        {"/auth/native/otp/request", {{"mail", "ed@example.com"}}, "invalid_email"},
        {"/auth/native/password/login",
         {{"email", "ed@example.com"}, {"password", "correct horse"}, {"deviceId", "6F1C2A4E-8B0D-4E9A-9C3F-1A2B3C4D5E6F"}},
         "invalid_device"},
        {"/auth/native/password/login", {{"email", "ed@example.com"}, {"password", ""}, {"deviceId", kDeviceA}},
         "invalid_password"},
        {"/auth/native/otp/verify", {{"challenge", "x"}, {"token", "123456"}}, "invalid_device"},
    };
    for (const auto& c : cases) {
        const NativeAnswer answer = native("POST", c.path, c.body);
        EXPECT_EQ(answer.status, 400) << c.path << " " << c.body.dump();
        EXPECT_EQ(answer.code(), c.code) << c.path << " " << c.body.dump();
        EXPECT_TRUE(is_error_body(answer.body));
    }
}

// Sets up sessions that end in different ways and checks that the status route gives the matching
// reason for each.
TEST_F(NativeSignIn, MeAnswersWhySessionsEnded) {
    create_account("fa@example.com");
    // Three different devices, because a second sign-in on the same device would replace the
    // earlier session and spoil the setup.
    const Json first = sign_in("fa@example.com", kDeviceA);
    const Json revoked = sign_in("fa@example.com", kDeviceB);
    const Json logged_out = sign_in("fa@example.com", kDeviceC);
    // Ends the session with a chosen reason code. The table below expects the status route to hand
    // back that same code.
    control("POST", "/__test/sessions/revoke", {{"sessionId", revoked["sessionId"]}, {"code", "session_reauthentication_required"}});
    // Fatal, because the last row of the table is meaningful only if this logout took effect.
    ASSERT_EQ(native("POST", "/auth/native/logout", std::nullopt, logged_out["credential"].get<std::string>()).status, 200);

    auto web = browser();
    const auto web_login = web->json("POST", "/api/cloud/v1/auth/password/login",
                                     {{"email", "fa@example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(web_login.status, 200);
    std::string cookie_token;
    // Cookies are compared as name=value text. rfind at position 0 is a prefix test, and the
    // prefix is 24 characters long, so substr(24) leaves the bare token.
    for (const auto& c : web->cookies()) {
        if (c.rfind("__Host-plumweft_session=", 0) == 0) cookie_token = c.substr(24);
    }

    struct Case {
        // nullopt means that no credential is sent, which must be told apart from sending one that
        // is refused.
        std::optional<std::string> credential;
        const char* code;
    };
    // An unknown token, a malformed one, a browser session's token and a logged-out credential
    // share one answer. The revoked session keeps its own reason, and a missing credential asks
    // for a session.
    const Case cases[] = {
        {std::nullopt, "session_required"},
        {std::string(43, 'A'), "invalid_session_credential"},
        {"not-a-token", "invalid_session_credential"},
        {cookie_token, "invalid_session_credential"},
        {revoked["credential"].get<std::string>(), "session_reauthentication_required"},
        {logged_out["credential"].get<std::string>(), "invalid_session_credential"},
    };
    for (const auto& c : cases) {
        const NativeAnswer answer = native("GET", "/auth/native/me", std::nullopt, c.credential);
        EXPECT_EQ(answer.status, 401) << c.code;
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_TRUE(is_error_body(answer.body));
    }
    // The untouched session must survive the revocation and logout of its siblings. This call also
    // renews its expiry, so the jump below is measured from here.
    EXPECT_EQ(me(first["credential"]).status, 200);
    // A renewed expiry lies at most this far ahead, so the jump reaches or passes it whatever the
    // exact lifetime is.
    move_clock(kThirtyOneDays);
    EXPECT_EQ(me(first["credential"]).code(), "session_expired");
}

TEST_F(NativeSignIn, DeviceLimitEndsTheLeastRecentlyUsedDevice) {
    create_account("gu@example.com");
    // A limit of two makes the third device below the one that forces a choice.
    control("POST", "/__test/device-limit", {{"limit", 2}});
    const Json a = sign_in("gu@example.com", kDeviceA);
    // The clock moves between the steps so that the order of last use is unambiguous.
    move_clock(10);
    const Json b = sign_in("gu@example.com", kDeviceB);
    move_clock(20);
    ASSERT_EQ(me(a["credential"]).status, 200);  // A is now the more recently used
    move_clock(30);
    // B has now gone unused longest. Without the status call on A just before, A would have been
    // the one to end.
    const Json c = sign_in("gu@example.com", kDeviceC);

    EXPECT_EQ(me(b["credential"]).code(), "session_device_limit");
    EXPECT_EQ(me(a["credential"]).status, 200);
    EXPECT_EQ(me(c["credential"]).status, 200);

    // Signing in again on a device replaces its session and takes no extra place.
    const Json c_again = sign_in("gu@example.com", kDeviceC);
    // A replaced session reads as an invalid credential, not as a device-limit ending.
    EXPECT_EQ(me(c["credential"]).code(), "invalid_session_credential");
    // A holds one of the two places and C the other. Had the repeated sign-in counted as a new
    // device, one of the live sessions would have had to go.
    EXPECT_EQ(me(a["credential"]).status, 200);
    EXPECT_EQ(me(c_again["credential"]).status, 200);
}

TEST_F(NativeSignIn, RevokedFromAnotherSessionTheNextMeAnswersSignedOutRemotely) {
    create_account("ho@example.com");
    const Json desk = sign_in("ho@example.com", kDeviceA);
    const Json other = sign_in("ho@example.com", kDeviceB);
    // The target is named by its session id while the other device's credential authorises the
    // call, so no device needs another's credential.
    const NativeAnswer revoke = native("POST", "/account/sessions/" + desk["sessionId"].get<std::string>() + "/revoke",
                                       Json::object(), other["credential"].get<std::string>());
    ASSERT_EQ(revoke.status, 200) << revoke.body.dump();
    const NativeAnswer answer = me(desk["credential"]);
    EXPECT_EQ(answer.status, 401);
    // A remote sign-out has its own code, distinct from a logout on the device itself, which reads
    // as an invalid credential.
    EXPECT_EQ(answer.code(), "session_signed_out_remotely");
}

// The browser sign-in as the desktop program runs it: start with the digest
// of a verifier, the user approves, the callback brings the code, exchange.
class BrowserSignIn : public CloudContract {
protected:
    // start() sends the SHA-256 digest of this value and exchange() sends the value itself, which
    // ties the two calls together.
    static constexpr const char* kVerifier = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Matches the form that start accepts: plain http, the loopback address, a port, and a path
    // ending in 64 lower-case hex digits. approve() also expects the redirect to begin with it.
    std::string callback = "http://127.0.0.1:40123/callback/" + std::string(64, 'c');

    // Takes the callback as a parameter so that tests can send refused ones; digest and device
    // stay fixed.
    NativeAnswer start(const std::string& cb) {
        return native("POST", "/auth/native/browser/start",
                      Json{{"challenge", sha256_hex(kVerifier)}, {"deviceId", kDeviceA}, {"callback", cb}});
    }
    // The code the browser would carry to the callback.
    std::string approve(const std::string& id, const std::string& email) {
        const Json approved = control("POST", "/__test/browser/approve", {{"id", id}, {"email", email}});
        const std::string location = approved.value("location", "");
        // "?code=" has 6 characters, so the compared prefix ends just where the code begins.
        EXPECT_EQ(location.substr(0, callback.size() + 6), callback + "?code=");
        return location.substr(location.find("?code=") + 6);
    }
    // No device id is sent here, since it was already given at start. Verifier and code are
    // parameters so that either can be made wrong.
    NativeAnswer exchange(const std::string& id, const std::string& verifier, const std::string& code) {
        return native("POST", "/auth/native/browser/exchange",
                      Json{{"id", id}, {"verifier", verifier}, {"code", code}});
    }
};

TEST_F(BrowserSignIn, StartApproveExchangeSignsInOnceOnly) {
    const std::string account = create_account("iv@example.com");
    const std::int64_t now = service_now();
    const NativeAnswer started = start(callback);
    ASSERT_EQ(started.status, 201) << started.body.dump();
    const std::string id = started.body.value("id", "");
    EXPECT_TRUE(is_canonical_uuid(id));
    const auto expires = started.body["expiresAt"].get<std::int64_t>();
    EXPECT_GT(expires, now);
    // The service clock is read again because the sign-in was started after `now` was taken. The
    // wait for approval may last at most five minutes.
    EXPECT_LE(expires, service_now() + 300);

    const std::string code = approve(id, "iv@example.com");
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{64}"))) << code;
    const NativeAnswer exchanged = exchange(id, kVerifier, code);
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.dump();
    expect_credential_response(exchanged.body, now);
    EXPECT_EQ(exchanged.body["accountId"], account);
    EXPECT_EQ(me(exchanged.body["credential"]).status, 200);

    // Same id, verifier and code as the successful exchange: the first use spent the sign-in.
    EXPECT_EQ(exchange(id, kVerifier, code).code(), "browser_login_invalid");
}

TEST_F(BrowserSignIn, ExchangeFailsForAWrongVerifierOrCodeAndSpendsTheSignIn) {
    create_account("jo@example.com");
    struct Case {
        const char* name;
        bool wrong_verifier;
        bool wrong_code;
        std::int64_t wait;
    };
    // Each row spoils one thing. The wait of 301 seconds is one more than the longest lifetime a
    // started sign-in may have.
    const Case cases[] = {
        {"wrong verifier", true, false, 0},
        {"wrong code", false, true, 0},
        {"expired", false, false, 301},
    };
    for (const auto& c : cases) {
        move_clock(0);
        const std::string id = start(callback).body.value("id", "");
        const std::string code = approve(id, "jo@example.com");
        // The clock moves after approval, so the last row tests an approved sign-in whose code is
        // collected too late.
        move_clock(c.wait);
        // The wrong verifier is well formed, 64 hex digits, so it has to fail on its digest, not
        // its shape. The same goes for the code of zeros below.
        const std::string verifier = c.wrong_verifier ? std::string(64, 'f') : std::string(kVerifier);
        const NativeAnswer first = exchange(id, verifier, c.wrong_code ? std::string(64, '0') : code);
        EXPECT_EQ(first.status, 400) << c.name;
        EXPECT_TRUE(is_error_body(first.body)) << c.name;
        // Nothing left to retry with, not even the right pair.
        EXPECT_EQ(exchange(id, kVerifier, code).status, 400) << c.name;
    }
}

TEST_F(BrowserSignIn, ApprovalNeedsAWaitingUnexpiredSignIn) {
    create_account("ka@example.com");
    const std::string id = start(callback).body.value("id", "");
    move_clock(301);
    // Goes to the control client directly because approve() expects a redirect, while here the
    // refusal is the result under test.
    const auto late = control_client().json("POST", "/__test/browser/approve", {{"id", id}, {"email", "ka@example.com"}});
    EXPECT_EQ(late.status, 400);
    // A body that isn't JSON becomes a null value, so the comparison fails normally instead of
    // reading an empty optional.
    EXPECT_EQ(late.json().value_or(Json())["code"], "browser_login_invalid");
}

TEST_F(BrowserSignIn, StartRefusesCallbacksOtherThanTheLoopbackForm) {
    const std::string hex = std::string(64, 'a');
    // Each callback departs from the accepted form in one respect: scheme, host name, port 0, port
    // 65536 (one above the highest), upper-case digits, 63 digits instead of 64, a query or
    // another path. The last host merely begins with the loopback address, so comparing prefixes
    // would not be enough to refuse it.
    for (const std::string& cb : {"https://127.0.0.1:40123/callback/" + hex, "http://localhost:40123/callback/" + hex,
                                 "http://127.0.0.1:0/callback/" + hex, "http://127.0.0.1:65536/callback/" + hex,
                                 "http://127.0.0.1:40123/callback/" + std::string(64, 'A'),
                                 "http://127.0.0.1:40123/callback/" + std::string(63, 'a'),
                                 "http://127.0.0.1:40123/callback/" + hex + "?x=1", "http://127.0.0.1:40123/other/" + hex,
                                 "http://127.0.0.1.evil.example:40123/callback/" + hex}) {
        const NativeAnswer answer = start(cb);
        EXPECT_EQ(answer.status, 400) << cb;
        EXPECT_EQ(answer.code(), "invalid_callback") << cb;
    }
    // Here the callback is valid and the challenge has the right length, but G is not a hex digit,
    // so the error must name the challenge.
    const NativeAnswer bad_challenge = native(
        "POST", "/auth/native/browser/start",
        Json{{"challenge", std::string(64, 'G')}, {"deviceId", kDeviceA}, {"callback", callback}});
    EXPECT_EQ(bad_challenge.code(), "invalid_challenge");
}

}  // namespace
}  // namespace pw::testing
