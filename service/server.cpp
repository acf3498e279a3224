#include "service/server.h"

#include <cstdlib>

#include "core/random.h"

namespace pw::service {
namespace {

// Bodies of this slice are small; anything larger is refused while it arrives.
constexpr std::size_t kMaxRequestBody = 1u << 20;
// Requests may be held (scripted delays, later long polls); enough workers
// that a held request never blocks the others.
constexpr std::size_t kWorkers = 64;

constexpr std::string_view kCsrfHeader = "X-Plumweft-CSRF";

bool is_native_path(std::string_view path) {
    const std::string native_auth = api("/auth/native/");
    const std::string native = api("/native/");
    return path.rfind(native_auth, 0) == 0 || path.rfind(native, 0) == 0;
}

// The web edition's requests other than GET must carry the CSRF header; a
// request with a bearer credential uses no cookie and needs none, nor do the
// desktop's own routes.
bool csrf_missing(const httplib::Request& req) {
    if (req.method == "GET" || req.method == "HEAD") return false;
    if (req.path.rfind(std::string(kApiPrefix) + "/", 0) != 0) return false;
    if (is_native_path(req.path) || req.has_header("Authorization")) return false;
    return req.get_header_value(std::string(kCsrfHeader)) != "1";
}

std::string_view code_for_status(int status) {
    switch (status) {
        case 400: return "invalid_request";
        case 404:
        case 405: return "not_found";
        case 413: return "payload_too_large";
        case 414: return "uri_too_long";
        case 415: return "unsupported_media_type";
        case 500: return "internal_error";
        default: return "request_refused";
    }
}

struct Hooks {
    TestControl* test_control;
};

// Set while a route's wrapper logs its own request (with the body it read),
// so that the library's after-answer hook does not log it a second time.
thread_local bool logged_by_route = false;

void answer(const RouteHandler& handler, Hooks hooks, bool control_route, const httplib::Request& req,
            httplib::Response& res) {
    if (control_route && !is_loopback_address(req.remote_addr)) return write_error(res, 403, "test_control_refused");
    if (!control_route && hooks.test_control && hooks.test_control->apply_fault(req, res)) return;
    if (csrf_missing(req)) return write_error(res, 403, "csrf_required");
    send_reply(res, handler(req));
}

bool announces_body(const httplib::Request& req) {
    if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
    const std::string length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

bool is_form(const httplib::Request& req) {
    return req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

// A request without Content-Length or chunked encoding has no body (the
// desktop's logout is sent so); the library would instead wait for the peer
// to close, so bodies are read here, and only when announced.
httplib::Server::HandlerWithContentReader with_body(const RouteHandler& handler, Hooks hooks, bool control_route) {
    return [&handler, hooks, control_route](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& read) {
        httplib::Request full = req;
        if (announces_body(req)) {
            const bool complete = read([&full](const char* data, std::size_t size) {
                full.body.append(data, size);
                return full.body.size() <= kMaxRequestBody;
            });
            if (!complete) {
                const bool too_large = full.body.size() > kMaxRequestBody ||
                                       std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) >
                                           kMaxRequestBody;
                return write_error(res, too_large ? 413 : 400, too_large ? "payload_too_large" : "invalid_request");
            }
        }
        if (is_form(full)) httplib::detail::parse_query_text(full.body, full.params);
        answer(handler, hooks, control_route, full, res);
        if (hooks.test_control) {
            hooks.test_control->log(full, res);
            logged_by_route = true;
        }
    };
}

void install(httplib::Server& server, const RouteList& routes, Hooks hooks) {
    for (const auto& route : routes) {
        const bool control = is_test_control_path(route.pattern);
        switch (route.method) {
            case Method::Get:
                server.Get(route.pattern, [&handler = route.handler, hooks, control](const httplib::Request& req,
                                                                                     httplib::Response& res) {
                    answer(handler, hooks, control, req, res);
                });
                break;
            case Method::Post: server.Post(route.pattern, with_body(route.handler, hooks, control)); break;
            case Method::Delete: server.Delete(route.pattern, with_body(route.handler, hooks, control)); break;
        }
    }
}

void configure(httplib::Server& server, Hooks hooks) {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_payload_max_length(kMaxRequestBody);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Request-Id", random_uuid_v4(system_random()));
        res.set_header("X-Content-Type-Options", "nosniff");
        // The library reads no body for these methods; one left on the
        // connection would be taken for the next request, so the connection
        // ends with this answer.
        const bool body_unread = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
        if (body_unread && announces_body(req)) {
            res.set_header("Connection", "close");
            write_error(res, 400, "invalid_request");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Every refusal the library makes itself (unknown route, oversized body,
    // malformed request) gets the same JSON error body as the routes' own.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
        if (!res.has_header("X-Request-Id")) res.set_header("X-Request-Id", random_uuid_v4(system_random()));
        write_error(res, res.status, code_for_status(res.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        write_error(res, 500, "internal_error");
    });
    if (hooks.test_control) {
        server.set_post_routing_handler(
            [tc = hooks.test_control](const httplib::Request& req, httplib::Response& res) {
                if (!logged_by_route) tc->log(req, res);
                logged_by_route = false;
            });
    }
}

httplib::Server::Handler web_edition_handler(const WebUi& ui) {
    return [&ui](const httplib::Request& req, httplib::Response& res) {
        if (is_reserved_path(req.path)) return write_error(res, 404, "not_found");
        auto file = ui.serve(req.path);
        if (!file) return write_error(res, 404, "not_found");
        for (const auto& [name, value] : file->headers) res.set_header(name, value);
        res.set_content(std::move(file->body), file->media_type);
    };
}

Result<int> bind(httplib::Server& server, const std::string& host, int port) {
    if (port == 0) {
        const int chosen = server.bind_to_any_port(host);
        if (chosen <= 0) return fail("cannot listen on " + host);
        return chosen;
    }
    if (!server.bind_to_port(host, port)) return fail("cannot listen on " + host + ":" + std::to_string(port));
    return port;
}

}  // namespace

Result<std::unique_ptr<CloudServer>> CloudServer::start(ServiceContext& ctx, const WebUi& ui, const TlsFiles& tls,
                                                        const ListenOptions& listen, TestControl* test_control) {
    std::unique_ptr<CloudServer> self(new CloudServer());
    add_native_auth_routes(self->routes_, ctx);
    add_web_auth_routes(self->routes_, ctx);
    add_account_routes(self->routes_, ctx);
    add_auth_page_routes(self->routes_, ctx);
    if (test_control) test_control->add_routes(self->routes_, ctx);

    auto secure = std::make_unique<httplib::SSLServer>(tls.server_cert.c_str(), tls.server_key.c_str());
    if (!secure->is_valid()) return fail("tls_setup_failed: server certificate");
    self->servers_.push_back(std::move(secure));
    if (listen.http_port) self->servers_.push_back(std::make_unique<httplib::Server>());

    const Hooks hooks{test_control};
    for (auto& server : self->servers_) {
        configure(*server, hooks);
        install(*server, self->routes_, hooks);
        auto fallback = web_edition_handler(ui);
        server->Get(".*", [fallback, hooks](const httplib::Request& req, httplib::Response& res) {
            if (hooks.test_control && hooks.test_control->apply_fault(req, res)) return;
            fallback(req, res);
        });
    }
    self->https_port_ = TRY(bind(*self->servers_[0], listen.host, listen.https_port));
    if (listen.http_port) self->http_port_ = TRY(bind(*self->servers_[1], listen.host, *listen.http_port));
    for (auto& server : self->servers_) {
        self->threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
    }
    for (auto& server : self->servers_) {
        while (!server->is_running()) std::this_thread::yield();
    }
    return self;
}

void CloudServer::stop() {
    for (auto& server : servers_) server->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

CloudServer::~CloudServer() { stop(); }

}  // namespace pw::service
