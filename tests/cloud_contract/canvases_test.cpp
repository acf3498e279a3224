// Canvases, commits, manifests, mutations, changes and collaborations, as
// the desktop program (bearer) and the web edition (cookie) reach them.

#include <regex>
#include <set>
#include <thread>


#include "cloud_contract/canvas_support.h"
#include "cloud_contract/raw_connection.h"
#include "support/time_scale.h"

namespace pw::testing {
namespace {

// Matches a whole strong entity tag: 1 to 128 URL-safe characters in quotes. The group holds the
// revision without its quotes.
const std::regex kEtag(R"re("([A-Za-z0-9_-]{1,128})")re");

class Canvases : public CloudContract {
protected:
    // Signs the same account in twice, once for a bearer credential and once in a browser client,
    // so that one Person can take either way in call(). The account has to be created before both.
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

    // A canvas committed for the first time; its revision.
    std::string create_canvas(const Person& p, const std::string& canvas_id, const std::string& name = "Board") {
        // Works once per account and id: the precondition says that the canvas must not exist yet,
        // so a second call with the same id is refused and fails the check below.
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas_id + "/commits",
                                commit_body(new_uuid(), std::nullopt, manifest_of(canvas_id, project_of(canvas_id, name))),
                                precondition_for(std::nullopt));
        EXPECT_EQ(a.status, 201) << a.body.dump();
        return a.body.value("revision", "");
    }

    Json audit(const std::string& account) {
        return control_client().json("GET", "/__test/audit?accountId=" + account, {}, {}).json().value_or(Json());
    }

    Json quota(const Person& p) { return p.call(Via::Desktop, "GET", "/quota").body; }
};

// Turns "abc" in quotes into abc. A missing, unquoted or weak tag gives an empty string, so a
// comparison with a real revision fails instead of throwing.
std::string revision_in(const std::optional<std::string>& etag) {
    std::smatch m;
    if (!etag || !std::regex_match(*etag, m, kEtag)) return "";
    return m[1];
}

// Follows two commits of one canvas through the manifest, the list, the receipts and the change
// feed, and repeats all of it for each kind of session.
TEST_F(Canvases, CommitsMakeRevisionsThatEveryRouteReadsBackThroughBothSessions) {
    for (Via via : {Via::Desktop, Via::Web}) {
        SCOPED_TRACE(via_name(via));
        // The second pass uses the same address and expects exactly one canvas and two changes, so
        // what the first pass left must be cleared.
        control("POST", "/__test/reset");
        const Person p = person("ca@example.com");
        const std::string canvas = new_uuid();
        const std::string first_mutation = new_uuid();
        const Json first = manifest_of(canvas, project_of(canvas, "First"));
        const Answer created = p.call(via, "POST", "/canvases/" + canvas + "/commits",
                                      commit_body(first_mutation, std::nullopt, first), precondition_for(std::nullopt));
        ASSERT_EQ(created.status, 201) << created.body.dump();
        // The revision is taken from the ETag and then expected in the body, so the two have to
        // agree. The comparison of the whole object also rules out extra members.
        const std::string r1 = revision_in(created.etag);
        ASSERT_FALSE(r1.empty()) << created.etag.value_or("no ETag");
        EXPECT_EQ(created.body, (Json{{"canvasId", canvas}, {"mutationId", first_mutation}, {"revision", r1}}));

        const Answer head = p.call(via, "GET", "/canvases/" + canvas + "/manifest");
        ASSERT_EQ(head.status, 200);
        EXPECT_EQ(head.body, first);
        EXPECT_EQ(revision_in(head.etag), r1);

        const std::string second_mutation = new_uuid();
        const Json second = manifest_of(canvas, project_of(canvas, "Second"));
        // r1 goes out twice, as the base in the body and as the If-Match header, and the two must
        // match.
        const Answer next = p.call(via, "POST", "/canvases/" + canvas + "/commits",
                                   commit_body(second_mutation, r1, second), precondition_for(r1));
        ASSERT_EQ(next.status, 201) << next.body.dump();
        const std::string r2 = next.body.value("revision", "");
        EXPECT_NE(r2, r1);
        EXPECT_EQ(revision_in(next.etag), r2);
        EXPECT_EQ(p.call(via, "GET", "/canvases/" + canvas + "/manifest").body, second);

        const Answer list = p.call(via, "GET", "/canvases?limit=100");
        ASSERT_EQ(list.status, 200);
        ASSERT_EQ(list.body["canvases"].size(), 1u);
        const Json row = list.body["canvases"][0];
        EXPECT_EQ(row["canvasId"], canvas);
        EXPECT_EQ(row["revision"], r2);
        EXPECT_EQ(row["name"], "Second");
        EXPECT_TRUE(row["updatedAt"].is_number_integer());
        EXPECT_NEAR(double(row["updatedAt"].get<std::int64_t>()), double(service_now()), 5.0);
        for (const char* key : {"live", "livePaused", "slotOccupied"}) EXPECT_EQ(row[key], false) << key;
        EXPECT_EQ(row["generation"], 0);
        EXPECT_EQ(row["seq"], 0);
        EXPECT_TRUE(list.body["nextCursor"].is_null());

        const Answer receipt = p.call(via, "GET", "/mutations/" + first_mutation);
        ASSERT_EQ(receipt.status, 200);
        // The receipt keeps naming r1 although the head is r2 by now: it tells what that mutation
        // made, not what is current.
        EXPECT_EQ(receipt.body,
                  (Json{{"operation", "commit_manifest"}, {"resultId", r1}, {"canvasId", canvas}}));
        EXPECT_EQ(p.call(via, "GET", "/mutations/" + new_uuid()).status, 404);

        const Answer feed = p.call(via, "GET", "/changes?after=0&limit=100");
        ASSERT_EQ(feed.status, 200);
        ASSERT_EQ(feed.body["changes"].size(), 2u);
        // The feed runs oldest first, with growing sequence numbers.
        EXPECT_EQ(feed.body["changes"][0]["revision"], r1);
        EXPECT_EQ(feed.body["changes"][1]["revision"], r2);
        EXPECT_LT(feed.body["changes"][0]["seq"].get<std::int64_t>(), feed.body["changes"][1]["seq"].get<std::int64_t>());
        // The after value is exclusive: passing the sequence number of the first change returns
        // only the second. This is how a client goes on from where it stopped.
        const Answer later = p.call(via, "GET", "/changes?after=" + feed.body["changes"][0]["seq"].dump());
        ASSERT_EQ(later.body["changes"].size(), 1u);
        EXPECT_EQ(later.body["changes"][0]["mutationId"], second_mutation);

        EXPECT_EQ(audit(p.account)["clean"], true) << audit(p.account).dump();
    }
}

// A commit sent twice with the same mutation id must not be applied twice, whatever happened to
// the canvas between the two.
TEST_F(Canvases, AReplayAnswersItsStoredReceiptEvenAfterTheHeadMovedAndAnotherBodyConflicts) {
    const Person p = person("cb@example.com");
    const std::string canvas = new_uuid();
    const std::string mutation = new_uuid();
    // Kept in a variable because a replay counts as one only if it carries the same content under
    // the same mutation id.
    const Json body = commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "One")));
    const Answer first = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits", body,
                                precondition_for(std::nullopt));
    ASSERT_EQ(first.status, 201);
    const std::string r1 = first.body["revision"];
    const Answer moved = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(new_uuid(), r1, manifest_of(canvas, project_of(canvas, "Two"))),
                                precondition_for(r1));
    ASSERT_EQ(moved.status, 201);

    // The lost answer of the first commit arrives again: its precondition no
    // longer holds, yet the receipt is what it gets, from either session.
    for (Via via : {Via::Desktop, Via::Web}) {
        // If-None-Match "*" is false by now, since the canvas exists. A 200 therefore shows that
        // the mutation id is looked up before the precondition is judged, and it also sets a
        // replay apart from the 201 of a new commit.
        const Answer again = p.call(via, "POST", "/canvases/" + canvas + "/commits", body, precondition_for(std::nullopt));
        EXPECT_EQ(again.status, 200) << via_name(via) << again.body.dump();
        EXPECT_EQ(again.body, first.body);
        EXPECT_EQ(revision_in(again.etag), r1);
    }

    const std::string other_canvas = new_uuid();
    struct Case {
        const char* what;
        std::string canvas;
        Json body;
    };
    // Both cases reuse the mutation id that is already taken. The second one also goes to another
    // path, which shows that a receipt is bound to its canvas as well as to its content.
    const Case conflicts[] = {
        {"another manifest", canvas, commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "Changed")))},
        {"another canvas", other_canvas,
         commit_body(mutation, std::nullopt, manifest_of(other_canvas, project_of(other_canvas, "One")))},
    };
    for (const auto& c : conflicts) {
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + c.canvas + "/commits", c.body,
                                precondition_for(std::nullopt));
        EXPECT_EQ(a.status, 409) << c.what;
        EXPECT_TRUE(is_error_body(a.body)) << c.what;
    }
    // The conflict must be found before anything is written, so the other canvas still does not
    // exist.
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/canvases/" + other_canvas + "/manifest").status, 404);
    const Json report = audit(p.account);
    // Only "One" and "Two" were stored; neither the replays nor the conflicts added a revision.
    EXPECT_EQ(report["revisions"].size(), 2u);
    EXPECT_EQ(report["clean"], true) << report.dump();
}

// Fixes the order of the checks: first the headers, then whether the base agrees with them, and
// the manifest after both.
TEST_F(Canvases, PreconditionsAndTheBaseRevisionAreJudgedBeforeTheManifest) {
    const Person p = person("cc@example.com");
    const std::string canvas = new_uuid();
    const std::string head = create_canvas(p, canvas);
    const std::string absent = new_uuid();
    struct Case {
        const char* what;
        std::string canvas;
        HeaderPairs headers;
        std::optional<std::string> base;
        int status;
        std::string code;
    };
    const std::string quoted = "\"" + head + "\"";
    // The first four break the precondition and get 412, and the fifth sends none and gets 428. In
    // the last three the header itself holds but the base in the body disagrees with it, which is
    // a 400. If-Match with "other" has the same base in the body, so only the stale revision can
    // be the cause.
    const Case cases[] = {
        {"If-None-Match on an existing canvas", canvas, {{"If-None-Match", "*"}}, std::nullopt, 412, "precondition_failed"},
        {"If-Match naming another revision", canvas, {{"If-Match", "\"other\""}}, std::string("other"), 412,
         "precondition_failed"},
        {"If-Match unquoted", canvas, {{"If-Match", head}}, head, 412, "precondition_failed"},
        {"If-Match on an absent canvas", absent, {{"If-Match", quoted}}, head, 412, "precondition_failed"},
        {"no precondition", canvas, {}, head, 428, "precondition_required"},
        {"base null under If-Match", canvas, {{"If-Match", quoted}}, std::nullopt, 400, "invalid_base_revision"},
        {"base other under If-Match", canvas, {{"If-Match", quoted}}, std::string("zzz"), 400, "invalid_base_revision"},
        {"base given under If-None-Match", absent, {{"If-None-Match", "*"}}, head, 400, "invalid_base_revision"},
    };
    for (Via via : {Via::Desktop, Via::Web}) {
        for (const auto& c : cases) {
            // An invalid manifest too: the precondition answers first.
            Json manifest = manifest_of(c.canvas, project_of(c.canvas, "X"));
            // On its own this value is answered with 422, so a 422 here would mean that the
            // manifest was looked at too early.
            manifest["syncProtocolVersion"] = 9;
            const Answer a = p.call(via, "POST", "/canvases/" + c.canvas + "/commits",
                                    commit_body(new_uuid(), c.base, manifest), c.headers);
            EXPECT_EQ(a.status, c.status) << via_name(via) << ": " << c.what << " " << a.body.dump();
            EXPECT_EQ(a.code(), c.code) << c.what;
        }
    }
    const Answer head_now = p.call(Via::Desktop, "GET", "/canvases/" + canvas + "/manifest");
    // Sixteen refused commits later, the head is still the first revision and the history has just
    // that one entry.
    EXPECT_EQ(revision_in(head_now.etag), head);
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/canvases/" + absent + "/manifest").status, 404);
    EXPECT_EQ(audit(p.account)["revisions"].size(), 1u);
}

// Separates three answers: 422 for a manifest whose content breaks a rule, 400 for a commit body
// of the wrong form, and 404 for a path whose id is no UUID.
TEST_F(Canvases, ManifestsOutsideTheRulesAre422AndStoreNothing) {
    const Person p = person("cd@example.com");
    const std::string canvas = new_uuid();
    const std::string media = new_uuid() + ".png";
    const std::string asset = new_uuid();
    // Starts from a valid manifest and applies one change, so the code that comes back can only be
    // about that change.
    auto with = [&](auto change) {
        Json m = manifest_of(canvas, project_of(canvas, "Board"));
        change(m);
        return m;
    };
    struct Case {
        const char* what;
        Json manifest;
        std::string code;
    };
    // The codes name the layer that failed: invalid_manifest for the outer object, invalid_project
    // for the description inside it, and invalid_asset_binding where the media items and the list
    // of assets do not fit together.
    const Case cases[] = {
        {"protocol 2", with([](Json& m) { m["syncProtocolVersion"] = 2; }), "invalid_manifest"},
        {"protocol as text", with([](Json& m) { m["syncProtocolVersion"] = "1"; }), "invalid_manifest"},
        {"schema 2", with([](Json& m) { m["contentSchemaVersion"] = 2; }), "invalid_manifest"},
        {"another canvas id", with([&](Json& m) { m["canvasId"] = new_uuid(); }), "invalid_manifest"},
        {"no assets", with([](Json& m) { m.erase("assets"); }), "invalid_manifest"},
        {"assets not a list", with([](Json& m) { m["assets"] = Json::object(); }), "invalid_manifest"},
        {"manifest not an object", Json::array(), "invalid_manifest"},
        {"project of another id", with([&](Json& m) { m["project"]["id"] = new_uuid(); }), "invalid_project"},
        {"zoom 0", with([](Json& m) { m["project"]["viewport"]["zoom"] = 0; }), "invalid_project"},
        {"blank name", with([](Json& m) { m["project"]["name"] = "  "; }), "invalid_project"},
        {"media without a binding", manifest_of(canvas, project_of(canvas, "Board", {media})), "invalid_asset_binding"},
        {"binding of no media", manifest_of(canvas, project_of(canvas, "Board"), {{media, asset, 10}}),
         "invalid_asset_binding"},
        {"binding named twice", manifest_of(canvas, project_of(canvas, "Board", {media}), {{media, asset, 10}, {media, asset, 10}}),
         "invalid_asset_binding"},
        {"media name not stored form", manifest_of(canvas, project_of(canvas, "Board", {"picture.png"}), {{"picture.png", asset, 10}}),
         "invalid_asset_binding"},
        {"bytes 0", manifest_of(canvas, project_of(canvas, "Board", {media}), {{media, asset, 0}}), "invalid_asset_binding"},
        {"asset never uploaded", manifest_of(canvas, project_of(canvas, "Board", {media}), {{media, asset, 10}}),
         "invalid_asset_binding"},
    };
    // Every case uses the same canvas id with no base. That works only because none of them is
    // stored; if one were, the next would get 412 instead of 422.
    for (const auto& c : cases) {
        const Answer a = p.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(new_uuid(), std::nullopt, c.manifest), precondition_for(std::nullopt));
        EXPECT_EQ(a.status, 422) << c.what << " " << a.body.dump();
        EXPECT_EQ(a.code(), c.code) << c.what;
    }
    struct BadBody {
        const char* what;
        Json body;
    };
    // These fail in the fields around the manifest. The last one also has an empty manifest, yet
    // it is answered with 400 and not 422, so the form of the body is judged first.
    const BadBody bodies[] = {
        {"no mutation id", {{"baseRevision", nullptr}, {"manifest", manifest_of(canvas, project_of(canvas, "B"))}}},
        {"mutation id in upper case",
         commit_body("6F1C2A4E-8B0D-4E9A-9C3F-1A2B3C4D5E6F", std::nullopt, manifest_of(canvas, project_of(canvas, "B")))},
        {"base revision a number", {{"mutationId", new_uuid()}, {"baseRevision", 7}, {"manifest", Json::object()}}},
    };
    for (const auto& b : bodies) {
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits", b.body,
                                precondition_for(std::nullopt));
        EXPECT_EQ(a.status, 400) << b.what << " " << a.body.dump();
    }
    EXPECT_EQ(p.call(Via::Desktop, "POST", "/canvases/NOT-A-UUID/commits",
                     commit_body(new_uuid(), std::nullopt, manifest_of(canvas, project_of(canvas, "B"))),
                     precondition_for(std::nullopt))
                  .status,
              404);
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/canvases/" + canvas + "/manifest").status, 404);
    EXPECT_TRUE(audit(p.account)["revisions"].empty());
    // Refused commits must not leave bytes counted against the quota either.
    EXPECT_EQ(quota(p)["usedBytes"], 0);
}

// Separates the state of the canvas, which ends with its removal, from the receipts of its
// commits, which do not.
TEST_F(Canvases, ARemovedCanvasIsGoneFromTheListAndAnswers410ButItsReceiptsStay) {
    const Person p = person("ce@example.com");
    const std::string canvas = new_uuid();
    const std::string mutation = new_uuid();
    const Json body = commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "Gone")));
    const Answer created = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits", body,
                                  precondition_for(std::nullopt));
    ASSERT_EQ(created.status, 201);
    const std::string head = created.body["revision"];
    // Makes sure that bytes were counted at all, so the zero at the end shows that the removal
    // gave them back.
    EXPECT_GT(quota(p)["usedBytes"].get<std::int64_t>(), 0);
    control("POST", "/__test/canvases/remove", {{"accountId", p.account}, {"canvasId", canvas}});

    for (Via via : {Via::Desktop, Via::Web}) {
        const Answer manifest = p.call(via, "GET", "/canvases/" + canvas + "/manifest");
        EXPECT_EQ(manifest.status, 410);
        EXPECT_EQ(manifest.code(), "canvas_removed");
        // The commit names the right head in both places, so the removal is the only reason left
        // to refuse it.
        const Answer commit = p.call(via, "POST", "/canvases/" + canvas + "/commits",
                                     commit_body(new_uuid(), head, manifest_of(canvas, project_of(canvas, "Back"))),
                                     precondition_for(head));
        EXPECT_EQ(commit.status, 410);
        EXPECT_EQ(commit.code(), "canvas_removed");
        EXPECT_TRUE(p.call(via, "GET", "/canvases").body["canvases"].empty());
        // This is the very first commit sent again. It gets its receipt with 200 and not 410, so
        // the mutation id is looked up before the canvas is found to be removed.
        EXPECT_EQ(p.call(via, "POST", "/canvases/" + canvas + "/commits", body, precondition_for(std::nullopt)).status, 200);
        EXPECT_EQ(p.call(via, "GET", "/mutations/" + mutation).body["resultId"], head);
    }
    EXPECT_EQ(quota(p)["usedBytes"], 0);
    EXPECT_EQ(audit(p.account)["clean"], true);
}

TEST_F(Canvases, TheListPagesInIdOrderWithAnExclusiveCursor) {
    const Person p = person("cf@example.com");
    // A set keeps its strings sorted, which gives the order the service is expected to list the
    // ids in.
    std::set<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        const std::string id = new_uuid();
        create_canvas(p, id, "Board " + std::to_string(i));
        ids.insert(id);
    }
    std::vector<std::string> seen;
    std::string path = "/canvases?limit=2";
    // Five ids in pages of two take three requests, with 2, 2 and 1 rows. The bound of five keeps
    // a cursor that does not end from looping for ever.
    for (int page = 0; page < 5; ++page) {
        const Answer a = p.call(Via::Web, "GET", path);
        ASSERT_EQ(a.status, 200);
        ASSERT_LE(a.body["canvases"].size(), 2u);
        for (const auto& row : a.body["canvases"]) seen.push_back(row["canvasId"]);
        if (a.body["nextCursor"].is_null()) break;
        // The cursor is the last id of the page and the next page starts after it, so a row is
        // neither repeated nor left out.
        EXPECT_EQ(a.body["nextCursor"], seen.back());
        path = "/canvases?limit=2&cursor=" + a.body["nextCursor"].get<std::string>();
    }
    // Comparing the whole list finds missing rows, repeated rows and a wrong order in one go.
    EXPECT_EQ(seen, std::vector<std::string>(ids.begin(), ids.end()));

    // Exactly a page's worth: nothing follows, so no cursor.
    const Answer all = p.call(Via::Desktop, "GET", "/canvases?limit=5");
    EXPECT_EQ(all.body["canvases"].size(), 5u);
    EXPECT_TRUE(all.body["nextCursor"].is_null());
    // Leading zeros are accepted: 005 is read as 5.
    const Answer lead = p.call(Via::Desktop, "GET", "/canvases?limit=005");
    EXPECT_EQ(lead.body["canvases"].size(), 5u);

    // A limit has to be between 1 and 100, and a cursor has to be a UUID in lower case; the last
    // query is a well-formed one in upper case.
    for (const char* query : {"limit=0", "limit=101", "limit=x", "limit=-1", "cursor=ABC",
                              "cursor=6F1C2A4E-8B0D-4E9A-9C3F-1A2B3C4D5E6F"}) {
        EXPECT_EQ(p.call(Via::Desktop, "GET", std::string("/canvases?") + query).status, 400) << query;
    }
    // The largest position accepted is 2^53 - 1, or 9007199254740991. One more is refused here,
    // while the value itself is taken below and simply finds no changes.
    for (const char* query : {"after=-1", "after=9007199254740992", "limit=0", "after=1e3"}) {
        EXPECT_EQ(p.call(Via::Desktop, "GET", std::string("/changes?") + query).status, 400) << query;
    }
    EXPECT_EQ(p.call(Via::Desktop, "GET", "/changes?after=9007199254740991").body["changes"].size(), 0u);
    const Answer paged = p.call(Via::Desktop, "GET", "/changes?limit=3");
    EXPECT_EQ(paged.body["changes"].size(), 3u);
    // Five commits were made, so this page is not the last one. nextAfter repeats the sequence
    // number of its last row, ready to be sent as the next after.
    EXPECT_EQ(paged.body["nextAfter"], paged.body["changes"][2]["seq"]);
}

TEST_F(Canvases, HeadManifestsCountAsUsedBytesAndTheQuotaRefusesGrowth) {
    const Person p = person("cg@example.com");
    const std::string canvas = new_uuid();
    const Json small = manifest_of(canvas, project_of(canvas, "Board"));
    // What counts is the length of the compact JSON text, so the expected usage can be worked out
    // here from the same text.
    const std::int64_t small_bytes = std::int64_t(to_json_text(small).size());
    // Leaves 50 bytes to spare, enough for the first commit and not for the larger one below.
    control("POST", "/__test/quota", {{"accountId", p.account}, {"quotaBytes", small_bytes + 50}});
    const Answer first = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(new_uuid(), std::nullopt, small), precondition_for(std::nullopt));
    ASSERT_EQ(first.status, 201);
    EXPECT_EQ(quota(p)["usedBytes"], small_bytes);
    const std::string head = first.body["revision"];

    Json large = small;
    // The name grows from 5 to 200 characters, so the manifest is 195 bytes longer. That is more
    // than the 50 to spare, so it would not fit even if it took the place of the first revision.
    large["project"]["name"] = std::string(200, 'n');
    const Answer refused = p.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                                  commit_body(new_uuid(), head, large), precondition_for(head));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.code(), "quota_exceeded");

    EXPECT_EQ(audit(p.account)["clean"], true) << audit(p.account).dump();
}

// Every revision the history keeps counts against the quota, and a commit
// lets go of the revisions older than the account's history days (never
// the head).
TEST_F(Canvases, KeptRevisionsCountUntilTheirHistoryDaysPass) {
    const Person p = person("cy@example.com");
    const std::string canvas = new_uuid();
    // Names of the form "Rev 1" all have five characters, so each manifest is exactly `bytes` long
    // and usage can be checked as a multiple of it.
    auto manifest_named = [&](const std::string& name) { return manifest_of(canvas, project_of(canvas, name)); };
    const std::int64_t bytes = std::int64_t(to_json_text(manifest_named("Rev 1")).size());
    // Room for three manifests and 10 bytes, so a fourth revision fits only after one has been let
    // go.
    control("POST", "/__test/quota", {{"accountId", p.account}, {"quotaBytes", 3 * bytes + 10}, {"historyDays", 2}});
    std::optional<std::string> head;
    std::vector<std::string> mutations;
    auto commit = [&](const std::string& name) {
        mutations.push_back(new_uuid());
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(mutations.back(), head, manifest_named(name)), precondition_for(head));
        // The head moves only on success. Rev 4 is refused below, so Rev 5 is still committed on
        // top of Rev 3.
        if (a.status == 201) head = a.body.value("revision", "");
        return a;
    };
    ASSERT_EQ(commit("Rev 1").status, 201);
    // Puts a day between Rev 1 and the next two, so that the first can grow too old while the
    // others are still kept.
    move_clock(86400);
    ASSERT_EQ(commit("Rev 2").status, 201);
    ASSERT_EQ(commit("Rev 3").status, 201);
    EXPECT_EQ(quota(p)["usedBytes"], 3 * bytes);
    const Answer over = commit("Rev 4");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.code(), "quota_exceeded");

    // Two days after the first: it goes, the second and third stay.
    move_clock(2 * 86400 + 1);
    // The new offset takes the place of the earlier one and is not added to it: Rev 1 is now two
    // days and a second old, Rev 2 and Rev 3 about one day. Rev 1 goes within this commit, which
    // makes room for Rev 5 in the same quota.
    ASSERT_EQ(commit("Rev 5").status, 201);
    EXPECT_EQ(quota(p)["usedBytes"], 3 * bytes);
    Json report = audit(p.account);
    EXPECT_EQ(report["clean"], true) << report.dump();
    EXPECT_EQ(report["revisions"].size(), 3u);
    // Well past all of them (the clock's offset is from now): only the new
    // head is kept.
    move_clock(5 * 86400);
    // Rev 2 and Rev 3 are about four days old now and Rev 5 about three. Rev 5 was the head until
    // this commit replaced it, and then its age counts too.
    ASSERT_EQ(commit("Rev 6").status, 201);
    EXPECT_EQ(quota(p)["usedBytes"], bytes);
    report = audit(p.account);
    EXPECT_EQ(report["clean"], true) << report.dump();
    EXPECT_EQ(report["revisions"].size(), 1u);
    // The receipt of a revision let go still answers.
    EXPECT_EQ(p.call(Via::Web, "GET", "/mutations/" + mutations.front()).status, 200);

    // A removed canvas's history goes with it.
    control("POST", "/__test/canvases/remove", {{"accountId", p.account}, {"canvasId", canvas}});
    EXPECT_EQ(quota(p)["usedBytes"], 0);
    report = audit(p.account);
    EXPECT_EQ(report["clean"], true) << report.dump();
    // The audit still lists one revision for the removed canvas, although none of its bytes count
    // any more.
    EXPECT_EQ(report["revisions"].size(), 1u);
}

// The history is let go on the service's own timer too, for each account
// by its own days, though nobody commits again; heads always stay.
TEST_F(Canvases, HistoryPastItsDaysIsLetGoWithoutAnotherCommit) {
    // One account with its own canvas and history days. The initializer of the canvas runs for
    // each object, so the accounts do not share an id.
    struct Account {
        Person person;
        std::int64_t history_days;
        std::string canvas = new_uuid();
        std::optional<std::string> head{};
        std::string first_mutation{};
    };
    std::vector<Account> accounts;
    accounts.push_back({person("hs@example.com"), 2});
    accounts.push_back({person("ht@example.com"), 30});
    std::int64_t bytes = 0;
    // Returns nothing because ASSERT_EQ leaves the function with a plain return. A failed commit
    // therefore keeps the old head and the test goes on.
    auto commit = [&](Account& a, const std::string& name) {
        const std::string mutation = new_uuid();
        if (a.first_mutation.empty()) a.first_mutation = mutation;
        const Json manifest = manifest_of(a.canvas, project_of(a.canvas, name));
        // Overwritten by each commit with the same number: the names are equally long and so are
        // the ids, for both accounts.
        bytes = std::int64_t(to_json_text(manifest).size());
        const Answer answer = a.person.call(Via::Desktop, "POST", "/canvases/" + a.canvas + "/commits",
                                            commit_body(mutation, a.head, manifest), precondition_for(a.head));
        ASSERT_EQ(answer.status, 201) << answer.body.dump();
        a.head = answer.body.value("revision", "");
    };
    for (Account& a : accounts) {
        control("POST", "/__test/quota", {{"accountId", a.person.account}, {"historyDays", a.history_days}});
        commit(a, "Rev 1");
    }
    // Rev 1 is left a day behind Rev 2 and Rev 3, as the steps below need.
    move_clock(86400);
    for (Account& a : accounts) {
        commit(a, "Rev 2");
        commit(a, "Rev 3");
    }
    // Waits for the sweep to leave `kept` revisions with the account.
    auto settles_at = [&](const Account& a, std::size_t kept) {
        Json report;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Asks at least once and then every 250 ms for up to a minute, since the moment at which
        // the service's timer runs is not known here.
        do {
            report = audit(a.person.account);
            if (report["revisions"].size() == kept) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } while (std::chrono::steady_clock::now() < until);
        // Checked again after the loop, so running out of time fails with the last report in the
        // message.
        EXPECT_EQ(report["revisions"].size(), kept) << report.dump();
        EXPECT_EQ(report["clean"], true) << report.dump();
        EXPECT_EQ(quota(a.person)["usedBytes"], std::int64_t(kept) * bytes);
    };

    move_clock(2 * 86400 + 1);
    // The first account keeps two days: Rev 1 is now past them, while Rev 2 and Rev 3 are one day
    // old.
    settles_at(accounts[0], 2);
    move_clock(5 * 86400);
    // Every revision is past two days by now, but the head stays, so one is left and not none.
    settles_at(accounts[0], 1);
    EXPECT_EQ(audit(accounts[0].person.account)["revisions"][0]["revision"], *accounts[0].head);
    EXPECT_EQ(accounts[0].person.call(Via::Web, "GET", "/mutations/" + accounts[0].first_mutation).status, 200);
    // The account with thirty days has lost nothing meanwhile.
    settles_at(accounts[1], 3);
}

// An upload left open past its lifetime gives its bytes and files back on
// the service's own timer, though its owner never calls again.
TEST_F(Canvases, UnfinishedUploadsAreSweptWithoutTheirOwner) {
    const Person p = person("cz@example.com");
    // The part arrives but the upload is not completed, so its 700 bytes stay reserved and are not
    // yet used.
    upload_asset(p, std::string(700, 'y'), false);
    ASSERT_EQ(audit(p.account)["counters"]["reservedBytes"], 700);
    // One second past 24 hours, so the upload has outlived its time by the service's clock.
    move_clock(24 * 3600 + 1);
    Json report;
    // The audit reads the uploads before the counters: a sweep that lands between the two
    // shows the upload open beside counters already released, so both are waited for.
    const auto swept = [](const Json& r) {
        // The swept upload stays in the report as one entry marked expired; it does not vanish
        // from the list.
        return r["counters"]["reservedBytes"] == 0 && r["uploads"].size() == 1 && r["uploads"][0]["state"] == "expired";
    };
    const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(30));
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        report = audit(p.account);
    } while (!swept(report) && std::chrono::steady_clock::now() < until);
    // These repeat the conditions of the loop one by one, so that after a timeout the message
    // tells which of them was not met.
    EXPECT_EQ(report["counters"]["reservedBytes"], 0) << report.dump();
    ASSERT_EQ(report["uploads"].size(), 1u);
    EXPECT_EQ(report["uploads"][0]["state"], "expired");
    EXPECT_EQ(report["clean"], true) << report.dump();
}

TEST_F(Canvases, CollaborationsAreEmptyUntilSeededAndOnlyTheAccountsOwn) {
    const Person a = person("ch@example.com");
    const Person b = person("ci@example.com");
    for (Via via : {Via::Desktop, Via::Web}) {
        EXPECT_EQ(a.call(via, "GET", "/collaborations").body, (Json{{"canvases", Json::array()}}));
    }
    const Json entry = {{"token", std::string(42, 'A') + "E"}, {"canvasId", new_uuid()}, {"name", "Shared board"},
                        {"ownerName", "Owner"},               {"updatedAt", 1700000000}, {"firstEditedAt", 1690000000}};
    control("POST", "/__test/collaborations", {{"accountId", a.account}, {"canvases", Json::array({entry})}});
    for (Via via : {Via::Desktop, Via::Web}) {
        // The seeded entry comes back member for member, with its token and times unchanged, from
        // either session.
        EXPECT_EQ(a.call(via, "GET", "/collaborations").body, (Json{{"canvases", Json::array({entry})}}));
        EXPECT_TRUE(b.call(via, "GET", "/collaborations").body["canvases"].empty());
    }
}

TEST_F(Canvases, EveryRouteWantsASession) {
    const std::string id = new_uuid();
    const std::pair<std::string, std::string> routes[] = {
        {"GET", "/canvases"},          {"GET", "/canvases/" + id + "/manifest"}, {"POST", "/canvases/" + id + "/commits"},
        {"GET", "/mutations/" + id},   {"GET", "/changes"},                      {"GET", "/collaborations"}};
    // A client that does not sign in, so it has no session to send.
    auto anonymous = browser();
    for (const auto& [method, path] : routes) {
        // The credential is one that no sign-in gave out. The commit route gets an empty object,
        // which is no valid commit body, so a 401 also shows that the session is judged before the
        // body.
        const NativeAnswer desktop = native(method, path, method == "POST" ? std::optional<Json>(Json::object()) : std::nullopt,
                                            std::string(43, 'A'));
        EXPECT_EQ(desktop.status, 401) << path;
        EXPECT_EQ(desktop.code(), "invalid_session_credential") << path;
        const WebAnswer web = anonymous->json(method, kApi + path);
        EXPECT_EQ(web.status, 401) << path;
        EXPECT_EQ(web.json().value_or(Json()).value("code", ""), "session_required") << path;
    }
}

// Canvas ids are each account's own: another account reads none of them,
// its preconditions answer as for an id nobody has, and committing the same
// id makes a canvas of its own beside the first.
TEST_F(Canvases, TwoAccountsCommittingTheSameIdEachKeepTheirOwnCanvas) {
    const Person a = person("cj@example.com");
    const Person b = person("ck@example.com");
    const std::string canvas = new_uuid();
    const std::string mutation = new_uuid();
    const Json mine = manifest_of(canvas, project_of(canvas, "Mine"));
    const Answer created = a.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                  commit_body(mutation, std::nullopt, mine), precondition_for(std::nullopt));
    ASSERT_EQ(created.status, 201);
    const std::string head = created.body["revision"];
    // Taken before the other account tries anything. The comparison after the loop shows that the
    // refused attempts changed nothing in this account's records.
    const Json before = audit(a.account);

    for (Via via : {Via::Desktop, Via::Web}) {
        SCOPED_TRACE(via_name(via));
        const std::string nobodys = new_uuid();
        const Json theirs = manifest_of(canvas, project_of(canvas, "Theirs"));
        EXPECT_EQ(b.call(via, "GET", "/canvases/" + canvas + "/manifest").status, 404);
        EXPECT_EQ(b.call(via, "GET", "/mutations/" + mutation).status, 404);
        // The same answer as for an id that no account has.
        const Answer on_head = b.call(via, "POST", "/canvases/" + canvas + "/commits",
                                      commit_body(new_uuid(), head, theirs), precondition_for(head));
        const Answer on_nothing = b.call(via, "POST", "/canvases/" + nobodys + "/commits",
                                         commit_body(new_uuid(), head, manifest_of(nobodys, project_of(nobodys, "N"))),
                                         precondition_for(head));
        EXPECT_EQ(on_head.status, 412) << on_head.body.dump();
        EXPECT_EQ(on_head.status, on_nothing.status);
        EXPECT_EQ(on_head.code(), on_nothing.code());
        EXPECT_TRUE(b.call(via, "GET", "/canvases").body["canvases"].empty());
        EXPECT_TRUE(b.call(via, "GET", "/changes").body["changes"].empty());
    }
    // Compares the whole report, so a change in any part that it covers is noticed.
    EXPECT_EQ(audit(a.account), before);

    // B's first commit of the same id, with A's mutation id as well.
    const Json theirs = manifest_of(canvas, project_of(canvas, "Theirs"));
    const Answer own = b.call(Via::Web, "POST", "/canvases/" + canvas + "/commits",
                              commit_body(mutation, std::nullopt, theirs), precondition_for(std::nullopt));
    // A 201 and not a 409 although the first account has used this mutation id with other content:
    // receipts belong to an account, as canvases do.
    ASSERT_EQ(own.status, 201) << own.body.dump();
    const Answer next = a.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                               commit_body(new_uuid(), head, manifest_of(canvas, project_of(canvas, "Mine 2"))),
                               precondition_for(head));
    // The first account can still commit on its old head, so the other's canvas of the same id did
    // not move it.
    ASSERT_EQ(next.status, 201) << next.body.dump();

    for (Via via : {Via::Desktop, Via::Web}) {
        SCOPED_TRACE(via_name(via));
        EXPECT_EQ(a.call(via, "GET", "/canvases/" + canvas + "/manifest").body["project"]["name"], "Mine 2");
        EXPECT_EQ(b.call(via, "GET", "/canvases/" + canvas + "/manifest").body["project"]["name"], "Theirs");
        // The same mutation id leads each account to its own revision.
        EXPECT_EQ(a.call(via, "GET", "/mutations/" + mutation).body.value("resultId", ""), head);
        EXPECT_EQ(b.call(via, "GET", "/mutations/" + mutation).body.value("resultId", ""),
                  own.body.value("revision", ""));
        const Json listed = b.call(via, "GET", "/canvases").body["canvases"];
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].value("revision", ""), own.body.value("revision", ""));
    }
    EXPECT_EQ(audit(a.account)["clean"], true) << audit(a.account).dump();
    EXPECT_EQ(audit(b.account)["clean"], true) << audit(b.account).dump();
}

TEST_F(Canvases, OneCommitSentEightTimesAtOnceMakesOneRevision) {
    const Person p = person("cl@example.com");
    const std::string canvas = new_uuid();
    const Json body = commit_body(new_uuid(), std::nullopt, manifest_of(canvas, project_of(canvas, "Race")));
    // Written out as one raw request, so that eight identical copies with the same mutation id can
    // go out together. The shared clients send one call after another.
    const std::string request = json_request(kApi + "/canvases/" + canvas + "/commits", body,
                                             {"Authorization: Bearer " + p.credential, "If-None-Match: *"});
    const auto answers = send_at_once(service().https_port(), service().ca_file().string(),
                                      std::vector<std::string>(8, request));
    std::set<std::string> revisions;
    int created = 0;
    for (const auto& a : answers) {
        ASSERT_TRUE(a.status == 200 || a.status == 201) << a.status << " " << a.body;
        // The comparison is 0 or 1, so this counts the 201 answers.
        created += a.status == 201;
        revisions.insert(a.json().value_or(Json()).value("revision", ""));
    }
    // One of the eight makes the revision and the other seven get its receipt, so there is one
    // 201, seven times 200 and a single revision among them.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(revisions.size(), 1u);
    const Json report = audit(p.account);
    EXPECT_EQ(report["revisions"].size(), 1u);
    EXPECT_EQ(report["clean"], true);
}


// Checks the test control itself, because the fault tests below depend on a pattern hitting just
// the route it is meant for.
TEST_F(Canvases, FaultPatternsMatchOneSegmentPerStar) {
    const Person p = person("cm@example.com");
    const std::string canvas = new_uuid();
    create_canvas(p, canvas);
    const std::string path = "/canvases/" + canvas + "/manifest";
    struct Case {
        std::string pattern;
        bool hits;
    };
    const Case cases[] = {
        {kApi + "/canvases/*/manifest", true},  {kApi + "/*/*/manifest", true},
        {kApi + "/*/manifest", false},          {kApi + "/canvases/*", false},
        {kApi + "/canvases/*/manifest/*", false}, {kApi + "/canvases/" + canvas + "/manifest", true},
    };
    for (const auto& c : cases) {
        // Clears the fault of the case before, which has no limit on its uses and would go on
        // answering with 418.
        control("DELETE", "/__test/faults");
        control("POST", "/__test/faults", {{"path", c.pattern}, {"status", 418}, {"code", "scripted"}});
        EXPECT_EQ(p.call(Via::Desktop, "GET", path).status, c.hits ? 418 : 200) << c.pattern;
    }
}

// Plays the case where the service has stored a commit and the client does not learn of it. The
// client must be able to find out from the receipt, or send the commit again without making a
// second revision.
TEST_F(Canvases, AnAfterFaultLosesTheAnswerOfACommitThatWasMade) {
    const Person p = person("cn@example.com");
    struct Case {
        const char* what;
        Json fault;
        int status;  // what the client sees; 0: no answer
    };
    const Case cases[] = {
        {"dropped", {{"drop", true}}, 0},
        {"replaced", {{"status", 503}, {"code", "service_busy"}}, 503},
        {"held, then dropped", {{"hold", true}}, 0},
    };
    for (const auto& c : cases) {
        const std::string canvas = new_uuid();
        const std::string mutation = new_uuid();
        Json fault = c.fault;
        fault["path"] = kApi + "/canvases/*/commits";
        // In the "after" phase the route has already run, so the fault touches only the answer.
        fault["phase"] = "after";
        // One use, spent on the commit below. Without the limit the same fault would hit the retry
        // too.
        fault["times"] = 1;
        control("POST", "/__test/faults", fault);
        const Json body = commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "Lost")));
        std::thread release;
        if (c.fault.contains("hold")) {
            // The call below does not return while its request is held, so the release has to come
            // from a second thread. It looks 200 times, 25 ms apart, which is about five seconds,
            // and then fails the test.
            release = std::thread([&] {
                for (int i = 0; i < 200; ++i) {
                    const Json holds = control_client().json("GET", "/__test/holds", {}, {}).json().value_or(Json());
                    if (!holds["holds"].empty()) {
                        EXPECT_EQ(holds["holds"][0]["phase"], "after");
                        EXPECT_EQ(holds["holds"][0]["path"], kApi + "/canvases/" + canvas + "/commits");
                        control("POST", "/__test/holds/release", {{"id", holds["holds"][0]["id"]}, {"action", "drop"}});
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
                ADD_FAILURE() << "no hold appeared";
            });
        }
        const Answer lost = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits", body,
                                   precondition_for(std::nullopt));
        // Only the held case starts this thread, and joining one that was not started would throw.
        if (release.joinable()) release.join();
        EXPECT_EQ(lost.status, c.status) << c.what << " " << lost.error;
        const Answer receipt = p.call(Via::Desktop, "GET", "/mutations/" + mutation);
        ASSERT_EQ(receipt.status, 200) << c.what;
        // The same body goes out again through the other session. A 200 with the revision from the
        // receipt shows that the first attempt was the one that counted.
        const Answer again = p.call(Via::Web, "POST", "/canvases/" + canvas + "/commits", body,
                                    precondition_for(std::nullopt));
        EXPECT_EQ(again.status, 200) << c.what;
        EXPECT_EQ(again.body["revision"], receipt.body["resultId"]) << c.what;
    }
    // One revision for each of the three cases, so the retries made none.
    EXPECT_EQ(audit(p.account)["revisions"].size(), 3u);
    EXPECT_EQ(audit(p.account)["clean"], true);
}

// Here the request is stopped before its route runs, so the release decides whether the commit
// takes place at all.
TEST_F(Canvases, AHeldRequestGoesOnAsReleased) {
    const Person p = person("co@example.com");
    struct Case {
        const char* what;
        Json release;
        int status;
        bool stored;
    };
    const Case cases[] = {
        {"continue", {{"action", "continue"}}, 201, true},
        {"status", {{"action", "status"}, {"status", 503}, {"code", "service_busy"}}, 503, false},
        {"drop", {{"action", "drop"}}, 0, false},
    };
    for (const auto& c : cases) {
        const std::string canvas = new_uuid();
        const std::string mutation = new_uuid();
        // No phase is given, and the hold then comes before the route, as the check on the holds
        // list below expects.
        control("POST", "/__test/faults", {{"path", kApi + "/canvases/*/commits"}, {"hold", true}, {"times", 1}});
        std::thread release([&] {
            for (int i = 0; i < 200; ++i) {
                const Json holds = control_client().json("GET", "/__test/holds", {}, {}).json().value_or(Json());
                if (!holds["holds"].empty()) {
                    EXPECT_EQ(holds["holds"][0]["phase"], "before");
                    EXPECT_EQ(holds["holds"][0]["method"], "POST");
                    // Nothing is stored while the request waits.
                    EXPECT_EQ(p.call(Via::Desktop, "GET", "/mutations/" + mutation).status, 404);
                    // Copied because the cases are const and the id of the hold is known only once
                    // it has appeared.
                    Json answer = c.release;
                    answer["id"] = holds["holds"][0]["id"];
                    control("POST", "/__test/holds/release", answer);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ADD_FAILURE() << "no hold appeared";
        });
        // The desktop client: libcurl in the browser stand-in sends a request
        // again once when a reused connection closes without an answer.
        const Answer a = p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                commit_body(mutation, std::nullopt, manifest_of(canvas, project_of(canvas, "Held"))),
                                precondition_for(std::nullopt));
        release.join();
        EXPECT_EQ(a.status, c.status) << c.what;
        // Only "continue" lets the route run. After a scripted status or a drop there must be no
        // receipt, which is the opposite of a fault in the "after" phase.
        EXPECT_EQ(p.call(Via::Desktop, "GET", "/mutations/" + mutation).status, c.stored ? 200 : 404) << c.what;
    }
    EXPECT_EQ(control_client().json("POST", "/__test/holds/release", {{"id", 1}}).status, 404);  // nothing held
}

TEST_F(Canvases, AnswerHeadersCanBeDroppedOrReplacedAfterTheRoute) {
    const Person p = person("cp@example.com");
    const std::string canvas = new_uuid();
    const std::string head = create_canvas(p, canvas);
    const std::string path = kApi + "/canvases/" + canvas + "/manifest";
    control("POST", "/__test/faults", {{"path", path}, {"phase", "after"}, {"dropHeaders", {"etag"}}, {"times", 1}});
    const Answer without = p.call(Via::Desktop, "GET", "/canvases/" + canvas + "/manifest");
    EXPECT_EQ(without.status, 200);
    EXPECT_FALSE(without.etag.has_value());
    // The fault before this one had a single use and is spent, so the two do not act on the same
    // answer.
    control("POST", "/__test/faults",
            {{"path", path}, {"phase", "after"}, {"headers", {{"ETag", "\"not a revision\""}}}, {"times", 1}});
    // Compared as raw text and not through revision_in(), which would turn this malformed tag into
    // an empty string.
    EXPECT_EQ(p.call(Via::Web, "GET", "/canvases/" + canvas + "/manifest").etag, "\"not a revision\"");
    // The replacement was good for one answer, so the next read shows the real tag again.
    EXPECT_EQ(p.call(Via::Web, "GET", "/canvases/" + canvas + "/manifest").etag, "\"" + head + "\"");
    // Header edits belong to the answer the route gave.
    const WebAnswer refused = control_client().json("POST", "/__test/faults", {{"path", path}, {"dropHeaders", {"etag"}}});
    // No phase is named here, so the fault would act before the route, where there is no answer
    // yet whose headers could be dropped.
    EXPECT_EQ(refused.status, 400);
}

// A binding is accepted only if the asset belongs to the committing account, its upload is
// complete and the byte count is the true one. Each refused case breaks one of these.
TEST_F(Canvases, CommitsBindOnlyTheAccountsCompletedAssetsOfTheirBytes) {
    const Person a = person("cq@example.com");
    const Person b = person("cr@example.com");
    const Binding done = upload_asset(a, std::string(1000, 'x'));
    const Binding open = upload_asset(a, std::string(700, 'y'), false);
    const Binding theirs = upload_asset(b, std::string(500, 'z'));
    const std::string canvas = new_uuid();
    // Uses the local name of the binding in the project too, so the two lists agree and only the
    // asset itself can be at fault. There is no base, which holds for each refused case because
    // none of them creates the canvas.
    auto commit_with = [&](const Person& who, const Binding& binding) {
        return who.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                        commit_body(new_uuid(), std::nullopt,
                                    manifest_of(canvas, project_of(canvas, "Media", {binding.local_asset_id}), {binding})),
                        precondition_for(std::nullopt));
    };
    struct Case {
        const char* what;
        // A reference, because a Person owns its web client through a unique_ptr and so cannot be
        // copied into the table.
        const Person& who;
        Binding binding;
    };
    const Case refused[] = {
        {"other bytes", a, {done.local_asset_id, done.asset_id, 999}},
        {"an upload not completed", a, open},
        {"another account's asset", b, done},
        {"an asset id never made", a, {done.local_asset_id, new_uuid(), 1000}},
    };
    for (const auto& c : refused) {
        const Answer answer = commit_with(c.who, c.binding);
        EXPECT_EQ(answer.status, 422) << c.what << " " << answer.body.dump();
        EXPECT_EQ(answer.code(), "invalid_asset_binding") << c.what;
    }
    const Json before = audit(a.account);
    const Answer bound = commit_with(a, done);
    ASSERT_EQ(bound.status, 201) << bound.body.dump();
    const Answer head = a.call(Via::Web, "GET", "/canvases/" + canvas + "/manifest");
    EXPECT_EQ(head.body["assets"], (Json::array({{{"localAssetId", done.local_asset_id},
                                                   {"assetId", done.asset_id},
                                                   {"bytes", 1000}}})));
    const std::int64_t manifest_bytes = std::int64_t(to_json_text(head.body).size());
    // The completed asset counts with its 1,000 bytes next to the manifest text. The open upload
    // is kept apart as 700 reserved bytes.
    EXPECT_EQ(quota(a)["usedBytes"], 1000 + manifest_bytes);
    EXPECT_EQ(quota(a)["reservedBytes"], 700);
    const Json after = audit(a.account);
    EXPECT_EQ(after["clean"], true) << after.dump();
    // Binding an asset to a canvas must leave the asset records as they were.
    EXPECT_EQ(after["assets"], before["assets"]);
    EXPECT_EQ(audit(b.account)["clean"], true);
    EXPECT_EQ(commit_with(b, theirs).status, 201);  // b's own canvas of the same id
}

// Walks through the size limits from the inside out, each with its own answer: the description,
// the manifest around it, and the whole request body.
TEST_F(Canvases, EveryStoredManifestFitsWhatTheWebEditionReads) {
    const Person p = person("cs@example.com");
    // Set far above the sizes used here, so that a 413 comes from a size limit and not from the
    // quota.
    control("POST", "/__test/quota", {{"accountId", p.account}, {"quotaBytes", 100'000'000}});
    const std::string canvas = new_uuid();
    const Json largest = project_of(canvas, "x");
    auto commit_of = [&](const Json& project, const std::optional<std::string>& base) {
        return p.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                      commit_body(new_uuid(), base, manifest_of(canvas, project)), precondition_for(base));
    };
    // The largest description the outbox keeps, 8 MiB, is stored and read back.
    const Answer stored = commit_of(project_of_size(canvas, 8'388'608), std::nullopt);
    ASSERT_EQ(stored.status, 201) << stored.body.dump();
    const Answer read = p.call(Via::Desktop, "GET", "/canvases/" + canvas + "/manifest");
    ASSERT_EQ(read.status, 200) << read.error;
    // The limit for the whole manifest is 4,096 bytes above the 8,388,608 of the description,
    // which leaves room for the members around it.
    EXPECT_LE(to_json_text(read.body).size(), 8'392'704u);
    EXPECT_EQ(to_json_text(read.body["project"]).size(), 8'388'608u);

    // A manifest past the web edition's read limit, inside the body limit.
    const std::string head = stored.body["revision"];
    // The description alone is 296 bytes past the 8,392,704 allowed for the manifest. It breaks
    // the limit for descriptions as well, but the manifest limit is the one that answers.
    const Answer too_large = commit_of(project_of_size(canvas, 8'393'000), head);
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(too_large.code(), "manifest_too_large");
    // A description one byte over 8 MiB whose manifest still fits.
    const Answer over = commit_of(project_of_size(canvas, 8'388'609), head);
    EXPECT_EQ(over.status, 422);
    EXPECT_EQ(over.code(), "invalid_project");
    // A body past what the proxy may send is refused while it arrives.
    const Answer body = commit_of(project_of_size(canvas, 8'460'000), head);
    EXPECT_EQ(body.status, 413);
    // The refused commits left the history with the first, largest revision alone.
    EXPECT_EQ(audit(p.account)["revisions"].size(), 1u);
}

}  // namespace
}  // namespace pw::testing
