// What misbehaving clients can take from the service: slow and idle
// connections, many connections from one address, bursts of sign-in guesses
// released at the same instant. Every loop here is bounded in count and time
// and talks only to 127.0.0.0/8.

#include <algorithm>
#include <atomic>
#include <thread>

#include "cloud_contract/contract_fixture.h"
#include "cloud_contract/raw_connection.h"

namespace pw::testing {
namespace {

using Load = CloudContract;
using namespace std::chrono_literals;

const std::string kApi = "/api/cloud/v1";
constexpr std::int64_t kChallengeWindowSeconds = 900;
constexpr std::int64_t kWrongCodeWindowSeconds = 3600;

std::string source(int n) { return "127.0.0." + std::to_string(n); }

// count connections spread over addresses, per_address on each, from first on.
std::vector<std::unique_ptr<RawConnection>> open_many(int count, int per_address, int first, const std::string& ca) {
    std::vector<std::unique_ptr<RawConnection>> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(RawConnection::open(CloudContract::service().https_port(), ca, source(first + i / per_address)));
    }
    return out;
}

TEST_F(Load, SlowAndIdleClientsLeaveOrdinaryRequestsServedAndSlowHeadsAreEnded) {
    create_account("lo@example.com");
    auto web = browser();
    ASSERT_EQ(web->json("POST", kApi + "/auth/password/login", {{"email", "lo@example.com"}, {"password", "correct horse"}})
                  .status,
              200);

    // 200 silent TCP connections, and 64 TLS clients that send a request
    // head one byte at a time, every two seconds.
    auto idle = open_many(200, 50, 2, "");
    auto slow = open_many(64, 32, 6, service().ca_file().string());
    for (const auto& c : idle) ASSERT_TRUE(c);
    for (const auto& c : slow) ASSERT_TRUE(c && c->send("G"));
    std::atomic<bool> done{false};
    std::thread drip([&] {
        const std::string head = "ET /api/cloud/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t i = 0; i < head.size() && !done; ++i) {
            for (auto& c : slow) c->send(head.substr(i, 1));
            for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(100ms);
        }
    });

    int answered = 0;
    for (int i = 0; i < 200; ++i) answered += web->json("GET", kApi + "/me").status == 200;
    EXPECT_EQ(answered, 200);

    // A head that has not arrived in full within its deadline ends its
    // connection, however steadily its bytes trickle in.
    int ended = 0;
    for (auto& c : slow) ended += c->closed_within(20s);
    done = true;
    drip.join();
    EXPECT_EQ(ended, 64);
}

TEST_F(Load, ConnectionsFromOneAddressAreCappedWithoutHarmToOthers) {
    auto crowd = open_many(80, 80, 20, "");
    std::this_thread::sleep_for(500ms);
    int refused = 0;
    for (auto& c : crowd) refused += !c || c->closed_within(1ms);
    EXPECT_EQ(refused, 80 - 64);
    EXPECT_EQ(browser()->json("GET", kApi + "/me").status, 401);
}

std::string verify_request(const std::string& challenge, const std::string& token, const char* device = kDeviceA) {
    return json_request(kApi + "/auth/native/otp/verify", {{"challenge", challenge}, {"token", token}, {"deviceId", device}});
}

std::string wrong_code(const std::string& code, int n) {
    std::string wrong = code;
    wrong.back() = char('0' + (wrong.back() - '0' + 1 + n % 9) % 10);
    return wrong;
}

int count_status(const std::vector<RawAnswer>& answers, int status) {
    return int(std::count_if(answers.begin(), answers.end(), [&](const RawAnswer& a) { return a.status == status; }));
}

// What every answer was, so that a miscount says which answers it saw.
std::string statuses(const std::vector<RawAnswer>& answers) {
    std::string all;
    for (const auto& a : answers) all += std::to_string(a.status) + " " + a.body + "\n";
    return all;
}

TEST_F(Load, SimultaneousCodesSpendNoMoreThanTheCapAndOneCodeOpensOneSession) {
    create_account("bu@example.com");
    auto challenge_for = [&] {
        return native("POST", "/auth/native/otp/request", Json{{"email", "bu@example.com"}}).body.value("challenge", "");
    };
    const std::string guessed = challenge_for();
    const std::string code = latest_code("bu@example.com");
    std::vector<std::string> guesses;
    for (int i = 0; i < 40; ++i) guesses.push_back(verify_request(guessed, wrong_code(code, i)));
    const auto answers = send_at_once(service().https_port(), service().ca_file().string(), guesses);
    EXPECT_EQ(count_status(answers, 401) + count_status(answers, 429), 40);
    EXPECT_LE(control("GET", "/__test/counters")["codesCompared"].get<int>(), 5);
    EXPECT_NE(native("POST", "/auth/native/otp/verify",
                     Json{{"challenge", guessed}, {"token", code}, {"deviceId", kDeviceA}})
                  .status,
              200);

    const std::string fresh = challenge_for();
    const std::string right = latest_code("bu@example.com");
    const std::vector<std::string> same_code(8, verify_request(fresh, right, kDeviceB));
    const auto opened = send_at_once(service().https_port(), service().ca_file().string(), same_code);
    EXPECT_EQ(count_status(opened, 200), 1) << statuses(opened);
    EXPECT_EQ(count_status(opened, 401), 7) << statuses(opened);
}

TEST_F(Load, SimultaneousWrongPasswordsCompareNoMoreThanTheCap) {
    create_account("pw@example.com");
    const std::vector<std::string> logins(
        20, json_request(kApi + "/auth/native/password/login",
                         {{"email", "pw@example.com"}, {"password", "wrong horse"}, {"deviceId", kDeviceA}}));
    const auto answers = send_at_once(service().https_port(), service().ca_file().string(), logins, 4);
    EXPECT_EQ(count_status(answers, 401), 10);
    EXPECT_EQ(count_status(answers, 429), 10);
    EXPECT_EQ(control("GET", "/__test/counters")["passwordsCompared"].get<int>(), 10);
}

// A client that asks for a new challenge after every five wrong codes meets
// the address's bound on wrong codes, then its bound on new challenges; an
// address without an account is answered step for step the same.
TEST_F(Load, FreshChallengesDoNotRenewTheAddressesGuessesAndUnknownAddressesMeetTheSameBounds) {
    create_account("re@example.com");
    auto rounds = [&](const std::string& email) {
        std::vector<int> statuses;
        for (int round = 0; round < 6; ++round) {
            const NativeAnswer asked = native("POST", "/auth/native/otp/request", Json{{"email", email}});
            statuses.push_back(asked.status);
            const std::string challenge = asked.body.value("challenge", "");
            if (challenge.empty()) continue;
            for (int guess = 0; guess < 5; ++guess) {
                statuses.push_back(native("POST", "/auth/native/otp/verify",
                                          Json{{"challenge", challenge}, {"token", "00000" + std::to_string(guess)},
                                               {"deviceId", kDeviceA}})
                                       .status);
            }
        }
        return statuses;
    };
    const std::vector<int> known = rounds("re@example.com");
    EXPECT_EQ(known, rounds("nobody@example.com"));
    // Ten wrong codes, then only refusals; five challenges, then none.
    EXPECT_EQ(std::count(known.begin(), known.end(), 202), 5);
    EXPECT_EQ(known.back(), 429);
    const NativeAnswer another = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}});
    EXPECT_EQ(another.status, 429);
    EXPECT_EQ(another.code(), "too_many_attempts");

    // Until the windows pass, not even the right code opens.
    move_clock(kChallengeWindowSeconds + 1);
    const std::string held = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}}).body.value("challenge", "");
    const NativeAnswer refused = native("POST", "/auth/native/otp/verify",
                                        Json{{"challenge", held}, {"token", latest_code("re@example.com")}, {"deviceId", kDeviceA}});
    EXPECT_EQ(refused.status, 429);
    move_clock(kWrongCodeWindowSeconds + 1);
    const std::string open = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}}).body.value("challenge", "");
    EXPECT_EQ(native("POST", "/auth/native/otp/verify",
                     Json{{"challenge", open}, {"token", latest_code("re@example.com")}, {"deviceId", kDeviceA}})
                  .status,
              200);
}

}  // namespace
}  // namespace pw::testing
