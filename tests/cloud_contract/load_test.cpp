// What misbehaving clients can take from the service: slow and idle
// connections, many connections from one address, bursts of sign-in guesses
// released at the same instant. Every loop here is bounded in count and time
// and talks only to 127.0.0.0/8.

#include <atomic>
#include <thread>

#include "cloud_contract/contract_fixture.h"
#include "cloud_contract/raw_connection.h"

namespace pw::testing {
namespace {

using Load = CloudContract;
using namespace std::chrono_literals;

const std::string kApi = "/api/cloud/v1";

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

}  // namespace
}  // namespace pw::testing
