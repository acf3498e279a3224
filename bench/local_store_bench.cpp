// save_workspace's local work on a 7 MiB workspace, against a bare SQLite
// write of the same bytes in the same mode (WAL, synchronous FULL): what the
// checks, the serialisation, the byte comparison and the snapshot rule cost
// over the write itself, as a ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_storage.h"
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

void SaveAgainstBareWrite(benchmark::State& state) {
    pw::testing::TempDir dir;
    // A clock that stands still: after the first save no snapshot is due,
    // as with autosaves in a burst of editing.
    pw::LocalStoreOptions options;
    options.clock = std::make_shared<pw::FakeClock>();
    auto store = std::move(pw::open_local_store(dir / "store", options).value());
    auto bare = bare_database(dir / "bare.sqlite3");
    const pw::Json documents[] = {pw::testing::sample_workspace("bench", kWorkspaceBytes, 'a'),
                                  pw::testing::sample_workspace("bench", kWorkspaceBytes, 'b')};
    const std::string texts[] = {pw::write_canonical_json(documents[0]), pw::write_canonical_json(documents[1])};
    (void)pw::save_local_workspace(*store, documents[1], pw::SnapshotRule::OncePerMinute);

    double save_total = 0, bare_total = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::size_t i = turn++ % 2;  // a different document each time, so every save writes
        const double save = seconds_of([&] {
            if (!pw::save_local_workspace(*store, documents[i], pw::SnapshotRule::OncePerMinute)) state.SkipWithError("save failed");
        });
        const double plain = seconds_of([&] { bare_write(bare.get(), texts[i]); });
        state.SetIterationTime(save);
        save_total += save;
        bare_total += plain;
    }
    state.counters["bare_ms"] = benchmark::Counter(bare_total * 1000 / static_cast<double>(turn));
    state.counters["ratio"] = benchmark::Counter(save_total / bare_total);
    state.SetBytesProcessed(static_cast<std::int64_t>(turn * texts[0].size()));
}
BENCHMARK(SaveAgainstBareWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
