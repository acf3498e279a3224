// The web edition's sign-in: cookie session, CSRF header, and the service's
// own sign-in page for the web edition and for the desktop's browser sign-in.

#include <regex>

#include "cloud_contract/contract_fixture.h"
#include "core/sha256.h"

namespace pw::testing {
namespace {

using WebSignIn = CloudContract;

// Prefix of the JSON routes. The sign-in page at /auth lies outside it and takes form posts, so
// the tests below use both kinds of path.
const std::string kApi = "/api/cloud/v1";

// Looks in the client's own cookie store, so it tells what a browser would still send, not whether
// the service still honours it. Calling rfind with position 0 tests for a prefix.
bool has_session_cookie(const WebClient& client) {
    for (const auto& c : client.cookies()) {
        if (c.rfind("plumweft_session=", 0) == 0) return true;
    }
    return false;
}

TEST_F(WebSignIn, PasswordSignInKeepsAnHttpOnlySessionCookieUntilLogout) {
    const std::string account = create_account("la@example.com");
    auto web = browser();
    // The address has capitals and outer spaces on purpose. It must find the account that was
    // created in plain lower case.
    const WebAnswer login = web->json("POST", kApi + "/auth/password/login",
                                      {{"email", " LA@example.com "}, {"password", "correct horse"}});
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json().value_or(Json())["accountId"], account);
    const std::string set_cookie = login.header("set-cookie");
    // HttpOnly keeps scripts from reading the cookie, Secure keeps it off plain HTTP, and
    // SameSite=Lax keeps it out of form posts from other sites.
    for (const char* attribute : {"HttpOnly", "SameSite=Lax", "Secure", "Path=/"}) {
        EXPECT_NE(set_cookie.find(attribute), std::string::npos) << set_cookie;
    }
    // The credential itself never shows in the body.
    EXPECT_FALSE(login.json().value_or(Json()).contains("credential"));

    const WebAnswer me = web->json("GET", kApi + "/me");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json().value_or(Json())["accountId"], account);
    // Compared with the service's clock and not this machine's, since the two may differ under
    // test.
    EXPECT_GT(me.json().value_or(Json())["expiresAt"].get<std::int64_t>(), service_now());

    EXPECT_EQ(web->json("POST", kApi + "/auth/logout").status, 200);
    EXPECT_FALSE(has_session_cookie(*web));
    // The cookie is gone from the client after logout, so the answer is the one for a visitor
    // without a session.
    const WebAnswer after = web->json("GET", kApi + "/me");
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.json().value_or(Json())["code"], "session_required");
}

TEST_F(WebSignIn, CodeSignInSetsTheCookieSession) {
    create_account("mo@example.com");
    auto web = browser();
    // Asking for a code gives back a challenge. Verifying needs that challenge and the code sent
    // to the address, so neither is enough alone.
    const WebAnswer requested = web->json("POST", kApi + "/auth/otp/request", {{"email", "mo@example.com"}});
    ASSERT_EQ(requested.status, 202);
    const Json challenge = requested.json().value_or(Json())["challenge"];
    const WebAnswer verified = web->json("POST", kApi + "/auth/otp/verify",
                                         {{"challenge", challenge}, {"token", latest_code("mo@example.com")}});
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(web->json("GET", kApi + "/me").status, 200);
}

TEST_F(WebSignIn, NonGetRequestsWithoutTheCsrfHeaderAreRefused) {
    create_account("ne@example.com");
    auto web = browser();
    // Signing in first matters: with a valid session in place, the refusals below can only be
    // about the missing header.
    ASSERT_EQ(web->json("POST", kApi + "/auth/password/login", {{"email", "ne@example.com"}, {"password", "correct horse"}})
                  .status,
              200);
    for (const char* path : {"/auth/password/login", "/auth/otp/request", "/auth/otp/verify", "/auth/logout",
                             "/feedback", "/account/welcome/complete"}) {
        // The empty last argument drops the CSRF header that json() otherwise sends. The body fits
        // few of these routes, and still each answers csrf_required, so the header is checked
        // before the body is read.
        const WebAnswer refused = web->json("POST", kApi + path, {{"email", "ne@example.com"}}, {});
        EXPECT_EQ(refused.status, 403) << path;
        EXPECT_EQ(refused.json().value_or(Json())["code"], "csrf_required") << path;
    }
    // Having the header isn't enough; its value is checked too.
    const WebAnswer wrong_value = web->json("POST", kApi + "/auth/logout", Json::object(), {"X-Plumweft-CSRF: yes"});
    EXPECT_EQ(wrong_value.status, 403);
    // The session survived every refused request; GET needs no header.
    EXPECT_EQ(web->json("GET", kApi + "/me", {}, {}).status, 200);
    // A bearer request carries no cookie authority and needs no header.
    const Json desktop = sign_in("ne@example.com", kDeviceA);
    // The native call proves itself with a bearer credential, which a browser never attaches by
    // itself as it does a cookie.
    EXPECT_EQ(native("POST", "/account/welcome/complete", std::nullopt, desktop["credential"].get<std::string>()).status,
              200);
}

TEST_F(WebSignIn, SignUpPageProvesTheAddressThenSignsInAndReturnsToTheApp) {
    auto web = browser();
    const WebAnswer page = web->send("GET", "/auth?mode=signup");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos);
    EXPECT_NE(page.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);

    // The address is typed with capitals, while the code below is looked up under its lower-case
    // form.
    const WebAnswer sent = web->form("/auth", {{"action", "send_code"}, {"mode", "signup"}, {"email", "Ny@Example.com"}});
    ASSERT_EQ(sent.status, 200);
    // The match results point into sent.body and don't copy it, so sent has to stay alive for as
    // long as found is used.
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(sent.body, m, std::regex("name=\"challenge\" value=\"([A-Za-z0-9_-]{43})\""));
        return m;
    }();
    // Two entries are the whole match and the one captured group. A failed search leaves none, so
    // this also guards the use of found[1].
    ASSERT_EQ(found.size(), 2u) << sent.body;
    const std::string code = latest_code("ny@example.com");
    ASSERT_FALSE(code.empty());

    // The challenge comes from the page and the code from the message, which together prove that
    // the person filling in the form receives mail at that address.
    const WebAnswer done = web->form("/auth", {{"action", "set_password"},
                                               {"mode", "signup"},
                                               {"challenge", found[1]},
                                               {"email", "ny@example.com"},
                                               {"code", code},
                                               {"name", "Ny <b>"},
                                               {"password", "a new password"}});
    // 303 makes the browser follow with a GET, so reloading the app doesn't send the password form
    // again.
    EXPECT_EQ(done.status, 303) << done.body;
    EXPECT_EQ(done.header("location"), "/");
    EXPECT_EQ(web->json("GET", kApi + "/me").status, 200);

    // Signing in from a device shows that the page stored the password for the account itself and
    // not just for this browser session.
    const Json desktop = sign_in("ny@example.com", kDeviceA, "a new password");
    const NativeAnswer profile = native("GET", "/account/profile", std::nullopt, desktop["credential"].get<std::string>());
    // The name is kept just as it was typed, markup characters included. Escaping is left to
    // whatever displays it.
    EXPECT_EQ(profile.body["profile"]["name"], "Ny <b>");
}

TEST_F(WebSignIn, RecoveryResetsThePasswordOfAnExistingAccountAndEndsItsSessions) {
    const std::string account = create_account("oz@example.com", "forgotten one");
    // Opened before the reset, so the end of the test can show that an older session doesn't
    // survive it.
    const std::string old_credential = sign_in("oz@example.com", kDeviceC, "forgotten one")["credential"];
    auto web = browser();
    const WebAnswer sent = web->form("/auth", {{"action", "send_code"}, {"mode", "recovery"}, {"email", "oz@example.com"}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sent.body, m, std::regex("name=\"challenge\" value=\"([A-Za-z0-9_-]{43})\"")));
    const std::string challenge = m[1];
    // The recovery form is sent without an address: the challenge and its code are enough to
    // settle which account is meant.
    const WebAnswer done = web->form("/auth", {{"action", "set_password"}, {"mode", "recovery"}, {"challenge", challenge},
                                               {"code", latest_code("oz@example.com")}, {"password", "remembered now"}});
    EXPECT_EQ(done.status, 303);
    // The same account id comes back, so recovery changed the password and didn't create a second
    // account.
    EXPECT_EQ(sign_in("oz@example.com", kDeviceA, "remembered now")["accountId"], account);
    EXPECT_EQ(native("POST", "/auth/native/password/login",
                     Json{{"email", "oz@example.com"}, {"password", "forgotten one"}, {"deviceId", kDeviceB}})
                  .status,
              401);
    const NativeAnswer old_session = native("GET", "/auth/native/me", std::nullopt, old_credential);
    EXPECT_EQ(old_session.status, 401);
    // The code tells a device that its session was ended and that it must sign in again. It
    // differs from the session_required a browser without a cookie gets.
    EXPECT_EQ(old_session.code(), "session_reauthentication_required");
}

TEST_F(WebSignIn, PageFormsFromAnotherOriginAreRefused) {
    create_account("pa@example.com");
    auto web = browser();
    // The email and password are correct, so the 403 is about where the form came from and nothing
    // else.
    const WebAnswer refused = web->form(
        "/auth", {{"action", "signin"}, {"email", "pa@example.com"}, {"password", "correct horse"}}, false);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json().value_or(Json())["code"], "origin_refused");
    // What a browser sends from a page whose policy withholds the origin.
    const WebAnswer opaque = web->send("POST", "/auth", "action=signin&email=pa%40example.com&password=correct+horse",
                                       {"Content-Type: application/x-www-form-urlencoded", "Origin: null"});
    // The literal text "null" as an origin counts as foreign. The body is written out by hand,
    // where %40 stands for @ and a plus for a space, and its credentials are valid too.
    EXPECT_EQ(opaque.status, 403);
    EXPECT_FALSE(has_session_cookie(*web));
}

// Browsers send the page's origin with its form posts only when its referrer
// policy lets them; the page may never be framed by another site.
TEST_F(WebSignIn, PageHeadersLetItsFormsNameTheirOriginAndForbidFraming) {
    auto web = browser();
    for (const char* path : {"/auth", "/auth?mode=signup", "/auth?mode=recovery"}) {
        const WebAnswer page = web->send("GET", path);
        ASSERT_EQ(page.status, 200) << path;
        // With a policy of no-referrer, browsers send "Origin: null" with a form post, and the
        // test above shows that such a post is refused. The page's own forms would then stop
        // working.
        EXPECT_EQ(page.header("referrer-policy"), "same-origin") << path;
        const std::string policy = page.header("content-security-policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path << " " << policy;
        EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << path << " " << policy;
    }
    // The app's page is held to the same rule against framing as the sign-in page.
    const WebAnswer app = web->send("GET", "/");
    EXPECT_NE(app.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos)
        << app.header("content-security-policy");
}

TEST_F(WebSignIn, DesktopSignInThroughThePageHandsTheBrowserOverToTheLoopbackCallback) {
    const std::string account = create_account("qi@example.com");
    // The desktop keeps this verifier to itself and sends only its SHA-256 when it starts. The
    // browser never sees the verifier, so a code picked up on the way to the callback can't be
    // exchanged without it.
    const std::string verifier(64, '7');
    const std::string callback = "http://127.0.0.1:45678/callback/" + std::string(64, 'e');
    const NativeAnswer started = native("POST", "/auth/native/browser/start",
                                        Json{{"challenge", sha256_hex(verifier)}, {"deviceId", kDeviceA},
                                             {"callback", callback}});
    ASSERT_EQ(started.status, 201);
    const std::string id = started.body["id"];

    auto web = browser();
    const WebAnswer page = web->send("GET", "/auth?desktop=" + id);
    ASSERT_EQ(page.status, 200);
    // The page has to carry the sign-in's id in its form, because the post that follows must say
    // which desktop request it approves.
    EXPECT_NE(page.body.find("value=\"" + id + "\""), std::string::npos);

    // A wrong password is refused without using up the request: the next post has the same id and
    // succeeds.
    const WebAnswer wrong = web->form("/auth", {{"action", "signin"}, {"desktop", id}, {"email", "qi@example.com"},
                                                {"password", "wrong one"}});
    EXPECT_EQ(wrong.status, 400);
    const WebAnswer approved = web->form("/auth", {{"action", "signin"}, {"desktop", id}, {"email", "qi@example.com"},
                                                   {"password", "correct horse"}});
    // A page that says signing in is done, handing the browser over to the callback: the
    // callback's empty answer leaves it on screen.
    ASSERT_EQ(approved.status, 200) << approved.body;
    std::smatch refresh;
    // A refresh with zero delay sends the browser on at once, and the captured group is the
    // callback address.
    ASSERT_TRUE(std::regex_search(approved.body, refresh, std::regex("<meta http-equiv=\"refresh\" content=\"0;url=([^\"]*)\">")))
        << approved.body;
    const std::string location = refresh[1];
    // regex_match must cover the whole address, so nothing may follow the 64 hex digits of the
    // code.
    ASSERT_TRUE(std::regex_match(location, std::regex(callback + "\\?code=[0-9a-f]{64}"))) << location;
    // The desktop sign-in gives the browser no web session of its own.
    EXPECT_FALSE(has_session_cookie(*web));

    // The code is everything after the first equals sign, and the callback has none before it. The
    // id, the verifier whose hash was given at the start and this code are all sent to get the
    // credential.
    const NativeAnswer exchanged = native(
        "POST", "/auth/native/browser/exchange",
        Json{{"id", id}, {"verifier", verifier}, {"code", location.substr(location.find('=') + 1)}});
    ASSERT_EQ(exchanged.status, 200);
    EXPECT_EQ(exchanged.body["accountId"], account);
    // The link is used up.
    EXPECT_EQ(web->send("GET", "/auth?desktop=" + id).status, 400);
}

}  // namespace
}  // namespace pw::testing
