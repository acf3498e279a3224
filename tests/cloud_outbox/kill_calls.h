#pragma once
// The calls of the cloud kill test. Call n is always the same operation with
// the same arguments and the same random bytes, so applying calls 1..n to an
// empty outbox always gives the same state: the parent replays them on a
// shadow outbox to know what the child's outbox must hold. The calls cycle
// through a save (documents of 1 KiB to 8 MiB over three linked canvases),
// enable, ack, block, resume, adopt, a conflict and its resolution; a call
// refused by the rules is answered too, and changes nothing.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cloud/outbox/adopt.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_listing.h"
#include "cloud/outbox/outbox_transitions.h"
#include "core/clock.h"
#include "core/json.h"
#include "storage/testing/sample_workspace.h"

namespace pw::testing {

inline constexpr const char* kKillAccount = "account_0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";
inline constexpr const char* kKillCanvases[] = {"a1111111-1111-4111-8111-111111111111",
                                                "b2222222-2222-4222-8222-222222222222",
                                                "c3333333-3333-4333-8333-333333333333"};

inline std::uint64_t kill_mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The bytes of call n, the same in every process.
class CallRandom final : public RandomSource {
public:
    explicit CallRandom(std::uint64_t call) : state_(call << 20) {}
    void fill(std::span<std::uint8_t> out) override {
        for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(kill_mix(++state_));
    }

private:
    std::uint64_t state_;
};

inline Json kill_canvas(std::size_t which, std::uint64_t n, std::size_t content_bytes) {
    Json project = sample_workspace("K" + std::to_string(n), content_bytes, static_cast<char>('a' + n % 26))
                       .at("projects")
                       .at(0);
    project["id"] = kKillCanvases[which];
    project["viewport"]["zoom"] = 1.5;
    return project;
}

// Spread evenly over the logarithm of 1 KiB to 8 MiB, over three canvases.
inline Json kill_document(std::uint64_t n) {
    const double u = static_cast<double>(kill_mix(n) >> 11) / 9007199254740992.0;
    const auto bytes = static_cast<std::size_t>(1024.0 * std::pow(2.0, 13.0 * u));
    Json projects = Json::array();
    for (std::size_t which = 0; which < 3; ++which) projects.push_back(kill_canvas(which, n, bytes / 3));
    return Json{{"schemaVersion", 2}, {"activeProjectId", kKillCanvases[0]}, {"projects", std::move(projects)}};
}

inline std::string pending_mutation_of(const OutboxHandle& outbox, const char* canvas) {
    const auto state = get_canvas_state(outbox, canvas);
    if (state && *state && (*state)->pending) return (*state)->pending->mutation_id;
    return "d4444444-4444-4444-8444-444444444444";  // judged as a stale response
}

// Call n on the open outbox: nothing, or the error it was answered with.
inline OutboxResult<void> kill_call(const OutboxHandle& outbox, std::uint64_t n) {
    CallRandom random(n);
    const FakeClock clock(1'700'000'000 + static_cast<std::int64_t>(n));
    const char* rotating = kKillCanvases[(n / 8) % 3];
    const std::string revision = "rev-" + std::to_string(n);
    auto done = [](const auto& result) -> OutboxResult<void> {
        if (!result) return fail(result.error());
        return {};
    };
    switch (n % 8) {
        case 0: return save_cloud_workspace(outbox, kill_document(n), std::nullopt, random);
        case 1: return done(enable_canvas(outbox, rotating, random));
        case 2: return done(acknowledge_mutation(outbox, kKillCanvases[0], pending_mutation_of(outbox, kKillCanvases[0]),
                                                 revision, random));
        case 3: return done(block_mutation(outbox, kKillCanvases[1], pending_mutation_of(outbox, kKillCanvases[1]),
                                           BlockedReason::NeedsLogin));
        case 4: return done(resume_canvas(outbox, kKillCanvases[1], BlockedReason::NeedsLogin));
        case 5: return adopt_remote_canvas(outbox, kKillCanvases[2], kill_canvas(2, n, 512), revision);
        case 6: return done(block_mutation(outbox, kKillCanvases[0], pending_mutation_of(outbox, kKillCanvases[0]),
                                           BlockedReason::Conflict));
        default: return resolve_canvas_conflict(outbox, kKillCanvases[0], kill_canvas(0, n, 256), revision, random, clock);
    }
}

// What a reader sees: the cloud copy and every row, each read through its
// checks; nullopt when a check fails.
inline std::optional<std::string> kill_observed(const OutboxHandle& outbox) {
    const auto copy = check_cloud_workspace(outbox);
    const auto rows = list_canvas_ids(outbox);
    if (!copy || !rows) return std::nullopt;
    std::string text = *copy ? write_outbox_json(**copy) : std::string("none");
    for (const CanvasState& state : *rows) text += "\n" + serialize_canvas_state_answer(state);
    return text;
}

}  // namespace pw::testing
