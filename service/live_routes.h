#pragma once
// The live routes, and the two steps the shared-canvas routes reuse: an
// append of operations and a held wait for changes.

#include <functional>
#include <string>

#include "service/http_message.h"
#include "service/live_rooms.h"
#include "service/live_waiters.h"
#include "service/routes.h"

namespace pw::service {

void add_live_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters);

class SharedCanvases;
// The sharing settings and the shared-canvas routes.
void add_sharing_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters,
                        SharedCanvases& shares);

// 201 {seq}, or 200 {seq} for a replayed payload.
Result<Reply> append_live_ops(ServiceContext& ctx, LiveRooms& rooms, const LiveRoomKey& key,
                              const std::string& author, const HttpRequest& req);

// A held answer {seq, generation} once the room is past `after` or at a new
// generation; `access`, when given, is asked again at every wake (lost
// access ends the wait with its error).
Result<Reply> hold_live_wait(LiveRooms& rooms, LiveWaiters& waiters, const LiveRoomKey& key,
                             const std::string& account, std::int64_t after, std::function<Result<void>()> access);

}  // namespace pw::service
