#pragma once
// The listeners: HTTPS always, plain HTTP on request (for browser tests of the
// web edition on loopback, where http://127.0.0.1 is a secure context). Both
// serve the same routes, with one pool of workers between them.

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/blocking_pool.h"
#include "core/result.h"
#include "service/cloud_records.h"
#include "service/http_listener.h"
#include "service/live_rooms.h"
#include "service/live_waiters.h"
#include "service/shared_canvases.h"
#include "service/routes.h"
#include "service/test_control.h"
#include "service/tls.h"
#include "service/web_edition.h"

namespace pw::service {

struct ListenOptions {
    std::string host = "127.0.0.1";
    int https_port = 0;               // 0: a free port
    std::optional<int> http_port;     // none: no plain listener
    std::optional<unsigned> connections;  // each listener's limit; none: the listener's own
};

class CloudServer {
public:
    // test_control is null unless the service was started with --test-control.
    static Result<std::unique_ptr<CloudServer>> start(ServiceContext& ctx, const WebUi& ui, const TlsFiles& tls,
                                                      const ListenOptions& listen, TestControl* test_control);
    ~CloudServer();

    int https_port() const { return https_port_; }
    std::optional<int> http_port() const { return http_port_; }
    void stop();
    // What the service lets go on its own clock, whether or not anyone
    // calls: uploads past their lifetime, revisions past their history.
    void sweep_expired(ServiceContext& ctx);

    struct InstalledRoute {
        Method method;
        std::regex pattern;
        const Route* route;
        bool control;
    };

private:
    CloudServer() = default;
    void dispatch(HttpRequest& req, HttpResponse& res) const;
    BodyPlan plan(const HttpRequest& req) const;
    std::unique_ptr<RequestBodySink> open_stream(HttpRequest& req, HttpResponse& res) const;
    // Whether the request may reach its route (test control's peer, a
    // scripted fault, the CSRF header); otherwise the answer is written.
    bool admit(const InstalledRoute& route, HttpRequest& req, HttpResponse& res) const;
    void log(const HttpRequest& req, const HttpResponse& res) const;
    void defer(const InstalledRoute& route, std::function<void(std::function<void(Result<Reply>)>)> park,
               HttpRequest& req, HttpResponse& res) const;
    const InstalledRoute* route_for(HttpRequest& req) const;
    void answer_web_edition(HttpRequest& req, HttpResponse& res) const;

    std::unique_ptr<CloudRecords> records_;
    std::unique_ptr<LiveRooms> live_rooms_;
    std::unique_ptr<LocalLiveWaiters> live_waiters_;
    std::unique_ptr<SharedCanvases> shares_;
    RouteList routes_;
    std::vector<InstalledRoute> installed_;
    const WebUi* ui_ = nullptr;
    TestControl* test_control_ = nullptr;
    // Requests may be held (scripted delays, sign-ins waiting for a password
    // check, later long polls): enough workers that held requests never
    // block the others.
    BlockingPool workers_{BlockingPool::Options{128, std::chrono::milliseconds(10'000)}};
    std::vector<std::unique_ptr<HttpListener>> listeners_;
    int https_port_ = 0;
    std::optional<int> http_port_;
    bool stopped_ = false;
};

}  // namespace pw::service
