#pragma once
// The API proxy: the web UI's REST calls, sent by the core with the session
// credential, but only on the listed routes, with checked placeholders,
// queries, bodies and revision preconditions. Any status comes back as an
// ApiResponse; the web UI judges it.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace pw {

inline constexpr std::string_view kCloudInvalidMethod = "cloud_invalid_method";
inline constexpr std::string_view kCloudInvalidBody = "cloud_invalid_body";
inline constexpr std::string_view kCloudDescriptionTooLarge = "cloud_description_too_large";
inline constexpr std::string_view kCloudInvalidRevision = "cloud_invalid_revision";

// The most a request body may hold once serialised (8 MiB + 64 KiB).
inline constexpr std::size_t kApiRequestBodyLimit = 8454144;

struct ApiCall {
    std::uint64_t expected_generation = 0;
    std::string method;
    std::string path;               // path part, optionally "?" and the query
    const Json* body = nullptr;     // none when null or missing
    // The same body read where the call's arguments hold it (the commit's
    // megabyte description is written from there, never built as a tree);
    // used instead of `body` when set. body_bytes: its text's length, a hint.
    const simdjson::dom::element* body_in_place = nullptr;
    std::size_t body_bytes = 0;
    std::optional<std::string> revision;
};

// {"body", "etag", "status"} or one of the proxy's error texts.
Result<Json> cloud_api_request(const CloudContext& context, const ApiCall& call);

}  // namespace pw
