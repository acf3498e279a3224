// Remote pictures and pages against a local HTTPS world: servers on
// 127.0.0.2 to 127.0.0.4 count as public, one on 127.0.0.1 (at the port of
// the first) is private and must never hear a request, and host names
// resolve through a table.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <zlib.h>

#include "remote/remote_image.h"
#include "remote/testing/loopback_policy.h"
#include "remote/web_page.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace remote_image_message;
using testing::ip;
using testing::LeafOptions;
using testing::LoopbackWorld;
using testing::PeerReply;
using testing::ScriptedHttpsPeer;
using testing::TestPki;

std::string media_file(const char* name) {
    return testing::read_file_text(fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) / "testdata/media" / name);
}

// Adds host names to a certificate for one address, so a server passes the peer check under any of
// these names as well as under its address.
LeafOptions leaf(const std::string& address, std::vector<std::string> names) {
    LeafOptions options = LeafOptions::for_ip(address);
    options.dns_names = std::move(names);
    return options;
}

// The declared type need not fit the bytes; several tests rely on a mismatch. It also serves the
// HTML pages below.
PeerReply picture(std::string bytes, std::string type = "image/png") {
    PeerReply reply;
    reply.body = std::move(bytes);
    reply.content_type = std::move(type);
    return reply;
}

// The location is sent as given, so a test can pass a relative path or a scheme the client
// refuses.
PeerReply redirect_to(const std::string& location, int status = 302) {
    PeerReply reply;
    reply.status = status;
    reply.content_type = "text/plain";
    reply.headers.emplace_back("Location", location);
    return reply;
}

// Three public servers and a private one, with a lookup table between names and addresses. Each
// test scripts replies, may change the table, and then fetches through policy_.
class RemoteFetchTest : public ::testing::Test {
protected:
    // One certificate authority serves the whole suite, since every server's certificate and the
    // policy's CA file must come from the same one.
    static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
    static void TearDownTestSuite() { pki_.reset(); }

    // private_ takes the port of a_, so a URL built for a_ would reach it if its name led to
    // 127.0.0.1. Its certificate covers the same names, so a wrong connection would not be hidden
    // by a TLS failure.
    RemoteFetchTest()
        : a_(pki_->issue_leaf(leaf("127.0.0.2", {"a.test", "rebind.test"})), 5s, "127.0.0.2"),
          b_(pki_->issue_leaf(leaf("127.0.0.3", {"b.test", "liar.test"})), 5s, "127.0.0.3"),
          c_(pki_->issue_leaf(leaf("127.0.0.4", {"c.test"})), 5s, "127.0.0.4"),
          private_(pki_->issue_leaf(leaf("127.0.0.1", {"a.test", "rebind.test"})), 5s, "127.0.0.1", a_.port()),
          world_(std::make_shared<LoopbackWorld>()) {
        world_->public_addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
        // The outer list holds the answers of successive lookups, the inner one the addresses
        // within one answer. A single answer serves repeated lookups too: the redirect chain below
        // visits a.test twice.
        world_->name("a.test", {{ip("127.0.0.2")}});
        world_->name("b.test", {{ip("127.0.0.3")}});
        world_->name("c.test", {{ip("127.0.0.4")}});
        world_->on_foreign_address = [](const IpAddress& address) {
            ADD_FAILURE() << "a connection to " << address.text() << " was about to open";
        };
        // The policy shares world_, so names and local addresses that a test sets later still take
        // effect.
        policy_ = testing::loopback_policy(world_, pki_->ca_file());
    }

    // Runs after every test, so each of them also proves that the private server heard nothing.
    ~RemoteFetchTest() override { EXPECT_TRUE(private_.requests().empty()) << "the private server was reached"; }

    // Port and name are chosen separately: at(a_, "private.test", ...) keeps the port of a_ while
    // the name leads elsewhere.
    std::string at(const ScriptedHttpsPeer& peer, const std::string& name, const std::string& path) const {
        return "https://" + name + ":" + std::to_string(peer.port()) + path;
    }
    std::string a(const std::string& path) const { return at(a_, "a.test", path); }
    std::string b(const std::string& path) const { return at(b_, "b.test", path); }
    std::string c(const std::string& path) const { return at(c_, "c.test", path); }

    Result<DownloadedImage> download(const std::string& url, RemoteLimits limits = kRemoteImageLimits) {
        return download_remote_image(url, policy_, limits);
    }

    // A success becomes a text of its own, so a fetch that should have failed shows up as a plain
    // mismatch. It takes picture and page results alike.
    static std::string error_of(const auto& result) { return result ? "(success)" : result.error().text; }

    static std::unique_ptr<TestPki> pki_;
    // The order of these four matters: a_ has to be listening before private_ can ask for its
    // port.
    ScriptedHttpsPeer a_;
    ScriptedHttpsPeer b_;
    ScriptedHttpsPeer c_;
    ScriptedHttpsPeer private_;
    std::shared_ptr<LoopbackWorld> world_;
    RemotePolicy policy_;
};

std::unique_ptr<TestPki> RemoteFetchTest::pki_;

// At the fourth redirect the list of earlier addresses holds four, one below the five that
// redirect_policy refuses. The name comes from the last path: the query goes, the inner dot is
// dropped, and the extension is jpg although the server declared image/png.
TEST_F(RemoteFetchTest, FollowsFourRedirectsAndNamesThePictureByTheFinalAddress) {
    a_.reply("/1", redirect_to(b("/2"), 301));
    b_.reply("/2", redirect_to(c("/3"), 303));
    c_.reply("/3", redirect_to("/4", 307));  // relative to c
    c_.reply("/4", redirect_to(a("/photos/IMG_2024.05.JPG?size=large"), 308));
    a_.reply("/photos/IMG_2024.05.JPG", picture(media_file("photo.jpg"), "image/png"));
    auto image = download(a("/1#fragment"));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image->name, "IMG_202405.jpg");
    EXPECT_EQ(image->bytes, media_file("photo.jpg"));
    // No fragment, no cookies, Referer or Accept-Encoding; our user agent.
    const auto seen = a_.requests();
    // a_ hears the first and the last request of the chain. The last one is where a Referer or a
    // cookie picked up on the way would appear.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/1");
    for (const char* header : {"referer", "cookie", "accept-encoding"}) EXPECT_FALSE(seen[1].has_header(header));
    EXPECT_EQ(seen[1].header("user-agent"), "Plumweft/0.1");
}

// /1 to /5 are five addresses, so the redirect from /5 to /6 finds five in the list and is
// refused. Too many redirects and a bad target end in the same message for a picture.
TEST_F(RemoteFetchTest, RefusesTheFifthRedirectAndUnsafeTargets) {
    a_.reply("/1", redirect_to(b("/2")));
    b_.reply("/2", redirect_to(c("/3")));
    c_.reply("/3", redirect_to(a("/4")));
    a_.reply("/4", redirect_to(b("/5")));
    b_.reply("/5", redirect_to(c("/6")));
    c_.reply("/6", picture(media_file("picture.png")));
    EXPECT_EQ(error_of(download(a("/1"))), kRedirect);
    // c_ answered /3 and nothing more; a second request would be the one for /6.
    EXPECT_TRUE(c_.requests().size() == 1) << "the sixth address must not be asked";

    const std::string port = std::to_string(a_.port());
    // Each target fails for its own reason: loopback written as IPv4 and as an IPv4-mapped IPv6
    // address, another scheme, credentials in the URL, localhost, a private range, and a scheme
    // that is no address at all.
    const std::string targets[] = {
        "https://127.0.0.1:" + port + "/x",        "https://[::ffff:127.0.0.1]:" + port + "/x",
        "ftp://a.test/x",                          "https://user:pw@a.test:" + port + "/x",
        "https://localhost:" + port + "/x",        "https://10.0.0.5/x",
        "javascript:alert(1)",
    };
    for (const std::string& target : targets) {
        a_.reply("/unsafe", redirect_to(target));
        EXPECT_EQ(error_of(download(a("/unsafe"))), kRedirect) << target;
    }
}

TEST_F(RemoteFetchTest, ConnectsOnlyToPublicAddressesOfAName) {
    a_.reply("/p.png", picture(media_file("picture.png")));
    world_->name("lan.test", {{ip("192.168.1.10")}});
    world_->name("private.test", {{ip("127.0.0.1")}});
    // The private server holds a certificate for a.test too: only the
    // address decides.
    world_->name("a.test", {{ip("127.0.0.1"), ip("127.0.0.2")}});
    EXPECT_TRUE(download(a("/p.png")));
    EXPECT_EQ(a_.requests().size(), 1u);

    // A name with no public address fails before anything is sent, with the same message as a name
    // the table does not know.
    EXPECT_EQ(error_of(download(at(a_, "lan.test", "/p.png"))), kSendFailed);
    EXPECT_EQ(error_of(download(at(a_, "private.test", "/p.png"))), kSendFailed);
    EXPECT_EQ(error_of(download(at(a_, "unknown.test", "/p.png"))), kSendFailed);
}

TEST_F(RemoteFetchTest, LooksUpOncePerHopSoARebindingNameIsRefused) {
    // The first lookup answers a public address, the second the private one. The hop succeeds on
    // the first answer; its redirect passes by name, and the fresh lookup for the next hop then
    // leaves no address to connect to.
    world_->name("rebind.test", {{ip("127.0.0.2")}, {ip("127.0.0.1")}});
    a_.reply("/hop", redirect_to(at(a_, "rebind.test", "/p.png")));
    a_.reply("/p.png", picture(media_file("picture.png")));
    EXPECT_EQ(error_of(download(at(a_, "rebind.test", "/hop"))), kSendFailed);
    // One lookup per hop: more would mean that something resolved the name again behind the pinned
    // addresses.
    EXPECT_EQ(world_->lookups_of("rebind.test"), 2);
    EXPECT_EQ(a_.requests().size(), 1u);
}

TEST_F(RemoteFetchTest, TheGuardRefusesTheMachinesOwnAddresses) {
    a_.reply("/p.png", picture(media_file("picture.png")));
    // The address stays public by the policy's test, so only the check against the machine's own
    // interfaces can refuse it.
    world_->local_addresses = {ip("127.0.0.2")};
    EXPECT_EQ(error_of(download(a("/p.png"))), kSendFailed);
    EXPECT_TRUE(a_.requests().empty());
    auto page = fetch_web_page_body(a("/p.png"), policy_);
    ASSERT_FALSE(page);
    // A page error keeps the reason, perhaps within a longer text, hence the search. The picture
    // download above reports only its general send failure.
    EXPECT_NE(page.error().text.find(remote_message::kNotPublic), std::string::npos) << page.error().text;
}

TEST_F(RemoteFetchTest, AResolverThatLiesMeetsTheGuard) {
    // The lookup answers a public address; the guard, asked by the pinned
    // connection, holds a different view of which addresses are public.
    int asked = 0;
    // A copy, so the altered test stays out of policy_.
    RemotePolicy lying = policy_;
    lying.is_public = [&asked, inner = policy_.is_public](const IpAddress& address) {
        return ++asked <= 1 ? true : inner(address) && address.text() != "127.0.0.3";
    };
    world_->name("liar.test", {{ip("127.0.0.3")}});
    b_.reply("/p.png", picture(media_file("picture.png")));
    EXPECT_EQ(error_of(download_remote_image(at(b_, "liar.test", "/p.png"), lying)), kSendFailed);
    EXPECT_TRUE(b_.requests().empty());
}

TEST_F(RemoteFetchTest, SizeLimits) {
    std::string exact = media_file("picture.png");
    // Zero bytes pad the picture to exactly the limit; its start stays intact, so it is still
    // recognized as a picture.
    exact.resize(kMaxRemoteImageBytes, '\0');
    // A chunked body carries no Content-Length, so the limit has to be found by counting what
    // arrives. Exactly the limit passes, one byte more does not.
    a_.reply("/exact.png", picture(exact).with_mode(PeerReply::Body::Chunked));
    a_.reply("/over.png", picture(exact + "x").with_mode(PeerReply::Body::Chunked));
    a_.reply("/announced.png", picture(exact + "x"));
    auto stored = download(a("/exact.png"));
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored->bytes.size(), kMaxRemoteImageBytes);
    EXPECT_EQ(error_of(download(a("/over.png"))), kTooLarge);
    EXPECT_EQ(error_of(download(a("/announced.png"))), kTooLarge);
}

TEST_F(RemoteFetchTest, StatusTypeAndContentDecide) {
    std::string gzip_bomb(1 << 20, '\0');
    {
        // compressBound gives the worst case; compress then writes the real length into size, and
        // the buffer is cut to it.
        uLongf size = compressBound(gzip_bomb.size());
        std::string packed(size, '\0');
        ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                           reinterpret_cast<const Bytef*>(gzip_bomb.data()), gzip_bomb.size()),
                  Z_OK);
        packed.resize(size);
        gzip_bomb = std::move(packed);
    }
    PeerReply empty;
    empty.status = 204;
    PeerReply missing;
    missing.status = 404;
    PeerReply broken;
    broken.status = 500;
    // The declared type refuses only pages and SVG, whatever its case or parameters; otherwise the
    // bytes decide, so a JPEG sent as PNG passes. The packed body stays packed and is no picture.
    // Twenty bytes of a PNG still show its signature, so they count as damaged. A 204 passes the
    // status check and fails on its empty body, while 404 and 500 report their number.
    const std::pair<PeerReply, std::string> cases[] = {
        {picture(media_file("photo.jpg"), "image/png"), "(success)"},
        {picture(media_file("picture.png"), "application/octet-stream"), "(success)"},
        {picture(media_file("picture.png"), "text/html; charset=utf-8"), std::string(kPageType)},
        {picture(media_file("picture.png"), "IMAGE/SVG+XML"), std::string(kPageType)},
        {picture(media_file("picture.png"), "application/xhtml+xml"), std::string(kPageType)},
        {picture(std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\0'), "image/tiff"), std::string(kNotAPicture)},
        {std::move(picture(gzip_bomb, "image/png")).with_header("Content-Encoding", "gzip"), std::string(kNotAPicture)},
        {picture(media_file("picture.png").substr(0, 20)), std::string(kDamaged)},
        {empty, std::string(kNotAPicture)},
        {missing, "网站未提供图片（HTTP 404）"},
        {broken, "网站未提供图片（HTTP 500）"},
    };
    int n = 0;
    for (const auto& [reply, expected] : cases) {
        // A path of its own for each case keeps the scripted replies apart.
        const std::string path = "/case" + std::to_string(++n);
        a_.reply(path, reply);
        EXPECT_EQ(error_of(download(a(path))), expected) << "case " << n;
    }
}

TEST_F(RemoteFetchTest, TimeLimitsOfTheHeadTheReadsAndTheWholeDownload) {
    // In order: connect, request, whole. The 5 s delay of /slow is within the whole 6 s but beyond
    // the 2 s allowed for the head, so it ends as a timeout.
    const RemoteLimits limits{10s, 2s, 6s};
    a_.reply("/slow", picture(media_file("picture.png")).with_delay(5s));
    EXPECT_EQ(error_of(download(a("/slow"), limits)), kTimeout);

    PeerReply trickle = picture(std::string(64, 'x'));
    trickle.mode = PeerReply::Body::Trickle;
    trickle.trickle_interval = 500ms;  // every read well within 2 s, the whole beyond 6 s
    a_.reply("/trickle", trickle);
    // The head has already arrived, so running out of the whole time counts as a failed read and
    // not as a timeout. A connection closed in mid-body gives the same message.
    EXPECT_EQ(error_of(download(a("/trickle"), limits)), kReadFailed);

    a_.reply("/short", picture(media_file("photo.jpg")).with_mode(PeerReply::Body::CloseMidBody));
    EXPECT_EQ(error_of(download(a("/short"), limits)), kReadFailed);
}

TEST_F(RemoteFetchTest, FetchesPagesWithTheirDeclaredCharset) {
    const std::string gbk = "<title>\xd6\xd0\xce\xc4</title>";
    a_.reply("/gbk", picture(gbk, "text/html; charset=GBK"));
    auto page = fetch_web_page_body(a("/gbk"), policy_);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->charset, "gbk");
    EXPECT_EQ(page->raw, gbk);
    // None of the four bytes is followed by a valid UTF-8 continuation byte, so each becomes one
    // U+FFFD. The raw bytes above stay untouched for a caller that knows the charset.
    EXPECT_EQ(page->html, "<title>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</title>");
    EXPECT_EQ(page->url, a("/gbk"));
    EXPECT_EQ(a_.requests().back().header("accept"), "text/html,application/xhtml+xml");

    // A page over the limit is cut and still succeeds, where a picture over its limit is refused.
    // Plain ASCII keeps its length as UTF-8, so both sizes agree.
    std::string big(3 * 1024 * 1024, 'p');
    a_.reply("/big", picture(big, "application/xhtml+xml"));
    page = fetch_web_page_body(a("/big"), policy_);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->raw.size(), kMaxWebPageBytes);
    EXPECT_EQ(page->html.size(), kMaxWebPageBytes);

    a_.reply("/moved", redirect_to(b("/there")));
    b_.reply("/there", picture("<p>", "TEXT/HTML"));
    page = fetch_web_page_body(a("/moved"), policy_);
    ASSERT_TRUE(page) << page.error().text;
    // The page reports the address that answered, not the one asked for. Without a charset
    // parameter the field stays empty.
    EXPECT_EQ(page->url, b("/there"));
    EXPECT_FALSE(page->charset);

    // A success without a body is a valid empty page, whereas the picture download refuses the
    // same status.
    PeerReply empty;
    empty.status = 204;
    empty.content_type = "text/html";
    a_.reply("/empty", empty);
    page = fetch_web_page_body(a("/empty"), policy_);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->raw, "");
}

TEST_F(RemoteFetchTest, PageRefusals) {
    PeerReply missing;
    missing.status = 404;
    missing.content_type = "text/html";
    a_.reply("/missing", missing);
    auto page = fetch_web_page_body(a("/missing"), policy_);
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().text.find("404"), std::string::npos);
    // The last type begins with text/html but has two more bytes, so a match on the beginning
    // alone would let it through.
    for (const char* type : {"text/plain", "application/json", "text/html\xc3\xa4"}) {
        a_.reply("/typed", picture("<p>", type));
        EXPECT_EQ(error_of(fetch_web_page_body(a("/typed"), policy_)), kUnsupportedPageType) << type;
    }
    // Both are refused from the URL itself: one for its literal private address, the other for its
    // scheme, though a.test is a public name.
    EXPECT_EQ(error_of(fetch_web_page_body("http://192.168.0.1/", policy_)), remote_message::kNotPublic);
    EXPECT_EQ(error_of(fetch_web_page_body("ftp://a.test/", policy_)), remote_message::kNotPlainHttp);
}

}  // namespace
}  // namespace pw
