// media_usage over a media folder of 20,000 files, a workspace of 4 MiB and
// 30 snapshots of it, against the least such a report can do: a stat of every
// file plus one read of every stored text, in the same run, each the median of
// several rounds (alternating which goes first). The commands' clock runs
// eight days ahead, so every file is old enough to be a candidate and every
// text is cut into references. Half of the files are named in the texts.
// Goal: at most 1.5 times the baseline.
// Usage: media_usage_ratio [rounds]

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/media_usage.h"
#include "copy_baseline.h"
#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace {

constexpr int kFiles = 20'000;
constexpr std::size_t kWorkspaceBytes = 4 * 1024 * 1024;
constexpr int kSnapshots = 30;
constexpr double kGoal = 1.5;
constexpr std::int64_t kEightDays = 8LL * 24 * 3600 * 1'000'000'000;

std::string asset_name(int i) {
    char name[48];
    std::snprintf(name, sizeof name, "%08x-1b3f-4a5c-9d7e-%012x.png", static_cast<unsigned>(i * 2654435761u),
                  static_cast<unsigned>(i));
    return name;
}

// Notes that name every other file, then filler notes up to the size.
pw::Json referencing_workspace() {
    pw::Json items = pw::Json::array();
    std::string names;
    std::size_t bytes = 0;
    for (int i = 0; i < kFiles; i += 2) {
        names += asset_name(i);
        names += ' ';
        if (names.size() > 60'000) {
            bytes += names.size();
            items.push_back(pw::testing::sample_text_item(items.size(), std::move(names)));
            names.clear();
        }
    }
    if (!names.empty()) items.push_back(pw::testing::sample_text_item(items.size(), std::move(names)));
    while (bytes < kWorkspaceBytes) {
        std::string filler(std::min<std::size_t>(200'000, kWorkspaceBytes - bytes), 'w');
        bytes += filler.size();
        items.push_back(pw::testing::sample_text_item(items.size(), std::move(filler)));
    }
    pw::Json project = {{"id", "canvas-bench"},
                        {"name", "bench"},
                        {"createdAt", "2026-01-02T03:04:05.678Z"},
                        {"updatedAt", "2026-01-02T03:04:05.678Z"},
                        {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                        {"items", std::move(items)}};
    return pw::Json{{"schemaVersion", 2}, {"activeProjectId", "canvas-bench"}, {"projects", pw::Json::array({project})}};
}

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

std::size_t read_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    must(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sql);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        const int size = sqlite3_column_bytes(statement, 0);
        if (text != nullptr && size > 0) bytes += static_cast<std::size_t>(size) + (text[size - 1] == 0 ? 1 : 0);
    }
    sqlite3_finalize(statement);
    return bytes;
}

// Every file's metadata, the workspace row and every snapshot read once.
double baseline(pw::LocalStore& store, std::size_t& sink) {
    const auto start = pw::bench::Clock::now();
    struct stat info {};
    for (const auto& entry : std::filesystem::directory_iterator(store.media_folder())) {
        must(::stat(entry.path().c_str(), &info) == 0, "stat");
        sink += static_cast<std::size_t>(info.st_size);
    }
    sink += read_texts(store.db(), "SELECT data FROM workspace WHERE id=1");
    sink += read_texts(store.db(), "SELECT data FROM snapshots");
    return pw::bench::seconds_since(start);
}

double ours(pw::LocalStore& store, const pw::MediaUsageIo& io, pw::MediaUsage& usage) {
    const auto start = pw::bench::Clock::now();
    auto answer = pw::list_media_usage(store, {}, io);
    const double seconds = pw::bench::seconds_since(start);
    if (!answer) {
        std::fprintf(stderr, "media_usage failed: %s\n", answer.error().text.c_str());
        std::exit(1);
    }
    usage = *answer;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    pw::testing::TempDir dir;
    auto store = std::move(pw::open_local_store(dir.path()).value());
    const std::string bytes(1024, 'm');
    for (int i = 0; i < kFiles; ++i) {
        std::ofstream(store->media_folder() / asset_name(i), std::ios::binary) << bytes;
    }
    const pw::Json document = referencing_workspace();
    // Each checkpoint writes the workspace row and a snapshot of it.
    for (int i = 0; i < kSnapshots; ++i) must(static_cast<bool>(pw::checkpoint_local_workspace(*store, document)), "checkpoint");

    pw::MediaUsageIo io = pw::system_media_usage_io();
    io.now = [system = io.now] { return system() + kEightDays; };
    std::vector<double> ours_s, base_s;
    std::size_t sink = 0;
    pw::MediaUsage usage;
    for (int round = 0; round < rounds; ++round) {
        const auto times = pw::bench::time_round(
            round, [&] { return ours(*store, io, usage); }, [&] { return baseline(*store, sink); });
        ours_s.push_back(times.ours);
        base_s.push_back(times.baseline);
    }
    const double mine = pw::bench::median(ours_s), base = pw::bench::median(base_s);
    std::printf(
        "media usage: %llu files, %llu unused, workspace %.1f MiB and %d snapshots, %d rounds, medians: "
        "media_usage %.3f s, stat of every file + one read of every text %.3f s, ratio %.2f (goal <= %.1f): %s\n",
        static_cast<unsigned long long>(usage.total_files), static_cast<unsigned long long>(usage.unused_files),
        static_cast<double>(pw::write_canonical_json(document).size()) / (1 << 20), kSnapshots, rounds, mine, base,
        mine / base, kGoal, mine / base <= kGoal ? "met" : "NOT met");
    return sink == 0 ? 1 : 0;
}
