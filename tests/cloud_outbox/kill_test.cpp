// The cloud kill test: a child runs the calls of kill_calls.h against an
// account's outbox and the parent kills it with SIGKILL at random moments.
// After each kill the cloud copy and every row must pass their checks, and
// what they hold must be the state after the last answered call or after the
// one in flight, as the parent's own replay of the same calls on a shadow
// outbox shows: never a mix. It runs for PLUMWEFT_KILL_TEST_SECONDS (default
// 120) and at least 100 kills; PLUMWEFT_KILL_TEST_SEED replays the moments.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kill_calls.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"

namespace {

constexpr int kMinimumKills = 100;

std::optional<std::string> observe_folder(const std::filesystem::path& folder, std::string& error) {
    auto outbox = pw::open_outbox_database(folder, pw::testing::kKillAccount);
    if (!outbox) {
        error = "reopening: " + outbox.error().text;
        return std::nullopt;
    }
    auto seen = pw::testing::kill_observed(*outbox);
    if (!seen) error = "the stored cloud copy or a row failed its checks";
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <child executable>\n", argv[0]);
        return 2;
    }
    const auto [budget, seed] = pw::testing::kill_test_settings("cloud kill test", 120);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 600);

    pw::testing::TempDir real, shadow_dir;
    auto shadow = pw::open_outbox_database(shadow_dir.path(), pw::testing::kKillAccount);
    if (!shadow) return std::fprintf(stderr, "shadow: %s\n", shadow.error().text.c_str()), 1;
    std::uint64_t applied = 0;  // the shadow holds the state after calls 1..applied
    std::string expected = *pw::testing::kill_observed(*shadow);  // what the shadow holds
    auto advance_shadow = [&](std::uint64_t to) {
        if (applied >= to) return;
        for (; applied < to; ++applied) {
            const auto answered = pw::testing::kill_call(*shadow, applied + 1);
            if (!answered && answered.error() == pw::OutboxError::StorageFailed) std::abort();
        }
        expected = *pw::testing::kill_observed(*shadow);
    };

    int kills = 0, in_flight_found = 0, stalled_factor = 1;
    const auto start = std::chrono::steady_clock::now();
    while (kills < kMinimumKills || std::chrono::steady_clock::now() - start < budget) {
        // A call longer than any drawn delay (a large save) would be killed
        // every time: after a round without an answer the wait doubles.
        const auto delay = std::chrono::milliseconds(delay_ms(random)) * stalled_factor;
        const pw::testing::KillRound round = pw::testing::run_child_until_killed(
            argv[1], {real.path().string(), std::to_string(applied + 1)}, {true, delay});
        stalled_factor = round.acknowledged ? 1 : std::min(stalled_factor * 2, 16);
        ++kills;
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "kill %d (seed %llu): %s\nchild reported:\n%s", kills,
                         static_cast<unsigned long long>(seed), why.c_str(), round.output.c_str());
            return 1;
        };
        if (!round.failure.empty()) return fail(round.failure);
        if (round.acknowledged) advance_shadow(*round.acknowledged);

        std::string error;
        const auto seen = observe_folder(real.path(), error);
        if (!seen) return fail(error);
        if (*seen != expected) {
            // Not the last answered state: it must be the one in flight.
            if (!round.begun || *round.begun != applied + 1) return fail("a state no call sequence gives");
            advance_shadow(applied + 1);
            if (*seen != expected) {
                return fail("neither the state after call " + std::to_string(applied - 1) + " nor after " +
                            std::to_string(applied));
            }
            ++in_flight_found;
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    std::printf("cloud kill test: %d kills in %llds, %llu calls answered, the one in flight found %d times\n", kills,
                static_cast<long long>(seconds.count()), static_cast<unsigned long long>(applied), in_flight_found);
    return 0;
}
