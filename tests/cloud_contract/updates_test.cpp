// The update service's stand-in (plumweft-cloud --updates-dir) with a
// release published through test control, driven by the program's own
// updater over TLS: the whole check, download and install, the package
// route's name rules, and a scripted fault on the package route.

#include <gtest/gtest.h>

#include "cloud_contract/service_process.h"
#include "cloud_contract/web_client.h"
#include "desktop/updates/testing/release_tarball.h"
#include "desktop/updates/testing/signing_key.h"
#include "desktop/updates/updater.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

namespace fs = std::filesystem;
using namespace tarball;

// Passes the system's random source on through the RandomSource interface, so the updater under
// test runs on real randomness and not on a scripted sequence.
class Kernel final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override { system_random().fill(out); }
};

// Each test gets a service process with its own release folder and an updater that trusts the
// fixture's signing key. publish() signs a package and announces it, then the updater goes through
// check, download and install in that order. Members are built from top to bottom and destroyed in
// reverse: the folder must exist before the service starts in it, and the client needs the running
// service's origin and certificate file.
class UpdateService : public ::testing::Test {
protected:
    TempDir dir;
    ServiceProcess service{dir / "service", {"--test-control", "--updates-dir", (dir / "updates").string()}};
    WebClient control_client{service.origin(), service.ca_file().string()};
    SigningKey signer;
    Kernel random;
    InstallLayout layout = install_layout(dir / "data");

    // The updater keeps a plain pointer to the fixture's random source, so it must not outlive the
    // fixture. The tests hold it in a local variable.
    std::unique_ptr<Updater> updater() {
        CloudClientSettings settings{std::chrono::seconds(15), std::chrono::seconds(10), std::nullopt,
                                     service.ca_file()};
        UpdaterSettings s;
        // Lower than the 1.2.0 that publish() announces, so the release counts as an update.
        s.running_version = "1.1.2";
        s.client = std::shared_ptr<const CloudHttpClient>(*CloudHttpClient::build(*CloudOrigin::parse(service.origin()), settings));
        s.key = signer.key();
        s.layout = layout;
        s.random = &random;
        return std::make_unique<Updater>(std::move(s));
    }

    void publish(const std::string& name = "plumweft-1.2.0-linux-x86_64.tar.xz") {
        const fs::path tarball = dir / name;
        write_tarball(tarball, release_entries("served"));
        // The signature is made over the package together with a text naming the version and
        // platform. That text has to agree with the manifest's version and platform key, or the
        // updater would be checking a different statement.
        const Json manifest{{"version", "1.2.0"},
                            {"notes", "n"},
                            {"platforms",
                             {{"linux-x86_64",
                               {{"url", service.origin() + "/updates/v2/packages/" + name},
                                {"signature", signer.sign(tarball, "plumweft 1.2.0 linux-x86_64")},
                                {"size", fs::file_size(tarball)}}}}}};
        // The name given here must equal the last part of the manifest's url, since that is how a
        // request finds its package.
        control(control_client, "POST", "/__test/updates/release",
                {{"manifest", manifest}, {"packages", {{name, tarball.string()}}}});
    }
};

TEST_F(UpdateService, APublishedReleaseIsCheckedDownloadedAndInstalled) {
    auto u = updater();
    // Nothing is published yet. The same answer returns at the end, once the release is withdrawn.
    EXPECT_EQ(u->check().error().text, "Update service answered 404");
    publish();
    auto checked = u->check();
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_EQ((*checked)["version"], "1.2.0");
    auto downloaded = u->download([](const Json&) {});
    ASSERT_TRUE(downloaded) << downloaded.error().text;
    // install() takes no argument: it works on what the download before it has verified.
    ASSERT_TRUE(u->install());
    // The text comes from the "served" label that publish() packed, so the installed program
    // really is the downloaded one.
    EXPECT_EQ(read_file_text(layout.current_program()), "program served");

    control(control_client, "DELETE", "/__test/updates/release");
    EXPECT_EQ(u->check().error().text, "Update service answered 404");
}

TEST_F(UpdateService, PackageNamesAreCheckedAndOnlyRegularFilesServed) {
    publish();
    fs::create_directories(dir / "updates/packages/folder");
    // A link whose target certainly has content. If it were followed, the body would contain
    // "root:", which is looked for below.
    fs::create_symlink("/etc/passwd", dir / "updates/packages/link");
    write_file_text(dir / "updates/.hidden", "x");
    // Nothing but a package file answers as one (other paths may reach the
    // web edition's pages, never the folder).
    for (const char* path : {"/updates/v2/packages/..%2Fstable.json", "/updates/v2/packages/.hidden",
                             "/updates/v2/packages/%2E%2E/stable.json", "/updates/v2/packages/folder",
                             "/updates/v2/packages/link", "/updates/v2/packages/a%00b"}) {
        // Three signs of a leak are checked instead of the status: the package content type, a
        // word found in the manifest, and the start of a password file.
        WebClient client(service.origin(), service.ca_file().string());
        const WebAnswer answer = client.send("GET", path);
        EXPECT_NE(answer.header("content-type"), "application/octet-stream") << path;
        EXPECT_EQ(answer.body.find("platforms"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("root:"), std::string::npos) << path;
    }
    WebClient client(service.origin(), service.ca_file().string());
    // The counterpart to the refusals: a proper name gets the package byte for byte.
    const WebAnswer good = client.send("GET", "/updates/v2/packages/plumweft-1.2.0-linux-x86_64.tar.xz");
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.body, read_file_text(dir / "plumweft-1.2.0-linux-x86_64.tar.xz"));
}

TEST_F(UpdateService, ADroppedPackageAnswerFailsTheDownload) {
    publish();
    // The fault covers the package path alone, so the check still succeeds and the download is the
    // step that fails.
    control(control_client, "POST", "/__test/faults",
            {{"path", "/updates/v2/packages/plumweft-1.2.0-linux-x86_64.tar.xz"}, {"drop", true}});
    auto u = updater();
    ASSERT_TRUE(u->check());
    EXPECT_FALSE(u->download([](const Json&) {}));
    // A failed download must leave nothing to install, and nothing may have been put in the
    // current program's place.
    EXPECT_EQ(u->install().error().text, "No verified update");
    EXPECT_FALSE(fs::exists(layout.current()));
}

}  // namespace
}  // namespace pw::testing
