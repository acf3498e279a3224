#pragma once
// The test-control API under "/__test/", present only when the service is
// started with --test-control and answered only to loopback peers: the
// mailbox, browser sign-in approval, session revocation with a chosen code,
// device limit, quota, clock offset, scripted faults per route (before the
// route runs or after it committed, holds that a test releases, answer
// headers dropped or replaced), the request log, counts of compared codes
// and passwords, canvases removed, collaborations seeded, a per-account
// audit, and a reset.

#include "service/http_message.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/asset_test_control.h"
#include "service/routes.h"
#include "service/service_context.h"

namespace pw::service {

class CloudRecords;

struct Fault {
    std::optional<std::string> method;  // any method when none
    std::string path;                   // the request path; a "*" segment matches any one segment
    // Before: in place of the route (or ahead of it, for a delay or a hold).
    // After: the route ran and committed; then its answer is dropped,
    // replaced or has its headers changed, as a lost or mangled answer.
    enum class Phase { Before, After } phase = Phase::Before;
    bool hold = false;  // wait until the test releases the request
    std::vector<std::string> drop_headers;                     // After only
    std::vector<std::pair<std::string, std::string>> headers;  // replaced or added, After only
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
    // The faults of the after phase, on the answer the route gave.
    void apply_after_fault(const HttpRequest& req, HttpResponse& res);
    void log(const HttpRequest& req, const HttpResponse& res);
    void add_routes(RouteList& routes, ServiceContext& ctx, CloudRecords& records);
    AssetTestControl& assets() { return assets_; }
    // Runs with every reset, after the tables were emptied (state kept
    // outside the tables goes with them).
    void on_reset(std::function<Result<void>()> hook) { reset_hooks_.push_back(std::move(hook)); }

    // How a held request goes on.
    struct Release {
        enum class Action { Continue, Drop, Status } action = Action::Continue;
        int status = 0;
        std::string code;
        std::optional<Json> json;
    };

private:
    struct Hold {
        std::string method;
        std::string path;
        Fault::Phase phase = Fault::Phase::Before;
        std::optional<Release> release;
    };

    std::optional<Fault> take_fault(const HttpRequest& req, Fault::Phase phase);
    // Waits until the hold is released (or reset); its release.
    Release wait_for_release(const HttpRequest& req, Fault::Phase phase);
    Result<Reply> release_hold(const Json& body);
    Json list_holds();
    void clear();

    std::mutex mutex_;
    std::condition_variable released_;
    CheckCounters counters_;
    std::vector<Fault> faults_;
    std::map<int, Hold> holds_;
    int next_hold_ = 1;
    std::deque<Json> log_;
    AssetTestControl assets_;
    std::vector<std::function<Result<void>()>> reset_hooks_;
};

// Whether the path belongs to test control.
bool is_test_control_path(std::string_view path);

}  // namespace pw::service
