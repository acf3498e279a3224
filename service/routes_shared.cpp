// Sharing settings of a canvas (its owner only) and the routes of a shared
// canvas under "/shared/<token>/": its snapshot, the change log and its held
// wait, operations of editors, and leaving. A visitor's access is judged on
// every request, and again at every wake of a held wait.

#include <algorithm>
#include <cctype>

#include "cloud/identifiers.h"
#include "service/auth.h"
#include "service/live_routes.h"
#include "service/shared_canvases.h"
#include "storage/media_table.h"

namespace pw::service {
namespace {

// Optional request header naming the account the client believes it is signed in to; grant_of
// compares it with the session.
constexpr std::string_view kAccountHeader = "X-Plumweft-Account";

// Bundle of references handed to each handler, so that handlers can be plain function pointers. It
// owns nothing: the four objects must outlive the routes that share it.
struct SharingApi {
    ServiceContext& ctx;
    LiveRooms& rooms;
    LiveWaiters& waiters;
    SharedCanvases& shares;
};

// Brings an address to the form in which read_members compares and looks it up: "  Ann " becomes
// "ann", and text of blanks only becomes empty. The casts to unsigned char are needed because
// isspace and tolower are undefined for negative char values.
std::string trimmed_lower(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string out(text);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The key joins the canvas id from the path with the caller's own account id, so another owner's
// canvas id still yields a key under the caller. Whether such a canvas exists is not checked here;
// that is left to the call that uses the key.
Result<LiveRoomKey> owned_key(SharingApi& api, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(api.ctx, req));
    const std::string canvas_id = req.matches[1];
    if (!is_canonical_uuid(canvas_id)) return fail_with(404, "not_found");
    return LiveRoomKey{session.account_id, canvas_id};
}

Result<Reply> show_sharing(SharingApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(owned_key(api, req));
    return Reply::of(200, TRY(api.shares.settings(key)).json());
}

// Members named by e-mail must be registered accounts; an owner who names
// many unknown addresses is slowed down, so the route cannot be used to
// find out which addresses have accounts.
Result<std::vector<ShareMember>> read_members(SharingApi& api, const LiveRoomKey& key, const Json& list) {
    if (!list.is_array() || list.size() > kMaxShareMembers) return fail_with(400, "invalid_request");
    // The owner's row may be absent; the test against naming oneself is then skipped.
    const auto owner = TRY(api.ctx.store.account_by_id(key.account_id));
    std::vector<ShareMember> members;
    for (const auto& entry : list) {
        const auto email = text_member(entry, "email");
        const auto role = text_member(entry, "role");
        if (!email || !role || (*role != "viewer" && *role != "editor")) return fail_with(400, "invalid_request");
        const std::string address = trimmed_lower(*email);
        if (address.empty() || (owner && address == trimmed_lower(owner->email))) {
            return fail_with(400, "invalid_request");
        }
        // Duplicates are compared after trimming and lowering, so "Ann" and " ann" clash.
        // Comparing each with all before it stays cheap because the list is capped at
        // kMaxShareMembers.
        for (const auto& m : members) {
            if (m.email == address) return fail_with(400, "invalid_request");
        }
        auto account = TRY(api.ctx.store.account_by_email(address));
        if (!account) {
            // The count is kept per owner over the last 3600 seconds, not per canvas. The first
            // unknown address ends the request, so one save uses up at most one attempt however
            // many unknown addresses it lists. Past the limit the answer is 429 in place of 404.
            const AttemptLimit limit{"share-unknown:" + key.account_id, api.ctx.now() - 3600, kUnknownMembersPerHour};
            if (!TRY(api.ctx.store.take_attempts({limit}, api.ctx.now()))) return fail_with(429, "too_many_attempts");
            return fail_with(404, "share_account_unavailable");
        }
        members.push_back({address, account->id, *role});
    }
    return members;
}

// Checks run from cheap to costly and nothing is stored until all of them pass. A refusal at any
// step therefore leaves the sharing settings as they were.
Result<Reply> save_sharing(SharingApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(owned_key(api, req));
    const Json body = TRY(json_object_body(req));
    // Others' canvases answer as absent ones, and a stale version as such,
    // before any member is looked up.
    const ShareSettings current = TRY(api.shares.settings(key));
    ShareSave save;
    // A missing visibility becomes the empty string, which the next test refuses with the other
    // unknown values.
    save.visibility = text_member(body, "visibility").value_or("");
    if (save.visibility != "private" && save.visibility != "restricted" && save.visibility != "link") {
        return fail_with(400, "invalid_request");
    }
    const auto version = json_int64_field(body, "version");
    if (!version || *version < 0) return fail_with(400, "invalid_request");
    save.version = *version;
    // The owner must be editing the settings as they now stand: with version 5 stored, a request
    // carrying 4 gets 409. The version also goes along to save.
    if (save.version != current.version) return fail_with(409, "share_changed");
    const auto rotate = body.find("rotate");
    // Only a JSON true asks for rotation; an absent member, the number 1 or the text "true" all
    // count as false.
    save.rotate = rotate != body.end() && rotate->is_boolean() && rotate->get<bool>();
    // An absent "members" is read as an empty list, so the request must carry every member that is
    // to be named in the save.
    save.members = TRY(read_members(api, key, body.value("members", Json::array())));
    const ShareSettings saved = TRY(api.shares.save(key, save, api.ctx.random));
    // Held waits of visitors who lost access end now.
    api.waiters.wake(key, WaiterAsk::Access);
    return Reply::of(200, saved.json());
}

// The visitor's access to the token's canvas. Unknown tokens count against
// the address, so tokens cannot be guessed at speed.
Result<ShareGrant> grant_of(ServiceContext& ctx, SharedCanvases& shares, const HttpRequest& req,
                            const std::string& token) {
    // The count belongs to the visitor's network as client_network gives it, over a window of 60
    // seconds, so visitors on one network share it.
    const std::string key = "share-token:" + client_network(req.remote_addr);
    const std::int64_t since = ctx.now() - 60;
    // Tested before the token is looked up, so a network over the limit gets 429 even for a good
    // token until the misses age out of the window.
    if (TRY(ctx.store.failure_count(key, since)) >= kUnknownTokensPerMinute) return fail_with(429, "too_many_attempts");
    std::optional<SharedCanvases::TokenRow> row;
    // A token of the wrong form skips the database but leaves row empty, so it is counted and
    // answered just like an unknown one.
    if (is_base64url_token(token)) row = TRY(shares.by_token(token));
    if (!row) {
        // The miss is counted under the key read above. Other requests may have used up the limit
        // since that first test, in which case this one too answers 429 instead of 404.
        if (!TRY(ctx.store.take_attempts({{key, since, kUnknownTokensPerMinute}}, ctx.now()))) {
            return fail_with(429, "too_many_attempts");
        }
        return fail_with(404, "not_found");
    }
    // The token was a real one, so this is not counted as a miss, and 410 tells the visitor that
    // the canvas is gone rather than unknown.
    if (row->removed) return fail_with(410, "canvas_removed");
    std::optional<std::string> viewer;
    // Having no session is allowed and leaves viewer empty, which means an anonymous visitor. Any
    // other session error is returned as it is, not turned into an anonymous visit.
    if (auto session = authenticate_request(ctx, req)) {
        viewer = session->account_id;
    } else if (session.error().text != "session_required") {
        return tl::unexpected(session.error());
    }
    // Tested only when the header is sent. A page that still believes it is account A, while the
    // session is B's or has ended, gets 401 instead of acting under the wrong identity.
    if (req.has_header(kAccountHeader) && (!viewer || req.get_header_value(kAccountHeader) != *viewer)) {
        return fail_with(401, "account_mismatch");
    }
    const std::string role = TRY(share_role(*row, viewer));
    return ShareGrant{row->room, token, role, viewer};
}

// Each pattern under "/shared/" has the token as its first group, so matches[1] is the token;
// matches[0] would be the whole path.
Result<ShareGrant> grant_here(SharingApi& api, const HttpRequest& req) {
    return grant_of(api.ctx, api.shares, req, req.matches[1]);
}

Result<Reply> shared_snapshot(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    Json answer = TRY(api.rooms.snapshot(grant.room));
    answer["role"] = grant.role;
    // Set only for a signed-in visitor; an anonymous one finds the member absent, not null.
    if (grant.viewer) answer["viewerAccountId"] = *grant.viewer;
    return Reply::of(200, std::move(answer));
}

// Takes digits only, so an empty value, a sign or a blank gives 400. At most 15 digits are let
// through: the largest, 999999999999999, fits in 64 bits, so stoll cannot overflow and throw.
Result<std::int64_t> after_param(const HttpRequest& req) {
    const std::string text = req.get_param_value("after");
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) {
        return fail_with(400, "invalid_request");
    }
    return std::stoll(text);
}

Result<Reply> shared_changes(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    const std::int64_t after = TRY(after_param(req));
    Reply reply;
    // changes_after already gives JSON text, which goes out as it is without being parsed again.
    reply.text = TRY(api.rooms.changes_after(grant.room, after));
    reply.content_type = "application/json";
    return reply;
}

Result<Reply> shared_wait(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    const std::int64_t after = TRY(after_param(req));
    // The access is asked again at every wake: a revoked visitor's wait
    // ends with the refusal a new request would get.
    auto access = [&api, token = grant.token, viewer = grant.viewer, room = grant.room]() -> Result<void> {
        const auto row = TRY(api.shares.by_token(token));
        // The token may have stopped naming a canvas, or name another room than the one being
        // waited on; both end the wait as an unknown token.
        if (!row || row->room != room) return fail_with(404, "not_found");
        if (row->removed) return fail_with(410, "canvas_removed");
        TRY(share_role(*row, viewer));
        return {};
    };
    // A signed-in visitor holds waits under the account id. Anonymous visitors share one holder
    // name per network, and the prefix keeps it apart from account ids.
    const std::string holder = grant.viewer.value_or("anonymous:" + client_network(req.remote_addr));
    return hold_live_wait(api.rooms, api.waiters, grant.room, holder, after, access);
}

Result<Reply> shared_ops(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    if (!grant.writes()) return fail_with(403, "share_read_only");
    // An anonymous editor is passed on as an empty account id.
    Reply reply = TRY(append_live_ops(api.ctx, api.rooms, grant.room, grant.viewer.value_or(""), req));
    // Only 201 is noted as an edit; any other status passes through without touching the share.
    if (reply.status == 201) TRY(api.shares.note_edit(grant, api.ctx.now()));
    return reply;
}

Result<Reply> shared_leave(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    // An empty body is accepted, but one that is sent must be a JSON object; its contents are not
    // used.
    TRY(json_object_body(req, EmptyBody::Allowed));
    if (grant.role == "owner") return fail_with(400, "invalid_request");
    TRY(api.shares.leave(grant));
    // The wake reaches all waits on the room. Each judges its own access again, so those of
    // visitors who may still read go on.
    api.waiters.wake(grant.room, WaiterAsk::Access);
    return Reply::of(200, Json::object());
}

// Media only the token's canvas binds, typed by its stored name; another
// canvas's media answers as an absent one.
Result<Reply> shared_asset(SharingApi& api, const HttpRequest& req) {
    const ShareGrant grant = TRY(grant_here(api, req));
    const std::string asset_id = req.matches[2];
    // The binding is checked first because the bytes are then read from the owner's account, not
    // from the canvas. Without this step a token would open any media of that account by its id. A
    // stored name whose extension has no known type also answers 404.
    const auto local = TRY(api.rooms.bound_media(grant.room, asset_id));
    const auto type = local ? media_type_for_extension(*local) : std::nullopt;
    if (!type) return fail_with(404, "not_found");
    Reply reply = TRY(serve_asset_bytes(api.ctx, grant.room.account_id, asset_id, req));
    // Must come before the next line, which replaces the content type set on the reply with the
    // one found from the stored name.
    reply.content_type = std::string(type->mime);
    return reply;
}

// Uploads of an editor go to the owner's account and quota, at most 50 MB
// each and four open at once; the asset takes the upload's id, and only
// its uploader reaches the upload.
UploadActorOf shared_uploader(std::shared_ptr<SharingApi> api) {
    // Judges access for each request and builds a fresh actor. Its hooks hold copies of the
    // strings and a share of api, because they are called after this function has returned. An
    // anonymous editor is refused, since uploads are recorded under the uploader's account.
    return [api](const HttpRequest& req) -> Result<UploadActor> {
        const ShareGrant grant = TRY(grant_here(*api, req));
        if (!grant.writes() || !grant.viewer) return fail_with(403, "share_read_only");
        UploadActor actor;
        actor.account_id = grant.room.account_id;
        actor.max_bytes = kMaxSharedUploadBytes;
        actor.asset_is_upload = true;
        const std::string uploader = *grant.viewer;
        const LiveRoomKey room = grant.room;
        actor.may_reserve = [api, uploader]() -> Result<void> {
            // Open uploads are counted by uploader alone, so those on other shared canvases count
            // too.
            if (TRY(api->shares.open_uploads(uploader)) >= kOpenUploadsPerUploader) {
                return fail_with(409, "upload_busy");
            }
            return {};
        };
        // Ties the new upload id to room and uploader; owns later looks up this very record.
        actor.reserved = [api, uploader, room](const std::string& id) {
            return api->shares.record_upload(id, room, uploader);
        };
        actor.owns = [api, uploader, room](const std::string& id) -> Result<void> {
            // Someone else's upload, or one made through another canvas, answers as if it did not
            // exist.
            if (!TRY(api->shares.uploaded_by(id, room, uploader))) return fail_with(404, "not_found");
            return {};
        };
        return actor;
    };
}

using SharingRoute = Result<Reply> (*)(SharingApi&, const HttpRequest&);

}  // namespace

void add_sharing_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters,
                        SharedCanvases& shares) {
    auto shared = std::make_shared<SharingApi>(SharingApi{ctx, rooms, waiters, shares});
    // Each route's lambda holds a share of the SharingApi, which therefore lives as long as any of
    // the routes does.
    auto bind = [shared](SharingRoute route) {
        return [shared, route](const HttpRequest& req) { return route(*shared, req); };
    };
    routes.push_back({Method::Get, api("/canvases/([^/]+)/sharing"), bind(show_sharing)});
    routes.push_back({Method::Post, api("/canvases/([^/]+)/sharing"), bind(save_sharing)});
    routes.push_back({Method::Get, api("/shared/([^/]+)/snapshot"), bind(shared_snapshot)});
    routes.push_back({Method::Get, api("/shared/([^/]+)/changes"), bind(shared_changes)});
    routes.push_back({Method::Get, api("/shared/([^/]+)/wait"), bind(shared_wait)});
    routes.push_back({Method::Post, api("/shared/([^/]+)/ops"), bind(shared_ops), kLiveOpsBodyLimit});
    routes.push_back({Method::Post, api("/shared/([^/]+)/leave"), bind(shared_leave)});
    routes.push_back({Method::Get, api("/shared/([^/]+)/assets/([^/]+)"), bind(shared_asset)});
    // The prefix keeps the token as the first group, which grant_here needs.
    add_shared_upload_routes(routes, ctx, "/shared/([^/]+)", shared_uploader(shared));
}

}  // namespace pw::service
