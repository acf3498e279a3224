// The live routes of a canvas under "/canvases/<id>/live": open, snapshot,
// the change log after a seq, removal state, operations, enable, disable,
// remove, history and checkpoints, and the two long polls (changes and mode).
// The owner's session reaches them (desktop bearer or web cookie); another
// account's canvas answers as an absent one.

#include "cloud/identifiers.h"
#include "core/sha256.h"
#include "service/auth.h"
#include "service/live_routes.h"

namespace pw::service {
namespace {

constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// One instance is shared by the live handlers. It holds references only, so the context, rooms and
// waiters must outlive the routes and the waits parked through them.
struct LiveApi {
    ServiceContext& ctx;
    LiveRooms& rooms;
    LiveWaiters& waiters;
};

// The parameter is required; there is no fallback. The length limit comes before stoll because 16
// digits always fit in 64 bits, so the conversion cannot throw. Some 16-digit numbers still exceed
// 2^53 - 1, hence the second check. Leading zeros count towards the length, so a 17-character
// "00000000000000005" is refused.
Result<std::int64_t> number_param(const HttpRequest& req, std::string_view key) {
    if (!req.params.count(std::string(key))) return fail_with(400, "invalid_request");
    const std::string text = req.get_param_value(key);
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789") != std::string::npos) {
        return fail_with(400, "invalid_request");
    }
    const std::int64_t value = std::stoll(text);
    if (value > kMaxSafeInteger) return fail_with(400, "invalid_request");
    return value;
}

// Negative numbers are refused, but unlike number_param there is no upper cap beyond the 64-bit
// type.
Result<std::int64_t> number_member(const Json& body, std::string_view key) {
    const auto value = json_int64_field(body, key);
    if (!value || *value < 0) return fail_with(400, "invalid_request");
    return *value;
}

Result<std::string> text_field(const Json& body, std::string_view key) {
    const auto value = text_member(body, key);
    if (!value) return fail_with(400, "invalid_request");
    return *value;
}

// The owner's room of the canvas named in the path.
Result<LiveRoomKey> room_of(LiveApi& api, const HttpRequest& req) {
    // The handlers call this before reading a body or parameter, so a failed sign-in is reported
    // ahead of malformed input. The account in the key comes from the session, which means the
    // path can never select another account's room.
    const SessionRow session = TRY(authenticate_request(api.ctx, req));
    const std::string canvas_id = req.matches[1];
    if (!is_canonical_uuid(canvas_id)) return fail_with(404, "not_found");
    return LiveRoomKey{session.account_id, canvas_id};
}

// Removing the four dashes from a 36-character UUID leaves 32 hex digits. The version and variant
// digits of a v4 UUID remain in the text.
std::string new_revision_text(RandomSource& random) {
    std::string text = random_uuid_v4(random);
    std::erase(text, '-');
    return text;
}

Result<Reply> open_room(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const Json body = TRY(json_object_body(req));
    const std::string base = TRY(text_field(body, "baseRevision"));
    return Reply::of(200, TRY(api.rooms.open_room(key, base, api.ctx.now())));
}

Result<Reply> snapshot(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    return Reply::of(200, TRY(api.rooms.snapshot(key)));
}

Result<Reply> changes(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const std::int64_t after = TRY(number_param(req, "after"));
    Reply reply;
    // The log arrives as finished JSON text and is passed through as it is, so the reply is filled
    // by hand instead of with Reply::of.
    reply.text = TRY(api.rooms.changes_after(key, after));
    reply.content_type = "application/json";
    return reply;
}

Result<Reply> removed(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    // Removal is an ordinary 200 answer with a flag here, while the two long polls report it as a
    // 410 error.
    const bool gone = TRY(api.rooms.removed(key));
    return Reply::of(200, {{"removed", gone}});
}

Result<Reply> ops(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    // The owner is also the author on this route. append_live_ops takes the two separately, so the
    // room key and the writing account need not match.
    return append_live_ops(api.ctx, api.rooms, key, key.account_id, req);
}

Result<Reply> enable(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const Json body = TRY(json_object_body(req));
    const std::string base = TRY(text_field(body, "baseRevision"));
    const std::int64_t generation = TRY(number_member(body, "expectedGeneration"));
    // The base revision and generation the client expects are handed over together with the
    // change. Comparing them here first would leave a gap in which the room could move on.
    return Reply::of(200, TRY(api.rooms.enable(key, base, generation, api.ctx.now(),
                                               new_revision_text(api.ctx.random))));
}

Result<Reply> disable(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    // The parsed body is not used. The call stays so that a body it rejects ends the request
    // before the room is disabled.
    TRY(json_object_body(req, EmptyBody::Allowed));
    return Reply::of(200, TRY(api.rooms.disable(key, api.ctx.now(), new_revision_text(api.ctx.random))));
}

Result<Reply> remove(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const Json body = TRY(json_object_body(req));
    const std::string base = TRY(text_field(body, "baseRevision"));
    const std::int64_t generation = TRY(number_member(body, "expectedGeneration"));
    const std::int64_t seq = TRY(number_member(body, "expectedSeq"));
    // Removal also requires the expected seq, which enable does not ask for, so the caller must
    // state the room position it last saw.
    return Reply::of(200, TRY(api.rooms.remove(key, base, generation, seq)));
}

Result<Reply> history(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    return Reply::of(200, TRY(api.rooms.history(key)));
}

Result<Reply> checkpoint(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const std::string text = req.matches[2];
    // The route pattern admits digits only, and this limit keeps them within 64 bits, so stoll
    // cannot throw. Loosening the pattern would need a check here. An overlong number is treated
    // as a checkpoint that does not exist.
    if (text.size() > 16) return fail_with(404, "not_found");
    return Reply::of(200, TRY(api.rooms.checkpoint(key, std::stoll(text))));
}

Result<Reply> wait(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const std::int64_t after = TRY(number_param(req, "after"));
    // The empty function means no access check is repeated while the owner waits.
    return hold_live_wait(api.rooms, api.waiters, key, key.account_id, after, {});
}

Result<Reply> mode(LiveApi& api, const HttpRequest& req) {
    const LiveRoomKey key = TRY(room_of(api, req));
    const std::int64_t generation = TRY(number_param(req, "generation"));
    // This first look lets a failed lookup or a removed canvas be answered directly, without
    // parking the request.
    const LiveRoomState first = TRY(api.rooms.state(key));
    if (first.removed) return fail_with(410, "canvas_removed");
    Reply reply;
    // The handler returns before the wait ends, so key and generation are copied into the closure.
    // The api reference stays valid because the route handlers share ownership of the LiveApi
    // object.
    reply.park = [&api, key, generation](WaiterAnswer answer) {
        api.waiters.hold(key, key.account_id,
                         [&api, key, generation](WaiterAsk why) -> std::optional<Result<Reply>> {
                             const bool timed_out = why == WaiterAsk::Timeout;
                             const auto state = api.rooms.state(key);
                             if (!state) return Result<Reply>(tl::unexpected(state.error()));
                             if (state->removed) return Result<Reply>(fail_with(410, "canvas_removed"));
                             // Returning nullopt keeps the request waiting. With generation 3
                             // given, a room at generation 3 that is not live keeps it parked;
                             // going live or reaching generation 4 answers it. A timeout answers
                             // with the current state even if nothing changed.
                             if (!timed_out && state->generation == generation && !state->live) return std::nullopt;
                             return Result<Reply>(Reply::of(200, {{"generation", state->generation},
                                                                  {"seq", state->seq},
                                                                  {"live", state->live}}));
                         },
                         std::move(answer));
    };
    return reply;
}

using LiveRoute = Result<Reply> (*)(LiveApi&, const HttpRequest&);

}  // namespace

Result<Reply> append_live_ops(ServiceContext& ctx, LiveRooms& rooms, const LiveRoomKey& key,
                              const std::string& author, const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    // The hash is taken from the parsed body written out again, so spacing between JSON tokens
    // does not affect it. The receipt then tells a replay, answered with 200, from newly appended
    // operations, answered with 201.
    LiveOpsRequest request{key, author, body, sha256_hex(to_json_text(body)), ctx.now()};
    const LiveOpsReceipt receipt = TRY(rooms.append(request));
    return Reply::of(receipt.replayed ? 200 : 201, {{"seq", receipt.seq}});
}

Result<Reply> hold_live_wait(LiveRooms& rooms, LiveWaiters& waiters, const LiveRoomKey& key,
                             const std::string& account, std::int64_t after, std::function<Result<void>()> access) {
    // Errors that are already known are answered before parking: a removed canvas, a room that is
    // missing or not live, and a cursor that check_live_cursor rejects.
    const LiveRoomState first = TRY(rooms.state(key));
    if (first.removed) return fail_with(410, "canvas_removed");
    if (!first.exists || !first.live) return fail_with(409, "live_disabled");
    TRY(check_live_cursor(after, first.seq, first.generation));
    // Remembered from the same read that checked the cursor, so a generation change between this
    // point and a later wake still counts as movement.
    const std::int64_t generation = first.generation;
    Reply reply;
    // The wait outlives this call, so the key, account, cursor and access function are copied.
    // Rooms and waiters are held by reference and must outlive the parked request.
    reply.park = [&rooms, &waiters, key, account, after, generation, access](WaiterAnswer answer) {
        waiters.hold(key, account,
                     [&rooms, key, after, generation, access](WaiterAsk why) -> std::optional<Result<Reply>> {
                         const bool timed_out = why == WaiterAsk::Timeout;
                         // Access moves only with a sharing change (which
                         // wakes with Access); a change of the room's content
                         // does not ask for it again.
                         if (access && why != WaiterAsk::Change) {
                             // This runs before the room is read, so an account that has lost
                             // access gets the refusal and not the room's position. It also runs
                             // on a timeout.
                             if (auto allowed = access(); !allowed) return Result<Reply>(tl::unexpected(allowed.error()));
                         }
                         // The state is read afresh on each call, since the room may have been
                         // removed or disabled while the request was parked.
                         const auto state = rooms.state(key);
                         if (!state) return Result<Reply>(tl::unexpected(state.error()));
                         if (state->removed) return Result<Reply>(fail_with(410, "canvas_removed"));
                         if (!state->exists || !state->live) return Result<Reply>(fail_with(409, "live_disabled"));
                         // With after at 12, seq 12 keeps waiting and seq 13 answers. The
                         // generation is compared too, because a room at a new generation with a
                         // seq of 12 or less would otherwise go unnoticed.
                         const bool moved = state->seq > after || state->generation != generation;
                         if (!timed_out && !moved) return std::nullopt;
                         // Only the position is sent, not the changes themselves; the client
                         // fetches those from the change log. After a timeout the position may
                         // equal the one it already had.
                         return Result<Reply>(
                             Reply::of(200, {{"seq", state->seq}, {"generation", state->generation}}));
                     },
                     std::move(answer));
    };
    return reply;
}

void add_live_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters) {
    // Each handler holds a copy of this shared pointer, which keeps the LiveApi object alive after
    // this function returns.
    auto live = std::make_shared<LiveApi>(LiveApi{ctx, rooms, waiters});
    auto bind = [live](LiveRoute route) {
        return [live, route](const HttpRequest& req) { return route(*live, req); };
    };
    // The first group is the canvas id that room_of reads as matches[1]. The checkpoint route adds
    // a second group, so another group placed before either would shift both handlers' indexes.
    const std::string base = "/canvases/([^/]+)/live";
    routes.push_back({Method::Post, api(base + "/open"), bind(open_room)});
    routes.push_back({Method::Get, api(base + "/snapshot"), bind(snapshot)});
    routes.push_back({Method::Get, api(base), bind(changes)});
    routes.push_back({Method::Get, api(base + "/removed"), bind(removed)});
    // The one live route registered with its own body limit.
    routes.push_back({Method::Post, api(base + "/ops"), bind(ops), kLiveOpsBodyLimit});
    routes.push_back({Method::Post, api(base + "/enable"), bind(enable)});
    routes.push_back({Method::Post, api(base + "/disable"), bind(disable)});
    routes.push_back({Method::Post, api(base + "/remove"), bind(remove)});
    routes.push_back({Method::Get, api(base + "/history"), bind(history)});
    routes.push_back({Method::Get, api(base + "/history/([0-9]+)"), bind(checkpoint)});
    routes.push_back({Method::Get, api(base + "/wait"), bind(wait)});
    routes.push_back({Method::Get, api(base + "/mode"), bind(mode)});
}

}  // namespace pw::service
