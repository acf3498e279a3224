// The import kill test: a child imports batches of chosen files in a loop
// and the parent kills it with SIGKILL at random moments, then reads the
// media folder. Every file of every batch that answered must be there,
// whole, under its own name; nothing may come from a batch that never
// began. It runs for PLUMWEFT_KILL_TEST_SECONDS (default 30) and at least 50
// kills; PLUMWEFT_KILL_TEST_SEED replays the moments of a run.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "support/killed_child.h"
#include "media_import_kill_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr int kMinimumKills = 50;

// Whole files found in the folder, by batch; the text of the first problem
// otherwise.
std::string whole_files_by_batch(const fs::path& media, std::uint64_t last_begun,
                                 std::map<std::uint64_t, std::set<int>>& whole) {
    for (const fs::directory_entry& entry : fs::directory_iterator(media)) {
        const std::string bytes = pw::testing::read_file_text(entry.path());
        const auto identity = pw::testing::import_kill_file_identity(bytes);
        const std::string name = entry.path().filename().string();
        if (!identity) continue;  // an in-flight copy cut before its first line
        if (identity->first > last_begun) return name + " comes from batch " + std::to_string(identity->first);
        if (bytes == pw::testing::import_kill_file(identity->first, identity->second)) {
            whole[identity->first].insert(identity->second);
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <child executable>\n", argv[0]);
        return 2;
    }
    const auto [budget, seed] = pw::testing::kill_test_settings("import kill test", 30);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 400);
    std::uniform_int_distribution<int> tenth(0, 9);

    pw::testing::TempDir dir;
    const fs::path media = dir / "assets";
    std::uint64_t next = 1, acknowledged_batches = 0;
    int kills = 0;
    const auto start = std::chrono::steady_clock::now();
    while (kills < kMinimumKills || std::chrono::steady_clock::now() - start < budget) {
        // Every round starts from an empty media folder, so what it holds
        // afterwards is this round's alone.
        fs::remove_all(media);
        fs::remove_all(dir / "chosen");
        fs::create_directories(media);
        const std::uint64_t first = next;
        pw::testing::KillMoment moment{tenth(random) != 0, std::chrono::milliseconds(delay_ms(random))};
        const pw::testing::KillRound round =
            pw::testing::run_child_until_killed(argv[1], {dir.path().string(), std::to_string(first)}, moment);
        ++kills;
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "kill %d (seed %llu): %s\nchild reported:\n%s", kills,
                         static_cast<unsigned long long>(seed), why.c_str(), round.output.c_str());
            return 1;
        };
        if (!round.failure.empty()) return fail(round.failure);

        std::map<std::uint64_t, std::set<int>> whole;
        const std::uint64_t last_begun = round.begun.value_or(first - 1);
        if (const std::string problem = whole_files_by_batch(media, last_begun, whole); !problem.empty()) {
            return fail(problem);
        }
        if (round.acknowledged) {
            for (std::uint64_t batch = first; batch <= *round.acknowledged; ++batch) {
                if (whole[batch].size() != pw::testing::kImportKillBatchFiles) {
                    return fail("batch " + std::to_string(batch) + " answered but " +
                                std::to_string(whole[batch].size()) + " of its files are whole");
                }
            }
            acknowledged_batches += *round.acknowledged - first + 1;
        }
        next = last_begun + 1;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("import kill test: %d kills in %llds, %llu answered batches checked\n", kills,
                static_cast<long long>(seconds.count()), static_cast<unsigned long long>(acknowledged_batches));
    return 0;
}
