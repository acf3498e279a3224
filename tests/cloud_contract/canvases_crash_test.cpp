// The canvas routes under abuse: the service killed with SIGKILL while
// commits and part uploads are in flight, then started again on the same
// data, and a thousand random requests of signed-in clients.

#include <signal.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "cloud_contract/canvas_support.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "crash@example.com";

// Takes the origin from the process it is given, so it has to be called again after a restart
// instead of keeping an older client. A failed sign-in is reported but the client is still
// returned.
std::unique_ptr<WebClient> signed_in(const ServiceProcess& service) {
    auto web = std::make_unique<WebClient>(service.origin(), service.ca_file().string());
    const WebAnswer login = web->json("POST", kApi + "/auth/password/login", {{"email", kEmail}, {"password", "correct horse"}});
    EXPECT_EQ(login.status, 200) << login.body << login.transport_error;
    return web;
}

Json audit_of(WebClient& control, const std::string& account) {
    return control.json("GET", "/__test/audit?accountId=" + account, {}, {}).json().value_or(Json());
}

// What the clients were told was done before the kill.
struct Acknowledged {
    // Guards both containers, which the client threads fill at the same time. They are not emptied
    // between rounds, so each round also checks what earlier rounds were told.
    std::mutex mutex;
    std::map<std::string, std::string> commits;  // mutation id -> revision
    std::vector<std::string> assets;
};

// One canvas after another, each committed again and again on its head,
// until the service stops answering.
void commit_until_gone(const ServiceProcess& service, Acknowledged& acknowledged, std::latch& signed_in_all) {
    Person p;
    p.web = signed_in(service);
    // The main thread waits for this before it kills the service, so it has to come after the
    // sign-in and ahead of the first commit.
    signed_in_all.count_down();
    // Each client has a canvas of its own, so no other client can move its head and every commit
    // that is answered must be a 201.
    const std::string canvas = new_uuid();
    std::optional<std::string> head;
    for (int n = 0;; ++n) {
        const std::string mutation = new_uuid();
        const Answer a = p.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(mutation, head, manifest_of(canvas, project_of(canvas, "Rev " + std::to_string(n)))),
                                precondition_for(head));
        // Status 0 means no answer came. The commit may or may not have been stored, so it is not
        // recorded and the checks after the restart make no claim about it.
        if (a.status == 0) return;
        ASSERT_EQ(a.status, 201) << a.body.dump();
        head = a.body["revision"].get<std::string>();
        // Locked only after the answer is in, so clients do not hold each other up during a
        // request.
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.commits[mutation] = *head;
    }
}

// Uploads of two parts (the first of 8 MiB), completed, until the service
// stops answering.
void upload_until_gone(const ServiceProcess& service, Acknowledged& acknowledged, unsigned seed,
                       std::latch& signed_in_all) {
    Person p;
    p.web = signed_in(service);
    signed_in_all.count_down();
    std::mt19937 rng(seed);
    for (;;) {
        const std::string first(8'388'608, char('a' + rng() % 26));
        // The remainder is 0 to 99,999, so the second part is 1 to 100,000 bytes long and is not
        // empty.
        const std::string second(1 + rng() % 100'000, char('a' + rng() % 26));
        const Answer reserved = p.call(Via::Web, "POST", "/assets/uploads",
                                       Json{{"mutationId", new_uuid()}, {"bytes", first.size() + second.size()}});
        if (reserved.status == 0) return;
        ASSERT_EQ(reserved.status, 201) << reserved.body.dump();
        const std::string upload = reserved.body["uploadId"];
        int n = 0;
        for (const std::string* part : {&first, &second}) {
            const WebAnswer put = p.web->send("PUT", kApi + "/assets/uploads/" + upload + "/parts/" + std::to_string(++n),
                                              *part,
                                              {"Content-Type: application/octet-stream", "X-Plumweft-CSRF: 1",
                                               "X-Content-SHA256: " + sha256_hex(*part)});
            // Being cut off here leaves an upload open with one or no part acknowledged. The asset
            // is recorded only once the completing call has answered 200.
            if (put.status == 0) return;
            ASSERT_EQ(put.status, 200) << put.body;
        }
        const Answer done = p.call(Via::Web, "POST", "/assets/uploads/" + upload + "/complete", Json::object());
        if (done.status == 0) return;
        ASSERT_EQ(done.status, 200) << done.body.dump();
        std::lock_guard lock(acknowledged.mutex);
        acknowledged.assets.push_back(reserved.body["assetId"]);
    }
}

// Runs four rounds on one data directory: six clients write, the service is killed, a new process
// starts on the same files, and the audit is compared with what the clients were told.
TEST(KilledService, CommitsAndPartsCutOffBySigkillLeaveACleanAuditAfterRestart) {
    // Declared before the service, so it is destroyed after it and the directory outlives the
    // process that uses it.
    TempDir data;
    auto service = std::make_unique<ServiceProcess>(data.path() / "service");
    auto control = std::make_unique<WebClient>(service->origin(), service->ca_file().string());
    // The qualified name is needed because the local variable control hides the function of that
    // name.
    const std::string account =
        pw::testing::control(*control, "POST", "/__test/accounts", {{"email", kEmail}, {"password", "correct horse"}})
            .value("accountId", "");
    Acknowledged acknowledged;
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::thread> clients;
        // The kill cuts off commits and parts, never a sign-in: on a loaded machine a client
        // may not have signed in by the time a fixed pause is over.
        std::latch signed_in_all(6);
        // The threads use the service, the latch and the records by reference, so they must be
        // joined before the service is reset and before the round ends. Four of these and two
        // uploaders make up the latch's count of six; a different number of clients needs a
        // different count.
        for (int i = 0; i < 4; ++i) clients.emplace_back([&] { commit_until_gone(*service, acknowledged, signed_in_all); });
        for (int i = 0; i < 2; ++i) {
            // The seed is drawn while the lambda is made, on the main thread, so the shared
            // generator is not touched by the clients.
            clients.emplace_back(
                [&, seed = unsigned(rng())] { upload_until_gone(*service, acknowledged, seed, signed_in_all); });
        }
        signed_in_all.wait();
        // Waits 1,500 to 3,999 ms, so the kill falls at a different point of the work in each
        // round.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + rng() % 2500));
        // SIGKILL cannot be caught, so the process gets no chance to finish a write or tidy up.
        ASSERT_EQ(::kill(service->pid(), SIGKILL), 0);
        for (auto& c : clients) c.join();
        service.reset();  // reaps the killed process
        service = std::make_unique<ServiceProcess>(data.path() / "service");
        // Made again because the old client was built from the origin of the process that is gone.
        control = std::make_unique<WebClient>(service->origin(), service->ca_file().string());

        const Json report = audit_of(*control, account);
        EXPECT_EQ(report["clean"], true) << report["problems"].dump();
        EXPECT_TRUE(report["temporaryFiles"].empty()) << report["temporaryFiles"].dump();
        std::set<std::string> mutations;
        for (const auto& r : report["revisions"]) {
            // insert() reports false for an id already seen, so a mutation that was applied twice
            // across a restart fails here.
            EXPECT_TRUE(mutations.insert(r["mutationId"].get<std::string>()).second) << "twice: " << r.dump();
        }
        Person p;
        p.web = signed_in(*service);
        std::lock_guard lock(acknowledged.mutex);
        // The check goes one way only. A commit stored just before the kill, whose answer was
        // lost, may exist as well; what must not happen is that an acknowledged one is missing or
        // names another revision.
        for (const auto& [mutation, revision] : acknowledged.commits) {
            const Answer receipt = p.call(Via::Web, "GET", "/mutations/" + mutation);
            EXPECT_EQ(receipt.status, 200) << "acknowledged commit lost: " << mutation;
            EXPECT_EQ(receipt.body.value("resultId", ""), revision);
        }
        for (const auto& asset : acknowledged.assets) {
            EXPECT_EQ(p.call(Via::Web, "GET", "/assets/" + asset).status, 200) << "acknowledged asset lost: " << asset;
        }
    }
    // Without this the loops above could pass with nothing to check.
    EXPECT_FALSE(acknowledged.commits.empty());
    EXPECT_EQ(service->stop(), 0);
}

using RandomRequests = CloudContract;

// Seeds three canvases, then sends requests that are partly right and partly wrong. Refusals are
// fine; a lost answer, a 5xx or a refusal without a proper error body is not.
TEST_F(RandomRequests, AThousandSignedInRequestsOnCanvasRoutesCrashNothingAndLeaveTheAuditClean) {
    const std::string account = create_account("rnd@example.com");
    Person p;
    p.account = account;
    p.credential = sign_in("rnd@example.com", kDeviceA)["credential"];
    p.web = browser();
    ASSERT_EQ(p.web->json("POST", kApi + "/auth/password/login", {{"email", "rnd@example.com"}, {"password", "correct horse"}})
                  .status,
              200);
    std::vector<std::string> canvases;
    // Starts with strings that are no revisions, among them an empty one and a lone quote. The
    // real revisions of the seeded canvases are added below, so picks mix both.
    std::vector<std::string> revisions = {"", "x", "\"", "*"};
    std::vector<std::string> mutations;
    for (int i = 0; i < 3; ++i) {
        const std::string canvas = new_uuid();
        const std::string mutation = new_uuid();
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "Seed"))),
                                precondition_for(std::nullopt));
        ASSERT_EQ(a.status, 201);
        canvases.push_back(canvas);
        mutations.push_back(mutation);
        revisions.push_back(a.body["revision"]);
    }
    // The fixed seed repeats the same choices from run to run, though ids from new_uuid() still
    // differ.
    std::mt19937 rng(424242);
    // Returns a copy, and the list must not be empty, since its size is the divisor.
    auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
    auto some_id = [&]() -> std::string {
        // Cases 3 and 4 both fall to the default, so two picks in five name a canvas that exists.
        switch (rng() % 5) {
            case 0: return new_uuid();
            case 1: return "00000000-0000-0000-0000-000000000000";
            case 2: return std::to_string(rng());
            default: return pick(canvases);
        }
    };
    const std::vector<Json> odd_values = {nullptr, 0, -1, 1e300, "text", Json::array(), Json::object(), true,
                                          std::string(300, 'q')};
    const std::vector<std::string> body_keys = {"mutationId", "baseRevision", "manifest"};
    const std::vector<std::string> manifest_keys = {"syncProtocolVersion", "contentSchemaVersion", "canvasId",
                                                    "project", "assets"};
    // A commit body, valid or close to it, with a few members swapped for
    // values of other kinds.
    auto mangled_body = [&]() -> Json {
        const std::string canvas = pick(canvases);
        std::vector<std::string> media;
        // One body in three names a picture that the manifest has no binding for.
        if (rng() % 3 == 0) media.push_back(new_uuid());
        Json body = commit_body(rng() % 3 ? new_uuid() : pick(mutations),
                                rng() % 2 ? std::optional<std::string>(pick(revisions)) : std::nullopt,
                                manifest_of(canvas, project_of(canvas, "R", media)));
        for (int i = 0, n = int(rng() % 3); i < n; ++i) {
            // An earlier turn may already have replaced the whole manifest, say with "text", and
            // indexing that by key would throw. The check then sends the swap to the outer body
            // instead.
            const bool in_manifest = rng() % 2 && body["manifest"].is_object();
            Json& target = in_manifest ? body["manifest"][pick(manifest_keys)] : body[pick(body_keys)];
            target = pick(odd_values);
        }
        return body;
    };
    const std::vector<std::string> methods = {"GET", "POST", "POST", "DELETE", "PUT"};
    for (int i = 0; i < 1000; ++i) {
        std::string path;
        switch (rng() % 6) {
            // The limit runs from -5 to 114, which reaches past both ends of the accepted range.
            case 0: path = "/canvases?limit=" + std::to_string(int(rng() % 120) - 5) + (rng() % 2 ? "&cursor=" + some_id() : ""); break;
            case 1: path = "/canvases/" + some_id() + "/commits"; break;
            case 2: path = "/canvases/" + some_id() + "/manifest"; break;
            case 3: path = "/mutations/" + (rng() % 2 ? pick(mutations) : some_id()); break;
            case 4: path = "/changes?after=" + std::to_string(rng()) + "&limit=" + std::to_string(rng() % 110); break;
            default: path = "/collaborations"; break;
        }
        // On commit paths three picks in four are forced to POST, so that most of them reach the
        // commit handling; the rest draw from all methods.
        const std::string method = path.find("/commits") != std::string::npos && rng() % 4 ? "POST" : pick(methods);
        HeaderPairs headers;
        if (rng() % 2) headers.push_back({"If-Match", "\"" + pick(revisions) + "\""});
        if (rng() % 3 == 0) headers.push_back({"If-None-Match", rng() % 2 ? "*" : pick(revisions)});
        const Via via = rng() % 4 == 0 ? Via::Desktop : Via::Web;
        const std::optional<Json> body = method == "GET" || method == "DELETE" ? std::nullopt : std::optional<Json>(mangled_body());
        const Answer a = p.call(via, method, path, body, headers);
        // Status 0 would mean that the service closed the connection or is gone. The assertion
        // stops at the first such request, so the message names the one that did it.
        ASSERT_NE(a.status, 0) << method << " " << path << ": " << a.error;
        ASSERT_LT(a.status, 500) << method << " " << path << ": " << a.body.dump();
        if (a.status >= 400) {
            ASSERT_TRUE(is_error_body(a.body)) << method << " " << path;
        }
    }
    const Json report = control_client().json("GET", "/__test/audit?accountId=" + account, {}, {}).json().value_or(Json());
    EXPECT_EQ(report["clean"], true) << report.dump().substr(0, 2000);
}

}  // namespace
}  // namespace pw::testing
