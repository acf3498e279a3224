// Live rooms as the desktop program (bearer) and the web edition (cookie)
// reach them: opening, the log, operations judged in their order, enabling,
// pausing and removal, the canvas rows, held waits, and what several
// writers at once leave in the log.

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_contract/canvas_support.h"
#include "cloud_contract/raw_connection.h"

namespace pw::testing {
namespace {

// A complete item in which only the id and x vary, so a test can spoil one field and know that the
// rest is accepted.
Json shape_item(const std::string& id, int x = 0) {
    return {{"id", id},        {"type", "shape"}, {"shape", "rectangle"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
            {"x", x},          {"y", 0},          {"width", 40},     {"height", 40},
            {"title", ""}};
}

Json set_x(const std::string& id, int x) { return {{"type", "set"}, {"id", id}, {"fields", {{"x", x}}}}; }

// The default id is made anew on each call, so two calls with equal operations are two different
// mutations. A test that wants to send the same one again has to keep the returned body.
Json ops_body(std::int64_t base_seq, const Json& ops, const std::string& mutation = new_uuid()) {
    return {{"mutationId", mutation}, {"baseSeq", base_seq}, {"ops", ops}, {"assets", Json::array()}};
}

// Adds to the service fixture the steps that the room tests share: an account signed in both ways,
// a committed canvas, an opened room, and the two views from outside, the audit and the canvas
// list.
class Live : public CloudContract {
protected:
    // Gives one account both a bearer credential and a browser session, so the same person can
    // call through either. The password typed here must equal the default that create_account
    // uses.
    Person person(const std::string& email) {
        Person p;
        p.account = create_account(email);
        p.credential = sign_in(email, kDeviceA)["credential"];
        p.web = browser();
        EXPECT_EQ(p.web->json("POST", kApi + "/auth/password/login", {{"email", email}, {"password", "correct horse"}})
                      .status,
                  200);
        return p;
    }

    // Makes a first commit, so there is neither a parent revision nor one to name in the
    // precondition. After a failed commit the result may be an empty string.
    std::string create_canvas(const Person& p, const std::string& canvas_id, const Json& project) {
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas_id + "/commits",
                                commit_body(new_uuid(), std::nullopt, manifest_of(canvas_id, project)),
                                precondition_for(std::nullopt));
        EXPECT_EQ(a.status, 201) << a.body.dump();
        return a.body.value("revision", "");
    }

    // A canvas with its room open; its revision.
    std::string live_canvas(const Person& p, const std::string& canvas_id) {
        // The room opens on the revision just committed, which leaves callers with generation 0
        // and seq 0.
        const std::string revision = create_canvas(p, canvas_id, project_of(canvas_id, "Board"));
        const Answer opened = p.call(Via::Desktop, "POST", live(canvas_id, "/open"), Json{{"baseRevision", revision}});
        EXPECT_EQ(opened.status, 200) << opened.body.dump();
        return revision;
    }

    // The rest is appended as it stands, so it can be a further path such as "/ops" or a query
    // such as "?after=0".
    static std::string live(const std::string& canvas_id, const std::string& rest = "") {
        return "/canvases/" + canvas_id + "/live" + rest;
    }

    // Without a JSON answer this is null, whose "problems" is not equal to an empty array, so a
    // failed audit call cannot pass as a good one.
    Json audit(const std::string& canvas_id) {
        return control_client().json("GET", "/__test/live/audit?canvasId=" + canvas_id, {}, {}).json().value_or(Json());
    }

    // Null means that the canvas is not listed, which the removal test relies on.
    Json row_of(const Person& p, const std::string& canvas_id) {
        const Answer list = p.call(Via::Desktop, "GET", "/canvases");
        for (const auto& row : list.body["canvases"]) {
            if (row["canvasId"] == canvas_id) return row;
        }
        return Json();
    }
};

TEST_F(Live, AnOpenRoomTakesOperationsAndEveryRouteReadsThemBackThroughBothSessions) {
    for (Via via : {Via::Desktop, Via::Web}) {
        SCOPED_TRACE(via_name(via));
        // The second pass creates the same email again, so the account of the first pass has to be
        // gone.
        control("POST", "/__test/reset");
        const Person p = person("la@example.com");
        const std::string canvas = new_uuid();
        const Json project = project_of(canvas, "Board");
        const std::string revision = create_canvas(p, canvas, project);

        // Before a room exists the snapshot already answers, with the committed head, seq 0 and
        // live false.
        const Answer before = p.call(via, "GET", live(canvas, "/snapshot"));
        ASSERT_EQ(before.status, 200) << before.body.dump();
        EXPECT_EQ(before.body["live"], false);
        EXPECT_EQ(before.body["seq"], 0);
        EXPECT_EQ(before.body["manifest"]["project"], project);

        const Answer opened = p.call(via, "POST", live(canvas, "/open"), Json{{"baseRevision", revision}});
        ASSERT_EQ(opened.status, 200) << opened.body.dump();
        EXPECT_EQ(opened.body["seq"], 0);
        EXPECT_EQ(opened.body["generation"], 0);
        EXPECT_EQ(opened.body["baseRevision"], revision);
        EXPECT_EQ(opened.body["manifest"]["canvasId"], canvas);
        EXPECT_EQ(opened.body["manifest"]["project"], project);
        EXPECT_EQ(opened.body["manifest"]["assets"], Json::array());

        const Json first = Json::array({{{"type", "add"}, {"item", shape_item("s1")}}});
        // Built on seq 0, the add becomes seq 1; the rename below builds on 1 and becomes seq 2.
        // The answers are compared whole, so an extra field would fail too.
        const Answer one = p.call(via, "POST", live(canvas, "/ops"), ops_body(0, first));
        ASSERT_EQ(one.status, 201) << one.body.dump();
        EXPECT_EQ(one.body, (Json{{"seq", 1}}));
        const Answer two =
            p.call(via, "POST", live(canvas, "/ops"), ops_body(1, Json::array({{{"type", "rename"}, {"name", "Plans"}}})));
        EXPECT_EQ(two.body, (Json{{"seq", 2}}));

        const Answer log = p.call(via, "GET", live(canvas, "?after=0"));
        ASSERT_EQ(log.status, 200) << log.body.dump();
        EXPECT_EQ(log.body["seq"], 2);
        EXPECT_EQ(log.body["generation"], 0);
        ASSERT_EQ(log.body["changes"].size(), 2u);
        EXPECT_EQ(log.body["changes"][0]["seq"], 1);
        EXPECT_EQ(log.body["changes"][0]["ops"], first);
        // The room stands at seq 2, so asking after 2 is a valid question with nothing to report,
        // while asking after 3 names a place the log has not reached.
        EXPECT_EQ(p.call(via, "GET", live(canvas, "?after=2")).body["changes"], Json::array());
        EXPECT_EQ(p.call(via, "GET", live(canvas, "?after=3")).status, 400);

        const Json now = p.call(via, "GET", live(canvas, "/snapshot")).body;
        EXPECT_EQ(now["live"], true);
        EXPECT_EQ(now["seq"], 2);
        EXPECT_EQ(now["manifest"]["project"]["name"], "Plans");
        EXPECT_EQ(now["manifest"]["project"]["items"].back(), shape_item("s1"));
        // The canonical is the log applied: the canvas's own time stays.
        EXPECT_EQ(now["manifest"]["project"]["updatedAt"], project["updatedAt"]);

        const Json row = row_of(p, canvas);
        EXPECT_EQ(row["live"], true);
        EXPECT_EQ(row["livePaused"], false);
        EXPECT_EQ(row["slotOccupied"], true);
        EXPECT_EQ(row["seq"], 2);
        EXPECT_EQ(p.call(via, "GET", "/quota").body["liveCanvasCount"], 1);

        // The parent revision and the precondition are both right, so the open room alone is the
        // reason for the refusal: while it is live, edits go through operations.
        const Answer commit = p.call(via, "POST", "/canvases/" + canvas + "/commits",
                                     commit_body(new_uuid(), revision, manifest_of(canvas, project)),
                                     precondition_for(revision));
        EXPECT_EQ(commit.status, 412);
        EXPECT_EQ(commit.code(), "live_conflict");
        EXPECT_EQ(audit(canvas)["problems"], Json::array());
    }
}

TEST_F(Live, OpeningNeedsTheHeadAndRacingOpensMakeOneRoom) {
    const Person p = person("lb@example.com");
    const std::string canvas = new_uuid();
    const std::string revision = create_canvas(p, canvas, project_of(canvas, "Board"));
    // Sent before the race so that no room exists yet and the wrong revision is what gets refused.
    const Answer stale = p.call(Via::Desktop, "POST", live(canvas, "/open"), Json{{"baseRevision", "not-the-head"}});
    EXPECT_EQ(stale.status, 412);

    std::vector<std::thread> openers;
    // Every opener names the right head and expects 200, the late ones too. That only one room
    // came of it is seen from the quota's count, not from the answers.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        openers.emplace_back([&] {
            if (p.call(Via::Desktop, "POST", live(canvas, "/open"), Json{{"baseRevision", revision}}).status == 200) ++ok;
        });
    }
    for (auto& t : openers) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/quota").body["liveCanvasCount"], 1);

    // The first canvas already takes the single live place this leaves, so the second one, correct
    // in everything else, is refused for the limit.
    control("POST", "/__test/quota", {{"accountId", p.account}, {"liveCanvasLimit", 1}});
    const std::string other = new_uuid();
    const std::string other_revision = create_canvas(p, other, project_of(other, "Second"));
    const Answer limited = p.call(Via::Desktop, "POST", live(other, "/open"), Json{{"baseRevision", other_revision}});
    EXPECT_EQ(limited.status, 403);
    EXPECT_EQ(limited.code(), "live_canvas_limit");
}

// Each refusal in the order a change is judged: the body of a row breaks
// only its own rule and every rule before it holds.
TEST_F(Live, OperationsAreJudgedInTheirOrder) {
    const Person p = person("lc@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    // Puts the room at seq 1 with s1 touched there. In the table a base of 1 is therefore current,
    // and a base of 0 lies before the change to s1.
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"),
                     ops_body(0, Json::array({{{"type", "add"}, {"item", shape_item("s1")}}})))
                  .status,
              201);
    const Json add_s2 = Json::array({{{"type", "add"}, {"item", shape_item("s2")}}});
    // ops_body leaves the generation out, so it is added here. The room is at 0, and 3 names
    // another one.
    Json with_generation = ops_body(1, add_s2);
    with_generation["generation"] = 3;
    // The binding has the right form but names a random asset id, so it passes the checks of form
    // and fails only when the asset is looked up.
    Json bad_binding = ops_body(1, add_s2);
    bad_binding["assets"] = Json::array({{{"localAssetId", "x.png"}, {"assetId", new_uuid()}, {"bytes", 5}}});
    // The item names a local asset id while the body's assets stay empty, so nothing tells the
    // service which upload is meant.
    Json media_item = shape_item("m1");
    media_item["type"] = "image";
    media_item["assetId"] = "0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f.png";

    struct Row {
        const char* name;
        Json body;
        int status;
        const char* code;
    };
    // Each body differs from an acceptable one in the point its name gives. For the conflict, s1
    // was logged at seq 1, which is after the base of 0; the width row uses base 1 to avoid that
    // conflict and reach the canvas rules.
    const std::vector<Row> rows = {
        {"another generation", with_generation, 409, "live_generation_changed"},
        {"baseSeq past the room", ops_body(5, add_s2), 400, "invalid_request"},
        {"negative baseSeq", ops_body(-1, add_s2), 400, "invalid_request"},
        {"unknown op type", ops_body(1, Json::array({{{"type", "move"}, {"id", "s1"}}})), 400, "invalid_request"},
        {"a field operations do not carry",
         ops_body(1, Json::array({{{"type", "set"}, {"id", "s1"}, {"fields", {{"createdAt", "x"}}}}})), 400,
         "invalid_request"},
        {"content without its runs",
         ops_body(1, Json::array({{{"type", "set"}, {"id", "note-1"}, {"fields", {{"content", "x"}}}}})), 400,
         "invalid_request"},
        {"no ops", ops_body(1, Json::array()), 400, "invalid_request"},
        {"a change after baseSeq touched the item", ops_body(0, Json::array({set_x("s1", 9)})), 409, "live_conflict"},
        {"an item the canvas rules refuse",
         ops_body(1, Json::array({{{"type", "set"}, {"id", "s1"}, {"fields", {{"width", -4}}}}})), 422,
         "invalid_project"},
        {"media without a binding", ops_body(1, Json::array({{{"type", "add"}, {"item", media_item}}})), 422,
         "invalid_asset_binding"},
        {"a binding of no completed asset", bad_binding, 422, "invalid_asset_binding"},
    };
    // The bodies were built once, so the second pass repeats the mutation ids of the first.
    // Getting the same refusals again shows that a refused id is not remembered as a logged one.
    for (Via via : {Via::Desktop, Via::Web}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(via_name(via)) + ": " + row.name);
            const Answer a = p.call(via, "POST", live(canvas, "/ops"), row.body);
            EXPECT_EQ(a.status, row.status) << a.body.dump();
            EXPECT_EQ(a.code(), row.code);
        }
    }
    // None of them entered the log, and the room still takes a good change
    // (other ids than the one touched after its base).
    const Answer good = p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(0, add_s2));
    EXPECT_EQ(good.status, 201) << good.body.dump();
    // The eleven rows were refused through both sessions, and the next good change still gets seq
    // 2, so the 22 refusals used up no number.
    EXPECT_EQ(good.body["seq"], 2);
    const Json both_rename = Json::array({{{"type", "rename"}, {"name", "A"}}});
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(2, both_rename)).status, 201);
    // The two renames carry different mutation ids but the same base of 2. The first was logged as
    // seq 3, so the second conflicts over the name although no item is involved.
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(2, both_rename)).code(), "live_conflict");
    EXPECT_EQ(audit(canvas)["problems"], Json::array());
}

TEST_F(Live, MediaEntersOnlyWithABindingOfTheOwnersCompletedAssetAndNeverRebound) {
    const Person p = person("lm@example.com");
    const Person other = person("ln@example.com");
    // Three uploads for three roles: one bound by the commit below, one the owner has completed
    // but not yet bound, and one that belongs to the other account.
    const Binding first = upload_asset(p, "first picture");
    const Binding second = upload_asset(p, "second picture");
    const Binding theirs = upload_asset(other, "their picture");
    const std::string canvas = new_uuid();
    const Answer made = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                               commit_body(new_uuid(), std::nullopt,
                                           manifest_of(canvas, project_of(canvas, "Media", {first.local_asset_id}), {first})),
                               precondition_for(std::nullopt));
    ASSERT_EQ(made.status, 201) << made.body.dump();
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/open"), Json{{"baseRevision", made.body["revision"]}}).status, 200);
    // An item's assetId holds the local id. Only a binding connects that local id with an uploaded
    // asset.
    auto image = [](const std::string& id, const std::string& local) {
        return Json{{"id", id}, {"type", "image"}, {"title", "p"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                    {"x", 0},   {"y", 0},          {"width", 5},   {"height", 5},
                    {"assetId", local}};
    };
    // The size is passed apart from the asset so that a row can state a wrong one.
    auto binding = [](const std::string& local, const Binding& b, std::int64_t bytes) {
        return Json{{"localAssetId", local}, {"assetId", b.asset_id}, {"bytes", bytes}};
    };
    auto with_assets = [](Json body, const Json& assets) {
        body["assets"] = assets;
        return body;
    };
    // Three rows share this local id. The two refused ones must not leave a binding behind, or the
    // accepted row would count as binding a known id again.
    const std::string local = new_uuid() + ".png";
    const Json add = Json::array({{{"type", "add"}, {"item", image("new", local)}}});
    struct Row {
        const char* name;
        Json body;
        int status;
    };
    // The order matters. The first three rows leave the room at seq 0, the fourth is logged as seq
    // 1, and only then is the last row's base of 1 within the log.
    const std::vector<Row> rows = {
        {"a known local id bound again to another asset",
         with_assets(ops_body(0, Json::array({{{"type", "add"}, {"item", image("again", first.local_asset_id)}}})),
                     Json::array({binding(first.local_asset_id, second, second.bytes)})),
         422},
        {"another account's asset", with_assets(ops_body(0, add), Json::array({binding(local, theirs, theirs.bytes)})), 422},
        {"other bytes than the asset's", with_assets(ops_body(0, add), Json::array({binding(local, second, 3)})), 422},
        {"the owner's completed asset", with_assets(ops_body(0, add), Json::array({binding(local, second, second.bytes)})),
         201},
        {"a known binding used again without sending it",
         ops_body(1, Json::array({{{"type", "add"}, {"item", image("reuse", first.local_asset_id)}}})), 201},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer a = p.call(Via::Desktop, "POST", live(canvas, "/ops"), row.body);
        EXPECT_EQ(a.status, row.status) << a.body.dump();
        // Only a refusal carries an error code, so the accepted rows are judged by status alone.
        if (row.status == 422) {
            EXPECT_EQ(a.code(), "invalid_asset_binding");
        }
    }
    const Json assets = p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).body["manifest"]["assets"];
    // One binding came with the commit and one with the accepted row. The reused one adds none,
    // and the refused ones left none.
    EXPECT_EQ(assets.size(), 2u);
    EXPECT_EQ(audit(canvas)["problems"], Json::array());
}

TEST_F(Live, APayloadSentAgainAnswersItsSeqAndAnotherBodyUnderItsIdIsRefused) {
    const Person p = person("ld@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    // Kept in a variable because a resend must carry the same mutation id.
    const Json body = ops_body(0, Json::array({{{"type", "add"}, {"item", shape_item("s1")}}}));
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), body).status, 201);
    // Judged as a new change this would fail, since s1 already exists and was touched after base
    // 0. It is answered as a repeat instead, with 200 in place of 201 and the first seq, and
    // through the other session too.
    const Answer again = p.call(Via::Web, "POST", live(canvas, "/ops"), body);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, (Json{{"seq", 1}}));
    Json changed = body;
    // Moves x from 0 to 5 and keeps the mutation id. Answering seq 1 here would tell the client
    // that a change was stored which never was.
    changed["ops"][0]["item"]["x"] = 5;
    const Answer conflict = p.call(Via::Desktop, "POST", live(canvas, "/ops"), changed);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.code(), "mutation_conflict");
}

TEST_F(Live, AnotherAccountGetsWhatAbsentIdsGet) {
    const Person a = person("le@example.com");
    const Person b = person("lf@example.com");
    const std::string canvas = new_uuid();
    const std::string revision = live_canvas(a, canvas);
    const std::string absent = new_uuid();
    // These bodies name the room's real revision, generation and seq, so a refusal cannot be put
    // down to an outdated state.
    const Json ops = ops_body(0, Json::array({set_x("note-1", 1)}));
    const Json removal = {{"baseRevision", revision}, {"expectedGeneration", 0}, {"expectedSeq", 0}};
    const Json enabling = {{"baseRevision", revision}, {"expectedGeneration", 0}};
    // An empty optional stands for a request without a body.
    const std::vector<std::tuple<std::string, std::string, std::optional<Json>>> routes = {
        {"POST", "/open", Json{{"baseRevision", revision}}},
        {"GET", "/snapshot", std::nullopt},
        {"GET", "?after=0", std::nullopt},
        {"POST", "/ops", ops},
        {"POST", "/enable", enabling},
        {"POST", "/disable", Json::object()},
        {"POST", "/remove", removal},
        {"GET", "/history", std::nullopt},
        {"GET", "/history/0", std::nullopt},
        {"GET", "/wait?after=0", std::nullopt},
        {"GET", "/mode?generation=0", std::nullopt},
    };
    for (Via via : {Via::Desktop, Via::Web}) {
        for (const auto& [method, rest, body] : routes) {
            SCOPED_TRACE(std::string(via_name(via)) + " " + method + " " + rest);
            // The same caller asks once for a canvas that exists under another account and once
            // for an id never used. Any difference between the two answers would reveal that the
            // first one exists.
            const Answer theirs = b.call(via, method, live(canvas, rest), body);
            const Answer none = b.call(via, method, live(absent, rest), body);
            EXPECT_EQ(theirs.status, 404) << theirs.body.dump();
            EXPECT_EQ(theirs.status, none.status);
            EXPECT_EQ(theirs.code(), none.code());
        }
        // This route does not answer with an error for a foreign canvas but says it was not
        // removed, so it has to be checked apart from the table.
        EXPECT_EQ(b.call(via, "GET", live(canvas, "/removed")).body, (Json{{"removed", false}}));
    }
    // The operation from the table was sent through both sessions, and the room is still at its
    // first state.
    EXPECT_EQ(audit(canvas)["seq"], 0);
}

TEST_F(Live, PausingStoresTheCanvasAndEnablingContinuesOrStartsANewGeneration) {
    const Person p = person("lg@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    // Gives the room a change that the committed revision lacks, so the pause has something to
    // store.
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"),
                     ops_body(0, Json::array({{{"type", "rename"}, {"name", "Paused"}}})))
                  .status,
              201);
    const Answer paused = p.call(Via::Desktop, "POST", live(canvas, "/disable"), Json::object());
    ASSERT_EQ(paused.status, 200) << paused.body.dump();
    EXPECT_EQ(paused.body["live"], false);
    const std::string stored = paused.body["baseRevision"];
    // Read through the plain manifest route, the name shows that the pause turned the logged
    // rename into the canvas's stored head.
    const Answer head = p.call(Via::Desktop, "GET", "/canvases/" + canvas + "/manifest");
    EXPECT_EQ(head.body["project"]["name"], "Paused");
    EXPECT_EQ(row_of(p, canvas)["livePaused"], true);
    // The base of 1 is the room's true seq, so the pause is the only reason for the refusal.
    const Answer refused = p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(1, Json::array({set_x("note-1", 3)})));
    EXPECT_EQ(refused.code(), "live_disabled");
    // Opening with the right head does not wake a paused room; only enabling does.
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/open"), Json{{"baseRevision", stored}}).code(),
              "live_disabled");
    // By now the room has been opened once and paused once, and its history lists two checkpoints.
    EXPECT_EQ(p.call(Via::Desktop, "GET", live(canvas, "/history")).body["checkpoints"].size(), 2u);

    // The head is still the room's base: the same generation goes on.
    const Answer resumed =
        p.call(Via::Desktop, "POST", live(canvas, "/enable"), Json{{"baseRevision", stored}, {"expectedGeneration", 0}});
    ASSERT_EQ(resumed.status, 200) << resumed.body.dump();
    // The log goes on where it stopped: the rename keeps seq 1, and readers at that place need not
    // start again.
    EXPECT_EQ(resumed.body["generation"], 0);
    EXPECT_EQ(resumed.body["seq"], 1);

    // A commit while paused moves the head: enabling then starts over from it.
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/disable"), Json::object()).status, 200);
    // The pause may have stored a new head, so the parent for the next commit is read back and not
    // taken from an earlier variable.
    const std::string before = p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).body["baseRevision"];
    const Answer committed = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                    commit_body(new_uuid(), before, manifest_of(canvas, project_of(canvas, "Committed"))),
                                    precondition_for(before));
    ASSERT_EQ(committed.status, 201) << committed.body.dump();
    const std::string newer = committed.body["revision"];
    // The revision is right and only the generation is wrong. The refusal must leave the room
    // paused, since the next call enables it with the same revision.
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/enable"), Json{{"baseRevision", newer}, {"expectedGeneration", 4}})
                  .code(),
              "live_generation_changed");
    const Answer restarted =
        p.call(Via::Desktop, "POST", live(canvas, "/enable"), Json{{"baseRevision", newer}, {"expectedGeneration", 0}});
    ASSERT_EQ(restarted.status, 200) << restarted.body.dump();
    EXPECT_EQ(restarted.body["generation"], 1);
    EXPECT_EQ(restarted.body["seq"], 0);
    EXPECT_EQ(restarted.body["manifest"]["project"]["name"], "Committed");
    // The base of 0 fits the new log, but the body names no generation. It is refused, so a client
    // that has not heard of the restart cannot write into the new log by accident.
    const Answer old = p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(0, Json::array({set_x("note-1", 3)})));
    EXPECT_EQ(old.code(), "live_generation_changed");
    // A reader still at the old generation's seq 1 is past the new log's end:
    // it is told of the new generation, not refused as a bad request.
    for (const char* path : {"?after=1", "/wait?after=1"}) {
        // The new log is at seq 0, so 1 lies past its end. In the first test the same situation in
        // generation 0 gave 400; here the reader needs the 409 to know it must load the canvas
        // again.
        const Answer stale = p.call(Via::Desktop, "GET", live(canvas, path));
        EXPECT_EQ(stale.status, 409) << path;
        EXPECT_EQ(stale.code(), "live_generation_changed") << path;
    }
    EXPECT_EQ(audit(canvas)["problems"], Json::array());
}

// A live canvas's content counts once in usedBytes, as the room's head while
// the room takes edits and as its stored revisions otherwise, and the
// account's audit recomputes the same figure after every step.
TEST_F(Live, ALiveCanvasCountsItsContentOnceAndTheAuditAgreesThroughEveryStep) {
    const Person p = person("lq@example.com");
    const std::string canvas = new_uuid();
    // The content is made large so that counting it twice stands out clearly against the tolerance
    // of 10,000 used below.
    const std::string revision = create_canvas(p, canvas, project_of_size(canvas, 200'000));
    const auto used = [&] { return p.call(Via::Desktop, "GET", "/quota").body.value("usedBytes", std::int64_t(-1)); };
    // Asks for the audit of the whole account, unlike audit(), which asks about one canvas's room.
    // The step name tells which of the many calls failed.
    const auto agrees = [&](const std::string& step) {
        const Json report = control_client()
                                .json("GET", "/__test/audit?accountId=" + p.account, {}, {})
                                .json()
                                .value_or(Json());
        EXPECT_EQ(report["problems"], Json::array()) << step << ": " << report.dump();
    };
    // The figure for one stored revision, against which the later amounts are measured.
    const std::int64_t committed = used();
    ASSERT_GT(committed, 200'000);
    agrees("committed");

    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/open"), Json{{"baseRevision", revision}}).status, 200);
    // Counting both the head and the revision it came from would give more than 400,000, far above
    // this bound.
    EXPECT_LT(used(), committed + 10'000) << "the room's head stands in for the revision it opened";
    agrees("opened");
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"),
                     ops_body(0, Json::array({{{"type", "add"}, {"item", shape_item("s1")}}})))
                  .status,
              201);
    agrees("edited");
    EXPECT_EQ(audit(canvas)["problems"], Json::array());

    // Paused: the head becomes a stored revision, the first one now history.
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/disable"), Json::object()).status, 200);
    // The opening revision and the newly stored one now both count. If one takes 205,000 bytes,
    // the sum has to lie between 400,000 and 420,000.
    EXPECT_GT(used(), 2 * committed - 10'000);
    EXPECT_LT(used(), 2 * committed + 10'000);
    agrees("paused");
    const std::string stored = p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).body["baseRevision"];
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/enable"), Json{{"baseRevision", stored}, {"expectedGeneration", 0}})
                  .status,
              200);
    agrees("enabled on the same head");
    // Restarts the room through test control while it takes edits, a path that neither pausing nor
    // enabling covers.
    control("POST", "/__test/live/restart", {{"accountId", p.account}, {"canvasId", canvas}});
    agrees("restarted while live");
    EXPECT_EQ(audit(canvas)["problems"], Json::array());

    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/disable"), Json::object()).status, 200);
    // Pausing has stored the head again, so the parent of the commit is read anew.
    const std::string before = p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).body["baseRevision"];
    const Answer commit = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                 commit_body(new_uuid(), before, manifest_of(canvas, project_of(canvas, "Small"))),
                                 precondition_for(before));
    ASSERT_EQ(commit.status, 201) << commit.body.dump();
    agrees("committed while paused");
    const std::string newer = commit.body["revision"];
    // The restart above may have changed the generation, so it is read from the room and not
    // assumed to be 0.
    const Answer generation = p.call(Via::Desktop, "GET", live(canvas, "/snapshot"));
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/enable"),
                     Json{{"baseRevision", newer}, {"expectedGeneration", generation.body["generation"]}})
                  .status,
              200);
    agrees("started again from a new head");

    // Removal compares the revision, the generation and the seq, so all three are taken from one
    // snapshot.
    const Answer state = p.call(Via::Desktop, "GET", live(canvas, "/snapshot"));
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/remove"),
                     Json{{"baseRevision", state.body["baseRevision"]},
                          {"expectedGeneration", state.body["generation"]},
                          {"expectedSeq", state.body["seq"]}})
                  .status,
              200);
    // Zero shows that the older revisions kept as history are released along with the head.
    EXPECT_EQ(used(), 0);
    agrees("removed");
}

TEST_F(Live, RemovalNeedsTheStateTheClientSawAndDropsTheCanvasRoomAndSlot) {
    const Person p = person("lh@example.com");
    const std::string canvas = new_uuid();
    const std::string revision = live_canvas(p, canvas);
    // Moves the room to seq 1, so the state a client must name is this revision, generation 0 and
    // seq 1.
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(0, Json::array({set_x("note-1", 7)}))).status,
              201);
    // Each body is wrong in exactly one field: the first in its seq, the second in its generation,
    // the third in its revision. Together they show that all three are compared.
    for (const Json& stale : {Json{{"baseRevision", revision}, {"expectedGeneration", 0}, {"expectedSeq", 0}},
                              Json{{"baseRevision", revision}, {"expectedGeneration", 1}, {"expectedSeq", 1}},
                              Json{{"baseRevision", "other"}, {"expectedGeneration", 0}, {"expectedSeq", 1}}}) {
        const Answer a = p.call(Via::Web, "POST", live(canvas, "/remove"), stale);
        EXPECT_EQ(a.status, 409) << stale.dump();
        EXPECT_EQ(a.code(), "removal_changed");
    }
    // The right state still works after three refusals, so those removed nothing and did not move
    // the room.
    const Answer removed = p.call(Via::Web, "POST", live(canvas, "/remove"),
                                  Json{{"baseRevision", revision}, {"expectedGeneration", 0}, {"expectedSeq", 1}});
    ASSERT_EQ(removed.status, 200) << removed.body.dump();
    EXPECT_EQ(removed.body, (Json{{"removed", true}, {"complete", true}}));
    // A removed canvas stays known as removed: its owner gets canvas_removed from the room's
    // routes, where an id never used gets 404.
    EXPECT_EQ(p.call(Via::Desktop, "GET", live(canvas, "/removed")).body, (Json{{"removed", true}}));
    EXPECT_EQ(p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).code(), "canvas_removed");
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(1, Json::array({set_x("note-1", 1)}))).code(),
              "canvas_removed");
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/quota").body["liveCanvasCount"], 0);
    // The list leaves the canvas out entirely instead of marking it as removed.
    EXPECT_TRUE(row_of(p, canvas).is_null());

    // Without a room a canvas is removed at 0/0 from its head.
    const std::string plain = new_uuid();
    const std::string plain_revision = create_canvas(p, plain, project_of(plain, "Plain"));
    EXPECT_EQ(p.call(Via::Desktop, "POST", live(plain, "/remove"),
                     Json{{"baseRevision", plain_revision}, {"expectedGeneration", 0}, {"expectedSeq", 0}})
                  .status,
              200);
}

TEST_F(Live, AHeldWaitAnswersTheNextChangeAndOtherwiseTheStateWhenItsTimeIsUp) {
    const Person p = person("li@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    // Long enough that the wait below is ended by the change and not by its own time limit.
    control("POST", "/__test/live/hold", {{"milliseconds", 60'000}});
    Answer waited;
    // The room is at seq 0, so asking after 0 has nothing to report yet and the request is held.
    // The answer is written by the thread and read only after the join.
    std::thread waiter([&] { waited = p.call(Via::Web, "GET", live(canvas, "/wait?after=0")); });
    // The poll is held, not answered, until the change.
    for (int i = 0; i < 400 && control_client().json("GET", "/__test/live/held", {}, {}).json().value_or(Json())["held"] != 1; ++i) {
        // Polls for up to 400 times 25 ms, or 10 s. Sending the change before the wait is held
        // would test an immediate answer instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(0, Json::array({set_x("note-1", 2)}))).status,
              201);
    waiter.join();
    EXPECT_EQ(waited.status, 200) << waited.body.dump();
    // A wait tells only that the room moved. The change itself is not in the answer and has to be
    // fetched from the log.
    EXPECT_EQ(waited.body, (Json{{"seq", 1}, {"generation", 0}}));

    // Held past the listener's 5 s idle rule, a quiet wait still gets its
    // answer: the current state.
    control("POST", "/__test/live/hold", {{"milliseconds", 6'000}});
    // Seq 1 is the room's current state and nobody writes now, so only the end of the 6 s hold can
    // bring this answer.
    const Answer quiet = p.call(Via::Desktop, "GET", live(canvas, "/wait?after=1"));
    EXPECT_EQ(quiet.status, 200) << quiet.error;
    EXPECT_EQ(quiet.body, (Json{{"seq", 1}, {"generation", 0}}));
    // Nothing changes during the next poll either, so the hold is cut to 200 ms to keep the test
    // short.
    control("POST", "/__test/live/hold", {{"milliseconds", 200}});
    // The poll names the current generation, so it too is answered only when its time is up, and
    // with the live flag that the other wait does not give.
    const Answer mode = p.call(Via::Desktop, "GET", live(canvas, "/mode?generation=0"));
    EXPECT_EQ(mode.body, (Json{{"generation", 0}, {"seq", 1}, {"live", true}}));

    // A pause answers a held wait with its code; a restart a held mode poll.
    control("POST", "/__test/live/hold", {{"milliseconds", 60'000}});
    Answer paused;
    std::thread pause_waiter([&] { paused = p.call(Via::Desktop, "GET", live(canvas, "/wait?after=1")); });
    for (int i = 0; i < 400 && control_client().json("GET", "/__test/live/held", {}, {}).json().value_or(Json())["held"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The room is paused through test control, so the held request is ended from outside and not
    // by a call of its own client.
    control("POST", "/__test/live/pause", {{"canvasId", canvas}});
    pause_waiter.join();
    EXPECT_EQ(paused.status, 409);
    EXPECT_EQ(paused.code(), "live_disabled");
    Answer moved;
    // The room is still paused here, and the poll is held nevertheless, because it asks about
    // generation 0 and that has not changed.
    std::thread mode_waiter([&] { moved = p.call(Via::Desktop, "GET", live(canvas, "/mode?generation=0")); });
    for (int i = 0; i < 400 && control_client().json("GET", "/__test/live/held", {}, {}).json().value_or(Json())["held"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    control("POST", "/__test/live/restart", {{"canvasId", canvas}});
    mode_waiter.join();
    EXPECT_EQ(moved.status, 200);
    // The restart began generation 1, which is the news that a poll naming generation 0 was
    // waiting for.
    EXPECT_EQ(moved.body["generation"], 1);
    // The service outlives this test, so the hold does not stay at the 60 s set above.
    control("POST", "/__test/live/hold", {{"milliseconds", 25'000}});
}

TEST_F(Live, ThirtyTwoSimultaneousOperationsTakeSeqOneToThirtyTwoOnceEach) {
    const Person p = person("lj@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    std::vector<std::thread> writers;
    std::mutex mutex;
    // A multiset keeps repeated values: its size counts the accepted writers, and the set built
    // from it later shows whether two of them got the same seq.
    std::multiset<std::int64_t> seqs;
    std::vector<std::string> refused;  // what the writers not taken were answered, to say why
    // Built once, so both extra writers send the same mutation id. With ops_body inside the
    // threads they would be two separate changes.
    const Json duplicate = ops_body(0, Json::array({{{"type", "add"}, {"item", shape_item("twice")}}}));
    std::atomic<int> duplicate_created{0};
    for (int i = 0; i < 32; ++i) {
        writers.emplace_back([&, i] {
            // All the writers build on seq 0 but add different items, so none of them conflicts,
            // whatever order they arrive in.
            const Json body = ops_body(0, Json::array({{{"type", "add"}, {"item", shape_item("w" + std::to_string(i), i)}}}));
            // Sent before the lock is taken; with the lock held, the requests would go out one at
            // a time and nothing would race.
            const Answer a = p.call(Via::Desktop, "POST", live(canvas, "/ops"), body);
            std::lock_guard lock(mutex);
            if (a.status == 201) seqs.insert(a.body["seq"].get<std::int64_t>());
            else refused.push_back(std::to_string(a.status) + " " + a.code() + " " + a.error);
        });
    }
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&] {
            if (p.call(Via::Desktop, "POST", live(canvas, "/ops"), duplicate).status == 201) ++duplicate_created;
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(seqs.size(), 32u) << ::testing::PrintToString(refused);
    // The shared change can land anywhere among the others, so the seqs are checked for being
    // distinct and not for running from 1 to 32.
    std::set<std::int64_t> distinct(seqs.begin(), seqs.end());
    EXPECT_EQ(distinct.size(), 32u);
    EXPECT_EQ(duplicate_created.load(), 1);
    const Json report = audit(canvas);
    // 32 separate adds and one shared change make 33, although 34 requests were sent.
    EXPECT_EQ(report["seq"], 33);
    EXPECT_EQ(report["problems"], Json::array());
    const Json log = p.call(Via::Desktop, "GET", live(canvas, "?after=0")).body;
    EXPECT_EQ(log["changes"].size(), 33u);
}

TEST_F(Live, OversizedDeepAndHugeBodiesAreRefusedAndManyTinyOpsAreTaken) {
    const Person p = person("lk@example.com");
    const std::string canvas = new_uuid();
    live_canvas(p, canvas);
    // Written as text because the nesting itself is the test: 600 arrays inside one another in the
    // place of the operations.
    std::string deep = "{\"mutationId\":\"" + new_uuid() + "\",\"baseSeq\":0,\"ops\":";
    for (int i = 0; i < 600; ++i) deep += "[";
    for (int i = 0; i < 600; ++i) deep += "]";
    deep += "}";
    const auto parsed_deep = [&] {
        // A raw send has to bring the headers itself, so that the body is what gets refused and
        // not a missing header.
        const WebAnswer a = p.web->send("POST", kApi + live(canvas, "/ops"), deep,
                                        {"X-Plumweft-CSRF: 1", "Content-Type: application/json"});
        return a.status;
    }();
    EXPECT_EQ(parsed_deep, 400);

    // Spaces alone are not JSON, so 413 in place of 400 shows that the size is judged before the
    // body is parsed.
    const std::string big(8'000'001, ' ');
    const WebAnswer oversized = p.web->send("POST", kApi + live(canvas, "/ops"), big,
                                            {"X-Plumweft-CSRF: 1", "Content-Type: application/json"});
    EXPECT_EQ(oversized.status, 413);

    // Tiny operations that keep the body under its limit.
    Json tiny = Json::array();
    // In compact JSON one such operation is 33 characters and a comma, so 199,999 of them take
    // about 6.8 million, below the size refused above.
    for (int i = 0; i < 199'999; ++i) tiny.push_back({{"type", "order"}, {"ids", {"note-1"}}});
    // The last of 200,000 operations leaves a mark that the snapshot below can show, which proves
    // the end of the batch was applied and not just its start.
    tiny.push_back(set_x("note-1", 6));
    const Answer many = p.call(Via::Web, "POST", live(canvas, "/ops"), ops_body(0, tiny));
    EXPECT_EQ(many.status, 201) << many.body.dump();
    EXPECT_EQ(p.call(Via::Desktop, "GET", live(canvas, "/snapshot")).body["manifest"]["project"]["items"][0]["x"], 6);

    // A canvas past what the web edition reads is refused, not logged.
    auto big_texts = [](int from, int count) {
        // The ids start at the given number, so the second batch adds new items and does not
        // repeat those of the first.
        Json adds = Json::array();
        for (int i = from; i < from + count; ++i) {
            Json text = shape_item("big" + std::to_string(i));
            text.erase("shape");
            text["type"] = "text";
            text["content"] = std::string(2'000'000, 'a');
            adds.push_back({{"type", "add"}, {"item", text}});
        }
        return adds;
    };
    // The whole tiny batch was one mutation and took only seq 1, so this one builds on 1. Its
    // three texts bring the canvas to about 6,000,000 characters, which is still accepted.
    const Answer grown = p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(1, big_texts(0, 3)));
    EXPECT_EQ(grown.status, 201) << grown.body.dump();
    // This body is smaller than the one just taken, about 4,000,000 characters. It is refused for
    // the canvas it would make, about 10,000,000, and the code tells this 413 from that of an
    // oversized body.
    const Answer too_large = p.call(Via::Desktop, "POST", live(canvas, "/ops"), ops_body(2, big_texts(3, 2)));
    EXPECT_EQ(too_large.status, 413) << too_large.body.dump();
    EXPECT_EQ(too_large.code(), "manifest_too_large");
    // Only the tiny batch and the first three texts were logged.
    EXPECT_EQ(audit(canvas)["seq"], 2);
    EXPECT_EQ(audit(canvas)["problems"], Json::array());
}

}  // namespace
}  // namespace pw::testing
