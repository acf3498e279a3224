#pragma once
// The service's routes as data: each area adds its routes to one list, and
// the server installs the list on every listener it runs.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_message.h"

#include "core/result.h"
#include "service/http_answer.h"
#include "service/service_context.h"

namespace pw::service {

class CloudRecords;

inline constexpr std::string_view kApiPrefix = "/api/cloud/v1";

enum class Method { Get, Post, Delete };

using RouteHandler = std::function<Result<Reply>(const HttpRequest&)>;

struct Route {
    Method method;
    std::string pattern;  // a regular expression over the whole path
    RouteHandler handler;
};

using RouteList = std::vector<Route>;

// "/api/cloud/v1" + path, as a pattern (the paths hold no pattern characters
// but the groups that capture identifiers).
inline std::string api(std::string_view path) { return std::string(kApiPrefix) + std::string(path); }

void add_native_auth_routes(RouteList& routes, ServiceContext& ctx);
void add_web_auth_routes(RouteList& routes, ServiceContext& ctx);
void add_account_routes(RouteList& routes, ServiceContext& ctx);
void add_auth_page_routes(RouteList& routes, ServiceContext& ctx);
void add_canvas_routes(RouteList& routes, ServiceContext& ctx, CloudRecords& records);

}  // namespace pw::service
