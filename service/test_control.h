#pragma once
// The test-control API under "/__test/", present only when the service is
// started with --test-control and answered only to loopback peers: the
// mailbox, browser sign-in approval, session revocation with a chosen code,
// device limit, quota, clock offset, scripted faults per route, the request
// log, counts of compared codes and passwords, and a reset.

#include "service/http_message.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/asset_test_control.h"
#include "service/routes.h"
#include "service/service_context.h"

namespace pw::service {

struct Fault {
    std::optional<std::string> method;  // any method when none
    std::string path;                   // the exact request path
    int status = 0;                     // 0: the route answers (after the delay)
    std::string code;                   // error code of the answer
    std::optional<Json> json;           // the answer's body instead of {code, requestId}
    int delay_ms = 0;
    enum class Body { Normal, Empty, Oversized } body = Body::Normal;
    std::size_t oversized_bytes = 65537;
    std::string redirect;  // Location of a 3xx answer
    bool drop = false;     // close the connection instead of answering
    int times = -1;        // answers left; -1: until cleared
};

class TestControl {
public:
    // Answers the request with a fault scripted for it, if there is one, and
    // tells whether it did. A delay without a status only holds the request.
    bool apply_fault(const HttpRequest& req, HttpResponse& res);
    void log(const HttpRequest& req, const HttpResponse& res);
    void add_routes(RouteList& routes, ServiceContext& ctx);
    AssetTestControl& assets() { return assets_; }

private:
    std::optional<Fault> take_fault(const HttpRequest& req);
    void clear();

    std::mutex mutex_;
    CheckCounters counters_;
    std::vector<Fault> faults_;
    std::deque<Json> log_;
    AssetTestControl assets_;
};

// Whether the path belongs to test control.
bool is_test_control_path(std::string_view path);

}  // namespace pw::service
