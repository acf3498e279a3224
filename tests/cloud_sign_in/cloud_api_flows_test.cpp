// The API proxy and feedback against the real service: account routes through
// the proxy with the stored credential, and feedback signed in, anonymous and
// refused, as the service's request log shows them.

#include <algorithm>

#include "cloud_sign_in/sign_in_fixture.h"

namespace pw::testing {
namespace {

constexpr const char* kEmail = "lan@example.com";
constexpr const char* kPassword = "quiet river 17";
constexpr const char* kOtherDevice = "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";

class CloudApiFlows : public SignInSuite {
public:
    // Returns the generation that the proxy command takes as expectedGeneration, or 0 if the
    // status has none. The account must not exist yet, so a test calls this once after each reset.
    std::uint64_t sign_in() {
        create_account(kEmail, kPassword);
        const Json status = sign_in_with_password(kEmail, kPassword);
        return status.value("generation", std::uint64_t{0});
    }

    Result<Json> api(std::uint64_t generation, const std::string& method, const std::string& path) {
        return program().run("cloud_api_request",
                             {{"expectedGeneration", generation}, {"method", method}, {"path", path}});
    }

    Result<Json> feedback(const Json& payload) { return program().run("cloud_feedback", {{"feedback", payload}}); }

    // The service's log entries of the feedback route.
    std::vector<Json> feedback_requests() {
        // The log also holds the sign-in and control traffic of the test, so the entries are
        // picked by the full path with its API prefix.
        const Json log = control("GET", "/__test/requests");
        std::vector<Json> found;
        for (const Json& entry : log["requests"]) {
            if (entry.value("path", "") == std::string(kApiPrefix) + "/native/feedback") found.push_back(entry);
        }
        return found;
    }
};

Json payload(std::string message = "更多快捷键") {
    return {{"message", std::move(message)}, {"appVersion", "0.9.0"}, {"platform", "linux"}, {"language", "zh-CN"}};
}

TEST_F(CloudApiFlows, AccountRoutesGoThroughTheProxyWithTheSession) {
    const std::uint64_t generation = sign_in();

    auto quota = api(generation, "GET", "/quota");
    ASSERT_TRUE(quota) << quota.error().text;
    EXPECT_EQ((*quota)["status"], 200) << quota->dump();
    EXPECT_TRUE((*quota)["body"].is_object()) << quota->dump();

    auto profile = api(generation, "GET", "/account/profile");
    ASSERT_TRUE(profile) << profile.error().text;
    EXPECT_EQ((*profile)["status"], 200) << profile->dump();
    EXPECT_TRUE((*profile)["body"]["profile"].is_object()) << profile->dump();

    // The second session is opened at the service directly, not through the program, so the
    // program's own session and its generation stay valid for the calls below.
    const Json other = sign_in_elsewhere(kEmail, kPassword, kOtherDevice);
    const std::string other_session = other.value("sessionId", "");
    ASSERT_FALSE(other_session.empty()) << other.dump();
    auto sessions = api(generation, "GET", "/account/sessions");
    ASSERT_TRUE(sessions) << sessions.error().text;
    EXPECT_EQ((*sessions)["status"], 200);
    // The whole answer is searched as text, so the check does not depend on where the list keeps
    // its session ids.
    EXPECT_NE(sessions->dump().find(other_session), std::string::npos) << sessions->dump();

    auto revoked = api(generation, "POST", "/account/sessions/" + other_session + "/revoke");
    ASSERT_TRUE(revoked) << revoked.error().text;
    EXPECT_LT((*revoked)["status"].get<int>(), 300) << revoked->dump();
    // Listing again with the same generation shows two things: the other session is gone, and
    // revoking it did not end this one.
    auto after = api(generation, "GET", "/account/sessions");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->dump().find(other_session), std::string::npos) << after->dump();

    // A service refusal is an answer, not an error.
    auto unknown = api(generation, "POST", "/account/sessions/" + std::string(kOtherDevice) + "/revoke");
    // A device id has the form of a session id but names no session, so the service refuses it.
    // The command still succeeds and hands the status on.
    ASSERT_TRUE(unknown) << unknown.error().text;
    EXPECT_GE((*unknown)["status"].get<int>(), 400) << unknown->dump();
}

TEST_F(CloudApiFlows, FeedbackIsSignedInOnlyWithAUsableSession) {
    struct Case {
        const char* name;
        bool sign_in;
        bool expire_locally;
        bool authorized;
    };
    const Case cases[] = {
        {"signed out", false, false, false},
        {"signed in", true, false, true},
        {"expired session", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the service and the program back to the start, so each case can create the same
        // account again and none inherits a session.
        begin_again();
        if (c.sign_in) sign_in();
        if (c.expire_locally) {
            // The expiry is changed in the program only; the service still knows the session. A
            // missing authorization header therefore comes from the program's own check. The block
            // ends before the feedback is sent, which lets go of the session state.
            auto state = (*program().cloud())->lock_session();
            ASSERT_TRUE(state);
            (*state)->session->expires_at = 1;
        }
        control("DELETE", "/__test/requests");
        auto sent = feedback(payload());
        ASSERT_TRUE(sent) << sent.error().text;
        // The answer carries nothing, so what was really sent is read from the service's log
        // below.
        EXPECT_EQ(*sent, nullptr);
        const auto seen = feedback_requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["status"], 201);
        // With an expired session the feedback still goes out, but as an anonymous message.
        EXPECT_EQ(seen[0]["headers"].contains("authorization"), c.authorized) << seen[0].dump();
        EXPECT_EQ(seen[0]["headers"].value("content-type", ""), "application/json");
    }
}

TEST_F(CloudApiFlows, FeedbackRefusalsAndServiceAnswers) {
    // {"message": ..., padding} serialises to exactly the size asked for.
    const auto sized = [](std::size_t bytes) {
        Json body = payload("x");
        // The empty field is added before measuring, so its name, quotes and comma are already
        // counted and each letter then adds exactly one byte. If the base were 120 bytes, 8072
        // letters would make 8192. The size asked for must not be below the base, as the
        // subtraction is unsigned.
        body["pad"] = "";
        const std::size_t base = to_json_text(body).size();
        body["pad"] = std::string(bytes - base, 'p');
        return body;
    };
    ASSERT_EQ(to_json_text(sized(8192)).size(), 8192u);

    control("DELETE", "/__test/requests");
    auto at_limit = feedback(sized(8192));
    ASSERT_TRUE(at_limit) << at_limit.error().text;
    auto over = feedback(sized(8193));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "cloud_feedback_invalid");
    // The message inside is valid; it is the array around it that is refused.
    auto array = feedback(Json::array({payload()}));
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().text, "cloud_feedback_invalid");
    EXPECT_EQ(feedback_requests().size(), 1u) << "only the message within the limit was sent";

    Json no_message = payload();
    no_message.erase("message");
    auto refused = feedback(no_message);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "cloud_feedback_invalid");

    // The fault answers one request with a plain 200. Feedback counts as delivered with the 201
    // seen in the test above, so this 200 must come out as unavailable.
    control("POST", "/__test/faults",
            {{"path", std::string(kApiPrefix) + "/native/feedback"}, {"status", 200}, {"json", Json::object()},
             {"times", 1}});
    auto ok_is_not_enough = feedback(payload());
    ASSERT_FALSE(ok_is_not_enough);
    EXPECT_EQ(ok_is_not_enough.error().text, "cloud_feedback_unavailable");

    // Starts as a success so that the loop is entered, and the loop stops at the first refusal.
    // Feedback sent earlier in the test may count towards the limit, so only a refusal within
    // twelve tries is required, not a certain try.
    Result<Json> last = Json(nullptr);
    for (int i = 0; i < 12 && last; ++i) last = feedback(payload());
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().text, "cloud_feedback_rate_limited");
}

}  // namespace
}  // namespace pw::testing
