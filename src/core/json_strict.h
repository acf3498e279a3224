#pragma once
// Strict reading for files whose format we own: the same value model as
// core/json.h, but a key that appears twice in one object is refused instead
// of silently keeping its last value.

#include <string_view>

#include "core/json.h"

namespace pw {

// Failure text: "invalid JSON: <reason>" or "invalid JSON: repeated key".
Result<Json> parse_json_unique_keys(std::string_view text);

}  // namespace pw
