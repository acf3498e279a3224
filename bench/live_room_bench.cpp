// Live rooms as figures (never a pass or fail), against a real plumweft-cloud
// on 127.0.0.0/8: one-item operations in a room of 20,000 items against one
// of 10, one operation answered to 200 held waits against one, and /me while
// 2,000 waits are held against none.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_bench.h"
#include "core/random.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
using namespace pw::bench;
using Clock = std::chrono::steady_clock;

// Starts a service, signs in an owner and 32 visitors, and runs three measurements that each print
// two figures and their ratio. Setup requests go through ask_late, while the repeated timed
// requests reuse open RawConnections so that connecting is not measured. Each measurement builds
// its own rooms with live_canvas or shared_room, so their operation sequences start at 0. Waits
// are sent and left unanswered by hold_waits, then released by one owner operation, after which
// the caller reads their answers.
const std::string kApi = "/api/cloud/v1";
const std::string kPassword = "bench password";

// Held waits and held commits answer late: every request here may wait two minutes.
std::optional<RawAnswer> ask_late(const Service& s, const std::string& request, const std::string& source = "127.0.0.1") {
    return ask_new(s, request, source, std::chrono::seconds(120));
}

std::string uuid() { return random_uuid_v4(system_random()); }

std::string bearer(const std::string& credential) { return "Authorization: Bearer " + credential; }

// A signed-in account: its credential.
std::string account(const Service& s, const std::string& email, int device) {
    // This answer is not looked at: the login below decides whether there is a usable account.
    ask_late(s, json_request("/__test/accounts", {{"email", email}, {"password", kPassword}}, {"X-Plumweft-CSRF: 1"}));
    char id[37];
    // The device number fills the last 12 digits, giving the owner and each visitor a device id of
    // their own.
    std::snprintf(id, sizeof id, "6f1c2a4e-8b0d-4e9a-9c3f-%012d", device);
    const auto login = ask_late(s, json_request(kApi + "/auth/native/password/login",
                                               {{"email", email}, {"password", kPassword}, {"deviceId", id}}));
    // Empty when there was no answer, no JSON or no credential in it; main tests the owner's for
    // this.
    return login && login->json() ? login->json()->value("credential", "") : "";
}

// "i<n>", built so that GCC 12 sees no overlapping copy in it.
std::string item_id(int n) {
    std::string id = "i";
    id += std::to_string(n);
    return id;
}

Json item(int n) {
    return {{"id", item_id(n)}, {"type", "shape"}, {"shape", "rectangle"},
            {"createdAt", "2026-01-01T00:00:00.000Z"}, {"x", n}, {"y", 0}, {"width", 10}, {"height", 10},
            {"title", ""}};
}

// A canvas of `items` items with its room open; its id.
std::string live_canvas(const Service& s, const std::string& credential, int items) {
    // The id is chosen here rather than by the service, since it appears in the commit's path, in
    // the manifest and in the project.
    const std::string canvas = uuid();
    Json list = Json::array();
    for (int n = 0; n < items; ++n) list.push_back(item(n));
    const Json project = {{"id", canvas},
                          {"name", "Bench"},
                          {"createdAt", "2026-01-01T00:00:00.000Z"},
                          {"updatedAt", "2026-01-01T00:00:00.000Z"},
                          {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                          {"items", list}};
    const Json manifest = {{"syncProtocolVersion", 1}, {"contentSchemaVersion", 3}, {"canvasId", canvas},
                           {"project", project},       {"assets", Json::array()}};
    // A null base revision and "If-None-Match: *" both say that the canvas does not exist yet. The
    // revision in the answer is what the room is then opened on.
    const auto made = ask_late(s, json_request(kApi + "/canvases/" + canvas + "/commits",
                                              {{"mutationId", uuid()}, {"baseRevision", nullptr}, {"manifest", manifest}},
                                              {bearer(credential), "If-None-Match: *"}));
    const std::string revision = made && made->json() ? made->json()->value("revision", "") : "";
    ask_late(s, json_request(kApi + "/canvases/" + canvas + "/live/open", {{"baseRevision", revision}},
                            {bearer(credential)}));
    return canvas;
}

// Moves one of the items i0 to i9, which exist even in the smallest room, so the request is the
// same size for both rooms. With n = 37 it sets x of i7 to 37.
std::string op_request(const std::string& canvas, const std::string& credential, std::int64_t base, int n) {
    const Json body = {{"mutationId", uuid()},
                       {"baseSeq", base},
                       {"ops", Json::array({{{"type", "set"}, {"id", item_id(n % 10)}, {"fields", {{"x", n}}}}})},
                       {"assets", Json::array()}};
    return json_request(kApi + "/canvases/" + canvas + "/live/ops", body, {bearer(credential)});
}

// One-item operations, each on the seq before it, alternating between the
// two rooms so that both meet the same machine load; the median of each.
std::pair<double, double> op_medians(const Service& s, const std::string& credential, const std::string& first,
                                     const std::string& second) {
    auto a = RawConnection::open(s.port(), s.ca);
    auto b = RawConnection::open(s.port(), s.ca);
    std::vector<double> times[2];
    // Each room keeps its own sequence, as an operation must name the latest one of its own room.
    std::int64_t seqs[2] = {0, 0};
    RawConnection* connections[2] = {a.get(), b.get()};
    const std::string* canvases[2] = {&first, &second};
    for (int n = 0; n < 600 && a && b; ++n) {
        // Even n goes to the first room and odd n to the second. Of the 600 operations 40 are
        // warm-up, leaving 280 timed ones for each room.
        const int which = n % 2;
        const auto start = Clock::now();
        if (!connections[which]->send(op_request(*canvases[which], credential, seqs[which], n))) break;
        const auto answer = connections[which]->read_answer();
        // A refused operation ends the loop, because the next one would build on a sequence that
        // was never reached. The medians then cover what was gathered so far.
        if (!answer || answer->status != 201) break;
        if (n >= 40) times[which].push_back(millis_since(start));  // the first ones warm both paths
        // Read after the time is taken, so parsing the body is not counted. Without a seq in the
        // answer the old one is kept.
        seqs[which] = answer->json() ? answer->json()->value("seq", seqs[which]) : seqs[which];
    }
    return {quantile(times[0], 0.5), quantile(times[1], 0.5)};
}

void ops_by_room_size(const Service& s, const std::string& credential) {
    const std::string small = live_canvas(s, credential, 10);
    const std::string large = live_canvas(s, credential, 20'000);
    const auto [small_ms, large_ms] = op_medians(s, credential, small, large);
    std::printf("live_op_p50_ms_10_items %.3f\nlive_op_p50_ms_20000_items %.3f\n", small_ms, large_ms);
    std::printf("live_op_room_size_ratio %.3f (goal <= 1.5)\n", large_ms / small_ms);
}

// The canvas id is for the owner's operations, the token for the path the visitors wait on.
struct Shared {
    std::string canvas;
    std::string token;
};

// Sharing by link yields the token; it stays empty when the answer lacks one.
Shared shared_room(const Service& s, const std::string& credential) {
    Shared shared{live_canvas(s, credential, 10), ""};
    const auto saved = ask_late(s, json_request(kApi + "/canvases/" + shared.canvas + "/sharing",
                                               {{"visibility", "link"}, {"version", 0}, {"members", Json::array()}},
                                               {bearer(credential)}));
    shared.token = saved && saved->json() ? saved->json()->value("token", "") : "";
    return shared;
}

// Held waits of the given visitors on a shared room, each from its own
// source address; the connections once every wait is held.
std::vector<std::unique_ptr<RawConnection>> hold_waits(const Service& s, const Shared& room, std::int64_t after,
                                                       const std::vector<std::string>& visitors, int per_visitor) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t v = 0; v < visitors.size(); ++v) {
        const std::string source = "127.0.4." + std::to_string(v + 1);
        for (int i = 0; i < per_visitor; ++i) {
            auto connection = RawConnection::open(s.port(), s.ca, source);
            // A connection that fails to open is skipped, so the result can be shorter than
            // visitors times per_visitor. The check below therefore compares with held.size().
            if (!connection) continue;
            connection->send(http_request("GET", kApi + "/shared/" + room.token + "/wait?after=" + std::to_string(after),
                                          "", {bearer(visitors[v])}));
            held.push_back(std::move(connection));
        }
    }
    // Until the service holds them all.
    for (int i = 0; i < 400; ++i) {
        const auto answer = ask_late(s, http_request("GET", "/__test/live/held"));
        if (answer && answer->json() && answer->json()->value("held", 0) >= int(held.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return held;
}

// From the operation's answer to the last held wait's answer.
double fan_out_ms(const Service& s, const std::string& credential, const std::vector<std::string>& visitors,
                  int per_visitor) {
    // A new room for each call, so that waiting after 0 and an operation based on 0 both fit its
    // state.
    const Shared room = shared_room(s, credential);
    auto held = hold_waits(s, room, 0, visitors, per_visitor);
    // The clock starts before the operation is sent, so the figure includes the operation's own
    // round trip as well as the waits' answers.
    const auto start = Clock::now();
    ask_late(s, op_request(room.canvas, credential, 0, 1));
    // Reading one after another is enough: answers that arrived earlier are simply picked up, and
    // the loop ends with the last one.
    for (auto& connection : held) connection->read_answer(std::chrono::seconds(60));
    return millis_since(start);
}

void one_op_to_many_waiters(const Service& s, const std::string& credential, const std::vector<std::string>& visitors) {
    const double one = fan_out_ms(s, credential, {visitors.front()}, 1);
    // Four visitors with 50 waits each make the 200, so the list must hold at least four.
    const double many = fan_out_ms(s, credential, {visitors.begin(), visitors.begin() + 4}, 50);
    std::printf("live_wake_ms_1_waiter %.3f\nlive_wake_ms_200_waiters %.3f\n", one, many);
    std::printf("live_wake_200_vs_1_ratio %.3f (goal <= 3)\n", many / one);
}

// Up to 300 requests one after another on a single connection. A failed send or read stops the
// loop, and the quantile is taken over the times gathered until then.
double me_p99(const Service& s, const std::string& credential) {
    auto connection = RawConnection::open(s.port(), s.ca);
    std::vector<double> times;
    for (int n = 0; n < 300 && connection; ++n) {
        const auto start = Clock::now();
        if (!connection->send(http_request("GET", kApi + "/auth/native/me", "", {bearer(credential)}))) break;
        if (!connection->read_answer()) break;
        times.push_back(millis_since(start));
    }
    return quantile(times, 0.99);
}

void me_under_held_waits(const Service& s, const std::string& credential, const std::vector<std::string>& visitors) {
    // Measured before any wait exists, to give the loaded figure its baseline.
    const double calm = me_p99(s, credential);
    const Shared room = shared_room(s, credential);
    // 32 visitors of 63 waits each: under the per-account cap and the
    // per-address connection cap.
    auto held = hold_waits(s, room, 0, visitors, 63);
    const double loaded = me_p99(s, credential);
    std::printf("me_p99_ms_no_waits %.3f\nme_p99_ms_%zu_held_waits %.3f\n", calm, held.size(), loaded);
    std::printf("me_p99_held_waits_ratio %.3f (goal <= 2)\n", loaded / calm);
    // One operation wakes the waits, and their answers are read before the connections close, so
    // the service is not left holding them when main stops it.
    ask_late(s, op_request(room.canvas, credential, 0, 2));
    for (auto& connection : held) connection->read_answer(std::chrono::seconds(60));
}

}  // namespace

int main() {
    // Writing to a connection the service has closed then fails with an error instead of ending
    // the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared before the service so that the folder outlives the process running in it.
    TempDir data;
    ServiceProcess process(data.path() / "service");
    const Service s{process, process.ca_file().string()};
    const std::string owner = account(s, "owner@example.com", 1);
    if (owner.empty()) {
        std::fprintf(stderr, "live_room_bench: no sign-in\n");
        return 1;
    }
    // Set before any wait is sent. The 120,000 ms equal the two minutes ask_late allows, leaving
    // time to gather all the waits and measure beside them.
    ask_late(s, json_request("/__test/live/hold", {{"milliseconds", 120'000}}, {"X-Plumweft-CSRF: 1"}));
    std::vector<std::string> visitors;
    // Device numbers 100 to 131 keep clear of the owner's 1.
    for (int v = 0; v < 32; ++v) visitors.push_back(account(s, "visitor" + std::to_string(v) + "@example.com", 100 + v));
    ops_by_room_size(s, owner);
    one_op_to_many_waiters(s, owner, visitors);
    me_under_held_waits(s, owner, visitors);
    // The exit code reflects the sign-in and how the service stopped, not whether a goal was met.
    return process.stop() == 0 ? 0 : 1;
}
