#pragma once
// The service's routes as data: each area adds its routes to one list, and
// the server installs the list on every listener it runs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_message.h"

#include "core/result.h"
#include "service/http_answer.h"
#include "service/service_context.h"

namespace pw::service {

class CloudRecords;
class LiveRooms;
class LiveWaiters;

inline constexpr std::string_view kApiPrefix = "/api/cloud/v1";

enum class Method { Get, Post, Put, Delete };

using RouteHandler = std::function<Result<Reply>(const HttpRequest&)>;

// Bodies a route takes whole, unless it says otherwise.
inline constexpr std::size_t kJsonBodyLimit = 1u << 20;

// The body of a streamed request as its route takes it: pieces in order,
// then the end. An error of write() or finish() is the answer (the rest of
// the body is dropped). Destroyed unfinished when the body never came whole.
class StreamedBody {
public:
    virtual ~StreamedBody() = default;
    virtual Result<void> write(std::string_view piece) = 0;
    virtual Result<Reply> finish() = 0;
    // What the request log shows for the body (its length and digest).
    virtual std::optional<std::string> summary() const { return std::nullopt; }
};

// Runs with the request head, before any byte of the body is read: the
// body's taker, or an error answered at once. An error that calls the
// request itself malformed (400, 411, 413, 415) is sent without reading the
// body at all; others read and drop it first, so the peer sees the answer.
using StreamOpener = std::function<Result<std::unique_ptr<StreamedBody>>(const HttpRequest&)>;

struct Route {
    Method method;
    std::string pattern;  // a regular expression over the whole path
    RouteHandler handler;
    std::size_t max_body = kJsonBodyLimit;  // for a body taken whole
    StreamOpener stream = {};               // set: the body is streamed, `handler` unused
};

using RouteList = std::vector<Route>;

// "/api/cloud/v1" + path, as a pattern (the paths hold no pattern characters
// but the groups that capture identifiers).
inline std::string api(std::string_view path) { return std::string(kApiPrefix) + std::string(path); }

void add_native_auth_routes(RouteList& routes, ServiceContext& ctx);
void add_web_auth_routes(RouteList& routes, ServiceContext& ctx);
void add_account_routes(RouteList& routes, ServiceContext& ctx);
void add_auth_page_routes(RouteList& routes, ServiceContext& ctx);
void add_account_page_routes(RouteList& routes, ServiceContext& ctx);
// With rooms, canvas rows carry their room's state.
void add_canvas_routes(RouteList& routes, ServiceContext& ctx, CloudRecords& records, LiveRooms* rooms = nullptr);
// Test control of live rooms: pause, restart, checkpoint, hold time, audit.
void add_live_test_routes(RouteList& routes, ServiceContext& ctx, LiveRooms& rooms, LiveWaiters& waiters);
void add_asset_routes(RouteList& routes, ServiceContext& ctx);
// The update manifest and packages served from a folder (--updates-dir).
void add_update_routes(RouteList& routes, const std::filesystem::path& folder);
// Test control's release: the manifest, and packages copied in by name from
// the given files; and taking the manifest away again.
Result<void> publish_update(const std::filesystem::path& folder, const Json& manifest, const Json& packages);
Result<void> withdraw_update(const std::filesystem::path& folder);

// Whom an upload route acts for: the account whose quota and assets it
// uses, and for a visitor of a shared canvas the rules of their own.
struct UploadActor {
    std::string account_id;
    std::int64_t max_bytes = 536'870'912;
    bool asset_is_upload = false;  // the asset takes the upload's id
    std::function<Result<void>()> may_reserve;
    std::function<Result<void>(const std::string& upload_id)> reserved;
    std::function<Result<void>(const std::string& upload_id)> owns;  // 404 for another's upload
};
using UploadActorOf = std::function<Result<UploadActor>(const HttpRequest&)>;
// The upload routes under a prefix whose first group names the actor.
void add_shared_upload_routes(RouteList& routes, ServiceContext& ctx, const std::string& prefix,
                              UploadActorOf actor_of);
// An asset of the account as a media answer: whole, or the one byte range
// asked (206).
Result<Reply> serve_asset_bytes(ServiceContext& ctx, std::string_view account_id, std::string_view asset_id,
                                const HttpRequest& req);
// Gives up the account's uploads whose time ran out, files and all, so that
// the counters shown next hold no stale reservation.
Result<void> release_expired_uploads(ServiceContext& ctx, std::string_view account_id);
// The same for every account, so that uploads nobody calls about again still
// give their bytes and files back.
Result<void> release_all_expired_uploads(ServiceContext& ctx);

}  // namespace pw::service
