// A live room under a killed service: writers stream operations into one
// room while the service is killed with SIGKILL at random moments and
// started again on the same data; every operation answered 201 must be in
// the log at its seq, and the room's audit must hold. The seed of the kill
// moments is printed; PLUMWEFT_LIVE_KILL_SEED replays a run.

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "cloud_contract/canvas_support.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

constexpr const char* kLiveEmail = "livecrash@example.com";

// Each caller gets its own client and so its own session. A failed login is recorded but the
// client is still returned.
std::unique_ptr<WebClient> live_signed_in(const ServiceProcess& service) {
    auto web = std::make_unique<WebClient>(service.origin(), service.ca_file().string());
    const WebAnswer login =
        web->json("POST", kApi + "/auth/password/login", {{"email", kLiveEmail}, {"password", "correct horse"}});
    EXPECT_EQ(login.status, 200) << login.body << login.transport_error;
    return web;
}

// Shared by the writers of all four rounds and never cleared, so an operation acknowledged in the
// first round is looked up again after the last kill. The mutex guards the map.
struct AcknowledgedOps {
    std::mutex mutex;
    std::map<std::string, std::int64_t> ops;  // mutation id -> seq
};

// Moves an item of its own again and again, on the seq it last saw, until
// the service stops answering.
void write_until_gone(const ServiceProcess& service, const std::string& canvas, const std::string& item,
                      AcknowledgedOps& acknowledged, std::latch& ready) {
    Person p;
    p.web = live_signed_in(service);
    // Counted down only after the login, so the kill cannot land in the middle of a sign-in and
    // fail its check.
    ready.count_down();
    const std::string path = "/canvases/" + canvas + "/live/ops";
    const Answer snapshot = p.call(Via::Web, "GET", "/canvases/" + canvas + "/live/snapshot");
    // Status 0 means no answer came at all, which is how a writer notices the kill.
    if (snapshot.status == 0) return;
    // Starting from the room's current seq puts this item's earlier changes at or before the base,
    // so edits from former rounds cause no conflict.
    std::int64_t seen = snapshot.body.value("seq", 0);
    // The item may have survived from an earlier round, even when its add was never acknowledged.
    // The quotes are part of the search so that an id such as w1 would not match inside w10.
    const bool present = snapshot.body["manifest"]["project"].dump().find("\"" + item + "\"") != std::string::npos;
    for (int n = 0;; ++n) {
        Json op = {{"type", "set"}, {"id", item}, {"fields", {{"x", n}}}};
        if (n == 0 && !present) {
            op = {{"type", "add"},
                  {"item", {{"id", item}, {"type", "shape"}, {"shape", "rectangle"}, {"x", 0}, {"y", 0}, {"width", 9},
                            {"height", 9}, {"createdAt", "2026-01-01T00:00:00.000Z"}, {"title", ""}}}};
        }
        // A fresh id for each request makes it a new log entry instead of a repeat of the last
        // one.
        const std::string mutation = new_uuid();
        const Answer a = p.call(Via::Web, "POST", path,
                                Json{{"mutationId", mutation}, {"baseSeq", seen}, {"ops", Json::array({op})},
                                     {"assets", Json::array()}});
        if (a.status == 0) return;
        // Other writers move the room's seq on in the meantime, yet 201 is still due because they
        // touch other items. A failure here ends only this writer.
        ASSERT_EQ(a.status, 201) << a.body.dump();
        seen = a.body["seq"];
        // Recorded after the answer arrived. An operation that was logged but whose answer was
        // lost is missing from the map, and the test does not object to it.
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.ops[mutation] = seen;
    }
}

// Follows the log page by page, using the last seq of one page as the start of the next, until a
// page is empty. An error also ends the loop, and the short result then shows up against the
// audit's seq.
std::map<std::string, std::int64_t> logged(const Person& p, const std::string& canvas) {
    std::map<std::string, std::int64_t> log;
    std::int64_t after = 0;
    for (;;) {
        const Answer page = p.call(Via::Web, "GET", "/canvases/" + canvas + "/live?after=" + std::to_string(after));
        if (page.status != 200 || page.body["changes"].empty()) break;
        for (const auto& c : page.body["changes"]) log[c["mutationId"]] = c["seq"];
        after = page.body["changes"].back()["seq"];
    }
    return log;
}

TEST(KilledLiveRoom, OperationsAnsweredBeforeEachKillAreInTheLogAndTheAuditHolds) {
    const char* fixed = std::getenv("PLUMWEFT_LIVE_KILL_SEED");
    // The seed fixes only the waiting times before the kills; how the threads interleave still
    // differs between runs.
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::cout << "live kill seed: " << seed << " (PLUMWEFT_LIVE_KILL_SEED replays it)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    // Declared before the service so that it is destroyed after it, and it keeps the data between
    // the restarts.
    TempDir data;
    auto service = std::make_unique<ServiceProcess>(data.path() / "service");
    auto control = std::make_unique<WebClient>(service->origin(), service->ca_file().string());
    pw::testing::control(*control, "POST", "/__test/accounts", {{"email", kLiveEmail}, {"password", "correct horse"}});
    const std::string canvas = new_uuid();
    {
        // The owner lives in its own block, so its client is gone before the first kill.
        Person owner;
        owner.web = live_signed_in(*service);
        const Answer made = owner.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                                       commit_body(new_uuid(), std::nullopt, manifest_of(canvas, project_of(canvas, "Kill"))),
                                       precondition_for(std::nullopt));
        ASSERT_EQ(made.status, 201);
        ASSERT_EQ(owner.call(Via::Web, "POST", "/canvases/" + canvas + "/live/open",
                             Json{{"baseRevision", made.body["revision"]}})
                      .status,
                  200);
    }
    AcknowledgedOps acknowledged;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        // A latch cannot be reset, so each round has its own; the count must equal the number of
        // writers started below.
        std::latch ready(4);
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&, i] { write_until_gone(*service, canvas, "w" + std::to_string(i), acknowledged, ready); });
        }
        ready.wait();
        // Gives 300 to 1799 ms: a draw of 4000 leaves 1000 after the modulo, so the kill comes
        // after 1300 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 1500));
        ASSERT_EQ(::kill(service->pid(), SIGKILL), 0);
        // The writers hold a reference to the service object, so they must be finished before it
        // is replaced.
        for (auto& w : writers) w.join();
        service.reset();
        service = std::make_unique<ServiceProcess>(data.path() / "service");
        control = std::make_unique<WebClient>(service->origin(), service->ca_file().string());

        const Json audit =
            control->json("GET", "/__test/live/audit?canvasId=" + canvas, {}, {}).json().value_or(Json());
        EXPECT_EQ(audit["problems"], Json::array()) << audit.dump();
        Person reader;
        reader.web = live_signed_in(*service);
        const auto log = logged(reader, canvas);
        // Each logged mutation takes one seq starting at 1, so the number of entries equals the
        // last seq. The default of -1 matches no size and fails the check when the audit gives no
        // seq.
        EXPECT_EQ(std::int64_t(log.size()), audit.value("seq", -1));
        std::lock_guard lock(acknowledged.mutex);
        for (const auto& [mutation, seq] : acknowledged.ops) {
            const auto found = log.find(mutation);
            // Must be fatal, because the next line reads through the iterator.
            ASSERT_NE(found, log.end()) << "answered 201 but not logged: " << mutation;
            EXPECT_EQ(found->second, seq);
        }
    }
    // Without this the test would pass even if no writer ever got an answer.
    EXPECT_FALSE(acknowledged.ops.empty());
    EXPECT_EQ(service->stop(), 0);
}

// Held waits are answered 503 before the service goes, never dropped.
TEST(StoppingService, HeldWaitsAreAnsweredBeforeTheListenersGo) {
    TempDir data;
    ServiceProcess service(data.path() / "service");
    WebClient control(service.origin(), service.ca_file().string());
    pw::testing::control(control, "POST", "/__test/accounts", {{"email", kLiveEmail}, {"password", "correct horse"}});
    Person owner;
    owner.web = live_signed_in(service);
    const std::string canvas = new_uuid();
    const Answer made = owner.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                                   commit_body(new_uuid(), std::nullopt, manifest_of(canvas, project_of(canvas, "Stop"))),
                                   precondition_for(std::nullopt));
    ASSERT_EQ(owner.call(Via::Web, "POST", "/canvases/" + canvas + "/live/open", Json{{"baseRevision", made.body["revision"]}})
                  .status,
              200);
    // Written by the waiter and read only after the join, so it needs no atomic.
    long status = 0;
    std::thread waiter([&] { status = owner.web->json("GET", kApi + "/canvases/" + canvas + "/live/wait?after=0", {}, {}).status; });
    // Stopping too early would miss the case under test, so this waits up to 400 times 25 ms, or
    // 10 s, until the service reports one held request.
    for (int i = 0; i < 400 && control.json("GET", "/__test/live/held", {}, {}).json().value_or(Json())["held"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(service.stop(), 0);
    waiter.join();
    EXPECT_EQ(status, 503);
}

}  // namespace
}  // namespace pw::testing
