// The download kill test: a child downloads a 64 MiB asset from a service
// that slows every ranged GET, and the parent kills it with SIGKILL at random
// moments. After every kill the stored name is absent or holds the served
// bytes whole, never part of them. At the end leftovers of killed runs that
// are over a day old go at the start of the next download, a fresh one
// stays, and that download completes with the served bytes.
// PLUMWEFT_KILL_TEST_ROUNDS (default 30) and PLUMWEFT_KILL_TEST_SEED.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "cloud/asset_download.h"
#include "cloud/testing/context_fixture.h"
#include "cloud_contract/service_process.h"
#include "cloud_contract/web_client.h"
#include "cloud_media/download_kill_session.h"
#include "core/sha256.h"
#include "support/killed_child.h"
#include "support/patterned_bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
namespace fs = std::filesystem;

constexpr std::uint64_t kPartBytes = 8388608;
constexpr std::uint64_t kAssetBytes = 8 * kPartBytes;
const std::string kApi = "/api/cloud/v1";

int failed(const std::string& why) {
    std::fprintf(stderr, "download kill test: %s\n", why.c_str());
    return 1;
}

std::optional<std::string> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool is_download_leftover(const std::string& name) {
    return name.size() == 21 && name.starts_with(".download-") && name.ends_with(".part");
}

// Back-dates the file by 25 hours.
bool age(const fs::path& file) {
    struct timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 25 * 60 * 60;
    old[1] = old[0];
    return ::utimensat(AT_FDCWD, file.c_str(), old, 0) == 0;
}

// A signed-in session of a new account, and an uploaded asset of these bytes.
std::optional<KillSession> prepare_service(const ServiceProcess& service, const std::string& bytes) {
    WebClient web(service.origin(), service.ca_file().string());
    control(web, "POST", "/__test/accounts", {{"email", "kill@example.com"}, {"password", "kill pass 1"}});
    const Json login = web.json("POST", kApi + "/auth/native/password/login",
                                {{"email", "kill@example.com"}, {"password", "kill pass 1"}, {"deviceId", kTestDevice}},
                                {"X-Plumweft-Client: native-v1"})
                           .json()
                           .value_or(Json::object());
    KillSession s{service.origin(), service.ca_file().string(), login.value("accountId", ""),
                  login.value("sessionId", ""), kTestDevice, login.value("credential", ""), "",
                  login.value("expiresAt", std::int64_t{0})};
    const WebClient::Headers auth = {"Authorization: Bearer " + s.credential, "X-Plumweft-Client: native-v1"};
    const Json reserved =
        web.json("POST", kApi + "/assets/uploads",
                 {{"mutationId", "8c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f"}, {"bytes", bytes.size()}}, auth)
            .json()
            .value_or(Json::object());
    const std::string upload = reserved.value("uploadId", "");
    for (std::uint64_t n = 1; (n - 1) * kPartBytes < bytes.size(); ++n) {
        const std::string part = bytes.substr((n - 1) * kPartBytes, kPartBytes);
        WebClient::Headers headers = auth;
        headers.push_back("Content-Type: application/octet-stream");
        headers.push_back("X-Content-SHA256: " + sha256_hex(part));
        if (web.send("PUT", kApi + "/assets/uploads/" + upload + "/parts/" + std::to_string(n), part, headers).status !=
            200) {
            return std::nullopt;
        }
    }
    s.asset = web.json("POST", kApi + "/assets/uploads/" + upload + "/complete", Json::object(), auth)
                  .json()
                  .value_or(Json::object())
                  .value("assetId", "");
    if (s.asset.empty() || s.credential.empty()) return std::nullopt;
    // Every ranged GET waits first, so a download takes long enough to be cut.
    control(web, "POST", "/__test/faults",
            {{"method", "GET"}, {"path", kApi + "/assets/*/download"}, {"delayMs", 60}});
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <child executable>\n", argv[0]);
        return 2;
    }
    const int rounds = static_cast<int>(kill_setting("PLUMWEFT_KILL_TEST_ROUNDS", 30));
    const auto seed = static_cast<std::uint64_t>(kill_setting("PLUMWEFT_KILL_TEST_SEED", std::random_device{}()));
    std::printf("download kill test: %d rounds, seed %llu\n", rounds, static_cast<unsigned long long>(seed));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 1800);

    TempDir dir;
    const fs::path data = dir.path() / "program";
    fs::create_directories(data);
    const fs::path session_file = dir.path() / "session.json";
    const std::string served = patterned_bytes(kAssetBytes, 23);
    ServiceProcess service(dir.path() / "service");
    const auto session = prepare_service(service, served);
    if (!session) return failed("the service could not be prepared");
    if (!write_kill_session(session_file, *session)) return failed("cannot write the session file");
    const fs::path media = data / "cloud-v1" / "production" / session->account / "assets";
    const fs::path stored = media / kKillLocalAsset;

    int complete = 0, cut_with_leftover = 0;
    for (int kill = 1; kill <= rounds; ++kill) {
        const KillRound round = run_child_until_killed(argv[1], {data.string(), session_file.string()},
                                                       {true, std::chrono::milliseconds(delay_ms(random))});
        auto fail = [&](const std::string& why) {
            return failed("kill " + std::to_string(kill) + " (seed " + std::to_string(seed) + "): " + why +
                          "\nchild reported:\n" + round.output);
        };
        if (!round.failure.empty()) return fail(round.failure);
        const auto held = file_bytes(stored);
        if (held && *held != served) return fail("the stored name holds " + std::to_string(held->size()) + " bytes");
        if (round.acknowledged && !held) return fail("an answered download left no file");
        if (held) {
            ++complete;
            fs::remove(stored);  // so the next child downloads again
        }
        bool leftover = false;
        // A child killed before its first write has not made the folder yet.
        std::error_code no_folder;
        for (const auto& entry : fs::directory_iterator(media, no_folder)) {
            const std::string name = entry.path().filename().string();
            if (!is_download_leftover(name)) return fail("an unexpected file " + name);
            // Aged at once: the sweep of a later download must take it.
            if (!age(entry.path())) return fail("cannot age " + name);
            leftover = true;
        }
        if (leftover) ++cut_with_leftover;
    }

    // A fresh leftover of a download still running elsewhere stays; one aged
    // leftover at least is there to be swept.
    fs::create_directories(media);
    const fs::path fresh = media / ".download-Fresh1.part";
    const fs::path aged = media / ".download-Aged00.part";
    std::ofstream(fresh) << "partial";
    std::ofstream(aged) << "partial";
    if (!age(aged)) return failed("cannot age the leftover");
    std::set<std::string> aged_names;
    for (const auto& entry : fs::directory_iterator(media)) {
        if (entry.path() != fresh) aged_names.insert(entry.path().filename().string());
    }

    auto context = kill_context(data, *session);
    if (!context) return failed("context: " + context.error().text);
    const auto answer = cloud_asset_download(**context, kKillGeneration, kKillLocalAsset, session->asset);
    if (!answer) return failed("the download after the kills failed: " + answer.error().text);
    if (file_bytes(stored) != served) return failed("the download after the kills does not hold the served bytes");
    for (const auto& name : aged_names) {
        if (fs::exists(media / name)) return failed("an aged leftover was not swept: " + name);
    }
    if (!fs::exists(fresh)) return failed("a fresh leftover was swept");

    std::printf("download kill test: %d kills, %d found complete, %d left a temporary file\n", rounds, complete,
                cut_with_leftover);
    return service.stop() == 0 ? 0 : failed("the service did not stop cleanly");
}
