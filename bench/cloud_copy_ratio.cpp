// Copying a local canvas with 4 × 64 MiB media files into the cloud, the
// whole task of cloud_copy_local_project (each file read and hashed in 8 MiB
// parts, copied by the kernel and read back, flushed and named; the account
// store and the outbox save; the switch), against
// cp of the same files followed by a flush of exactly those copies and their
// folder. Each round copies into a fresh account folder; the local media
// folder of a round holds hard links to the same sources, so both sides read
// the same bytes from the page cache. The two sides alternate, the machine is
// left quiet between runs, and the figure is our speed as a share of the
// baseline's: the baseline's time over ours, as the median of the rounds.
// Usage: cloud_copy_ratio [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/copy_local_project.h"
#include "cloud/testing/context_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "copy_baseline.h"

namespace {

namespace fs = std::filesystem;
using pw::bench::Clock;
using pw::bench::median;
using pw::bench::seconds_since;

constexpr int kFiles = 4;
constexpr std::size_t kFileBytes = 64u << 20;
constexpr double kGoal = 0.5;

fs::path bench_root;

// Leaves nothing behind: a run that fails half-way would otherwise keep
// hundreds of megabytes in the temporary folder.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::error_code ignored;
    fs::remove_all(bench_root, ignored);
    std::exit(1);
}

// Untimed: the previous run's writeback and deletions are finished, and the
// file system has had a moment for what it does after them (freed blocks are
// discarded at the next journal commit), which would otherwise slow down
// whichever side runs next.
void settle() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::sync();
}

// Other work on the machine moves both sides' times; printed beside them.
double one_minute_load() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string stored_name(int i) {
    char name[48];
    std::snprintf(name, sizeof name, "5a6b7c8d-9e0f-4a1b-8c2d-%012d.bin", i + 1);
    return name;
}

pw::Json canvas_using(const std::vector<std::string>& names) {
    pw::Json items = pw::Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        items.push_back({{"id", "m" + std::to_string(i)}, {"type", "video"}, {"title", "Clip"},
                         {"createdAt", "2026-01-02T03:04:05.678Z"}, {"x", 10.0 * static_cast<double>(i)}, {"y", 0},
                         {"width", 320}, {"height", 180}, {"assetId", names[i]}});
    }
    return {{"id", "3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b"}, {"name", "Footage"},
            {"createdAt", "2026-01-02T03:04:05.678Z"}, {"updatedAt", "2026-01-02T03:04:05.678Z"},
            {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"items", items}};
}

pw::SessionState signed_in() {
    pw::SessionState state;
    state.session = pw::testing::ContextFixture::session(std::numeric_limits<std::int64_t>::max());
    state.generation = 1;
    return state;
}

double time_command(const fs::path& sources, const std::vector<std::string>& names, const fs::path& data) {
    fs::create_directories(data / "assets");
    for (const std::string& name : names) fs::create_hard_link(sources / name, data / "assets" / name);
    pw::testing::ContextFixture cloud(signed_in(), data.string());
    fs::create_directories(cloud.context->environment_folder());
    cloud.credentials->put(pw::credential_entry_name(*pw::check_account_id(pw::testing::kTestAccount),
                                                     pw::testing::kTestDevice),
                           std::string(43, 'A'));
    const auto app = pw::testing::app_state_for(cloud.context);
    const pw::Json project = canvas_using(names);
    settle();
    const auto start = Clock::now();
    const auto answer = pw::copy_local_project_to_cloud(*app, *cloud.context, 1, project, std::nullopt);
    const double seconds = seconds_since(start);
    if (!answer) give_up("cloud_copy_local_project failed: " + answer.error().text);
    fs::remove_all(data);
    return seconds;
}

double time_copy(const fs::path& sources, const fs::path& folder) {
    fs::create_directories(folder);
    settle();
    const std::string command = "cp " + (sources / "*").string() + " " + folder.string() + "/ && sync " +
                                (folder / "*").string() + " " + folder.string();
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) give_up("cp + sync of the copies failed");
    const double seconds = seconds_since(start);
    fs::remove_all(folder);
    return seconds;
}

void run_rounds(int rounds) {
    const fs::path root = fs::temp_directory_path() / ("pw-cloud-copy-bench-" + std::to_string(::getpid()));
    bench_root = root;
    const fs::path sources = root / "media";
    fs::create_directories(sources);
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back(stored_name(i));
        std::ofstream out(sources / names.back(), std::ios::binary);
        out << noise(kFileBytes, static_cast<unsigned>(i + 1));
        if (!out.flush()) give_up("the media files could not be written");
    }
    ::sync();

    const double load_before = one_minute_load();
    std::vector<double> ours, baseline, shares;
    for (int round = 0; round < rounds; ++round) {
        const fs::path data = root / ("data-" + std::to_string(round));
        const fs::path copied = root / ("copied-" + std::to_string(round));
        double command_seconds = 0, copy_seconds = 0;
        if (round % 2 == 0) {
            command_seconds = time_command(sources, names, data);
            copy_seconds = time_copy(sources, copied);
        } else {
            copy_seconds = time_copy(sources, copied);
            command_seconds = time_command(sources, names, data);
        }
        ours.push_back(command_seconds);
        baseline.push_back(copy_seconds);
        shares.push_back(copy_seconds / command_seconds);
        std::printf("  round %d: cloud_copy_local_project %.3f s, cp + flush %.3f s, %.2fx\n", round + 1,
                    command_seconds, copy_seconds, copy_seconds / command_seconds);
    }
    const double share = median(shares);
    std::printf(
        "cloud copy: a canvas with %d x %zu MiB media files, %d alternating rounds, medians: "
        "cloud_copy_local_project %.3f s, cp + flush of the copies %.3f s; speed %.2fx of the baseline "
        "(goal >= %.1fx): %s\n",
        kFiles, kFileBytes >> 20, rounds, median(ours), median(baseline), share, kGoal,
        share >= kGoal ? "met" : "NOT met");
    std::printf("  ranges: cloud_copy_local_project %.3f-%.3f s, cp + flush %.3f-%.3f s, speed %.2f-%.2fx; "
                "1-minute load %.2f before, %.2f after\n",
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
                *std::min_element(baseline.begin(), baseline.end()),
                *std::max_element(baseline.begin(), baseline.end()), *std::min_element(shares.begin(), shares.end()),
                *std::max_element(shares.begin(), shares.end()), load_before, one_minute_load());
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run_rounds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
    } catch (const std::exception& error) {
        give_up(error.what());
    }
    return 0;
}
