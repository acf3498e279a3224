#pragma once
// The `asset` scheme with scaled pictures: a request whose query is exactly
// "w=256", "w=1024" or "w=2048" gets the stored picture's version of that
// long side, made on the spot when missing (this runs on a blocking thread).
// Every other request is the plain `asset` answer. The version is found
// from the file the scope allows, never from a path of the query.

#include <optional>
#include <string_view>

#include "core/result.h"
#include "host/scheme_answer.h"

namespace pw {

// The side a request target's query asks for: none without a query,
// an error for any query that is not one of the three forms.
Result<std::optional<std::uint32_t>> version_side_of_target(std::string_view target);

// 415 when the format has no decoder, 422 for a picture that cannot be
// decoded or is over the limits: the board then falls back to the file.
int version_failure_status(const Error& error);

SchemeAnswer answer_asset_or_version(const AssetScope& scope, const SchemeRequest& request);

}  // namespace pw
