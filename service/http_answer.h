#pragma once
// How routes answer. A route returns Result<Reply>; its error text is a
// machine code ("invalid_json") whose status comes from one table, or
// "<status> <code>" where the status is the route's own choice. Every error
// answer is the JSON body {code, requestId}; the request id is the one the
// request got on arrival (header "X-Request-Id").

#include "service/http_message.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace pw::service {

struct Reply {
    int status = 200;
    Json json = Json::object();
    // A reply that is not JSON (pages, redirects) sets both.
    std::string text;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    // A body sent as it is read (with content_type set): source_length bytes.
    std::shared_ptr<ResponseBodySource> source;
    std::uint64_t source_length = 0;
    // A deferred answer (a long poll): called once the request is held,
    // with what sends the answer; the connection waits until that is called.
    std::function<void(std::function<void(Result<Reply>)>)> park;

    static Reply of(int status, Json body) {
        Reply reply;
        reply.status = status;
        reply.json = std::move(body);
        return reply;
    }
    Reply&& with_header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
};

// An error text naming its status as well as its code.
tl::unexpected<Error> fail_with(int status, std::string_view code);

// A code of 1 to 64 characters of a-z, 0-9 and "_".
bool is_error_code(std::string_view code);

// (status, code) for a route's error text; anything unknown is 500
// "internal_error", so no internal text ever reaches a client.
std::pair<int, std::string> status_and_code(std::string_view error_text);

void write_error(HttpResponse& res, int status, std::string_view code);
void send_reply(HttpResponse& res, Result<Reply> reply);

// The request's JSON object. "unsupported_media_type" unless Content-Type is
// application/json; "invalid_json" for a body that is not one JSON object.
// With allow_empty, no body at all counts as {}.
enum class EmptyBody { Refused, Allowed };
Result<Json> json_object_body(const HttpRequest& req, EmptyBody empty = EmptyBody::Refused);

// A member that is a JSON text, else nothing.
std::optional<std::string> text_member(const Json& object, std::string_view key);

// Unicode code points of UTF-8 text (continuation bytes not counted).
std::size_t code_point_count(std::string_view text);

// The value of one cookie of the request, else nothing.
std::optional<std::string> request_cookie(const HttpRequest& req, std::string_view name);

bool is_loopback_address(std::string_view address);

// The client a request's address stands for in the sign-in caps: the
// address itself, or for IPv6 its /64 (which one host commonly holds whole).
std::string client_network(std::string_view address);

}  // namespace pw::service
