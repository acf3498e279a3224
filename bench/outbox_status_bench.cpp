// The canvas list's status read (cloud_outbox_list with statusOnly) of an
// outbox of 50 canvases of 5 MiB, each with a pending change, against the
// full list of the same outbox in the same run, both through the dispatcher.
// Goals: the status read's median at most 5 ms, and at most 1/20 of the full
// list's. A figure, not a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cloud/outbox/outbox_commands.h"
#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_rules.h"
#include "cloud/testing/context_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/sqlite_db.h"
#include "storage/testing/sample_workspace.h"
#include "support/temp_dir.h"

namespace {

// Times one command with two request bodies over the same stored rows. main sets up a cloud
// session and a dispatcher, and a first call has to create the outbox file before fill can insert,
// because fill makes no tables itself. fill then writes the rows built by canvas over a connection
// of its own, and time_calls runs each body for several rounds. The goals are only printed: a
// missed one still exits with 0.
constexpr int kCanvases = 50;
constexpr std::size_t kCanvasBytes = 5 * 1024 * 1024;
constexpr double kGoalMs = 5.0;
// Needs the floating-point 1.0, since 1 / 20 in integers is 0. At 0.05, a full list of 80 ms
// allows a status read of 4 ms.
constexpr double kGoalShare = 1.0 / 20;

using Clock = std::chrono::steady_clock;

// Eight hex digits and the fixed tail make 36 characters, and the 37th byte holds the terminator.
// The prefix keeps canvas, project and mutation ids apart: 0xa0000000 with i = 10 gives
// a000000a-1111-4111-8111-111111111111.
std::string id_of(unsigned prefix, int i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-1111-4111-8111-111111111111", prefix + static_cast<unsigned>(i));
    return id;
}

pw::CanvasState canvas(int i) {
    pw::Json project = pw::testing::sample_workspace("bench", kCanvasBytes, static_cast<char>('a' + i % 26))["projects"][0];
    // Replaced before local_project_id and latest are taken from the project, so that both carry
    // this canvas's own id. The letter above repeats after 26 canvases; the ids do not.
    project["id"] = id_of(0xb0000000u, i);
    pw::CanvasState state;
    state.account_id = pw::testing::kTestAccount;
    state.canvas_id = id_of(0xa0000000u, i);
    state.local_project_id = project["id"];
    // Version 2 here against acknowledged version 1 is what makes the change pending. The mutation
    // below repeats version 2, the base revision and the snapshot, so change them together.
    state.local_version = 2;
    state.acknowledged_version = 1;
    state.base_revision = "rev-1";
    state.latest = *pw::validate_cloud_description(project);
    pw::PendingMutation pending;
    pending.account_id = state.account_id;
    pending.canvas_id = state.canvas_id;
    pending.mutation_id = id_of(0xc0000000u, i);
    pending.local_version = 2;
    pending.base_revision = "rev-1";
    pending.snapshot = state.latest;
    state.pending = std::move(pending);
    return state;
}

bool fill(const std::filesystem::path& file) {
    auto db = pw::sqlite_open(file, {});
    if (!db) return false;
    // One transaction holds all the rows: a failed insert returns before COMMIT, so no partial set
    // of canvases is committed.
    if (!pw::sqlite_exec(db->get(), "BEGIN")) return false;
    for (int i = 0; i < kCanvases; ++i) {
        const pw::CanvasState state = canvas(i);
        // Values go in by position, so they must match the table's column order and count: seven
        // bound values and two NULLs here, three values for pending_mutations.
        if (!pw::sqlite_run(db->get(), "INSERT INTO cloud_canvases VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL)",
                            state.canvas_id, state.account_id, state.local_project_id,
                            static_cast<std::int64_t>(state.local_version),
                            static_cast<std::int64_t>(state.acknowledged_version), state.base_revision,
                            pw::serialize_description_snapshot(state.latest)) ||
            !pw::sqlite_run(db->get(), "INSERT INTO pending_mutations VALUES (?1, ?2, ?3)", state.canvas_id,
                            state.pending->mutation_id, pw::serialize_pending_mutation(*state.pending))) {
            return false;
        }
    }
    return static_cast<bool>(pw::sqlite_exec(db->get(), "COMMIT"));
}

struct Timed {
    std::vector<double> ms;
    std::size_t answer_bytes = 0;
};

Timed time_calls(pw::testing::DispatchFixture& dispatch, const std::string& body, int rounds) {
    Timed timed;
    for (int round = 0; round < rounds; ++round) {
        // The clock covers building the request as well as the dispatch. It is read again while
        // the reply is still alive, so freeing a large answer is not counted.
        const auto start = Clock::now();
        const pw::BridgeReply reply = dispatch.call(pw::testing::json_call("cloud_outbox_list", body));
        timed.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply.kind != pw::BridgeReply::Kind::JsonValue) {
            std::fprintf(stderr, "cloud_outbox_list failed: %s\n", reply.payload.c_str());
            std::exit(1);
        }
        timed.answer_bytes = reply.payload.size();
    }
    return timed;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; an even count
// averages the middle two, so 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main() {
    pw::testing::TempDir dir;
    pw::SessionState state;
    state.session = pw::testing::ContextFixture::session(pw::testing::kTestNow + 3600);
    state.generation = 1;
    state.mode = pw::WorkspaceMode::Cloud;
    pw::testing::ContextFixture cloud(std::move(state), dir.path().string());
    pw::testing::DispatchFixture dispatch(pw::testing::app_state_for(cloud.context));
    pw::add_outbox_commands(dispatch.dispatcher, {});

    // The first call makes the outbox; the rows go in beside the program.
    const std::string full_body = R"({"expectedGeneration":1})";
    const std::string status_body = R"({"expectedGeneration":1,"statusOnly":true})";
    time_calls(dispatch, full_body, 1);
    // Must name the very file the first call created for this account; in any other file the
    // inserts would find no tables.
    if (!fill(dir.path() / "cloud-v1" / "production" / pw::testing::kTestAccount / "outbox-v1.sqlite3")) {
        std::fprintf(stderr, "could not fill the outbox\n");
        return 1;
    }
    time_calls(dispatch, full_body, 1);  // the first full read checks every snapshot; later ones know them
    // Odd round counts make each median a time that was really measured: the third of 5 here, the
    // eleventh of 21 below.
    const Timed full = time_calls(dispatch, full_body, 5);
    const Timed status = time_calls(dispatch, status_body, 21);
    const double full_ms = median(full.ms);
    const double status_ms = median(status.ms);
    const double share = status_ms / full_ms;
    std::printf("outbox of %d canvases of %zu MiB, each with a pending change (medians):\n", kCanvases,
                kCanvasBytes >> 20);
    std::printf("  full list:   %8.2f ms, answer %zu bytes\n", full_ms, full.answer_bytes);
    std::printf("  status read: %8.2f ms, answer %zu bytes; goal <= %.0f ms: %s\n", status_ms, status.answer_bytes,
                kGoalMs, status_ms <= kGoalMs ? "met" : "NOT met");
    std::printf("  status / full: %.4f; goal <= %.2f: %s\n", share, kGoalShare, share <= kGoalShare ? "met" : "NOT met");
    return 0;
}
