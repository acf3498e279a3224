// Test control of live rooms: a pause, a restart at the next generation, a
// checkpoint now, the hold time of long polls, and the audit of a room.
// A room is named by its canvas id, with the owner's account id when two
// accounts hold a canvas of that id.

#include <chrono>

#include "service/http_answer.h"
#include "service/live_rooms.h"
#include "service/live_waiters.h"
#include "service/routes.h"

namespace pw::service {
namespace {

// With an account id given, the key is built without a lookup, so whether the room exists comes
// out only in the call that uses the key. Without one, the canvas id must have exactly one owner:
// if accounts a and b both hold a room of c1, naming c1 alone ends in 404, just as it does when
// nobody holds it.
Result<LiveRoomKey> room_named(LiveRooms& rooms, const std::string& canvas_id, const std::string& account_id) {
    if (!account_id.empty()) return LiveRoomKey{account_id, canvas_id};
    const auto owners = TRY(rooms.owners(canvas_id));
    if (owners.size() != 1) return fail_with(404, "not_found");
    return LiveRoomKey{owners.front(), canvas_id};
}

Result<LiveRoomKey> room_in_body(LiveRooms& rooms, const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    // An absent accountId becomes an empty string, which room_named takes as a request to look the
    // owner up.
    return room_named(rooms, text_member(body, "canvasId").value_or(""), text_member(body, "accountId").value_or(""));
}

}  // namespace

// The handlers keep references, not copies, so ctx, rooms and waiters must outlive the route list.
void add_live_test_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters) {
    routes.push_back({Method::Post, "/__test/live/pause", [&ctx, &rooms](const HttpRequest& req) -> Result<Reply> {
                          const LiveRoomKey key = TRY(room_in_body(rooms, req));
                          TRY(rooms.pause(key, ctx.now()));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/live/restart", [&ctx, &rooms](const HttpRequest& req) -> Result<Reply> {
                          const LiveRoomKey key = TRY(room_in_body(rooms, req));
                          TRY(rooms.restart(key, ctx.now()));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/live/checkpoint",
                      [&ctx, &rooms](const HttpRequest& req) -> Result<Reply> {
                          const LiveRoomKey key = TRY(room_in_body(rooms, req));
                          TRY(rooms.checkpoint_now(key, ctx.now()));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/live/hold", [&waiters](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          const auto ms = json_int64_field(body, "milliseconds");
                          // Refused before the waiters are touched. Both ends are allowed: 0 makes
                          // the polls held now due at once, 600'000 is ten minutes.
                          if (!ms || *ms < 0 || *ms > 600'000) return fail_with(400, "invalid_request");
                          // Polls already held are affected too, but only towards an earlier end:
                          // going from 25 s to 60 s leaves them at their 25 s, and later polls get
                          // 60 s.
                          waiters.set_hold_time(std::chrono::milliseconds(*ms));
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Get, "/__test/live/held", [&waiters](const HttpRequest&) -> Result<Reply> {
                          // Counts over all rooms and accounts. A poll answered at its first
                          // question never enters the count.
                          return Reply::of(200, {{"held", waiters.held()}});
                      }});
    routes.push_back({Method::Get, "/__test/live/audit", [&rooms](const HttpRequest& req) -> Result<Reply> {
                          const LiveRoomKey key = TRY(
                              room_named(rooms, req.get_param_value("canvasId"), req.get_param_value("accountId")));
                          const LiveAudit audit = TRY(rooms.audit(key));
                          // Problems found in a room are content of a 200 answer, so the caller
                          // has to look at the list; an error status means that the audit itself
                          // could not be done.
                          return Reply::of(200, {{"seq", audit.seq},
                                                 {"generation", audit.generation},
                                                 {"problems", audit.problems}});
                      }});
}

}  // namespace pw::service
