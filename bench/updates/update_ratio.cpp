// The update's two heavy steps against the tools that do the same by hand:
// checking and downloading a 200 MiB package from an HTTPS server on
// loopback into staging with its signature checked as it streams (the
// updater's own path) against `curl -o` + sync + `minisign -V` of the same
// address and file, with the download's peak memory above idle; and
// unpacking a 200 MiB release tarball into a version folder (the install,
// with its flushes) against `tar -xJf` + sync. The server runs in a child
// process, so the memory figure is the download's alone. Medians of the
// rounds; the sides alternate.
// Usage: update_ratio [rounds]

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../copy_baseline.h"
#include "desktop/updates/package_install.h"
#include "desktop/updates/testing/signing_key.h"
#include "desktop/updates/updater.h"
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

constexpr std::size_t kPackageBytes = 200u << 20;
constexpr int kTarballFiles = 50;

// Bytes xz cannot shrink, as a built program nearly is not.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    return bytes;
}

class Kernel final : public pw::RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override { pw::system_random().fill(out); }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    pw::testing::TempDir dir;
    pw::testing::SigningKey signer;
    pw::testing::TestPki pki;
    const pw::testing::LeafFiles leaf = pki.issue_leaf();

    const fs::path package = dir / "package.bin";
    {
        std::ofstream(package, std::ios::binary) << noise(kPackageBytes, 1);
    }
    const std::string signature = signer.sign(package, "plumweft 1.2.0 linux-x86_64");
    pw::testing::write_file_text(dir / "package.bin.minisig", signature);

    int ports[2];
    if (::pipe(ports) != 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        pw::testing::ScriptedHttpsPeer peer(leaf, 60s);
        pw::testing::PeerReply body;
        body.body = pw::testing::read_file_text(package);
        body.content_type = "application/octet-stream";
        peer.reply("/updates/v2/packages/p.bin", body);
        const int port = peer.port();
        if (::write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        ::pause();
        _exit(0);
    }
    int port = 0;
    if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);

    pw::OfferedUpdate offered;
    offered.version = "1.2.0";
    offered.package_path = "/updates/v2/packages/p.bin";
    offered.signature = signature;
    offered.size = kPackageBytes;
    auto client = pw::CloudHttpClient::build(
        *pw::CloudOrigin::parse(origin),
        pw::CloudClientSettings{std::chrono::seconds(60), std::chrono::seconds(10), std::nullopt, pki.ca_file()});
    if (!client) return 1;
    Kernel random;
    const pw::InstallLayout layout = pw::install_layout(dir / "data");
    const std::string pub = (signer.dir / "k.pub").string();
    const std::string curl = "curl -sS --fail --noproxy '*' --cacert " + pki.ca_file().string() + " ";

    // The release tarball: the files a release holds, as noise.
    const fs::path stage = dir / "stage";
    fs::create_directories(stage);
    for (int i = 0; i < kTarballFiles; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        std::ofstream(stage / name, std::ios::binary) << noise(kPackageBytes / kTarballFiles, unsigned(i + 2));
    }
    pw::testing::write_file_text(stage / "plumweft", "launcher");
    pw::testing::write_file_text(stage / "plumweft-app", "program");
    const fs::path tarball = dir / "release.tar.xz";
    time_command("tar -C '" + stage.string() + "' -cJf '" + tarball.string() + "' .");
    fs::remove_all(stage);

    std::vector<double> ours, theirs, unpack_ours, unpack_theirs;
    long peak_above_idle = 0;
    for (int round = 0; round < rounds; ++round) {
        pw::bench::settle();
        const long idle = status_kib("VmRSS:");
        reset_peak();
        auto start = Clock::now();
        auto downloaded = pw::download_update_package(*client, offered, signer.key(), layout, random, {});
        ours.push_back(seconds_since(start));
        peak_above_idle = std::max(peak_above_idle, status_kib("VmHWM:") - idle);
        if (!downloaded) {
            std::fprintf(stderr, "download: %s\n", downloaded.error().text.c_str());
            return 1;
        }
        fs::remove_all(downloaded->staging);

        pw::bench::settle();
        const fs::path copy = dir / "curl.bin";
        theirs.push_back(time_command(curl + "-o " + copy.string() + " " + origin + offered.package_path + " && sync " +
                                      copy.string() + " && minisign -Vq -p " + pub + " -m " + copy.string() + " -x " +
                                      (dir / "package.bin.minisig").string()));
        fs::remove(copy);

        pw::bench::settle();
        start = Clock::now();
        auto installed = pw::install_release_tarball(layout, tarball, "1.2." + std::to_string(round), std::nullopt, random);
        unpack_ours.push_back(seconds_since(start));
        if (!installed) {
            std::fprintf(stderr, "install: %s\n", installed.error().text.c_str());
            return 1;
        }
        pw::bench::settle();
        const fs::path out = dir / "tar-out";
        fs::create_directories(out);
        unpack_theirs.push_back(time_command("tar -C '" + out.string() + "' -xJf '" + tarball.string() + "' && sync -f '" +
                                             out.string() + "'"));
        fs::remove_all(out);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    std::printf("200 MiB download + signature: %.3f s, curl -o + sync + minisign -V %.3f s: %.2fx (goal <= 1.3x); "
                "peak memory above idle %ld KiB (goal <= 16 MiB)\n",
                median(ours), median(theirs), median(ours) / median(theirs), peak_above_idle);
    std::printf("200 MiB unpack into a version folder: %.3f s, tar -xJf + sync %.3f s: %.2fx (goal <= 1.2x)\n",
                median(unpack_ours), median(unpack_theirs), median(unpack_ours) / median(unpack_theirs));
    return 0;
}
