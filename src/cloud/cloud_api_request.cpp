/*
 * Forwards one API call to the cloud service after checking it locally, and returns the reply as
 * body, etag and status. check_call goes first and yields the route, the serialised body and the
 * headers, so a malformed call fails before a request is built. The body comes as a Json tree or
 * as a simdjson element in place; CallBody hides the difference from the later steps. The session
 * is required at the start, rechecked around sending and locked before the answer is built, each
 * time against the same snapshot.
 */
#include "cloud/cloud_api_request.h"

#include <simdjson.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_api_routes.h"
#include "cloud/http_client.h"
#include "storage/canonical_json.h"

namespace pw {
namespace {

// Counts the bare revision, without the quotes that revision_header puts around it.
constexpr std::size_t kRevisionLimit = 128;
constexpr std::size_t kEtagLimit = 132;

struct CheckedCall {
    const ApiRoute* route = nullptr;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Result<const ApiRoute*> check_route(std::string_view method, std::string_view path) {
    // Splits at the first question mark: "/x?a=b" gives "/x" and "a=b". "/x?" has an empty query
    // and "/x" has none, which is why has_query is passed on separately.
    const auto question = path.find('?');
    const bool has_query = question != std::string_view::npos;
    const std::string_view path_part = path.substr(0, question);
    const std::string_view query = has_query ? path.substr(question + 1) : std::string_view();
    // A path starting with two slashes would read as a host name in a relative URL.
    if (path_part.empty() || path_part.front() != '/' || path_part.substr(0, 2) == "//") {
        return fail(std::string(kCloudInvalidPath));
    }
    const ApiRoute* route = find_api_route(method, path_part);
    if (route == nullptr || !check_api_query(route->query, has_query, query)) {
        return fail(std::string(kCloudInvalidPath));
    }
    return route;
}

// What a body's top-level baseRevision is, the only member the proxy reads.
struct BaseRevision {
    bool present = false;
    bool is_null = false;
    std::optional<std::string> text;  // when a string
};

BaseRevision base_revision_of(const Json& body) {
    BaseRevision base;
    if (!body.is_object()) return base;
    const auto found = body.find("baseRevision");
    if (found == body.end()) return base;
    base.present = true;
    base.is_null = found->is_null();
    if (found->is_string()) base.text = found->get<std::string>();
    return base;
}

// A repeated key keeps its last value, as the value model reads it.
BaseRevision base_revision_of(const simdjson::dom::element& body) {
    BaseRevision base;
    simdjson::dom::object object;
    if (body.get_object().get(object) != simdjson::SUCCESS) return base;
    for (const auto field : object) {
        if (field.key != "baseRevision") continue;
        // Replaces the whole record, so a string followed by a null under the same key ends as
        // null with no text left over.
        base = BaseRevision{true, field.value.is_null(), std::nullopt};
        std::string_view text;
        if (field.value.get_string().get(text) == simdjson::SUCCESS) base.text = std::string(text);
    }
    return base;
}

// The body given, as one of the two forms; none when the call has none.
struct CallBody {
    const Json* value = nullptr;
    const simdjson::dom::element* in_place = nullptr;
    std::size_t bytes = 0;

    bool present() const { return value != nullptr || in_place != nullptr; }
    BaseRevision base_revision() const { return in_place ? base_revision_of(*in_place) : base_revision_of(*value); }
    // Compact with sorted keys either way: the tree's writer and the tape's
    // write the same text for what the web UI sends.
    std::string text() const { return in_place ? write_canonical_element(*in_place, nullptr, bytes) : to_json_text(*value); }
};

CallBody body_of(const ApiCall& call) {
    if (call.body_in_place != nullptr) {
        // A JSON null in place means no body, so it is neither sent nor refused on a route that is
        // not a POST.
        if (call.body_in_place->is_null()) return {};
        return CallBody{nullptr, call.body_in_place, call.body_bytes};
    }
    return CallBody{call.body, nullptr, 0};
}

// An empty optional is a success without a body; a body on any method but POST is an error.
Result<std::optional<std::string>> serialise_body(const ApiRoute& route, const CallBody& body) {
    if (!body.present()) return std::optional<std::string>();
    if (route.method != "POST") return fail(std::string(kCloudInvalidBody));
    std::string text = body.text();
    // Measures the text that will be sent, not the text that came in. A body of exactly the limit
    // passes.
    if (text.size() > kApiRequestBodyLimit) return fail(std::string(kCloudDescriptionTooLarge));
    return std::optional<std::string>(std::move(text));
}

// Leaves out spaces, control characters, non-ASCII bytes and the double quote, 0x22. A quote
// inside the revision would end the quoted If-Match value early.
bool is_revision_text(std::string_view revision) {
    if (revision.empty() || revision.size() > kRevisionLimit) return false;
    return std::all_of(revision.begin(), revision.end(),
                       [](char c) { return c == '!' || (c >= 0x23 && c <= 0x7E); });
}

// The commit route alone carries a precondition: If-Match on the revision
// the body builds on, or If-None-Match for a first commit.
Result<std::pair<std::string, std::string>> revision_header(const CallBody& body,
                                                            const std::optional<std::string>& revision) {
    const auto invalid = [] { return fail(std::string(kCloudInvalidRevision)); };
    if (!body.present()) return invalid();
    const BaseRevision base = body.base_revision();
    if (revision) {
        // The revision and the body must agree: r7 with a baseRevision of r7 gives If-Match "r7",
        // while a missing or different baseRevision is refused.
        if (!is_revision_text(*revision) || !base.text || *base.text != *revision) return invalid();
        return std::pair<std::string, std::string>("If-Match", "\"" + *revision + "\"");
    }
    // Without a revision the body may leave baseRevision out or set it to null; a value there
    // means it builds on something the caller did not name.
    if (base.present && !base.is_null) return invalid();
    return std::pair<std::string, std::string>("If-None-Match", "*");
}

// The order decides which error a call with several faults gets: method, route, body, then
// revision.
Result<CheckedCall> check_call(const ApiCall& call) {
    if (!is_http_method_token(call.method)) return fail(std::string(kCloudInvalidMethod));
    CheckedCall checked;
    checked.route = TRY(check_route(call.method, call.path));
    const CallBody body = body_of(call);
    checked.body = TRY(serialise_body(*checked.route, body));
    checked.headers.emplace_back("Content-Type", "application/json");
    if (!checked.route->takes_revision) {
        // A revision the route would not use is refused, so the caller does not take the call for
        // a conditional one.
        if (call.revision) return fail(std::string(kCloudInvalidRevision));
    } else {
        checked.headers.push_back(TRY(revision_header(body, call.revision)));
    }
    return checked;
}

// An etag that is too long or has unprintable characters is dropped, not treated as a failure; the
// answer then carries null.
std::optional<std::string> kept_etag(const CloudResponse& response) {
    auto etag = response.header("etag");
    if (!etag || etag->size() > kEtagLimit) return std::nullopt;
    if (!std::all_of(etag->begin(), etag->end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return std::nullopt;
    return etag;
}

}  // namespace

Result<Json> cloud_api_request(const CloudContext& context, const ApiCall& call) {
    const SessionSnapshot session = TRY(require_cloud_session(context, call.expected_generation));
    CheckedCall checked = TRY(check_call(call));

    auto request = TRY(build_cloud_request(context.http_client(), call.method, call.path, session.credential.view()));
    for (const auto& [name, value] : checked.headers) request.add_header(name, value);
    // A POST always states its length; without a body the service would wait
    // for one until its read time-out.
    if (checked.body) {
        request.set_body(std::move(*checked.body));
    } else if (checked.route->method == "POST") {
        request.set_body(std::string());
    }
    request.set_response_limit(kApiResponseLimit);

    CloudResponse response =
        TRY(send_checked_request(std::move(request), [&] { return recheck_cloud_session(context, session); }));
    // Must come before the next line, which moves the response away.
    std::optional<std::string> etag = kept_etag(response);
    auto [status, body] = TRY(read_json_response(std::move(response), kApiResponseLimit));

    // The session may have ended while the body arrived.
    const SessionGuard still_current = TRY(lock_current_session(context, session));
    Json answer = Json::object();
    answer["body"] = std::move(body);
    answer["etag"] = etag ? Json(*etag) : Json(nullptr);
    answer["status"] = status;
    return answer;
}

}  // namespace pw
