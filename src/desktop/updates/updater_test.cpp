/*
 * Drives the whole updater against a scripted HTTPS peer on this machine, with real tarballs,
 * signatures and a temporary install layout. The fixture publishes a package and a manifest that
 * names it, then a test runs check, download and install in order and looks at the error texts,
 * the staging folder and the installed files. Each refusal is also checked for what it leaves
 * behind. Replies set on the peer last until they are replaced, so a case can publish a good
 * release first and then spoil one part.
 */
#include "desktop/updates/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/updates/testing/release_tarball.h"
#include "desktop/updates/testing/signing_key.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::PeerReply;
using testing::read_file_text;
using testing::ScriptedHttpsPeer;
using testing::TempDir;
using testing::write_file_text;
using namespace testing::tarball;
using testing::SigningKey;

constexpr std::string_view kPackagePath = "/updates/v2/packages/plumweft-1.2.0-linux-x86_64.tar.xz";

// A counter in place of randomness: the bytes run 1, 2, 3 and so on across calls, wrapping after
// 255 to 0. Runs are repeatable, and successive fills still differ.
class FixedRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(++next_);
    }

private:
    std::uint8_t next_ = 0;
};

// Member order matters: peer takes its certificate from pki, and layout lies inside dir, so both
// sources must be declared first.
class UpdaterTest : public ::testing::Test {
protected:
    testing::TestPki pki;
    ScriptedHttpsPeer peer{pki.issue_leaf()};
    SigningKey signer;
    TempDir dir;
    FixedRandom random;
    InstallLayout layout = install_layout(dir / "data");
    std::vector<fs::path> rewritten;

    // Builds an updater that runs as 1.1.2 and accepts the fixture's own signing key unless
    // another is given. It keeps pointers to the fixture's random source and to the fixture
    // itself, so it must not outlive the test.
    std::unique_ptr<Updater> updater(std::optional<MinisignKey> key = std::nullopt) {
        // The client is given the test authority's certificate file, without which it would have
        // no reason to accept the peer's certificate.
        CloudClientSettings settings{std::chrono::seconds(15), std::chrono::seconds(10), std::nullopt, pki.ca_file()};
        UpdaterSettings s;
        s.running_version = "1.1.2";
        auto origin = CloudOrigin::parse(peer.origin());
        auto client = CloudHttpClient::build(*origin, settings);
        EXPECT_TRUE(client);
        s.client = std::shared_ptr<const CloudHttpClient>(*client);
        s.key = key ? *key : signer.key();
        s.layout = layout;
        s.running_folder = [this] { return std::optional(dir / "running"); };
        // Records each launcher handed over, so tests can tell that the hook ran once after
        // success and not at all after a refusal.
        s.after_install = [this](const fs::path& launcher) { rewritten.push_back(launcher); };
        s.random = &random;
        return std::make_unique<Updater>(std::move(s));
    }

    // Publishes a package and a manifest naming it.
    std::string publish(const std::string& signed_comment = "plumweft 1.2.0 linux-x86_64",
                        std::string manifest_version = "1.2.0") {
        // The file stays in dir after publishing; a later test signs it again at this path.
        const fs::path tarball = dir / "release.tar.xz";
        auto entries = release_entries("new");
        entries.push_back(file("share/payload", std::string(900000, 'p')));
        write_tarball(tarball, entries);
        const std::string bytes = read_file_text(tarball);
        // The signature covers the file exactly as written, so it is made after write_tarball and
        // from the same file whose bytes are served.
        const std::string signature = signer.sign(tarball, signed_comment);
        publish_manifest(bytes, signature, manifest_version);
        return bytes;
    }

    // Takes bytes, signature and size separately so that a case can make them disagree. Without a
    // size the manifest states the true length.
    void publish_manifest(const std::string& bytes, const std::string& signature, const std::string& version,
                          std::optional<std::uint64_t> size = std::nullopt) {
        Json manifest{{"version", version},
                      {"notes", "Better"},
                      {"notes_by_language", {{"en", "Better"}}},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", peer.origin() + std::string(kPackagePath)},
                          {"signature", signature},
                          {"size", size.value_or(bytes.size())}}}}}};
        peer.reply("/updates/v2/stable.json", PeerReply::json(to_json_text(manifest)));
        PeerReply package;
        package.body = bytes;
        package.content_type = "application/octet-stream";
        peer.reply(std::string(kPackagePath), std::move(package));
    }

    // A staging folder that was never created counts as empty. If it cannot be read, is_empty
    // returns false and the expectation fails.
    bool staging_empty() const {
        std::error_code error;
        return !fs::exists(layout.staging()) || fs::is_empty(layout.staging(), error);
    }
};

TEST_F(UpdaterTest, ChecksDownloadsWithEventsAndInstalls) {
    const std::string bytes = publish();
    auto u = updater();
    auto checked = u->check();
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_EQ((*checked)["version"], "1.2.0");
    EXPECT_EQ((*checked)["notes"], "Better");
    EXPECT_EQ((*checked)["manifest"]["notes_by_language"]["en"], "Better");

    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    int starts = 0;
    // There must be one Started event with the full length, and the Progress chunks must add up to
    // that length: they are increments, not running totals.
    auto done = u->download([&](const Json& event) {
        if (event["event"] == "Started") {
            ++starts;
            total = event["data"]["contentLength"].get<std::uint64_t>();
        } else {
            EXPECT_EQ(event["event"], "Progress");
            downloaded += event["data"]["chunkLength"].get<std::uint64_t>();
        }
    });
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(total, bytes.size());
    EXPECT_EQ(downloaded, bytes.size());
    // A verified download alone must not name a program to restart into.
    EXPECT_FALSE(u->installed_program());

    // The hint lies in the running copy's folder, not in the package, so finding it under
    // current() afterwards shows that the install carried it over.
    fs::create_directories(dir / "running");
    write_file_text(dir / "running" / kLanguageHintFile, "en");
    auto installed = u->install();
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file_text(layout.current_program()), "program new");
    EXPECT_EQ(read_file_text(layout.current() / kLanguageHintFile), "en");
    // The hook gets the launcher, while a restart gets the program; the two paths are checked
    // separately.
    EXPECT_EQ(u->installed_program(), layout.current_program());
    EXPECT_EQ(rewritten, std::vector<fs::path>{layout.current_launcher()});
    EXPECT_TRUE(staging_empty());
    // Installed once: the download is spent.
    EXPECT_EQ(u->install().error().text, "No verified update");
}

TEST_F(UpdaterTest, NoUpdateAndServiceFailures) {
    // Nothing is published yet, so the peer answers 404. The failed check keeps no offer, and the
    // two later steps must each report their own missing precondition.
    auto u = updater();
    EXPECT_EQ(u->check().error().text, "Update service answered 404");
    EXPECT_EQ(u->download([](const Json&) {}).error().text, "No checked update");
    EXPECT_EQ(u->install().error().text, "No verified update");

    // The version equals the running one and no platform is listed. That is a successful answer of
    // null, not a failure.
    peer.reply("/updates/v2/stable.json", PeerReply::json(R"({"version":"1.1.2","platforms":{}})"));
    EXPECT_EQ(*u->check(), Json(nullptr));
    // 70000 bytes exceed the manifest limit of 65536.
    peer.reply("/updates/v2/stable.json", PeerReply::json(std::string(70000, ' ')));
    EXPECT_EQ(u->check().error().text, "Invalid update manifest");
}

TEST_F(UpdaterTest, BadDownloadsAreRefusedAndLeaveNothing) {
    const std::string bytes = publish();
    // Signs the file publish() left behind, to get a signature the cases can pair with altered
    // bytes or sizes.
    const std::string signature = signer.sign(dir / "release.tar.xz", "plumweft 1.2.0 linux-x86_64");
    std::string corrupt = bytes;
    // Flips the lowest bit of the middle byte. The length stays the same, so the size check passes
    // and only the signature can catch it.
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x01);
    SigningKey other;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<MinisignKey> key;
        std::string error;
    };
    // Each case first publishes a full set of answers, which also undoes the case before it.
    // "dropped" and "missing" then replace only the package's reply, so the manifest stays valid
    // and the check succeeds. In "other key" the package is intact but the updater is given a key
    // that did not sign it.
    const Case cases[] = {
        {"corrupt byte", [&] { publish_manifest(corrupt, signature, "1.2.0"); }, std::nullopt,
         "minisign: the signature does not verify"},
        {"other key", [&] { publish_manifest(bytes, signature, "1.2.0"); }, other.key(),
         "minisign: signed by another key"},
        {"size differs", [&] { publish_manifest(bytes, signature, "1.2.0", bytes.size() + 1); }, std::nullopt,
         "download: the package's size differs from the manifest's"},
        {"dropped", [&] {
             publish_manifest(bytes, signature, "1.2.0");
             PeerReply dropped;
             dropped.body = bytes;
             dropped.mode = PeerReply::Body::CloseMidBody;
             peer.reply(std::string(kPackagePath), std::move(dropped));
         }, std::nullopt, "download: the package did not arrive whole"},
        {"missing", [&] {
             publish_manifest(bytes, signature, "1.2.0");
             peer.reply(std::string(kPackagePath), PeerReply::json("{}", 404));
         }, std::nullopt, "download: status 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto u = updater(c.key);
        auto checked = u->check();
        ASSERT_TRUE(checked) << checked.error().text;
        auto done = u->download([](const Json&) {});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text, c.error);
        // The failed download must clean up after itself: no install follows that would remove its
        // files.
        EXPECT_TRUE(staging_empty());
        EXPECT_EQ(u->install().error().text, "No verified update");
        // The versions folder does not even exist, so nothing was unpacked on the way to the
        // refusal.
        EXPECT_FALSE(fs::exists(layout.versions()));
    }
}

TEST_F(UpdaterTest, APackageSignedForAnotherReleaseIsNotInstalled) {
    struct Case {
        const char* comment;
        const char* manifest_version;
        const char* error;
    };
    // These signatures verify, so check and download succeed and only install() compares the
    // signed comment. The first is a genuine 1.1.0 package offered as 1.2.0. "something else" has
    // a single blank, so no version can be cut out of it.
    const Case cases[] = {
        {"plumweft 1.1.0 linux-x86_64", "1.2.0", "install: the package is signed for another version"},
        {"plumweft 1.2.0 windows-x86_64", "1.2.0", "install: the package is signed for another platform"},
        {"something else", "1.2.0", "install: the package's signed comment names no release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        publish(c.comment, c.manifest_version);
        auto u = updater();
        ASSERT_TRUE(u->check());
        ASSERT_TRUE(u->download([](const Json&) {}));
        auto installed = u->install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, c.error);
        EXPECT_FALSE(fs::exists(layout.current()));
        // The refused package is removed as well, not kept for another try.
        EXPECT_TRUE(staging_empty());
        EXPECT_TRUE(rewritten.empty());
    }
    // Called directly because the updater cannot get here: a manifest offering 1.1.2 to a running
    // 1.1.2 yields no update. The offered version must match the signed one, or the earlier
    // version comparison would answer first.
    EXPECT_EQ(check_signed_release("plumweft 1.1.2 linux-x86_64", "1.1.2", "1.1.2").error().text,
              "install: the package is not newer than this version");
    EXPECT_TRUE(check_signed_release("plumweft 1.2.0 linux-x86_64", "1.2.0", "1.1.2"));
}

TEST_F(UpdaterTest, ANewCheckClosesThePreviousDownload) {
    publish();
    auto u = updater();
    ASSERT_TRUE(u->check());
    ASSERT_TRUE(u->download([](const Json&) {}));
    // Shows that the download really left files, so that the empty folder after the second check
    // means something.
    EXPECT_FALSE(staging_empty());
    ASSERT_TRUE(u->check());
    EXPECT_TRUE(staging_empty());
    EXPECT_EQ(u->install().error().text, "No verified update");
}

TEST_F(UpdaterTest, NoCheckWhileADownloadRuns) {
    const std::string bytes = publish();
    auto u = updater();
    ASSERT_TRUE(u->check());
    std::optional<Result<Json>> during;
    // The callback runs on the thread that is inside download(), so this would hang if the updater
    // held its mutex while reporting events. Only the first event asks.
    ASSERT_TRUE(u->download([&](const Json&) {
        if (!during) during = u->check();
    }));
    ASSERT_TRUE(during);
    EXPECT_EQ(during->error().text, "An update is being installed");
    // The download it would have closed is intact and installs.
    EXPECT_TRUE(u->install());
}

}  // namespace
}  // namespace pw
