// A 48 MiB picture imported from an HTTPS server on loopback (the whole
// import_remote_image command: the policy-bound download, sniffing, the
// store with its fsync) against `curl -o` of the same address followed by a
// flush of that file; and fetch_web_page of a 2 MiB page against `curl -o
// /dev/null`. The server runs in a child process, so the figure for memory
// is the import's alone: the peak resident size above the idle one. Figures
// are the medians of the rounds; the sides alternate.
// Usage: remote_fetch_ratio [rounds]

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../copy_baseline.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/json.h"
#include "remote/remote_commands.h"
#include "remote/testing/loopback_policy.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;
using pw::bench::reset_peak;
using pw::bench::status_kib;
using pw::bench::time_command;

// The shift gives 48 x 1,048,576 = 50,331,648 bytes. The result line at the end spells out "48
// MiB" and "2 MiB" by hand, so a change to either size must be made there too.
constexpr std::size_t kPictureBytes = 48u << 20;
constexpr std::size_t kPageBytes = 2u << 20;

std::string picture_bytes() {
    // Without the variable the picture is looked for under the current directory, so the program
    // then has to be started from the source root.
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    std::string png = pw::testing::read_file_text(fs::path(root ? root : ".") / "testdata/media/picture.png");
    // Growing the real PNG keeps its leading bytes, which type sniffing looks at, and fills the
    // rest with one repeated byte up to the exact size.
    png.resize(kPictureBytes, '\x5a');
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // The keys are made before the fork, so the child serves a certificate that the parent's two
    // clients can check against the same CA file.
    pw::testing::TestPki pki;
    pw::testing::LeafOptions leaf = pw::testing::LeafOptions::for_ip("127.0.0.2");
    leaf.dns_names = {"pics.test"};
    const pw::testing::LeafFiles files = pki.issue_leaf(leaf);

    int ports[2];
    if (::pipe(ports) != 0) return 1;
    // Forking before the dispatcher exists keeps the 48 MiB reply body, built only in the child,
    // out of the parent's resident size.
    const pid_t server = ::fork();
    if (server == 0) {
        pw::testing::ScriptedHttpsPeer peer(files, 30s, "127.0.0.2");
        pw::testing::PeerReply picture;
        picture.body = picture_bytes();
        picture.content_type = "image/png";
        peer.reply("/big.png", picture);
        pw::testing::PeerReply page;
        page.body = std::string(kPageBytes, 'p');
        page.content_type = "text/html";
        peer.reply("/page.html", page);
        // The port is handed over after both replies are registered, so the parent can ask for
        // either address as soon as it has read it.
        const int port = peer.port();
        if (::write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        ::pause();
        // _exit runs no destructors or exit handlers, so the child does not tear down the objects
        // it inherited from the parent.
        _exit(0);
    }
    int port = 0;
    if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
    const std::string origin = "https://pics.test:" + std::to_string(port);
    // Curl goes straight to the server, with no proxy and no DNS lookup. The trailing space lets
    // each round append its own options.
    const std::string curl = "curl -sS --fail --noproxy '*' --cacert " + pki.ca_file().string() + " --resolve pics.test:" +
                             std::to_string(port) + ":127.0.0.2 ";

    pw::testing::TempDir dir;
    const fs::path media = dir / "assets";
    fs::create_directory(media);
    pw::testing::DispatchFixture dispatch;
    dispatch.app->media_folder = media;
    auto world = std::make_shared<pw::testing::LoopbackWorld>();
    world->public_addresses = {"127.0.0.2"};
    world->name("pics.test", {{pw::testing::ip("127.0.0.2")}});
    pw::RemoteCommandOptions options;
    options.policy = pw::testing::loopback_policy(world, pki.ca_file());
    pw::add_remote_commands(dispatch.dispatcher, std::move(options));

    // An error reply ends the program, so a failed command never enters the figures as a fast
    // round.
    auto call = [&](const char* command, const std::string& url) {
        const pw::BridgeReply reply = dispatch.call(pw::testing::json_call(
            command, pw::to_json_text(pw::Json{{"url", url}})));
        if (reply.kind == pw::BridgeReply::Kind::Error) {
            std::fprintf(stderr, "%s: %s\n", command, reply.payload.c_str());
            std::exit(1);
        }
    };

    std::vector<double> ours, theirs, page_ours, page_theirs;
    long peak_above_idle = 0;
    for (int round = 0; round < rounds; ++round) {
        pw::bench::settle();
        // The idle size is read and the peak reset before the clock starts; otherwise the peak of
        // an earlier round would be counted again.
        const long idle = status_kib("VmRSS:");
        reset_peak();
        auto start = Clock::now();
        call("import_remote_image", origin + "/big.png");
        ours.push_back(seconds_since(start));
        // Both values are in KiB and the largest round wins: idle 20,480 and peak 61,440 give
        // 40,960, printed as 40 MiB.
        peak_above_idle = std::max(peak_above_idle, status_kib("VmHWM:") - idle);
        // Emptying the folder outside the timed part makes each round store the picture anew.
        for (const auto& entry : fs::directory_iterator(media)) fs::remove(entry.path());

        pw::bench::settle();
        const fs::path copy = dir / "curl.png";
        // The sync runs inside the timed command, so curl pays for its flush as the import does
        // for its fsync.
        theirs.push_back(time_command(curl + "-o " + copy.string() + " " + origin + "/big.png && sync " + copy.string()));
        fs::remove(copy);

        start = Clock::now();
        call("fetch_web_page", origin + "/page.html");
        page_ours.push_back(seconds_since(start));
        page_theirs.push_back(time_command(curl + "-o /dev/null " + origin + "/page.html"));
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    // The ratio is taken between the two medians, not as a median of per-round ratios.
    std::printf("48 MiB picture import: %.3f s, curl -o + sync %.3f s: %.2fx (goal <= 1.25x); peak memory above idle "
                "%ld MiB (goal <= 80 MiB)\n",
                median(ours), median(theirs), median(ours) / median(theirs), peak_above_idle / 1024);
    std::printf("fetch_web_page of 2 MiB: %.3f s, curl %.3f s: %.2fx (goal <= 1.5x)\n", median(page_ours),
                median(page_theirs), median(page_ours) / median(page_theirs));
    return 0;
}
