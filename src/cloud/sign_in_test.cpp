/*
 * Runs the sign-in tasks against a fixture that serves prepared HTTP replies and keeps credentials
 * in a fake store. A test arranges the session state with edit, sets a reply for a path, calls a
 * task, and compares the result with the state, the stored credential, the session file and the
 * request that was seen. The later tests call accept_credential_response directly with a parsed
 * answer and a ticket. Overlapping sign-ins are staged with delayed replies: the test waits until
 * the first request has arrived before it interferes, so the order of events is fixed.
 */
#include "cloud/sign_in.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "cloud/auth_status.h"
#include "cloud/testing/sign_in_fixture.h"

namespace pw {
namespace {

using testing::credential_answer;
using testing::kTestAccount;
using testing::kTestDevice;
using testing::kTestNow;
using testing::kTestSession;
using testing::PeerReply;
using testing::SignInFixture;
using testing::token_of;
using Op = testing::FakeCredentialStore::Op;

// Replies are set under these short paths, while the target of a request seen by the peer also
// carries the /api/cloud/v1 prefix.
constexpr const char* kOtpRequest = "/auth/native/otp/request";
constexpr const char* kOtpVerify = "/auth/native/otp/verify";
constexpr const char* kPasswordLogin = "/auth/native/password/login";

// The expiry is pasted in as raw JSON text, so a case can send a fraction, an exponent or a quoted
// string where an integer belongs.
std::string challenge_answer(const std::string& challenge, std::string expires = std::to_string(kTestNow + 600)) {
    return "{\"challenge\":\"" + challenge + "\",\"expiresAt\":" + expires + "}";
}

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parsed(const std::string& text) { return *parse_json(text); }

// Leaves a pending challenge as a successful code request would.
void with_pending_challenge(SignInFixture& f, const std::string& challenge = token_of('h')) {
    // Unlike a real code request this does not raise the attempt counter, so it stays at 0 or at
    // whatever the test has set.
    f.edit([&](SessionState& s) { s.pending_code_challenge = challenge; });
}

// A verification that the service answers only after `delay`.
std::future<Result<AuthStatus>> start_waiting_verification(SignInFixture& f, std::chrono::milliseconds delay) {
    with_pending_challenge(f);
    f.reply(kOtpVerify, PeerReply::json(credential_answer()).with_delay(delay));
    // The async policy gives the call a thread of its own; a deferred call would send nothing
    // until get(). The lambda refers to the fixture, so the fixture must outlive the future. Tests
    // declare the fixture first, and the future's destructor waits for the call to finish.
    return std::async(std::launch::async,
                      [&f] { return run_cloud_auth_verify_task(*f.context, token_of('h'), "123456"); });
}

// Covers both edges of the window: one second and exactly 2678400 seconds from now are accepted,
// while now itself and 2678401 seconds are refused.
TEST(SessionExpiry, AcceptsOnlyExpiriesWithinThirtyOneDaysFromNow) {
    struct Case {
        std::optional<std::int64_t> expiry;
        bool accepted;
    } cases[] = {
        {kTestNow + 1, true},
        {kTestNow + kMaxSessionSeconds, true},
        {kTestNow + kMaxSessionSeconds + 1, false},
        {kTestNow, false},
        {kTestNow - 1, false},
        {std::nullopt, false},
        {std::numeric_limits<std::int64_t>::max(), false},
        {std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_session_expiry(c.expiry, kTestNow), c.accepted) << c.expiry.value_or(-1);
    }
    // The distance between these two values does not fit into 64 bits. The expiry lies before now,
    // so the answer must be a plain refusal.
    EXPECT_FALSE(check_session_expiry(std::numeric_limits<std::int64_t>::min() + 5,
                                      std::numeric_limits<std::int64_t>::max()));
}

TEST(SignInInput, AddressesCodesAndPasswordsAreRefusedBeforeAnyRequest) {
    // 250 letters and the four bytes of "@b.c" make 254, exactly the limit; the next case puts one
    // more letter in front and is refused at 255.
    const std::string at254 = std::string(250, 'a') + "@b.c";
    struct EmailCase {
        std::string email;
        bool accepted;
    } emails[] = {
        {at254, true},
        {"a" + at254, false},
        {"user.example.org", false},
        {"us\ter@example.org", false},
        {"user\xC2\x85@example.org", false},  // U+0085
        {"user\x7F@example.org", false},
        {"user\xC2\xA0@example.org", true},   // U+00A0 is past the C1 range
        {" User@Example.org ", true},          // neither trimmed nor lower-cased here
        {"@", true},
        {"user\xFF@example.org", false},
    };
    // 128 of these take 384 bytes and are still accepted, which shows that the password limit
    // counts characters and not bytes. The 129th is refused.
    const std::string cjk = "密";  // three bytes
    std::string cjk128;
    for (int i = 0; i < 128; ++i) cjk128 += cjk;
    struct PasswordCase {
        std::string password;
        bool accepted;
    } passwords[] = {
        {cjk128, true}, {cjk128 + cjk, false}, {"", false}, {"x", true}, {std::string(128, ' '), true},
    };
    // Lengths are in bytes: the six full-width digits take 18 and fail on length alone, while "123
    // 456" with its 7 bytes passes the length check and fails on the space.
    struct CodeCase {
        std::string token;
        bool accepted;
    } codes[] = {
        {"123456", true},     {"0123456789", true}, {"12345", false},  {"01234567890", false},
        {"123 456", false},   {"１２３４５６", false}, {"12345a", false}, {"", false},
    };

    SignInFixture f;
    for (const auto& c : emails) {
        EXPECT_EQ(is_sign_in_email(c.email), c.accepted) << c.email;
        if (c.accepted) continue;
        // The same bad address gives two different errors: a code request names the e-mail, a
        // password sign-in reports its input as a whole without saying which part was wrong.
        EXPECT_EQ(run_cloud_auth_request_task(*f.context, c.email).error().text, "cloud_invalid_email") << c.email;
        EXPECT_EQ(run_cloud_auth_password_task(*f.context, c.email, Secret("pw")).error().text,
                  "cloud_invalid_auth_input");
    }
    for (const auto& c : passwords) {
        EXPECT_EQ(is_sign_in_password(c.password), c.accepted) << c.password.size();
        if (!c.accepted) {
            EXPECT_EQ(run_cloud_auth_password_task(*f.context, "a@b", Secret(c.password)).error().text,
                      "cloud_invalid_auth_input");
        }
    }
    // With the matching challenge pending, no session and no busy flag, the format of the code is
    // the one reason left for a refusal.
    with_pending_challenge(f);
    for (const auto& c : codes) {
        EXPECT_EQ(is_one_time_code(c.token), c.accepted) << c.token;
        if (!c.accepted) {
            EXPECT_EQ(run_cloud_auth_verify_task(*f.context, token_of('h'), c.token).error().text,
                      "cloud_invalid_code");
        }
    }
    // Accepted values were given to the predicates alone, so a request counted here could only
    // come from a refused input.
    EXPECT_EQ(f.requests(), 0u);
    EXPECT_EQ(f.state().sign_in_attempt, 0u) << "refused input changes nothing";
}

TEST(SecretBody, SerialisesWholeOrNotAtAll) {
    Json body = Json::object();
    // A quote, a control character and a three-byte character: two need escaping, and the whole
    // must parse back to the same value.
    put_secret_text(body, "password", "p\"\x01密");
    auto text = serialise_secret_body(body);
    ASSERT_TRUE(text);
    EXPECT_EQ(parsed(*text), body);
    wipe_text_value(body, "password");
    // Wiping leaves the key in place with an empty string as its value.
    EXPECT_EQ(body["password"], "");

    // Every control character doubles to six bytes when escaped; a body past
    // the buffer is refused rather than cut short.
    put_secret_text(body, "password", std::string(1400, '\x01'));
    // 1400 characters of six bytes each come to 8400 bytes, more than the 8192 reserved, before
    // the key and the braces are counted.
    EXPECT_EQ(serialise_secret_body(body).error().text, "cloud_invalid_auth_input");
}

TEST(CodeRequest, KeepsTheChallengeAndSendsOnlyTheAddress) {
    SignInFixture f;
    f.edit([](SessionState& s) { s.pending_code_challenge = "old"; });
    f.reply(kOtpRequest, PeerReply::json(challenge_answer(token_of('q')), 202));

    auto challenge = run_cloud_auth_request_task(*f.context, "User@example.org");
    ASSERT_TRUE(challenge) << challenge.error().text;
    EXPECT_EQ(write_otp_challenge(*challenge),
              parsed("{\"challenge\":\"" + token_of('q') + "\",\"expiresAt\":" + std::to_string(kTestNow + 600) + "}"));
    EXPECT_EQ(f.state().pending_code_challenge, token_of('q'));
    EXPECT_EQ(f.state().sign_in_attempt, 1u);
    // A code request never sets the flag, not even while it waits; only verification and password
    // sign-in do.
    EXPECT_FALSE(f.state().sign_in_busy);

    const auto seen = f.last_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/cloud/v1/auth/native/otp/request");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_FALSE(seen.has_header("authorization"));
    // The address goes out as given, capital letter included. There is no device id, because
    // request_credential adds that and a code request does not pass through it.
    EXPECT_EQ(parsed(seen.body), parsed(R"({"email":"User@example.org"})"));
}

// Two errors are told apart here. An answer that was read as JSON but has the wrong status,
// challenge or expiry is "cloud_auth_unavailable"; text that is no JSON, an empty body and a
// redirect already fail in reading the response, and that error is passed on unchanged.
TEST(CodeRequest, AnAnswerWithoutAUsableChallengeIsUnavailable) {
    // 43 base64url characters carry 258 bits for 32 bytes, which are 256, so the two lowest bits
    // of the last character must be zero. "B" stands for 1 and sets one of them. The numbers
    // 1700000600.0 and 17000006e2 have a whole value but are not written as integers, so they are
    // refused too.
    struct Case {
        const char* name;
        PeerReply reply;
        std::string answer;
    } cases[] = {
        {"200 instead of 202", PeerReply::json(challenge_answer(token_of('q')), 200), "cloud_auth_unavailable"},
        {"challenge of 44 characters", PeerReply::json(challenge_answer(token_of('q') + "A"), 202),
         "cloud_auth_unavailable"},
        {"low bits set in the last character", PeerReply::json(challenge_answer(std::string(42, 'q') + "B"), 202),
         "cloud_auth_unavailable"},
        {"expiry now", PeerReply::json(challenge_answer(token_of('q'), std::to_string(kTestNow)), 202),
         "cloud_auth_unavailable"},
        {"expiry with a fraction", PeerReply::json(challenge_answer(token_of('q'), "1700000600.0"), 202),
         "cloud_auth_unavailable"},
        {"expiry with an exponent", PeerReply::json(challenge_answer(token_of('q'), "17000006e2"), 202),
         "cloud_auth_unavailable"},
        {"expiry as text", PeerReply::json(challenge_answer(token_of('q'), "\"1700000600\""), 202),
         "cloud_auth_unavailable"},
        {"not JSON", PeerReply::json("challenge", 202), "cloud_invalid_response"},
        {"empty 500", PeerReply::json("", 500), "cloud_invalid_response"},
        {"redirect with JSON", PeerReply::json(challenge_answer(token_of('q')), 302).with_header("Location", "/x"),
         "cloud_invalid_response"},
    };
    // Not const, because the reply is moved out of the case.
    for (Case& c : cases) {
        SignInFixture f;
        f.edit([](SessionState& s) { s.pending_code_challenge = "old"; });
        f.reply(kOtpRequest, std::move(c.reply));
        auto answer = run_cloud_auth_request_task(*f.context, "a@b");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().text, c.answer) << c.name;
        // The old challenge is gone although the request failed, and the attempt was counted: both
        // changes are made before the service is asked.
        EXPECT_EQ(f.state().pending_code_challenge, std::nullopt) << c.name;
        EXPECT_EQ(f.state().sign_in_attempt, 1u) << c.name;
    }
}

TEST(CodeRequest, RefusedWhileSignedInOrWhileASignInRuns) {
    SignInFixture signed_in;
    signed_in.sign_in_directly(1);
    EXPECT_EQ(run_cloud_auth_request_task(*signed_in.context, "a@b").error().text, "cloud_already_signed_in");

    SignInFixture busy;
    busy.edit([](SessionState& s) { s.sign_in_busy = true; });
    EXPECT_EQ(run_cloud_auth_request_task(*busy.context, "a@b").error().text, "cloud_auth_busy");
    // Both refusals are decided under the lock, before a request is built.
    EXPECT_EQ(signed_in.requests() + busy.requests(), 0u);
}

TEST(CodeRequest, ASecondRequestMakesTheWaitingFirstOneStale) {
    SignInFixture f;
    f.reply(kOtpRequest, PeerReply::json(challenge_answer(token_of('1')), 202).with_delay(std::chrono::milliseconds(800)));
    auto first = std::async(std::launch::async, [&] { return run_cloud_auth_request_task(*f.context, "a@b"); });
    // Makes sure the first request already holds attempt 1 and has left its locked block. Without
    // the wait the second call might take the lower number, and the wrong one would turn stale.
    ASSERT_TRUE(f.wait_for_requests(1));

    f.reply(kOtpRequest, PeerReply::json(challenge_answer(token_of('2')), 202));
    // Allowed while the first is still waiting, since a code request leaves the busy flag alone;
    // it raises the counter to 2.
    auto second = run_cloud_auth_request_task(*f.context, "a@b");
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->challenge, token_of('2'));

    // The late answer is well formed, so only its attempt number can stop it. Without that check
    // it would put challenge 1 over challenge 2, and the newer code could no longer be verified.
    auto late = first.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "cloud_stale_session");
    EXPECT_EQ(f.state().pending_code_challenge, token_of('2'));
}

TEST(CodeVerification, SignsInWithoutTouchingTheModeAndStoresCredentialAndFile) {
    SignInFixture f;
    // Starting values other than zero make the rules visible: the generation must go from 4 to 5,
    // while the attempt counter must stay at 7.
    f.edit([](SessionState& s) {
        s.generation = 4;
        s.sign_in_attempt = 7;
        s.mode = WorkspaceMode::Cloud;  // whatever was active stays active
        s.signed_out_reason = "remote";
        s.sign_in_unreadable = true;
    });
    // The reason is kept twice, in the state and beside the session file, and the sign-in has to
    // clear both.
    keep_signed_out_reason(f.session_file(), "remote");
    with_pending_challenge(f);
    f.reply(kOtpVerify, PeerReply::json(credential_answer(kTestNow + 3600, token_of('c'))));

    auto status = run_cloud_auth_verify_task(*f.context, token_of('h'), "0123456789");
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(kept_signed_out_reason(f.session_file()), std::nullopt) << "a sign-in forgets the last run's reason";
    // The fields not set here are compared too, so they must come back with their defaults; among
    // them is the signed-out reason, which was "remote" before.
    AuthStatus expected;
    expected.account_id = kTestAccount;
    expected.expires_at = kTestNow + 3600;
    expected.generation = 5;
    expected.mode = WorkspaceMode::Cloud;
    EXPECT_EQ(*status, expected);

    const SessionState state = f.state();
    PersistedSession installed = testing::ContextFixture::session(kTestNow + 3600);
    installed.origin = f.peer().origin();  // recorded, so it is only ever restored for this service
    EXPECT_EQ(state.session, installed);
    EXPECT_EQ(state.sign_in_attempt, 7u) << "a verification does not raise the counter";
    EXPECT_FALSE(state.sign_in_busy);
    EXPECT_EQ(state.pending_code_challenge, std::nullopt);
    EXPECT_EQ(f.stored_credential(), token_of('c'));
    EXPECT_EQ(f.session_file_text(), session_file_text(state.session));

    const auto seen = f.last_request();
    EXPECT_EQ(seen.target, "/api/cloud/v1/auth/native/otp/verify");
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_EQ(seen.header("content-type"), "application/json");
    // Compares the whole body, so a fourth field would fail the test as well as a missing one.
    EXPECT_EQ(parsed(seen.body),
              Json({{"challenge", token_of('h')}, {"token", "0123456789"}, {"deviceId", kTestDevice}}));
}

TEST(CodeVerification, ARefusedCodeKeepsTheChallengeForAnotherTry) {
    SignInFixture f;
    with_pending_challenge(f);
    // The code inside the service's answer is not passed on; for any status but 200 the caller
    // sees the error fixed for this kind of sign-in.
    f.reply(kOtpVerify, PeerReply::json(R"({"code":"otp_invalid"})", 401));
    EXPECT_EQ(run_cloud_auth_verify_task(*f.context, token_of('h'), "111111").error().text,
              "cloud_otp_verification_failed");
    EXPECT_EQ(f.state().pending_code_challenge, token_of('h'));
    // The second try depends on this: with the flag still set, it would be refused with
    // "cloud_auth_request_required" although the challenge is still pending.
    EXPECT_FALSE(f.state().sign_in_busy);

    f.reply(kOtpVerify, PeerReply::json(credential_answer()));
    auto status = run_cloud_auth_verify_task(*f.context, token_of('h'), "222222");
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->generation, 1u);
}

TEST(CodeVerification, NeedsTheMatchingPendingChallengeAndNoOtherSignIn) {
    struct Case {
        const char* name;
        std::function<void(SignInFixture&)> arrange;
    } cases[] = {
        {"nothing pending", [](SignInFixture&) {}},
        {"another challenge", [](SignInFixture& f) { with_pending_challenge(f, token_of('o')); }},
        {"signed in",
         [](SignInFixture& f) {
             // The challenge is set after the sign-in, so that the session is the one thing that
             // can cause the refusal.
             f.sign_in_directly(1);
             with_pending_challenge(f);
         }},
        {"busy",
         [](SignInFixture& f) {
             with_pending_challenge(f);
             f.edit([](SessionState& s) { s.sign_in_busy = true; });
         }},
    };
    for (const Case& c : cases) {
        SignInFixture f;
        c.arrange(f);
        EXPECT_EQ(run_cloud_auth_verify_task(*f.context, token_of('h'), "123456").error().text,
                  "cloud_auth_request_required")
            << c.name;
        EXPECT_EQ(f.requests(), 0u) << c.name;
    }
}

TEST(CodeVerification, ASignOutWhileTheServiceIsAskedStoresNothing) {
    SignInFixture f;
    auto verify = start_waiting_verification(f, std::chrono::milliseconds(800));
    ASSERT_TRUE(f.wait_for_requests(1));
    auto signed_out = sign_out(*f.context, 0);
    ASSERT_TRUE(signed_out) << signed_out.error().text;

    // The ticket was captured at generation 0 and the sign-out moved it to 1. The service's answer
    // is valid, so the comparison of the generations is what keeps the credential out of the
    // store.
    auto late = verify.get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, "cloud_stale_session");
    EXPECT_EQ(f.credentials->size(), 0u);
    EXPECT_EQ(f.session_file_text(), "null");
    EXPECT_EQ(f.state().session, std::nullopt);
    EXPECT_EQ(f.state().generation, 1u) << "only the sign-out moved it";
}

TEST(CodeRequest, IsBusyWhileAVerificationWaits) {
    SignInFixture f;
    auto verify = start_waiting_verification(f, std::chrono::milliseconds(500));
    // A request that has arrived proves the busy flag is set, because the task sets it before
    // sending. Without the wait the code request below could run first and get through.
    ASSERT_TRUE(f.wait_for_requests(1));
    EXPECT_EQ(run_cloud_auth_request_task(*f.context, "a@b").error().text, "cloud_auth_busy");
    EXPECT_EQ(run_cloud_auth_password_task(*f.context, "a@b", Secret("pw")).error().text, "cloud_auth_busy");
    // The refused calls return before they raise the counter or drop the challenge, so the ticket
    // of the waiting verification still matches and it succeeds.
    EXPECT_TRUE(verify.get());
}

TEST(PasswordSignIn, SendsAddressPasswordAndDeviceAndSignsIn) {
    SignInFixture f;
    with_pending_challenge(f);
    f.reply(kPasswordLogin, PeerReply::json(credential_answer()));
    // A quote, a backslash, a control character and a three-byte character must all reach the
    // service unchanged once the body is parsed.
    const std::string password = "p\"w\\\x01密";
    auto status = run_cloud_auth_password_task(*f.context, "a@b", Secret(password));
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->generation, 1u);
    EXPECT_EQ(status->mode, WorkspaceMode::Local);
    EXPECT_FALSE(status->offline);
    EXPECT_EQ(status->signed_out_reason, std::nullopt);

    const auto seen = f.last_request();
    EXPECT_EQ(seen.target, "/api/cloud/v1/auth/native/password/login");
    EXPECT_EQ(parsed(seen.body), Json({{"email", "a@b"}, {"password", password}, {"deviceId", kTestDevice}}));
    // A password sign-in opens an attempt of its own, so the counter goes from 0 to 1, whereas a
    // verification leaves it alone.
    EXPECT_EQ(f.state().sign_in_attempt, 1u);
    EXPECT_FALSE(f.state().sign_in_busy);
}

TEST(PasswordSignIn, RefusedLoginClearsBusyAndDropsThePendingChallenge) {
    SignInFixture f;
    with_pending_challenge(f);
    f.reply(kPasswordLogin, PeerReply::json("{}", 401));
    EXPECT_EQ(run_cloud_auth_password_task(*f.context, "a@b", Secret("pw")).error().text,
              "cloud_password_login_failed");
    const SessionState state = f.state();
    EXPECT_FALSE(state.sign_in_busy);
    // The challenge is dropped before the request goes out, so a refused login loses it, whereas a
    // refused code keeps it.
    EXPECT_EQ(state.pending_code_challenge, std::nullopt);
    EXPECT_EQ(state.session, std::nullopt);

    SignInFixture signed_in;
    signed_in.sign_in_directly(1);
    // With a session installed, a password sign-in answers busy where a code request says
    // "cloud_already_signed_in".
    EXPECT_EQ(run_cloud_auth_password_task(*signed_in.context, "a@b", Secret("pw")).error().text, "cloud_auth_busy");
}

TEST(PasswordSignIn, ServiceOutOfReachIsNetworkUnavailable) {
    // Nothing is expected to listen on this local port, so sending fails and there is no status or
    // body to judge.
    SignInFixture f({}, "https://127.0.0.1:1");
    EXPECT_EQ(run_cloud_auth_password_task(*f.context, "a@b", Secret("pw")).error().text,
              "cloud_network_unavailable");
    EXPECT_FALSE(f.state().sign_in_busy);
    // Also shows that the flag was cleared on the early return; otherwise this call would answer
    // "cloud_auth_busy".
    EXPECT_EQ(run_cloud_auth_request_task(*f.context, "a@b").error().text, "cloud_network_unavailable");
}

TEST(AcceptCredential, RefusesMalformedAnswersAndStoresNothing) {
    // The credential is checked first, then the account id, then the session id and the expiry,
    // and the error follows that order: the first case has a bad account id as well but fails on
    // the credential. The padded credential has the right length of 43, so it is the "=" that gets
    // it refused.
    struct Case {
        const char* name;
        std::string answer;
        const char* error;
    } cases[] = {
        {"no credential", R"({"accountId":"x"})", "cloud_invalid_response"},
        {"not an object", "[]", "cloud_invalid_response"},
        {"credential of 44 characters", credential_answer(kTestNow + 60, token_of('c') + "A"),
         "cloud_invalid_response"},
        {"padded credential", credential_answer(kTestNow + 60, std::string(42, 'c') + "="),
         "cloud_invalid_response"},
        {"account without prefix", credential_answer(kTestNow + 60, token_of('c'), kTestSession),
         "cloud_invalid_identity"},
        {"account with upper-case uuid",
         credential_answer(kTestNow + 60, token_of('c'), "account_0F8E6C1A-3B2D-4C5E-9F70-1A2B3C4D5E6F"),
         "cloud_invalid_identity"},
        {"session id upper case",
         credential_answer(kTestNow + 60, token_of('c'), kTestAccount, "9B2F3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D"),
         "cloud_invalid_response"},
        {"nil session id",
         credential_answer(kTestNow + 60, token_of('c'), kTestAccount, "00000000-0000-0000-0000-000000000000"),
         "cloud_invalid_response"},
        {"expiry now", credential_answer(kTestNow), "cloud_invalid_response"},
        {"expiry one second past 31 days", credential_answer(kTestNow + kMaxSessionSeconds + 1),
         "cloud_invalid_response"},
        {"expiry with a fraction",
         R"({"credential":")" + token_of('c') + R"(","accountId":")" + kTestAccount + R"(","sessionId":")" +
             kTestSession + R"(","expiresAt":1700003600.0})",
         "cloud_invalid_response"},
        {"expiry with an exponent",
         R"({"credential":")" + token_of('c') + R"(","accountId":")" + kTestAccount + R"(","sessionId":")" +
             kTestSession + R"(","expiresAt":17000036e2})",
         "cloud_invalid_response"},
    };
    for (const Case& c : cases) {
        SignInFixture f;
        Json answer = parsed(c.answer);
        // The empty ticket means attempt 0 and generation 0, which matches a new fixture, so no
        // case can fail for being stale.
        auto status = accept_credential_response(*f.context, answer, {});
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().text, c.error) << c.name;
        EXPECT_EQ(f.credentials->calls(Op::Store), 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(f.session_file())) << c.name;
        EXPECT_EQ(f.state().generation, 0u) << c.name;
        // The answers without a credential have nothing to wipe, and indexing them by this key
        // would add a member or fail on the array.
        if (answer.is_object() && answer.contains("credential")) {
            EXPECT_EQ(answer["credential"], "") << c.name << ": the parsed copy is wiped";
        }
    }
}

TEST(AcceptCredential, TheLongestSessionIsAcceptedAndTheParsedCopyWiped) {
    SignInFixture f;
    // Exactly 2678400 seconds ahead, the last expiry allowed; the table above refuses the one a
    // second later.
    Json answer = parsed(credential_answer(kTestNow + kMaxSessionSeconds));
    auto status = accept_credential_response(*f.context, answer, {});
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->expires_at, kTestNow + kMaxSessionSeconds);
    EXPECT_EQ(answer["credential"], "");
}

TEST(AcceptCredential, StaleTicketOrAnInstalledSessionStoresNothing) {
    // A new fixture stands at attempt 0 and generation 0, so the first two tickets differ in one
    // number each. The third matches in both and is refused only because a session is already
    // installed.
    struct Case {
        const char* name;
        SignInTicket ticket;
        bool signed_in;
    } cases[] = {
        {"attempt moved on", {1, 0}, false},
        {"generation moved on", {0, 1}, false},
        {"a session appeared", {0, 0}, true},
    };
    for (const Case& c : cases) {
        SignInFixture f;
        if (c.signed_in) f.edit([](SessionState& s) { s.session = testing::ContextFixture::session(); });
        Json answer = parsed(credential_answer());
        EXPECT_EQ(accept_credential_response(*f.context, answer, c.ticket).error().text, "cloud_stale_session")
            << c.name;
        EXPECT_EQ(f.credentials->calls(Op::Store), 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(f.session_file())) << c.name;
    }
}

TEST(AcceptCredential, ACredentialStoreFailureIsRetriedOnceAfterDeletingTheEntry) {
    // The numbers say how many calls of each kind fail before the fake store works again, so one
    // store failure lets the second try succeed.
    struct Case {
        const char* name;
        int store_failures;
        int remove_failures;
        bool signed_in;
    } cases[] = {
        {"store fails once", 1, 0, true},
        {"store fails twice", 2, 0, false},
        {"store and delete fail", 1, 1, false},
    };
    for (const Case& c : cases) {
        SignInFixture f;
        f.credentials->fail(Op::Store, c.store_failures);
        f.credentials->fail(Op::Remove, c.remove_failures);
        Json answer = parsed(credential_answer());
        auto status = accept_credential_response(*f.context, answer, {});
        EXPECT_EQ(status.has_value(), c.signed_in) << c.name;
        if (c.signed_in) {
            EXPECT_EQ(f.stored_credential(), token_of('c')) << c.name;
            EXPECT_EQ(f.state().generation, 1u) << c.name;
        } else {
            EXPECT_EQ(status.error().text, "cloud_credential_save_failed") << c.name;
            EXPECT_EQ(f.state().session, std::nullopt) << c.name;
            EXPECT_FALSE(std::filesystem::exists(f.session_file())) << c.name;
        }
        // The second write is tried only if the delete succeeded, so a failed delete leaves a
        // single call; in the other cases there are two, whether or not the second succeeds.
        EXPECT_EQ(f.credentials->calls(Op::Store), c.remove_failures > 0 ? 1 : 2) << c.name;
    }
}

TEST(AcceptCredential, ASessionFileThatCannotBeWrittenTakesTheCredentialBackOut) {
    SignInFixture f;
    std::filesystem::create_directory(f.session_file());  // a folder where the file belongs
    Json answer = parsed(credential_answer());
    EXPECT_EQ(accept_credential_response(*f.context, answer, {}).error().text, "cloud_storage_failed");
    // One call and no retry means the credential did go in, so the empty store on the next line
    // proves that it was taken out again.
    EXPECT_EQ(f.credentials->calls(Op::Store), 1);
    EXPECT_EQ(f.credentials->size(), 0u);
    EXPECT_EQ(f.state().session, std::nullopt);
    EXPECT_EQ(f.state().generation, 0u);
}

TEST(AcceptCredential, TheCredentialIsStoredWhileTheSessionLockIsHeld) {
    SignInFixture f;
    // Declared outside the hook on purpose: the destructor of a future from std::async waits for
    // its task. Inside the hook it would wait for a lock that the hook's own thread holds, and
    // neither would ever finish.
    std::future<Result<AuthStatus>> other;
    // Starts as true, so the test fails if the hook never gets to the measurement.
    bool lock_was_free = true;
    f.credentials->set_hook([&](Op op) {
        // A valid future means the probe has been started, so only the first store call launches
        // one.
        if (op != Op::Store || other.valid()) return;
        // Another task asking for the state now must wait for the whole sign-in.
        other = std::async(std::launch::async, [&] { return read_session_snapshot(*f.context); });
        // A timed wait, not get(): the reader cannot finish until this thread has left the hook
        // and released the lock. Not being ready after 100 ms is taken as the sign that the lock
        // is held.
        lock_was_free = other.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    });
    Json answer = parsed(credential_answer());
    ASSERT_TRUE(accept_credential_response(*f.context, answer, {}));
    ASSERT_TRUE(other.valid());
    auto seen = other.get();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(lock_was_free);
    EXPECT_EQ(seen->account_id, kTestAccount) << "it sees the finished sign-in";
}

}  // namespace
}  // namespace pw
