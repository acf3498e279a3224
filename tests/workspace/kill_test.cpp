// The kill test: a child saves and checkpoints documents of 1 KB to 8 MB in
// a loop and the parent kills it with SIGKILL at random moments, then opens
// the database (its integrity check included) and loads it. The workspace
// must be the last acknowledged document or the one in flight: never older,
// never a mix. It runs for PLUMWEFT_KILL_TEST_SECONDS (default 120) and at
// least 100 kills; PLUMWEFT_KILL_TEST_SEED replays the moments of a run.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "kill_documents.h"
#include "support/killed_child.h"
#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/workspace_storage.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"

namespace {

constexpr int kMinimumKills = 100;

std::string stored_text(sqlite3* db) {
    auto statement = pw::Statement::prepare(db, "SELECT data FROM workspace WHERE id=1");
    if (!statement || !statement->step().value_or(false)) return {};
    return std::string(statement->column_text(0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <child executable>\n", argv[0]);
        return 2;
    }
    const auto [budget, seed] = pw::testing::kill_test_settings("kill test", 120);
    std::mt19937_64 random(seed);
    // Long enough to reach into a few saves of any size.
    std::uniform_int_distribution<int> delay_ms(0, 800);
    std::uniform_int_distribution<int> tenth(0, 9);

    pw::testing::TempDir dir;
    std::optional<std::uint64_t> stored;  // what the last check found
    int kills = 0, in_flight_found = 0;
    std::uint64_t acknowledged_saves = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration child_time{}, check_time{}, open_time{}, load_time{};
    while (kills < kMinimumKills || std::chrono::steady_clock::now() - start < budget) {
        const std::uint64_t first = stored ? *stored + 1 : 1;
        pw::testing::KillMoment moment{tenth(random) != 0, std::chrono::milliseconds(delay_ms(random))};
        if (!moment.after_first_begun) moment.delay /= 2;
        const auto child_start = std::chrono::steady_clock::now();
        const pw::testing::KillRound round =
            pw::testing::run_child_until_killed(argv[1], {dir.path().string(), std::to_string(first)}, moment);
        const auto check_start = std::chrono::steady_clock::now();
        child_time += check_start - child_start;
        ++kills;
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "kill %d (seed %llu): %s\nchild reported:\n%s", kills,
                         static_cast<unsigned long long>(seed), why.c_str(), round.output.c_str());
            return 1;
        };
        if (!round.failure.empty()) return fail(round.failure);

        auto store = pw::open_local_store(dir.path());
        if (!store) return fail("reopening: " + store.error().text);
        const auto opened = std::chrono::steady_clock::now();
        open_time += opened - check_start;
        auto load = pw::load_local_workspace(**store);
        load_time += std::chrono::steady_clock::now() - opened;
        if (!load) return fail("loading: " + load.error().text);
        if (load->recovered) return fail("the load had to recover");

        const std::optional<std::uint64_t> acked = round.acknowledged ? round.acknowledged : stored;
        const bool flying = round.begun && (!acked || *round.begun > *acked);
        std::optional<std::uint64_t> found;
        if (load->workspace) {
            found = pw::testing::kill_document_number(*load->workspace);
            if (!found) return fail("a document that no save wrote");
            // The stored bytes, which the load read without recovering.
            if (stored_text((*store)->db()) != pw::write_canonical_json(pw::testing::kill_document(*found))) {
                return fail("document " + std::to_string(*found) + " is not whole");
            }
        }
        if (found != acked && !(flying && found == round.begun)) {
            return fail("found " + (found ? std::to_string(*found) : std::string("nothing")) + ", last acknowledged " +
                        (acked ? std::to_string(*acked) : std::string("nothing")));
        }
        if (found != acked) ++in_flight_found;
        if (round.acknowledged) acknowledged_saves += *round.acknowledged - first + 1;
        stored = found;
        check_time += std::chrono::steady_clock::now() - check_start;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    auto in_seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::printf(
        "kill test: %d kills in %llds (%.0fs in the child, %.0fs checking: %.0fs opening, %.0fs loading), %llu "
        "acknowledged saves, the one in flight found %d times\n",
        kills, static_cast<long long>(seconds.count()), in_seconds(child_time), in_seconds(check_time),
        in_seconds(open_time), in_seconds(load_time),
        static_cast<unsigned long long>(acknowledged_saves), in_flight_found);
    return 0;
}
