// What misbehaving clients can take from the service: slow and idle
// connections, many connections from one address, bursts of sign-in guesses
// released at the same instant. Every loop here is bounded in count and time
// and talks only to 127.0.0.0/8.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "cloud_contract/contract_fixture.h"
#include "cloud_contract/raw_connection.h"
#include "cloud_contract/service_process.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

using Load = CloudContract;
using namespace std::chrono_literals;

const std::string kApi = "/api/cloud/v1";
constexpr std::int64_t kChallengeWindowSeconds = 900;
constexpr std::int64_t kWrongCodeWindowSeconds = 3600;
constexpr std::int64_t kWrongCodeDelaySeconds = 86400;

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

    // 200 silent TCP connections, 64 TLS clients that send a request head
    // one byte at a time, every two seconds, and 16 that send their
    // handshake so (a record header announcing a ClientHello of 512 bytes,
    // then its bytes one by one): the head's deadline counts from the end of
    // the handshake, which must not make a handshake a way to hold on.
    auto idle = open_many(200, 50, 2, "");
    auto slow = open_many(64, 32, 6, service().ca_file().string());
    auto slow_handshakes = open_many(16, 16, 8, "");
    for (const auto& c : idle) ASSERT_TRUE(c);
    for (const auto& c : slow) ASSERT_TRUE(c && c->send("G"));
    for (const auto& c : slow_handshakes) ASSERT_TRUE(c && c->send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
    std::atomic<bool> done{false};
    // The drip goes on into connections the deadline has ended, when the
    // requests below take longer than it on a loaded machine.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread drip([&] {
        const std::string head = "ET /api/cloud/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (std::size_t i = 0; i < head.size() && !done; ++i) {
            for (auto& c : slow) c->send(head.substr(i, 1));
            for (auto& c : slow_handshakes) c->send(std::string(1, '\0'));
            for (int wait = 0; wait < 20 && !done; ++wait) std::this_thread::sleep_for(100ms);
        }
    });

    int answered = 0;
    for (int i = 0; i < 200; ++i) answered += web->json("GET", kApi + "/me").status == 200;
    EXPECT_EQ(answered, 200);

    // A head, or a handshake, that has not arrived in full within its
    // deadline ends its connection, however steadily its bytes trickle in.
    int ended = 0;
    for (auto& c : slow) ended += c->closed_within(20s);
    int handshakes_ended = 0;
    for (auto& c : slow_handshakes) handshakes_ended += c->closed_within(40s);
    done = true;
    drip.join();
    EXPECT_EQ(ended, 64);
    EXPECT_EQ(handshakes_ended, 16);
}

TEST_F(Load, ConnectionsFromOneAddressAreCappedWithoutHarmToOthers) {
    auto crowd = open_many(80, 80, 20, "");
    std::this_thread::sleep_for(500ms);
    int refused = 0;
    for (auto& c : crowd) refused += !c || c->closed_within(1ms);
    EXPECT_EQ(refused, 80 - 64);
    EXPECT_EQ(browser()->json("GET", kApi + "/me").status, 401);
}

// A request head announcing a large body for a route that takes it whole,
// and the body's first byte.
std::string slow_body_start() {
    return "POST " + kApi + "/canvases/6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f/commits HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{";
}

TEST_F(Load, ABodyThatTricklesInEndsItsConnection) {
    auto connection = RawConnection::open(service().https_port(), service().ca_file().string(), source(40));
    ASSERT_TRUE(connection && connection->send(slow_body_start()));
    // A byte a second keeps the connection from falling silent, far below
    // the rate a body must keep.
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < 40s) {
        ended = !connection->send(" ") || connection->closed_within(1s);
    }
    EXPECT_TRUE(ended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);  // not before its first ten seconds
}

// The attackers of the load tests below: 64 connections from each of 63
// addresses, each sending a large body just fast enough to be kept, opened by
// a few threads that feed what they hold as they go. Writes to `ready` once
// every connection was tried; ends itself after a minute.
[[noreturn]] void run_body_senders(int port, const std::string& ca, int ready) {
    ::signal(SIGPIPE, SIG_IGN);  // a connection the service ended is only one less
    using Clock = std::chrono::steady_clock;
    constexpr int kThreads = 7;
    std::atomic<int> finished{0};
    const std::string piece(2048, ' ');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<std::unique_ptr<RawConnection>, Clock::time_point>> held;
            auto feed = [&] {
                for (auto& [c, due] : held) {
                    if (c && Clock::now() >= due) {
                        c->send(piece);
                        due += 1500ms;  // 2 KiB every 1.5 s: above the least rate a body must keep
                    }
                }
            };
            for (int address = t; address < 63; address += kThreads) {
                for (int n = 0; n < 64; ++n) {
                    auto c = RawConnection::open(port, ca, "127.0.1." + std::to_string(address + 1), 2s);
                    if (c && c->send(slow_body_start())) held.emplace_back(std::move(c), Clock::now() + 1500ms);
                    feed();
                }
            }
            if (++finished == kThreads) {
                const char byte = 1;
                (void)!::write(ready, &byte, 1);
            }
            const auto until = Clock::now() + 60s;
            while (Clock::now() < until) {
                feed();
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ::_exit(0);
}

// Against a service of 1,280 connections: the body senders take what they
// may, and the last connections stay for clients that hold few, so a new
// client is answered.
TEST(LoadOnFewConnections, ManyBodiesFromManyAddressesLeaveANewClientAnswered) {
    TempDir data;
    ServiceProcess service(data.path() / "service", {"--connections", "1280"});
    ASSERT_TRUE(service.running());
    const int port = service.https_port();
    const std::string ca = service.ca_file().string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t attackers = ::fork();
    ASSERT_GE(attackers, 0);
    if (attackers == 0) {
        ::close(ready[0]);
        run_body_senders(port, ca, ready[1]);
    }
    ::close(ready[1]);
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    const bool opened = ::poll(&waiting, 1, 120'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    auto newcomer = RawConnection::open(port, ca, "127.0.2.1", 10s);
    const bool sent = newcomer && newcomer->send(http_request("GET", kApi + "/me"));
    const auto answer = sent ? newcomer->read_answer() : std::nullopt;
    ::kill(attackers, SIGKILL);
    int status = 0;
    ::waitpid(attackers, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(opened) << "the senders ended early: " << status;
    ASSERT_TRUE(answer) << "no answer to a new client";
    EXPECT_EQ(answer->status, 401);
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

std::string web_login(const std::string& email, const std::string& password) {
    return json_request(kApi + "/auth/password/login", {{"email", email}, {"password", password}},
                        {"X-Plumweft-CSRF: 1"});
}

// A stranger's burst of wrong passwords compares no more than the cap and
// holds back only the stranger: the owner's password and code still open.
TEST_F(Load, SimultaneousWrongPasswordsCompareNoMoreThanTheCapAndLeaveTheOwnerIn) {
    create_account("pw@example.com");
    const std::vector<std::string> logins(
        20, json_request(kApi + "/auth/native/password/login",
                         {{"email", "pw@example.com"}, {"password", "wrong horse"}, {"deviceId", kDeviceA}}));
    const auto answers = send_at_once(service().https_port(), service().ca_file().string(), logins, 1, "127.0.5.1");
    EXPECT_EQ(count_status(answers, 401), 10) << statuses(answers);
    EXPECT_EQ(count_status(answers, 429), 10) << statuses(answers);
    EXPECT_EQ(control("GET", "/__test/counters")["passwordsCompared"].get<int>(), 10);

    // Strangers elsewhere add their own failures past the address's count.
    for (int n = 0; n < 12; ++n) {
        const auto more = send_at_once(service().https_port(), service().ca_file().string(),
                                       {web_login("pw@example.com", "wrong horse")}, 1, source(60 + n));
        EXPECT_EQ(more[0].status, 401) << more[0].body;
    }
    EXPECT_EQ(sign_in("pw@example.com", kDeviceB)["accountId"].is_string(), true);
    const std::string challenge =
        native("POST", "/auth/native/otp/request", Json{{"email", "pw@example.com"}}).body.value("challenge", "");
    const std::string code = latest_code("pw@example.com");
    EXPECT_EQ(code.size(), 10u);
    EXPECT_EQ(native("POST", "/auth/native/otp/verify", Json{{"challenge", challenge}, {"token", code}, {"deviceId", kDeviceC}})
                  .status,
              200);
    // The stranger's own client stays held back for the address.
    const auto again = send_at_once(service().https_port(), service().ca_file().string(),
                                    {web_login("pw@example.com", "correct horse")}, 1, "127.0.5.1");
    EXPECT_EQ(again[0].status, 429);
}

// A client refused for its failures in all keeps its 429s, but its new
// connections are rationed as they are accepted, before any handshake;
// other clients' are not.
TEST_F(Load, AClientHeldBackForItsFailuresHasItsNewConnectionsRationed) {
    const std::string port_ca = service().ca_file().string();
    const int port = service().https_port();
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<std::string> logins;
        for (int n = 0; n < 10; ++n) {
            logins.push_back(web_login("made-up-" + std::to_string(batch * 10 + n) + "@example.com", "wrong horse"));
        }
        const auto answers = send_at_once(port, port_ca, logins, 1, "127.0.5.9");
        ASSERT_EQ(count_status(answers, 401), 10) << statuses(answers);
    }
    const auto refused = send_at_once(port, port_ca, {web_login("made-up-x@example.com", "wrong horse")}, 1, "127.0.5.9");
    ASSERT_EQ(refused.at(0).status, 429);

    // Forty connections at once, no handshake begun: how many stay open.
    auto kept_from = [&](const std::string& address) {
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int n = 0; n < 40; ++n) connections.push_back(RawConnection::open(port, "", address));
        std::size_t kept = 0;
        bool first = true;
        for (auto& c : connections) {
            // Closed as accepted: once the first had its time, every other had as much.
            if (c && !c->closed_within(first ? 3s : 0ms)) ++kept;
            first = false;
        }
        return kept;
    };
    const std::size_t rationed = kept_from("127.0.5.9");
    EXPECT_GE(rationed, 1u);
    EXPECT_LE(rationed, 20u);
    EXPECT_EQ(kept_from("127.0.5.10"), 40u);
}

TEST_F(Load, SixtyFourSimultaneousCorrectSignInsOfOneAccountAllSucceed) {
    create_account("many@example.com");
    const std::vector<std::string> logins(64, web_login("many@example.com", "correct horse"));
    const auto answers = send_at_once(service().https_port(), service().ca_file().string(), logins, 1, "127.0.5.2");
    EXPECT_EQ(count_status(answers, 200), 64) << statuses(answers);
}

// 64 connections from each of two addresses sending wrong passwords for
// made-up addresses, over and over, from a child process: ten real users
// still sign in.
TEST_F(Load, AWrongPasswordFloodFromTwoAddressesLeavesRealUsersSigningIn) {
    for (int n = 0; n < 10; ++n) create_account("real" + std::to_string(n) + "@example.com");
    const int port = service().https_port();
    const std::string ca = service().ca_file().string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t attackers = ::fork();
    ASSERT_GE(attackers, 0);
    if (attackers == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::close(ready[0]);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 128; ++t) {
            threads.emplace_back([&, t] {
                const auto until = std::chrono::steady_clock::now() + 40s;
                bool counted = false;
                for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                    auto c = RawConnection::open(port, ca, t % 2 ? "127.0.7.1" : "127.0.7.2", 5s);
                    if (!counted && ++started == 128) {
                        const char byte = 1;
                        (void)!::write(ready[1], &byte, 1);
                    }
                    counted = true;
                    if (!c) continue;
                    const std::string made_up = "x" + std::to_string(t) + "-" + std::to_string(n) + "@example.com";
                    if (c->send(web_login(made_up, "wrong horse"))) c->read_answer(15s);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        ::_exit(0);
    }
    ::close(ready[1]);
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    const bool flooding = ::poll(&waiting, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    std::this_thread::sleep_for(1s);  // the flood's checks queued
    std::vector<int> statuses;
    for (int n = 0; n < 10; ++n) {
        const auto answer = send_at_once(port, ca, {web_login("real" + std::to_string(n) + "@example.com", "correct horse")},
                                         1, source(80 + n));
        statuses.push_back(answer[0].status);
    }
    ::kill(attackers, SIGKILL);
    ::waitpid(attackers, nullptr, 0);
    ::close(ready[0]);
    EXPECT_TRUE(flooding);
    EXPECT_EQ(statuses, std::vector<int>(10, 200));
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
    const std::vector<int> unknown = rounds("nobody@example.com");
    // Past the day in which the client's wrong codes make it wait.
    const std::int64_t later = kWrongCodeDelaySeconds + 1;
    move_clock(later);
    const std::vector<int> known = rounds("re@example.com");
    EXPECT_EQ(known, unknown);
    // Ten wrong codes, then only refusals; five challenges, then none.
    EXPECT_EQ(std::count(known.begin(), known.end(), 202), 5);
    EXPECT_EQ(known.back(), 429);
    const NativeAnswer another = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}});
    EXPECT_EQ(another.status, 429);
    EXPECT_EQ(another.code(), "too_many_attempts");

    // Until the windows pass, not even the right code opens.
    move_clock(later + kChallengeWindowSeconds + 1);
    const std::string held = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}}).body.value("challenge", "");
    const NativeAnswer refused = native("POST", "/auth/native/otp/verify",
                                        Json{{"challenge", held}, {"token", latest_code("re@example.com")}, {"deviceId", kDeviceA}});
    EXPECT_EQ(refused.status, 429);
    move_clock(later + kChallengeWindowSeconds + 1 + kWrongCodeWindowSeconds + 1);
    const std::string open = native("POST", "/auth/native/otp/request", Json{{"email", "re@example.com"}}).body.value("challenge", "");
    EXPECT_EQ(native("POST", "/auth/native/otp/verify",
                     Json{{"challenge", open}, {"token", latest_code("re@example.com")}, {"deviceId", kDeviceA}})
                  .status,
              200);
}

// Wrong codes sprayed over addresses from one client: after the first ten
// of the day each next code waits for the one before, half a minute and
// doubling, right codes too; other clients wait for nothing.
TEST_F(Load, WrongCodesAcrossAddressesMakeTheirClientWaitLongerEachTime) {
    create_account("wa@example.com");
    auto challenge_for = [&](const std::string& email) {
        return native("POST", "/auth/native/otp/request", Json{{"email", email}}).body.value("challenge", "");
    };
    auto verify = [&](const std::string& challenge, const std::string& token) {
        return native("POST", "/auth/native/otp/verify",
                      Json{{"challenge", challenge}, {"token", token}, {"deviceId", kDeviceA}})
            .status;
    };
    for (const char* sprayed : {"wb@example.com", "wc@example.com"}) {
        const std::string challenge = challenge_for(sprayed);
        for (int guess = 0; guess < 5; ++guess) verify(challenge, "000000000" + std::to_string(guess));
    }
    const std::string challenge = challenge_for("wa@example.com");
    const std::string code = latest_code("wa@example.com");
    const std::string wrong = wrong_code(code, 0);
    struct Step {
        std::int64_t clock;
        std::string token;
        int status;
    };
    const Step steps[] = {
        {0, code, 429},       // the eleventh code waits 30 s
        {31, wrong, 401},     // compared
        {31, wrong, 429},     // the twelfth waits 60 s from the eleventh
        {62, wrong, 429},
        {92, code, 200},
    };
    for (const Step& step : steps) {
        move_clock(step.clock);
        if (step.status == 429) {
            // Meanwhile another client's codes are compared at once.
            const auto other = send_at_once(service().https_port(), service().ca_file().string(),
                                            {verify_request(challenge, wrong_code(code, 1))}, 1, "127.0.0.9");
            EXPECT_EQ(other.at(0).status, 401) << "at " << step.clock;
        }
        EXPECT_EQ(verify(challenge, step.token), step.status) << "at " << step.clock;
    }
}

}  // namespace
}  // namespace pw::testing
