// save_workspace as the web UI meets it: the command's JSON body as the
// bridge delivers it (a realistic board of about 7 MiB), through the
// dispatcher, the argument reader, the rules, the stored form, the byte
// comparison and the snapshot rule to the database; against a bare SQLite
// write of the same stored bytes in the same mode (WAL, synchronous FULL,
// one transaction, so the same fdatasync count). Goal: at most twice the
// bare write. Two cases: routine autosaves within a minute, and saves that
// find the once-a-minute snapshot of the previous version due. The store
// folds its log into the main file after the commit, on a thread of its own
// (storage/wal_checkpointer.h), where the bare write's SQLite folds it inside
// its commit; the fold is waited for before the bare write, so it never
// slows the baseline, and its time is shown beside the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "commands/testing/dispatch_fixture.h"
#include "storage/local_store.h"
#include "storage/testing/mixed_workspace.h"
#include "storage/workspace_commands.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kWorkspaceBytes = 7 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pw::SqliteHandle bare_database(const std::filesystem::path& file) {
    pw::SqliteHandle db = std::move(pw::sqlite_open(file, {}).value());
    pw::sqlite_exec(db.get(),
                    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                    "CREATE TABLE t (id INTEGER PRIMARY KEY, data TEXT NOT NULL, updated_at TEXT NOT NULL)");
    return db;
}

void bare_write(sqlite3* db, const std::string& text) {
    auto statement = pw::Statement::prepare(
        db, "INSERT INTO t(id,data,updated_at) VALUES(1,?1,'t') ON CONFLICT(id) DO UPDATE SET data=excluded.data");
    (void)statement->bind(1, text);
    (void)statement->step();
}

std::string save_body(const std::string& workspace_text) {
    return R"({"workspace":)" + workspace_text + R"(,"expectedGeneration":0})";
}

void SaveCommandAgainstBareWrite(benchmark::State& state) {
    const bool snapshot_due = state.range(0) != 0;
    pw::testing::TempDir dir;
    pw::testing::DispatchFixture dispatch;
    auto clock = std::make_shared<pw::FakeClock>();
    pw::LocalStoreOptions options;
    options.clock = clock;
    std::shared_ptr<pw::LocalStore> store(pw::open_local_store(dir / "store", options).value());
    dispatch.app->store = std::make_shared<pw::PoisonableMutex<pw::StoreSlot>>(pw::StoreSlot(store));
    pw::add_workspace_commands(dispatch.dispatcher);
    auto bare = bare_database(dir / "bare.sqlite3");

    // Two documents of the same size, so every save writes.
    const std::string texts[] = {pw::testing::mixed_workspace_text(kWorkspaceBytes, 1),
                                 pw::testing::mixed_workspace_text(kWorkspaceBytes, 2)};
    const std::string bodies[] = {save_body(texts[0]), save_body(texts[1])};
    const auto save = [&](std::size_t i) {
        pw::BridgeRequest request = pw::testing::json_call("save_workspace", bodies[i]);
        return seconds_of([&] {
            if (dispatch.call(std::move(request)) != pw::testing::json_reply("null")) state.SkipWithError("save failed");
        });
    };
    save(1);
    save(0);  // the first save into an empty store keeps no snapshot; now one exists

    double save_total = 0, bare_total = 0, fold_total = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::size_t i = turn++ % 2;
        // Past the minute: the previous version becomes a snapshot.
        if (snapshot_due) clock->advance_seconds(61);
        const double ours = save(i);
        fold_total += seconds_of([&] { store->wait_for_checkpoint(); });
        const double plain = seconds_of([&] { bare_write(bare.get(), texts[i]); });
        state.SetIterationTime(ours);
        save_total += ours;
        bare_total += plain;
    }
    state.counters["bare_ms"] = benchmark::Counter(bare_total * 1000 / static_cast<double>(turn));
    state.counters["fold_after_ms"] = benchmark::Counter(fold_total * 1000 / static_cast<double>(turn));
    state.counters["ratio"] = benchmark::Counter(save_total / bare_total);
    state.counters["document_MiB"] = static_cast<double>(texts[0].size()) / (1 << 20);
    state.SetLabel("goal: ratio <= 2");
}
BENCHMARK(SaveCommandAgainstBareWrite)
    ->ArgName("snapshot_due")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
