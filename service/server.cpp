/*
 * Runs the HTTP side of the service: start builds the route list, compiles the patterns and opens
 * an HTTPS listener and, if asked, a plain one with the same handlers. For a request, plan gives
 * the body limit and says whether the body is streamed; streamed bodies go through open_stream and
 * a RouteBodySink, others through dispatch. Both find the route, pass it through admit and turn
 * route errors into answers, while dispatch leaves unmatched paths to the web edition. A parked
 * reply is finished later by defer. Stopping must answer held waits before the listeners end.
 */
#include "service/server.h"

#include "core/atomic_file.h"
#include "core/random.h"
#include "service/live_routes.h"
#include "service/shared_canvases.h"

namespace pw::service {
namespace {

// Must carry the value "1". A plain form on another site cannot set a header of its own, which is
// what makes its presence telling.
constexpr std::string_view kCsrfHeader = "X-Plumweft-CSRF";

// rfind with position 0 is a test for a prefix. Both prefixes end in "/", so a path that merely
// begins with the same letters does not count as the desktop's.
bool is_native_path(std::string_view path) {
    const std::string native_auth = api("/auth/native/");
    const std::string native = api("/native/");
    return path.rfind(native_auth, 0) == 0 || path.rfind(native, 0) == 0;
}

// The web edition's requests other than GET must carry the CSRF header, and
// so must test control's: a page elsewhere could otherwise post to either. A
// request with a bearer credential uses no cookie and needs none, nor do the
// desktop's own routes.
bool csrf_missing(const HttpRequest& req) {
    if (req.method == "GET" || req.method == "HEAD") return false;
    const bool api_route = req.path.rfind(std::string(kApiPrefix) + "/", 0) == 0;
    if (!api_route && !is_test_control_path(req.path)) return false;
    // The exemptions hold for API paths only: a test control request needs the header even when it
    // carries Authorization.
    if (api_route && (is_native_path(req.path) || req.has_header("Authorization"))) return false;
    return req.get_header_value(kCsrfHeader) != "1";
}

// Names the refusals that dispatch answers before any route is looked for. A status not listed,
// such as 431, becomes request_refused.
std::string_view code_for_status(int status) {
    switch (status) {
        case 400: return "invalid_request";
        case 404:
        case 405: return "not_found";
        case 413: return "payload_too_large";
        case 503: return "service_busy";
        default: return "request_refused";
    }
}

bool is_form(const HttpRequest& req) {
    // Compared as a prefix, so a charset after the type does no harm.
    return req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

// HEAD is served by GET routes. A method outside the four, such as PATCH, matches no route.
bool method_matches(Method method, const std::string& text) {
    switch (method) {
        case Method::Get: return text == "GET" || text == "HEAD";
        case Method::Post: return text == "POST";
        case Method::Put: return text == "PUT";
        case Method::Delete: return text == "DELETE";
    }
    return false;
}

// The answer's status when it comes from a route error, for the choice
// between refusing a streamed body unread and reading it first.
bool refuses_unread(int status) { return status == 400 || status == 411 || status == 413 || status == 415; }

Result<std::string> read_pem(const std::filesystem::path& path) {
    // Reads at most 65536 bytes. The error names only the file, not its folder.
    auto text = read_small_file(path, 1 << 16);
    if (!text) return fail("tls_setup_failed: read " + path.filename().string());
    return std::move(*text);
}

}  // namespace

// The first match wins, so the order in which start adds routes decides between overlapping
// patterns. The whole path must match, not a part. On success the groups are stored in the
// request, where handlers read them: matches[0] is the path, matches[1] the first group. Returns
// null when nothing matches, also when only the method differs.
const CloudServer::InstalledRoute* CloudServer::route_for(HttpRequest& req) const {
    for (const auto& route : installed_) {
        std::smatch found;
        if (!method_matches(route.method, req.method) || !std::regex_match(req.path, found, route.pattern)) continue;
        req.matches.assign(found.begin(), found.end());
        return &route;
    }
    return nullptr;
}

void CloudServer::answer_web_edition(HttpRequest& req, HttpResponse& res) const {
    // A request with the wrong method for a known route ends here too, so it answers 404 and not
    // 405.
    if (req.method != "GET" && req.method != "HEAD") return write_error(res, 404, "not_found");
    // apply_fault returning true means that it has already dealt with the answer.
    if (test_control_ && test_control_->apply_fault(req, res)) return;
    // Reserved paths must not fall through to the web edition's files: an unknown one gets an
    // error answer, not a page.
    if (is_reserved_path(req.path)) return write_error(res, 404, "not_found");
    // A shared canvas's page holds its token in the address: no link from
    // it may carry that on.
    if (req.path.rfind("/s/", 0) == 0) res.set_header("Referrer-Policy", "no-referrer");
    auto file = ui_->serve(req.path);
    if (!file) return write_error(res, 404, "not_found");
    res.status = 200;
    for (const auto& [name, value] : file->headers) res.set_header(name, value);
    res.set_content(std::move(file->body), file->media_type);
}

// True lets the handler run; false means the answer is already settled and the caller must only
// log it. Control routes are tested for a loopback address first, and are spared faults so that a
// fault set by a test cannot block the routes that control it.
bool CloudServer::admit(const InstalledRoute& route, HttpRequest& req, HttpResponse& res) const {
    if (route.control && !is_loopback_address(req.remote_addr)) {
        write_error(res, 403, "test_control_refused");
        return false;
    }
    if (!route.control && test_control_ && test_control_->apply_fault(req, res)) return false;
    if (csrf_missing(req)) {
        write_error(res, 403, "csrf_required");
        return false;
    }
    return true;
}

// Exchanges are recorded by test control alone; without it this does nothing.
void CloudServer::log(const HttpRequest& req, const HttpResponse& res) const {
    if (test_control_) test_control_->log(req, res);
}

void CloudServer::dispatch(HttpRequest& req, HttpResponse& res) const {
    res.set_header("X-Request-Id", random_uuid_v4(system_random()));
    res.set_header("X-Content-Type-Options", "nosniff");
    // A nonzero refusal was set before dispatch, so the request is answered without looking for a
    // route.
    if (req.refusal != 0) {
        write_error(res, req.refusal, code_for_status(req.refusal));
    } else if (const InstalledRoute* route = route_for(req)) {
        // Form fields join req.params before the handler runs, so it reads them like query
        // parameters.
        if (is_form(req)) parse_form_fields(req.body, req.params);
        if (admit(*route, req, res)) {
            // Starts as an error so that a handler that throws leaves it in place: the assignment
            // is then never made, and the client gets internal_error.
            Result<Reply> reply = fail("internal_error");
            try {
                reply = route->route->handler(req);
            } catch (...) {
            }
            // Returns past the log call below, because defer logs once the answer is known; going
            // on would log the exchange twice.
            if (reply && reply->park) return defer(*route, std::move(reply->park), req, res);
            send_reply(res, std::move(reply));
            if (!route->control && test_control_) test_control_->apply_after_fault(req, res);
        }
    } else {
        answer_web_edition(req, res);
    }
    log(req, res);
}

// The answer is written, logged and sent when the parked route gives it;
// the request and response live until then (the listener holds the
// connection suspended).
void CloudServer::defer(const InstalledRoute& route, std::function<void(std::function<void(Result<Reply>)>)> park,
                        HttpRequest& req, HttpResponse& res) const {
    // The flag is copied so that the later callback does not need the route.
    const bool control = route.control;
    res.defer = [this, control, park = std::move(park), &req, &res](std::function<void()> resume) {
        park([this, control, &req, &res, resume](Result<Reply> answer) {
            // The order matters: the answer is written, then a fault may alter it, then it is
            // logged as it will be sent. resume comes last, since after it the listener may send
            // the answer and let req and res go.
            send_reply(res, std::move(answer));
            if (!control && test_control_) test_control_->apply_after_fault(req, res);
            log(req, res);
            resume();
        });
    };
}

// Matches as route_for does, but on a const request, so no groups are stored; open_stream and
// dispatch match again. A path without a route gets the JSON limit and is not streamed, so
// dispatch gives its answer.
BodyPlan CloudServer::plan(const HttpRequest& req) const {
    for (const auto& installed : installed_) {
        if (method_matches(installed.method, req.method) && std::regex_match(req.path, installed.pattern)) {
            return {installed.route->max_body, bool(installed.route->stream)};
        }
    }
    return {kJsonBodyLimit, false};
}

namespace {

// A route's streamed body behind the listener's sink: route errors become
// answers, and the exchange is logged once it ends.
class RouteBodySink final : public RequestBodySink {
public:
    // Owns the body but only refers to the request, which must outlive the sink.
    RouteBodySink(std::unique_ptr<StreamedBody> body, HttpRequest& req,
                  std::function<void(const HttpRequest&, HttpResponse&)> log)
        : body_(std::move(body)), req_(req), log_(std::move(log)) {}

    bool write(std::string_view bytes, HttpResponse& res) override {
        // A failed write settles the exchange: the error is put in res, it is logged, and false
        // tells the listener to send no more bytes.
        Result<void> written = guarded([&] { return body_->write(bytes); });
        if (written) return true;
        send_reply(res, tl::unexpected(written.error()));
        ended(res);
        return false;
    }

    void finish(HttpResponse& res) override {
        send_reply(res, guarded([&] { return body_->finish(); }));
        ended(res);
    }

private:
    // Runs a call on the body and turns an exception into internal_error, so none passes into the
    // listener. The return type is that of the call, so it serves both write and finish.
    template <class Call>
    static auto guarded(Call call) -> decltype(call()) {
        try {
            return call();
        } catch (...) {
            return fail("internal_error");
        }
    }

    void ended(HttpResponse& res) {
        // A streamed body is not kept in the request, so its summary is stored there for the log;
        // this must come first.
        req_.body_summary = body_->summary();
        log_(req_, res);
    }

    std::unique_ptr<StreamedBody> body_;
    HttpRequest& req_;
    std::function<void(const HttpRequest&, HttpResponse&)> log_;
};

}  // namespace

// Null means the answer is already in res and logged here. A returned sink takes over both duties,
// so each exchange is logged once.
std::unique_ptr<RequestBodySink> CloudServer::open_stream(HttpRequest& req, HttpResponse& res) const {
    res.set_header("X-Request-Id", random_uuid_v4(system_random()));
    res.set_header("X-Content-Type-Options", "nosniff");
    const InstalledRoute* route = route_for(req);
    if (!route || !route->route->stream) {
        write_error(res, 404, "not_found");
    } else if (admit(*route, req, res)) {
        // As in dispatch, an opener that throws leaves this error standing.
        Result<std::unique_ptr<StreamedBody>> body = fail("internal_error");
        try {
            body = route->route->stream(req);
        } catch (...) {
        }
        if (body) {
            return std::make_unique<RouteBodySink>(
                std::move(*body), req, [this](const HttpRequest& q, HttpResponse& r) {
                    if (test_control_) test_control_->apply_after_fault(q, r);
                    log(q, r);
                });
        }
        send_reply(res, tl::unexpected(body.error()));
        // Set only for errors of the route's opener: 400, 411, 413 and 415 close the connection
        // without reading the body.
        res.close_unread = refuses_unread(res.status);
    }
    log(req, res);
    return nullptr;
}

// Any failing step returns through TRY and destroys the half-built server, whose destructor calls
// stop; that is why stop tests its members for null. ctx, ui and test_control are kept by
// reference or pointer and must outlive the server.
Result<std::unique_ptr<CloudServer>> CloudServer::start(ServiceContext& ctx, const WebUi& ui, const TlsFiles& tls,
                                                        const ListenOptions& listen, TestControl* test_control) {
    std::unique_ptr<CloudServer> self(new CloudServer());
    add_native_auth_routes(self->routes_, ctx);
    add_web_auth_routes(self->routes_, ctx);
    add_account_routes(self->routes_, ctx);
    add_auth_page_routes(self->routes_, ctx);
    add_account_page_routes(self->routes_, ctx);
    add_asset_routes(self->routes_, ctx);
    self->records_ = TRY(CloudRecords::open(ctx.store));
    self->live_rooms_ = TRY(LiveRooms::open(ctx.store));
    self->live_waiters_ = std::make_unique<LocalLiveWaiters>();
    // A change in a room wakes the waits held on it. The raw pointer relies on the server owning
    // both objects.
    self->live_rooms_->set_listener([w = self->live_waiters_.get()](const LiveRoomKey& key) { w->wake(key); });
    add_canvas_routes(self->routes_, ctx, *self->records_, self->live_rooms_.get());
    if (ctx.updates_dir) add_update_routes(self->routes_, *ctx.updates_dir);
    add_live_routes(self->routes_, ctx, *self->live_rooms_, *self->live_waiters_);
    self->shares_ = TRY(SharedCanvases::open(ctx.store));
    add_sharing_routes(self->routes_, ctx, *self->live_rooms_, *self->live_waiters_, *self->shares_);
    if (test_control) {
        add_live_test_routes(self->routes_, ctx, *self->live_rooms_, *self->live_waiters_);
        test_control->on_reset([rooms = self->live_rooms_.get()]() -> Result<void> {
            rooms->forget();
            return {};
        });
    }
    if (test_control) test_control->add_routes(self->routes_, ctx, *self->records_);
    // The installed entries point into routes_, so this must follow the last route added; adding
    // one later could move the entries and leave the pointers dangling.
    for (const auto& route : self->routes_) {
        self->installed_.push_back(
            {route.method, std::regex(route.pattern), &route, is_test_control_path(route.pattern)});
    }
    self->ui_ = &ui;
    self->test_control_ = test_control;

    ListenerLimits limits;
    if (listen.connections) {
        limits.connections = *listen.connections;
        // An eighth is held in reserve, but at least one: 100 connections reserve 12, and 4
        // reserve 1, where the division alone would give 0.
        limits.reserved_connections = std::max(1u, limits.connections / 8);
    }
    // The listener's own limit is the largest route's; each request is then
    // held to its route's.
    limits.max_body = kJsonBodyLimit;
    // Without this the listener would refuse bodies that a route with a larger limit allows.
    for (const auto& route : self->routes_) limits.max_body = std::max(limits.max_body, route.max_body);
    // The handlers hold a raw pointer to the server, so the listeners must be stopped before it
    // goes; the destructor sees to that.
    ExchangeHandlers handler{
        [s = self.get()](HttpRequest& req, HttpResponse& res) { s->dispatch(req, res); },
        [s = self.get()](const HttpRequest& req) { return s->plan(req); },
        [s = self.get()](HttpRequest& req, HttpResponse& res) { return s->open_stream(req, res); },
        [&ctx](const std::string& address) { return ctx.client_holds.admit_connection(address, ClientHolds::now_ms()); }};
    ListenerTls pem{TRY(read_pem(tls.server_cert)), TRY(read_pem(tls.server_key))};
    auto secure = TRY(HttpListener::start(listen.host, listen.https_port, std::move(pem), limits, self->workers_,
                                          handler));
    // The port is read back from the listener rather than copied from the options.
    self->https_port_ = secure->port();
    self->listeners_.push_back(std::move(secure));
    if (listen.http_port) {
        auto plain = TRY(HttpListener::start(listen.host, *listen.http_port, std::nullopt, limits, self->workers_,
                                             handler));
        self->http_port_ = plain->port();
        self->listeners_.push_back(std::move(plain));
    }
    return self;
}

// Can be called more than once; later calls return at once. Accepting ends first so that no new
// work arrives during the steps below.
void CloudServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    for (auto& listener : listeners_) listener->stop_accepting();
    // Held polls are answered before the listeners go (a suspended
    // connection cannot be closed under libmicrohttpd).
    if (live_waiters_) live_waiters_->close();
    // Comes before the flush, so that changes made by the last handlers are included in it.
    workers_.shutdown();
    if (live_rooms_) (void)live_rooms_->flush();
    for (auto& listener : listeners_) listener->stop();
}

// The two clean-ups do not depend on each other: their results are dropped, so a failure of the
// first does not keep the second from running.
void CloudServer::sweep_expired(ServiceContext& ctx) {
    (void)release_all_expired_uploads(ctx);
    (void)records_->trim_history(ctx.now());
}

CloudServer::~CloudServer() { stop(); }

}  // namespace pw::service
