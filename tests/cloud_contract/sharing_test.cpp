// Sharing settings and shared canvases: who reaches a token's canvas with
// which role, what viewers and strangers may not do, collaborations, and
// the limits on guessing accounts and tokens.

#include <thread>

#include "cloud_contract/canvas_support.h"
#include "core/sha256.h"

namespace pw::testing {
namespace {

// These tests drive sharing through the service's HTTP routes as owner, members, strangers and
// signed-out browsers. Most begin with people from person() and a canvas from live_canvas(), then
// change its settings with save(), which yields the token that the shared routes are built on.
// Settings carry a version that goes up by one with each accepted save, so a test has to pass the
// current number and keep its saves in step. Uploads, room operations and held waits are then
// tried through that token, and the roles decide the answers.
class Sharing : public CloudContract {
protected:
    // Gives a person both ways in: a native credential tied to the device, and a browser holding
    // its own cookie session. The login relies on create_account's default password being "correct
    // horse". The check is an EXPECT because ASSERT macros can't be used in a function that
    // returns a value.
    Person person(const std::string& email, const char* device = kDeviceA) {
        Person p;
        p.account = create_account(email);
        p.credential = sign_in(email, device)["credential"];
        p.web = browser();
        EXPECT_EQ(p.web->json("POST", kApi + "/auth/password/login", {{"email", email}, {"password", "correct horse"}})
                      .status,
                  200);
        return p;
    }

    // A canvas of the owner with its room open.
    std::string live_canvas(const Person& owner) {
        const std::string canvas = new_uuid();
        // The first commit has no parent, so both the body and the precondition carry nullopt
        // instead of a revision.
        const Answer made = owner.call(Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
                                       commit_body(new_uuid(), std::nullopt, manifest_of(canvas, project_of(canvas, "Shared"))),
                                       precondition_for(std::nullopt));
        EXPECT_EQ(made.status, 201);
        // The room opens on a committed revision, so the commit has to come first and its answer
        // supplies the baseRevision.
        const Answer opened = owner.call(Via::Desktop, "POST", "/canvases/" + canvas + "/live/open",
                                         Json{{"baseRevision", made.body["revision"]}});
        EXPECT_EQ(opened.status, 200);
        return canvas;
    }

    // Posts the complete settings and returns the body, for refusals too, so callers can read
    // either the token or the error code. The version is the one the caller believes is stored: a
    // first save passes 0 and gets 1 back, and a save that is behind gets 409. Unless rotate is
    // set, the token stays the same from save to save.
    Json save(const Person& owner, const std::string& canvas, const std::string& visibility, const Json& members,
              std::int64_t version, bool rotate = false, int expected = 200) {
        const Answer a = owner.call(Via::Web, "POST", "/canvases/" + canvas + "/sharing",
                                    Json{{"visibility", visibility}, {"version", version}, {"members", members},
                                         {"rotate", rotate}});
        EXPECT_EQ(a.status, expected) << a.body.dump();
        return a.body;
    }

    // Builds a change that sets x to 5 on one item, based on the given room sequence. Each call
    // makes a new mutationId, so two calls are two separate changes and not a repeat of one.
    static Json ops(std::int64_t base, const std::string& id) {
        return {{"mutationId", new_uuid()},
                {"baseSeq", base},
                {"ops", Json::array({{{"type", "set"}, {"id", id}, {"fields", {{"x", 5}}}}})},
                {"assets", Json::array()}};
    }
};

TEST_F(Sharing, TheOwnerSavesSettingsThatOthersCannotSee) {
    const Person owner = person("sa@example.com");
    const Person other = person("sb@example.com", kDeviceB);
    const std::string canvas = live_canvas(owner);
    const std::string path = "/canvases/" + canvas + "/sharing";
    // The whole body is compared, so this also shows that a canvas has no token before its first
    // save.
    EXPECT_EQ(owner.call(Via::Desktop, "GET", path).body,
              (Json{{"visibility", "private"}, {"members", Json::array()}, {"version", 0}}));
    // Someone else's canvas must answer just like an id that doesn't exist, in status and in code.
    // A difference would tell a stranger which canvas ids are real.
    for (Via via : {Via::Desktop, Via::Web}) {
        const Answer theirs = other.call(via, "GET", path);
        const Answer none = other.call(via, "GET", "/canvases/" + new_uuid() + "/sharing");
        EXPECT_EQ(theirs.status, 404);
        EXPECT_EQ(theirs.code(), none.code());
        EXPECT_EQ(other.call(via, "POST", path, Json{{"visibility", "link"}, {"version", 0}, {"members", Json::array()}})
                      .status,
                  404);
    }
    // The address goes in with spaces and capitals and is matched and returned trimmed and in
    // lower case. The comparisons further down rely on that form.
    const Json saved = save(owner, canvas, "restricted", Json::array({{{"email", "  SB@Example.COM "}, {"role", "editor"}}}), 0);
    EXPECT_EQ(saved["members"], Json::array({{{"email", "sb@example.com"}, {"role", "editor"}}}));
    EXPECT_EQ(saved["version"], 1);
    ASSERT_TRUE(saved["token"].is_string());
    EXPECT_EQ(saved["token"].get<std::string>().size(), 43u);

    // Two things are wrong here: the version is 0 while 1 is stored, and the address has no
    // account. The answer is 409 and not the 404 an unknown address gets below, so the version is
    // judged first.
    const Json stale = save(owner, canvas, "link", Json::array({{{"email", "nobody@example.com"}, {"role", "viewer"}}}),
                            0, false, 409);
    EXPECT_EQ(stale["code"], "share_changed");
    // Version 1 is current, so this save is taken and the stored version becomes 2. The member
    // list is sent back exactly as the service returned it.
    const Json rotated = save(owner, canvas, "link", saved["members"], 1, true);
    EXPECT_NE(rotated["token"], saved["token"]);
    // Rotation ends the old token for everybody. Even the owner, who may always open the canvas,
    // gets 404 through it.
    EXPECT_EQ(owner.web->json("GET", kApi + "/shared/" + saved["token"].get<std::string>() + "/snapshot", {}, {}).status,
              404);

    struct Row {
        const char* name;
        Json members;
        int status;
        const char* code;
    };
    Json fifty_one = Json::array();
    for (int i = 0; i < 51; ++i) fifty_one.push_back({{"email", "sb@example.com"}, {"role", "viewer"}});
    const std::vector<Row> rows = {
        {"an unregistered address", Json::array({{{"email", "nobody@example.com"}, {"role", "viewer"}}}), 404,
         "share_account_unavailable"},
        {"the owner", Json::array({{{"email", "SA@example.com"}, {"role", "viewer"}}}), 400, "invalid_request"},
        {"an address twice",
         Json::array({{{"email", "sb@example.com"}, {"role", "viewer"}}, {{"email", "SB@example.com"}, {"role", "editor"}}}),
         400, "invalid_request"},
        {"another role", Json::array({{{"email", "sb@example.com"}, {"role", "owner"}}}), 400, "invalid_request"},
        {"more than fifty", fifty_one, 400, "invalid_request"},
    };
    // Every row passes version 2, which works only because a refused save leaves the version
    // alone. If one row were accepted, the rows after it would answer 409 instead of their own
    // status.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json refused = save(owner, canvas, "restricted", row.members, 2, false, row.status);
        EXPECT_EQ(refused["code"], row.code);
    }
    // Unknown addresses are counted: past twenty an hour, the answer is 429.
    int limited = 0;
    // Each turn names a new address, x0 to x20. The unregistered row above was such a try too, so
    // the limit may be met before the last turn. That is why at least one 429 is asked for and not
    // an exact number.
    for (int i = 0; i < 21; ++i) {
        const Answer a = owner.call(Via::Desktop, "POST", "/canvases/" + canvas + "/sharing",
                                    Json{{"visibility", "restricted"}, {"version", 2},
                                         {"members", Json::array({{{"email", "x" + std::to_string(i) + "@example.com"},
                                                                   {"role", "viewer"}}})}});
        if (a.status == 429) ++limited;
    }
    EXPECT_GE(limited, 1);
}

// Each visibility against each kind of visitor: the role a snapshot shows,
// or the refusal, and whether an operation is taken.
TEST_F(Sharing, EachVisitorGetsTheRoleTheSettingsGive) {
    const Person owner = person("sc@example.com");
    const Person editor = person("sd@example.com", kDeviceB);
    const Person viewer = person("se@example.com", kDeviceC);
    // The stranger signs in with the editor's device id but as another account. Access must follow
    // the account, not the device.
    const Person stranger = person("sf@example.com", kDeviceB);
    const std::string canvas = live_canvas(owner);
    const Json members = Json::array({{{"email", "sd@example.com"}, {"role", "editor"}},
                                      {{"email", "se@example.com"}, {"role", "viewer"}}});
    const Json first = save(owner, canvas, "restricted", members, 0);
    // One token serves the whole test, since none of the later saves asks for a rotation.
    const std::string token = first["token"];
    const std::string base = kApi + "/shared/" + token;
    auto anonymous = browser();

    struct Row {
        const char* visibility;
        // In these columns 403 means a known account without access, and 401 means a visitor who
        // isn't signed in and might gain access by signing in.
        int owner, editor, viewer, stranger, anyone;  // snapshot statuses
    };
    const std::vector<Row> rows = {
        {"restricted", 200, 200, 200, 403, 401},
        {"link", 200, 200, 200, 200, 200},
        {"private", 200, 403, 403, 403, 401},
    };
    // Counts along with the stored version, which the save above brought to 1. The link row sends
    // 1, the private row sends 2, and the saves after the loop send 3, 4 and 5.
    std::int64_t version = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.visibility);
        // The restricted row skips its save because those settings are already in force. The
        // private row still sends the member list, which shows that being listed gives no access
        // while the canvas is private.
        if (std::string(row.visibility) != "restricted") save(owner, canvas, row.visibility, members, version++);
        EXPECT_EQ(owner.web->json("GET", base + "/snapshot", {}, {}).status, row.owner);
        EXPECT_EQ(editor.web->json("GET", base + "/snapshot", {}, {}).status, row.editor);
        EXPECT_EQ(viewer.web->json("GET", base + "/snapshot", {}, {}).status, row.viewer);
        EXPECT_EQ(stranger.web->json("GET", base + "/snapshot", {}, {}).status, row.stranger);
        EXPECT_EQ(anonymous->json("GET", base + "/snapshot", {}, {}).status, row.anyone);
    }
    save(owner, canvas, "link", members, version++);
    // Under link visibility a named editor keeps the editor role, while a visitor without a
    // session is only a viewer, as checked below.
    const Json seen = editor.web->json("GET", base + "/snapshot", {}, {}).json().value_or(Json());
    EXPECT_EQ(seen["role"], "editor");
    EXPECT_EQ(seen["viewerAccountId"], editor.account);
    EXPECT_EQ(seen["live"], true);
    EXPECT_EQ(seen["manifest"]["canvasId"], canvas);
    EXPECT_EQ(anonymous->json("GET", base + "/snapshot", {}, {}).json().value_or(Json())["role"], "viewer");
    // The field must be missing altogether for a visitor without an account, not present and
    // empty.
    EXPECT_FALSE(anonymous->json("GET", base + "/snapshot", {}, {}).json().value_or(Json()).contains("viewerAccountId"));

    const WebClient::Headers csrf = {"X-Plumweft-CSRF: 1", "Content-Type: application/json"};
    // The link lets all three of these visitors read, so each refusal is about the role. That is
    // also why the signed-out browser gets 403 here and not 401.
    EXPECT_EQ(viewer.web->send("POST", base + "/ops", to_json_text(ops(0, "note-1")), csrf).status, 403);
    EXPECT_EQ(stranger.web->send("POST", base + "/ops", to_json_text(ops(0, "note-1")), csrf).status, 403);
    EXPECT_EQ(anonymous->send("POST", base + "/ops", to_json_text(ops(0, "note-1")), csrf).status, 403);
    EXPECT_EQ(editor.web->send("POST", base + "/ops", to_json_text(ops(0, "note-1")),
                               {"Content-Type: application/json"})
                  .status,
              403u);  // no CSRF header
    WebClient::Headers mismatch = csrf;
    // This header names the account the sender believes is signed in. The cookie belongs to the
    // editor, who may write, yet naming the viewer gives 401. It keeps a change from being made
    // under a different account than the page was showing.
    mismatch.push_back("X-Plumweft-Account: " + viewer.account);
    EXPECT_EQ(editor.web->send("POST", base + "/ops", to_json_text(ops(0, "note-1")), mismatch).status, 401);
    WebClient::Headers matching = csrf;
    matching.push_back("X-Plumweft-Account: " + editor.account);
    // The same change passes once the named account and the cookie agree. It is the first change
    // the room accepts, which is why a later one is based on 1.
    EXPECT_EQ(editor.web->send("POST", base + "/ops", to_json_text(ops(0, "note-1")), matching).status, 201);

    const Json collaborations = editor.call(Via::Desktop, "GET", "/collaborations").body;
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(collaborations["canvases"].size(), 1u);
    EXPECT_EQ(collaborations["canvases"][0]["token"], token);
    EXPECT_EQ(collaborations["canvases"][0]["canvasId"], canvas);
    EXPECT_EQ(collaborations["canvases"][0]["ownerName"], "sc@example.com");
    // The list holds canvases shared by others, so the owner's own canvas isn't in it.
    EXPECT_EQ(owner.call(Via::Desktop, "GET", "/collaborations").body["canvases"], Json::array());

    // The editor becomes a viewer: the collaboration goes with the access.
    save(owner, canvas, "link", Json::array({{{"email", "sd@example.com"}, {"role", "viewer"}}}), version++);
    // The account is still a member and can still read, but a viewer membership isn't listed as a
    // collaboration.
    EXPECT_EQ(editor.call(Via::Desktop, "GET", "/collaborations").body["canvases"], Json::array());
    EXPECT_EQ(editor.web->send("POST", base + "/ops", to_json_text(ops(1, "note-1")), csrf).status, 403);

    // Leaving drops the membership: the member is a link viewer again.
    save(owner, canvas, "restricted", members, version++);
    // The canvas is restricted at this point so that leaving has a visible effect: the snapshot
    // turns to 403. Under link visibility the same person would still get 200 as a viewer.
    EXPECT_EQ(editor.web->send("POST", base + "/leave", "{}", csrf).status, 200);
    EXPECT_EQ(editor.web->json("GET", base + "/snapshot", {}, {}).status, 403);
    // Leaving takes only the leaver off the owner's list. The other member stays with the same
    // role.
    EXPECT_EQ(owner.call(Via::Desktop, "GET", "/canvases/" + canvas + "/sharing").body["members"],
              Json::array({{{"email", "se@example.com"}, {"role", "viewer"}}}));
}

TEST_F(Sharing, LosingAccessEndsAHeldWaitAndARemovedCanvasAnswersGone) {
    const Person owner = person("sg@example.com");
    const Person editor = person("sh@example.com", kDeviceB);
    const std::string canvas = live_canvas(owner);
    const Json members = Json::array({{{"email", "sh@example.com"}, {"role", "editor"}}});
    const std::string token = save(owner, canvas, "restricted", members, 0)["token"];
    const std::string base = kApi + "/shared/" + token;
    // The hold is a full minute, so a wait that ends soon after the settings change was ended by
    // that change and not by running out of time.
    control("POST", "/__test/live/hold", {{"milliseconds", 60'000}});
    // Written by the waiter thread and read only after join(), which orders the two accesses, so
    // no atomic is needed.
    long status = 0;
    // Until the join, editor.web belongs to this thread and must not be used elsewhere. Nothing in
    // between may return early either: destroying a std::thread that hasn't been joined ends the
    // whole program, so only EXPECT checks belong there.
    std::thread waiter([&] { status = editor.web->json("GET", base + "/wait?after=0", {}, {}).status; });
    // Waits until the service reports one held request, for at most 400 tries of 25 ms, about ten
    // seconds. Without this the save could arrive before the wait does, and the 403 would come
    // from the check on entry and not from a wait cut short.
    for (int i = 0; i < 400 && control_client().json("GET", "/__test/live/held", {}, {}).json().value_or(Json())["held"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    save(owner, canvas, "private", members, 1);
    waiter.join();
    EXPECT_EQ(status, 403);
    // Shortens the hold again, now that the long one has done its work.
    control("POST", "/__test/live/hold", {{"milliseconds", 25'000}});

    // Access is given back first, so that the 410 below can only come from the removal and not
    // from the private setting.
    save(owner, canvas, "link", members, 2);
    // Removal has to name the room's current base revision. No change was sent to this room, so
    // the expected sequence is still 0.
    const Json snapshot = owner.call(Via::Desktop, "GET", "/canvases/" + canvas + "/live/snapshot").body;
    ASSERT_EQ(owner.call(Via::Desktop, "POST", "/canvases/" + canvas + "/live/remove",
                         Json{{"baseRevision", snapshot["baseRevision"]}, {"expectedGeneration", 0}, {"expectedSeq", 0}})
                  .status,
              200);
    // A removed canvas answers 410 with its own code, not the 404 of an unknown token, so the
    // holder of a once good link learns that the canvas is gone.
    const auto gone = editor.web->json("GET", base + "/snapshot", {}, {});
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.json().value_or(Json())["code"], "canvas_removed");
}

// Unknown tokens count against the address: past sixty a minute even a
// real token answers 429, so a guess cannot be confirmed.
TEST_F(Sharing, GuessingTokensIsCutOffPerAddress) {
    const Person owner = person("si@example.com");
    const std::string canvas = live_canvas(owner);
    const std::string token = save(owner, canvas, "link", Json::array(), 0)["token"];
    // This browser never signs in, so the guesses aren't counted against an account.
    auto guesser = browser();
    int not_found = 0;
    int limited = 0;
    for (int i = 0; i < 61; ++i) {
        std::string guess(43, 'A');
        // Makes 61 different guesses of a token's length. Turns 0 to 42 put a B at positions 0 to
        // 42, and turns 43 to 60 put a C at positions 0 to 17.
        guess[i % 43] = 'B' + char(i / 43);
        const long s = guesser->json("GET", kApi + "/shared/" + guess + "/snapshot", {}, {}).status;
        if (s == 404) ++not_found;
        if (s == 429) ++limited;
    }
    // Exact counts pin the edge: the sixtieth unknown token still gets 404 and the sixty-first
    // gets 429.
    EXPECT_EQ(not_found, 60);
    EXPECT_EQ(limited, 1);
    // This token belongs to a link canvas, which a signed-out browser may normally open, so only
    // the limit explains the refusal.
    EXPECT_EQ(guesser->json("GET", kApi + "/shared/" + token + "/snapshot", {}, {}).status, 429);
}

TEST_F(Sharing, ATokenReachesOnlyTheMediaItsCanvasBinds) {
    const Person owner = person("sj@example.com");
    // Both pictures belong to the same owner, so the refusals below can't be explained by
    // ownership, only by which canvas binds which picture.
    const Binding picture = upload_asset(owner, "picture bytes");
    const Binding elsewhere = upload_asset(owner, "other bytes");
    // Makes a canvas that binds exactly one picture, shares it by link and returns its id and
    // token. No room is opened, so assets are reached here from the committed manifest alone.
    auto shared_canvas = [&](const Binding& binding) {
        const std::string canvas = new_uuid();
        // The project mentions the picture by its local id, and the binding ties that id to the
        // stored asset. The manifest needs both.
        const Answer made = owner.call(
            Via::Desktop, "POST", "/canvases/" + canvas + "/commits",
            commit_body(new_uuid(), std::nullopt,
                        manifest_of(canvas, project_of(canvas, "Media", {binding.local_asset_id}), {binding})),
            precondition_for(std::nullopt));
        EXPECT_EQ(made.status, 201) << made.body.dump();
        return std::pair(canvas, save(owner, canvas, "link", Json::array(), 0)["token"].get<std::string>());
    };
    const auto [canvas, token] = shared_canvas(picture);
    const auto [other_canvas, other_token] = shared_canvas(elsewhere);
    auto anonymous = browser();
    const std::string base = kApi + "/shared/" + token + "/assets/";
    const WebAnswer whole = anonymous->send("GET", base + picture.asset_id);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "picture bytes");
    // The bytes are plain text, so the type can't have been read from them. The nosniff header
    // tells a browser to keep to the stated type as well.
    EXPECT_EQ(whole.header("content-type"), "image/png");
    EXPECT_EQ(whole.header("x-content-type-options"), "nosniff");
    // Both ends of a byte range are included, so 0-6 is seven bytes, the word "picture".
    const WebAnswer part = anonymous->send("GET", base + picture.asset_id, "", {"Range: bytes=0-6"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "picture");
    // The asset exists and its id is right, but this token's canvas doesn't bind it. The reverse
    // pairing is tried next, and then the matching one, which proves the second token works.
    EXPECT_EQ(anonymous->send("GET", base + elsewhere.asset_id).status, 404);
    EXPECT_EQ(anonymous->send("GET", kApi + "/shared/" + other_token + "/assets/" + picture.asset_id).status, 404);
    EXPECT_EQ(anonymous->send("GET", kApi + "/shared/" + other_token + "/assets/" + elsewhere.asset_id).status, 200);

    // The canvas's page keeps its token out of every referrer.
    const WebAnswer page = anonymous->send("GET", "/s/" + token);
    // The token is part of the page's address, so a referrer sent along with an outgoing request
    // would give the canvas away.
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
}

TEST_F(Sharing, EditorsUploadIntoTheOwnersAccountWithinTheirLimits) {
    const Person owner = person("sk@example.com");
    const Person editor = person("sl@example.com", kDeviceB);
    const Person second = person("sm@example.com", kDeviceC);
    const Person viewer = person("sn@example.com", kDeviceB);
    const std::string canvas = live_canvas(owner);
    const Json members = Json::array({{{"email", "sl@example.com"}, {"role", "editor"}},
                                      {{"email", "sm@example.com"}, {"role", "editor"}},
                                      {{"email", "sn@example.com"}, {"role", "viewer"}}});
    const std::string token = save(owner, canvas, "restricted", members, 0)["token"];
    const std::string base = kApi + "/shared/" + token;
    const WebClient::Headers csrf = {"X-Plumweft-CSRF: 1", "Content-Type: application/json"};
    // Reserves an upload of the given size through the shared route. A new mutationId each time
    // makes every call ask for a reservation of its own, which the count of open uploads below
    // depends on.
    auto reserve = [&](const Person& who, std::int64_t bytes) {
        return who.web->send("POST", base + "/uploads", to_json_text(Json{{"mutationId", new_uuid()}, {"bytes", bytes}}),
                             csrf);
    };
    EXPECT_EQ(reserve(viewer, 10).status, 403);
    // The editor's role allows uploads, so this refusal is about the size alone.
    const WebAnswer too_big = reserve(editor, 50'000'001);
    EXPECT_EQ(too_big.status, 400);
    EXPECT_EQ(too_big.json().value_or(Json())["code"], "invalid_upload_size");

    const std::string bytes = "shared picture";
    // The reservation names the exact size, 14 bytes here, and the part sent below has that
    // length.
    const WebAnswer reserved = reserve(editor, std::int64_t(bytes.size()));
    ASSERT_EQ(reserved.status, 201) << reserved.body;
    const std::string upload = reserved.json().value_or(Json())["uploadId"];
    // The part's hash travels in a header. The body is raw bytes and not JSON, but a request with
    // a cookie session still carries the CSRF header.
    const WebAnswer put = editor.web->send("PUT", base + "/uploads/" + upload + "/parts/1", bytes,
                                           {"Content-Type: application/octet-stream", "X-Plumweft-CSRF: 1",
                                            "X-Content-SHA256: " + sha256_hex(bytes)});
    EXPECT_EQ(put.status, 200) << put.body;
    // The second person is an editor of the same canvas, yet an upload belongs to whoever reserved
    // it. This comes before the real completion, so the 404 can't mean that the upload was already
    // finished.
    EXPECT_EQ(second.web->send("POST", base + "/uploads/" + upload + "/complete", "{}", csrf).status, 404);
    const WebAnswer done = editor.web->send("POST", base + "/uploads/" + upload + "/complete", "{}", csrf);
    ASSERT_EQ(done.status, 200) << done.body;
    // The upload's id becomes the asset's id, so it can be used directly in the asset paths below.
    EXPECT_EQ(done.json().value_or(Json())["assetId"], upload);
    // The finished asset lies in the owner's account. The editor who sent it can't reach it as an
    // asset of their own.
    EXPECT_EQ(owner.call(Via::Desktop, "GET", "/assets/" + upload).status, 200);
    EXPECT_EQ(editor.call(Via::Desktop, "GET", "/assets/" + upload).status, 404);

    // The upload binds into the room as the editor's change.
    const std::string local = new_uuid() + ".png";
    // The item points at the picture by its local name only. The change's assets list ties that
    // name to the stored asset.
    Json image = {{"id", "pic"}, {"type", "image"}, {"title", "p"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                  {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"assetId", local}};
    // Adding the item and binding its asset travel in one change, so the room never holds a
    // picture whose asset is unknown.
    const Json change = {{"mutationId", new_uuid()},
                         {"baseSeq", 0},
                         {"ops", Json::array({{{"type", "add"}, {"item", image}}})},
                         {"assets", Json::array({{{"localAssetId", local}, {"assetId", upload},
                                                  {"bytes", std::int64_t(bytes.size())}}})}};
    EXPECT_EQ(editor.web->send("POST", base + "/ops", to_json_text(change), csrf).status, 201);
    // With the change accepted, the asset can be read through the token, although no new revision
    // was committed here.
    EXPECT_EQ(editor.web->send("GET", base + "/assets/" + upload).body, bytes);

    // Four open uploads per uploader; a fifth waits for one to end.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reserve(second, 100).status, 201);
    // The loop's four reservations are never completed, so they still count. The answer is 409
    // because the conflict passes once an upload ends.
    const WebAnswer fifth = reserve(second, 100);
    EXPECT_EQ(fifth.status, 409);
    EXPECT_EQ(fifth.json().value_or(Json())["code"], "upload_busy");
    // The limit is kept per person and not per canvas: the second editor is full, while the first,
    // whose earlier upload is complete, may still reserve.
    EXPECT_EQ(reserve(editor, 100).status, 201);
}

}  // namespace
}  // namespace pw::testing
