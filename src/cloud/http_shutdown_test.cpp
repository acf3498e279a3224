// Once the program is ending, a request in flight gives up instead of holding
// the process until its answer comes. The flag it reads is process-wide and
// one-way, so this case has its own test program.

#include <thread>

#include <gtest/gtest.h>

#include "cloud/http_client.h"
#include "core/process_shutdown.h"
#include "support/test_tls.h"

namespace pw {
namespace {

using namespace std::chrono_literals;

TEST(CloudRequestAtShutdown, ARequestWaitingForItsAnswerEndsWhenTheProgramEnds) {
    testing::TestPki pki;
    testing::ScriptedHttpsPeer peer(pki.issue_leaf());
    // Left alone, the request would get this answer, a few seconds late.
    peer.reply("/api/cloud/v1/late", testing::PeerReply::json("{}").with_delay(4000ms));
    CloudClientSettings settings = cloud_client_settings();
    settings.request_timeout = 30s;
    settings.extra_ca_file = pki.ca_file();
    auto client = CloudHttpClient::build(*CloudOrigin::parse(peer.origin()), settings);
    ASSERT_TRUE(client) << client.error().text;
    auto request = build_cloud_request(*client, "GET", "/late");
    ASSERT_TRUE(request);

    std::thread ending([] {
        std::this_thread::sleep_for(300ms);
        begin_process_shutdown();
    });
    auto answer = std::move(*request).send();
    ending.join();
    ASSERT_FALSE(answer) << "the late answer was waited for";
    EXPECT_EQ(answer.error().text, "cloud_network_unavailable");
}

}  // namespace
}  // namespace pw
