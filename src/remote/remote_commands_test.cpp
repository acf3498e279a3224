// The three remote commands through the dispatcher, against a loopback
// HTTPS server that the test policy counts as public.
#include "remote/remote_commands.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "commands/testing/dispatch_fixture.h"
#include "core/base64.h"
#include "core/json.h"
#include "remote/testing/loopback_policy.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::PeerReply;

// Needs PLUMWEFT_SOURCE_DIR in the environment, as getenv's result goes straight into a path. The
// files are real pictures, so the import meets bytes that pass its checks.
std::string media_file(const char* name) {
    return testing::read_file_text(fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) / "testdata/media" / name);
}

// Members are built in the order declared, and two depend on it: the server takes its certificate
// from pki, and media lies inside dir.
struct Fixture {
    testing::TestPki pki;
    // The certificate must carry pics.test beside the address: the URLs name the host, and the
    // client checks the peer against that name.
    testing::ScriptedHttpsPeer server{pki.issue_leaf([] {
                                          auto options = testing::LeafOptions::for_ip("127.0.0.2");
                                          options.dns_names = {"pics.test"};
                                          return options;
                                      }()),
                                      5s, "127.0.0.2"};
    testing::TempDir dir;
    fs::path media = dir / "assets";
    DispatchFixture dispatch;

    // By the time the body runs the server already listens, so url("/") can hold its real port.
    // The folder has to exist before stored() iterates over it.
    Fixture() {
        fs::create_directory(media);
        dispatch.app->media_folder = media;
        auto world = std::make_shared<testing::LoopbackWorld>();
        world->public_addresses = {"127.0.0.2"};
        world->name("pics.test", {{testing::ip("127.0.0.2")}});
        world->on_foreign_address = [](const IpAddress& a) { ADD_FAILURE() << "connect to " << a.text(); };
        RemoteCommandOptions options;
        options.policy = testing::loopback_policy(world, pki.ca_file());
        options.update_page_url = url("/");
        add_remote_commands(dispatch.dispatcher, std::move(options));
    }

    std::string url(const std::string& path) const {
        return "https://pics.test:" + std::to_string(server.port()) + path;
    }

    // Counts the direct entries of the media folder; 0 means that nothing was left behind.
    std::size_t stored() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(media), fs::directory_iterator()));
    }
};

PeerReply typed(std::string body, std::string type) {
    PeerReply reply;
    reply.body = std::move(body);
    reply.content_type = std::move(type);
    return reply;
}

TEST(RemoteCommands, ImportRemoteImageStoresThePicture) {
    Fixture f;
    f.server.reply("/shots/cat.png", typed(media_file("picture.png"), "image/png"));
    const BridgeReply reply =
        f.dispatch.call(json_call("import_remote_image", to_json_text(Json{{"url", f.url("/shots/cat.png")}})));
    ASSERT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
    const Json asset = *parse_json(reply.payload);
    EXPECT_EQ(asset["name"], "cat.png");
    EXPECT_EQ(asset["mime"], "image/png");
    EXPECT_EQ(f.stored(), 1u);

    EXPECT_EQ(f.dispatch.call(json_call("import_remote_image", R"({"url":"http://127.0.0.1/a.png"})")),
              error_reply("不支持访问本机或局域网地址"));
}

// The call names generation 0 and the switcher raises the counter while the reply is held back.
// The scope is captured only after the download, so the mismatch shows up there, before the store.
TEST(RemoteCommands, AWorkspaceSwitchDuringTheDownloadStoresNothing) {
    Fixture f;
    f.server.reply("/slow.png", typed(media_file("picture.png"), "image/png").with_delay(1500ms));
    std::thread switcher([&] {
        // Waits for the request to reach the server, so the switch falls inside the 1.5 s delay.
        // The count bounds the wait: 3000 rounds of 5 ms are about 15 s, after which the thread
        // goes on regardless.
        for (int i = 0; i < 3000 && f.server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
        f.dispatch.cloud.edit([](SessionState& state) { ++state.generation; });
    });
    const BridgeReply reply = f.dispatch.call(json_call(
        "import_remote_image", to_json_text(Json{{"url", f.url("/slow.png")}, {"expectedGeneration", 0}})));
    // Joined before the checks: the thread uses f by reference, and a std::thread destroyed while
    // joinable terminates the process.
    switcher.join();
    EXPECT_EQ(reply, error_reply("cloud_stale_session"));
    EXPECT_EQ(f.server.requests().size(), 1u) << "the download ran first";
    EXPECT_EQ(f.stored(), 0u);
}

TEST(RemoteCommands, FetchWebPageAnswersTheRawBytesAndTheCharset) {
    Fixture f;
    // The two bytes inside the title are not valid UTF-8, so only the base64 field can bring them
    // through JSON unchanged.
    const std::string gbk = "<title>\xd6\xd0</title>";
    f.server.reply("/page", typed(gbk, "text/html; charset=GBK"));
    f.server.reply("/", typed("<h1>Plumweft</h1>", "text/html"));
    // The bridge's generation is ignored, whatever it is.
    const BridgeReply reply = f.dispatch.call(
        json_call("fetch_web_page", to_json_text(Json{{"url", f.url("/page")}, {"expectedGeneration", 99}})));
    ASSERT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
    const Json page = *parse_json(reply.payload);
    EXPECT_EQ(page["rawBase64"], base64_encode(gbk));
    EXPECT_EQ(page["charset"], "gbk");
    EXPECT_EQ(page["url"], f.url("/page"));

    // Takes no url argument: the handler reads update_page_url from the options, which the fixture
    // set to the server's root.
    const BridgeReply update = f.dispatch.call(json_call("fetch_update_page"));
    ASSERT_EQ(update.kind, BridgeReply::Kind::JsonValue) << update.payload;
    // Comparing the whole object also shows that this answer has no rawBase64 or charset field,
    // unlike fetch_web_page.
    EXPECT_EQ(*parse_json(update.payload),
              (Json{{"html", "<h1>Plumweft</h1>"}, {"url", f.url("/")}, {"platform", "linux-x86_64"}}));
}

}  // namespace
}  // namespace pw
