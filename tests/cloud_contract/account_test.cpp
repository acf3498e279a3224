// Profile, welcome, quota, the account's sessions and feedback, through both
// kinds of session.

#include "cloud/identifiers.h"
#include "cloud_contract/contract_fixture.h"

namespace pw::testing {
namespace {

using Account = CloudContract;

// Put before the paths given to the web client; the paths given to native() go without it.
const std::string kApi = "/api/cloud/v1";

// Returns a new browser client logged in to an existing account whose password is "correct horse".
// A refused login is recorded as a failure but the client is still returned, because the fatal
// ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<WebClient> signed_in_browser(const std::string& email) {
    auto web = CloudContract::browser();
    EXPECT_EQ(web->json("POST", kApi + "/auth/password/login", {{"email", email}, {"password", "correct horse"}}).status,
              200);
    return web;
}

TEST_F(Account, ProfileNamesTheWelcomeCanvasUntilTheWelcomeIsCompleted) {
    create_account("ra@example.com", "correct horse", true);
    const std::string credential = sign_in("ra@example.com", kDeviceA)["credential"];
    const NativeAnswer before = native("GET", "/account/profile", std::nullopt, credential);
    ASSERT_EQ(before.status, 200);
    const Json profile = before.body["profile"];
    EXPECT_TRUE(profile["name"].is_string());
    EXPECT_TRUE(profile["jobTitle"].is_string());
    // A missing id falls back to the empty string, which has to fail the check, so this also
    // proves the field is there.
    EXPECT_TRUE(is_canonical_uuid(profile.value("welcomeCanvasId", "")));

    // The desktop proxy sends Content-Type and no body here.
    const NativeAnswer completed = native("POST", "/account/welcome/complete", std::nullopt, credential);
    ASSERT_EQ(completed.status, 200);
    EXPECT_FALSE(completed.body["profile"].contains("welcomeCanvasId"));
    // The second look goes through a different kind of session, which shows that completion is
    // kept for the account and not for the credential that reported it.
    auto web = signed_in_browser("ra@example.com");
    const auto again = web->json("GET", kApi + "/account/profile").json().value_or(Json());
    EXPECT_FALSE(again["profile"].contains("welcomeCanvasId"));
}

TEST_F(Account, QuotaAnswersTheAccountsFiguresAndFollowsTestControl) {
    // The id is kept because test control addresses the account by it, while the login goes by
    // email.
    const std::string account = create_account("sa@example.com");
    auto web = signed_in_browser("sa@example.com");
    Json quota = web->json("GET", kApi + "/quota").json().value_or(Json());
    for (const char* key : {"usedBytes", "reservedBytes", "quotaBytes", "historyDays", "liveCanvasCount"}) {
        // Fatal, because get<std::int64_t>() below needs a number; the dump shows the whole answer
        // when a field is absent or of another type.
        ASSERT_TRUE(quota[key].is_number_integer()) << key << " " << quota.dump();
        EXPECT_GE(quota[key].get<std::int64_t>(), 0) << key;
    }
    // Reads as null until a limit is set; after the control call below it is 3.
    EXPECT_TRUE(quota["liveCanvasLimit"].is_null());
    EXPECT_EQ(quota["accountEmail"], "sa@example.com");

    control("POST", "/__test/quota",
            {{"accountId", account}, {"quotaBytes", 1000}, {"usedBytes", 900}, {"reservedBytes", 50}, {"liveCanvasLimit", 3}});
    // Asked again through the same session, so the new figures must show without another login.
    quota = web->json("GET", kApi + "/quota").json().value_or(Json());
    EXPECT_EQ(quota["quotaBytes"], 1000);
    EXPECT_EQ(quota["usedBytes"], 900);
    EXPECT_EQ(quota["reservedBytes"], 50);
    EXPECT_EQ(quota["liveCanvasLimit"], 3);
}

TEST_F(Account, SessionsListEveryDeviceAndRevokeEndsOnlyOwnSessions) {
    create_account("ta@example.com");
    create_account("tb@example.com");
    const Json desktop = sign_in("ta@example.com", kDeviceA);
    const std::string credential = desktop["credential"];
    auto web = signed_in_browser("ta@example.com");
    // A third session under another account. The list below must still hold two, the desktop's and
    // the browser's, so a leak between accounts would show in the count.
    const Json stranger = sign_in("tb@example.com", kDeviceB);

    const NativeAnswer listed = native("GET", "/account/sessions", std::nullopt, credential);
    ASSERT_EQ(listed.status, 200);
    const Json sessions = listed.body["sessions"];
    ASSERT_EQ(sessions.size(), 2u) << sessions.dump();
    std::string web_session;
    // The branch goes by kind, so the order of the list does not matter. The web session's id is
    // picked up on the way for the revoke below.
    for (const auto& s : sessions) {
        EXPECT_TRUE(is_canonical_uuid(s.value("id", "")));
        EXPECT_TRUE(s["signedInAt"].is_number_integer() && s["lastUsedAt"].is_number_integer());
        if (s["kind"] == "desktop") {
            EXPECT_TRUE(s["platform"].is_null());  // the Linux program
            // The list was asked for with the desktop credential, so that session is the current
            // one and the browser's is not.
            EXPECT_EQ(s["current"], true);
            EXPECT_EQ(s["id"], desktop["sessionId"]);
        } else {
            EXPECT_EQ(s["kind"], "web");
            EXPECT_EQ(s["platform"], "chrome");
            EXPECT_EQ(s["current"], false);
            web_session = s["id"];
        }
    }

    const std::string stranger_path = "/account/sessions/" + stranger["sessionId"].get<std::string>() + "/revoke";
    // The id is real and its session is live, yet it is reported as not found because it belongs
    // to another account.
    EXPECT_EQ(native("POST", stranger_path, Json::object(), credential).body["code"], "session_not_found");
    // A malformed id gets 404 too, not a validation error.
    EXPECT_EQ(native("POST", "/account/sessions/not-a-uuid/revoke", Json::object(), credential).status, 404);
    // The refused revoke must have left the other account's session working.
    EXPECT_EQ(native("GET", "/auth/native/me", std::nullopt, stranger["credential"].get<std::string>()).status, 200);

    ASSERT_EQ(native("POST", "/account/sessions/" + web_session + "/revoke", Json::object(), credential).status, 200);
    // The browser still sends its old session, and the code in the answer tells it that the
    // session was ended from elsewhere.
    const WebAnswer me = web->json("GET", kApi + "/me");
    EXPECT_EQ(me.status, 401);
    EXPECT_EQ(me.json().value_or(Json())["code"], "session_signed_out_remotely");
    // Down from two to one, and the credential that asked for the revoke goes on working.
    EXPECT_EQ(native("GET", "/account/sessions", std::nullopt, credential).body["sessions"].size(), 1u);
}

TEST_F(Account, FeedbackIsTakenWithOrWithoutASessionWithinItsLimits) {
    create_account("ua@example.com");
    const std::string credential = sign_in("ua@example.com", kDeviceA)["credential"];
    const Json good = {{"message", "  A wish  "}, {"appVersion", "1.1.2"}, {"platform", "windows"}, {"language", "en"}};
    // Takes the body by value, so each case changes its own copy and good stays as it is.
    auto with = [&](Json body, const std::string& key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    struct Case {
        const char* name;
        Json body;
        std::optional<std::string> credential;
        int status;
    };
    // Blanks around the message do not count: 2 + 2000 + 2 characters are accepted, while 2001
    // without blanks are refused. The oversized body is 8200 + 2 characters in the contact address
    // alone and gets 413, not the 422 of a field error. An unknown credential does not lead to a
    // refusal.
    const Case cases[] = {
        {"anonymous", good, std::nullopt, 201},
        {"signed in", good, credential, 201},
        {"stale credential sends anonymously", good, std::string(43, 'Q'), 201},
        {"2000 characters inside blanks", with(good, "message", "  " + std::string(2000, 'x') + "  "), std::nullopt, 201},
        {"2001 characters", with(good, "message", std::string(2001, 'x')), std::nullopt, 422},
        {"blank message", with(good, "message", "   "), std::nullopt, 422},
        {"contact without @", with(good, "contactEmail", "nobody"), std::nullopt, 422},
        {"over 8192 bytes", with(good, "contactEmail", std::string(8200, 'a') + "@x"), std::nullopt, 413},
    };
    for (const auto& c : cases) {
        const NativeAnswer answer = native("POST", "/native/feedback", c.body, c.credential);
        EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body.dump();
        // Refusals must also have the common error body, not just the right status.
        if (c.status >= 400) {
            EXPECT_TRUE(is_error_body(answer.body)) << c.name;
        }
    }

    auto web = browser();
    ASSERT_EQ(web->json("POST", kApi + "/auth/password/login", {{"email", "ua@example.com"}, {"password", "correct horse"}})
                  .status,
              200);
    int status = 0;
    // Stops at the first 429. The limit must be reached within eleven posts, but its exact value
    // is not fixed here.
    for (int i = 0; i < 11 && status != 429; ++i) status = int(web->json("POST", kApi + "/feedback", good).status);
    EXPECT_EQ(status, 429);
    // The desktop's route reads no cookie (it asks for no CSRF header): sent
    // with the held-back account's cookie it counts as anonymous.
    const WebAnswer native_route = web->json("POST", kApi + "/native/feedback", good, {});
    // The client that has just been held back with 429 gets through on this route.
    EXPECT_EQ(native_route.status, 201) << native_route.body;
}

}  // namespace
}  // namespace pw::testing
