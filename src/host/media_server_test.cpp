/*
 * Drives a running MediaServer over loopback HTTP and checks what a client sees: whole files, byte
 * ranges, HEAD, refusals and requests passed to an installed handler. The fixture gives each test
 * a fresh directory tree, lets only its assets folder into the scope and then starts the server
 * with a fixed secret. A test builds an address with media_path, sends it through get and first
 * asserts that a response came back before reading it. The last test needs no server and looks at
 * the secret generator alone.
 */
#include "host/media_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>

namespace pw {
namespace {
namespace fs = std::filesystem;

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/pw-media-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "assets");
        // The file is 1003 bytes long: offsets 0 to 999 hold "v" and 1000 to 1002 hold "END", so a
        // range near the end yields text that shows exactly where it was cut.
        std::ofstream(root_ / "assets" / "clip.mp4", std::ios::binary) << std::string(1000, 'v') + "END";
        // Lies beside the allowed folder and really exists, so a refusal to serve it cannot be
        // mistaken for a missing file.
        std::ofstream(root_ / "secret.txt") << "secret";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // scope or a server.
        ASSERT_TRUE(scope_.allow_directory(root_ / "assets"));
        auto server = MediaServer::start(scope_, "00112233445566778899aabbccddeeff");
        ASSERT_TRUE(server) << server.error().text;
        server_ = std::move(*server);
    }
    void TearDown() override {
        // The server goes before the files it serves, so the tree outlasts it.
        server_.reset();
        fs::remove_all(root_);
    }

    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        // A new client for each call keeps connections and headers of one request from reaching
        // the next.
        httplib::Client client("127.0.0.1", server_->port());
        return client.Get(path.c_str(), headers);
    }

    // The file has to be an absolute path, because its own leading slash is what separates it from
    // the secret: "/0011...eeff" + "/tmp/.../clip.mp4".
    std::string media_path(const fs::path& file) { return "/00112233445566778899aabbccddeeff" + file.string(); }

    fs::path root_;
    // Declared before the server so that it is destroyed after it, members being destroyed in
    // reverse order.
    AssetScope scope_;
    std::unique_ptr<MediaServer> server_;
};

TEST_F(MediaServerTest, ServesWholeFilesAndRanges) {
    EXPECT_EQ(server_->origin(), "http://127.0.0.1:" + std::to_string(server_->port()));
    auto whole = get(media_path(root_ / "assets" / "clip.mp4"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body.size(), 1003u);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    // An open range runs to the last byte: 998 to 1002 is five bytes, two of "v" and then "END".
    auto tail = get(media_path(root_ / "assets" / "clip.mp4"), {{"Range", "bytes=998-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, "vvEND");
    EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 998-1002/1003");

    // Without a first number the range counts from the end, so this asks for the last 3 bytes,
    // offsets 1000 to 1002.
    auto suffix = get(media_path(root_ / "assets" / "clip.mp4"), {{"Range", "bytes=-3"}});
    ASSERT_TRUE(suffix);
    EXPECT_EQ(suffix->status, 206);
    EXPECT_EQ(suffix->body, "END");

    // No byte of the range exists in a file of 1003, so the answer names only the total length,
    // with "*" in place of a range.
    auto beyond = get(media_path(root_ / "assets" / "clip.mp4"), {{"Range", "bytes=5000-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */1003");
}

TEST_F(MediaServerTest, Head) {
    httplib::Client client("127.0.0.1", server_->port());
    auto head = client.Head(media_path(root_ / "assets" / "clip.mp4").c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // The length is that of the body a GET would send, although none follows here.
    EXPECT_EQ(head->get_header_value("Content-Length"), "1003");
    EXPECT_TRUE(head->body.empty());
}

TEST_F(MediaServerTest, RefusesWrongSecretHostAndScope) {
    // The file part is valid and in scope, so only the secret can be the cause of the 404.
    auto wrong_secret = get("/ffffffffffffffffffffffffffffffff" + (root_ / "assets" / "clip.mp4").string());
    ASSERT_TRUE(wrong_secret);
    EXPECT_EQ(wrong_secret->status, 404);

    auto no_secret = get((root_ / "assets" / "clip.mp4").string());
    ASSERT_TRUE(no_secret);
    EXPECT_EQ(no_secret->status, 404);

    // A page of another site that a DNS name points at 127.0.0.1 sends its own Host.
    auto rebound = get(media_path(root_ / "assets" / "clip.mp4"), {{"Host", "evil.example:" + std::to_string(server_->port())}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 404);

    // The secret is right here, so the request gets as far as the scope check: "%2e%2e" decodes to
    // "..", which leads out of assets to secret.txt, and the answer is 403 instead of 404.
    auto outside = get(media_path(root_ / "assets") + "/%2e%2e/secret.txt");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 403);
}

TEST_F(MediaServerTest, ChecksSecretAndHostBeforeLookingAtTheRange) {
    const std::string clip = (root_ / "assets" / "clip.mp4").string();
    // A 404 shows that the bad Range did not change the answer a wrong secret gets.
    auto wrong_secret = get("/ffffffffffffffffffffffffffffffff" + clip, {{"Range", "bytes=x-y"}});
    ASSERT_TRUE(wrong_secret);
    EXPECT_EQ(wrong_secret->status, 404);
    auto wrong_host = get(media_path(clip), {{"Range", "bytes=x-y"}, {"Host", "evil.example"}});
    ASSERT_TRUE(wrong_host);
    EXPECT_EQ(wrong_host->status, 404);
    // With secret and Host right, a malformed Range is ignored as HTTP allows.
    auto right = get(media_path(clip), {{"Range", "bytes=x-y"}});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 200);
}

TEST_F(MediaServerTest, DecodesThePathOnce) {
    // This name holds the three characters "%41" literally, while the next file has the name they
    // would decode to, so the body tells which of the two was opened.
    std::ofstream(root_ / "assets" / "p%41.png", std::ios::binary) << "percent";
    std::ofstream(root_ / "assets" / "pA.png", std::ios::binary) << "letter";
    // One decoding turns "%2541" into "%41" and finds the first file; a second would turn that
    // into "A" and return "letter".
    auto named = get(media_path(root_ / "assets") + "/p%2541.png");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
    EXPECT_EQ(named->body, "percent");
    auto encoded = get(media_path(root_ / "assets") + "/p%41.png");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->body, "letter");
}

TEST_F(MediaServerTest, HandsCloudMediaRequestsToTheInstalledHandlerWithEveryHeader) {
    const std::string path = "/00112233445566778899aabbccddeeff/cloudasset/7%2Fid.png";
    // No handler is installed yet, and the no-store header keeps this temporary refusal out of
    // caches.
    auto before = get(path);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 503);
    EXPECT_EQ(before->get_header_value("Cache-Control"), "no-store");

    // Filled by the handler while the request runs and read only after get has returned; it has to
    // outlive the handler, which captures it by reference.
    SchemeRequest seen;
    server_->set_cloudasset_handler([&](const SchemeRequest& request) {
        seen = request;
        SchemeAnswer answer;
        answer.status = 206;
        answer.headers = {{"Content-Range", "bytes 0-1/9"}};
        answer.body = "ok";
        return answer;
    });
    auto served = get(path + "?q", {{"Range", "bytes=0-1"}, {"Origin", "a"}, {"Origin", "b"}});
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 206);
    EXPECT_EQ(served->body, "ok");
    EXPECT_EQ(seen.method, "GET");
    // The secret and the "/cloudasset" prefix are gone, but "%2F" is still encoded and the query
    // still attached, so the handler does its own decoding.
    EXPECT_EQ(seen.target, "/7%2Fid.png?q");
    int origins = 0;
    // The comparison adds 1 for each match, so a total of 2 shows that the repeated header arrived
    // as two entries and was not merged or cut to one.
    for (const auto& [name, value] : seen.headers) origins += name == "Origin";
    EXPECT_EQ(origins, 2);
}

TEST(MediaSecret, IsFreshHex) {
    auto a = random_secret_hex();
    auto b = random_secret_hex();
    ASSERT_TRUE(a && b);
    // 32 hex digits stand for 16 bytes, so two random values are not going to match by chance in
    // the comparison below.
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace pw
