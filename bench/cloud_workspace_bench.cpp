// save_workspace in cloud mode on a 7 MiB workspace with 20 linked canvases,
// against the local-mode save of the same documents: what the per-canvas
// checks, fingerprints, the re-read of the stored copy and the row writes
// cost over the local store, as a ratio (goal: at most 4).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_transitions.h"
#include "storage/local_store.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kWorkspaceBytes = 7 * 1024 * 1024;
constexpr int kCanvases = 20;
constexpr const char* kAccount = "account_0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string canvas_id(int i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-1111-4111-8111-111111111111", 0xa0000000u + static_cast<unsigned>(i));
    return id;
}

pw::Json document(char filler) {
    pw::Json projects = pw::Json::array();
    for (int i = 0; i < kCanvases; ++i) {
        pw::Json project = pw::testing::sample_workspace("bench", kWorkspaceBytes / kCanvases, filler)["projects"][0];
        project["id"] = canvas_id(i);
        projects.push_back(std::move(project));
    }
    return pw::Json{{"schemaVersion", 2}, {"activeProjectId", canvas_id(0)}, {"projects", std::move(projects)}};
}

void CloudSaveAgainstLocalSave(benchmark::State& state) {
    pw::testing::TempDir dir;
    pw::LocalStoreOptions options;
    options.clock = std::make_shared<pw::FakeClock>();
    auto store = std::move(pw::open_local_store(dir / "local", options).value());
    std::filesystem::create_directory(dir / "cloud");
    auto outbox = std::move(pw::open_outbox_database(dir / "cloud", kAccount).value());
    const pw::Json documents[] = {document('a'), document('b')};
    auto& random = pw::system_random();
    (void)pw::save_local_workspace(*store, documents[1], pw::SnapshotRule::OncePerMinute);
    if (!pw::save_cloud_workspace(outbox, documents[1], std::nullopt, random)) state.SkipWithError("first save");
    for (int i = 0; i < kCanvases; ++i) {
        if (!pw::enable_canvas(outbox, canvas_id(i), random)) state.SkipWithError("enable failed");
    }

    const bool fresh_handle = state.range(0) == 1;
    double cloud_total = 0, local_total = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::size_t i = turn++ % 2;  // a different document each time, so every save writes
        const double cloud = seconds_of([&] {
            // The save task opens the outbox for each save; a kept handle
            // shows what a long-lived connection would give.
            if (fresh_handle) outbox = std::move(pw::open_outbox_database(dir / "cloud", kAccount).value());
            if (!pw::save_cloud_workspace(outbox, documents[i], std::nullopt, random)) state.SkipWithError("cloud save");
        });
        const double local = seconds_of([&] {
            if (!pw::save_local_workspace(*store, documents[i], pw::SnapshotRule::OncePerMinute)) {
                state.SkipWithError("local save");
            }
        });
        state.SetIterationTime(cloud);
        cloud_total += cloud;
        local_total += local;
    }
    state.counters["local_ms"] = benchmark::Counter(local_total * 1000 / static_cast<double>(turn));
    state.counters["ratio"] = benchmark::Counter(cloud_total / local_total);
}
// Arg 1: a fresh outbox handle per save, as the save command does (the
// figure the goal is about); arg 0: one handle kept across saves.
BENCHMARK(CloudSaveAgainstLocalSave)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
