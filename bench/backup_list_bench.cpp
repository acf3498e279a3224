// list_backups' local work on a store holding 30 snapshots of about 7 MiB,
// each a workspace of thousands of notes over several canvases: the first
// listing of a freshly opened store, and a listing repeated on the same
// store, each the median of several rounds. The goal: a listing that counts
// canvases at most 1 s for the 30 snapshots.
// Usage: backup_list_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSnapshotBytes = 7 * 1024 * 1024;
constexpr double kGoalSeconds = 1.0;

// Notes of a few hundred bytes each, 4,000 to a canvas, until the text
// reaches the size: many small values, as an edited board has.
pw::Json many_note_workspace(int variant) {
    pw::Json projects = pw::Json::array();
    std::size_t bytes = 0;
    while (bytes < kSnapshotBytes) {
        const std::string id = "canvas-" + std::to_string(variant) + "-" + std::to_string(projects.size());
        pw::Json items = pw::Json::array();
        for (std::size_t i = 0; i < 4000 && bytes < kSnapshotBytes; ++i) {
            pw::Json item = pw::testing::sample_text_item(i, std::string(150 + i % 200, static_cast<char>('a' + i % 26)));
            bytes += pw::write_canonical_json(item).size();
            items.push_back(std::move(item));
        }
        projects.push_back({{"id", id},
                            {"name", id},
                            {"createdAt", "2026-01-02T03:04:05.678Z"},
                            {"updatedAt", "2026-01-02T03:04:05.678Z"},
                            {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                            {"items", std::move(items)}});
    }
    const std::string active = projects.front().at("id").get<std::string>();
    return pw::Json{{"schemaVersion", 2}, {"activeProjectId", active}, {"projects", std::move(projects)}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_to_list(pw::LocalStore& store, std::size_t& listed) {
    const auto start = Clock::now();
    auto entries = pw::list_local_backups(store);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!entries) {
        std::fprintf(stderr, "list failed: %s\n", entries.error().text.c_str());
        std::exit(1);
    }
    listed = entries->size();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pw::testing::TempDir dir;
    std::size_t text_bytes = 0;
    {
        auto store = std::move(pw::open_local_store(dir.path()).value());
        // Checkpoints add a snapshot each, whatever the time.
        for (int i = 0; i < 30; ++i) {
            const pw::Json document = many_note_workspace(i);
            text_bytes = pw::write_canonical_json(document).size();
            if (auto done = pw::checkpoint_local_workspace(*store, document); !done) {
                std::fprintf(stderr, "checkpoint failed: %s\n", done.error().text.c_str());
                return 1;
            }
        }
    }
    std::vector<double> first, again;
    std::size_t listed = 0;
    for (int round = 0; round < rounds; ++round) {
        auto store = std::move(pw::open_local_store(dir.path()).value());
        first.push_back(seconds_to_list(*store, listed));
        again.push_back(seconds_to_list(*store, listed));
    }
    const double cold = median(first), warm = median(again);
    std::printf(
        "backup list: %zu snapshots of %.1f MiB, %d rounds, medians: first listing of an opened store %.3f s, "
        "repeated listing %.3f s (goal <= %.1f s): %s\n",
        listed, static_cast<double>(text_bytes) / (1 << 20), rounds, cold, warm, kGoalSeconds,
        std::max(cold, warm) <= kGoalSeconds ? "met" : "NOT met");
    return 0;
}
