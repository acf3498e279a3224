#pragma once
// The one JSON form of the outbox: what its rows hold, what its commands
// answer and what a content fingerprint hashes. Compact, object keys in
// ascending byte order, and a number read as floating point keeps a point or
// an exponent (5.0 stays "5.0", -0.0 stays "-0.0"), so a stored text read back
// and written again gives the same bytes, and integers stay integers.

#include <string>
#include <string_view>

#include "core/json.h"

namespace pw {

std::string write_outbox_json(const Json& value);

// The description without its top-level "viewport" and "updatedAt", in the
// outbox form: moving the view or touching the time leaves it unchanged.
std::string canonical_description_text(const Json& description);

// SHA-256 of the canonical text, 64 lower-case hexadecimal digits.
std::string content_fingerprint(const Json& description);

// Equality of JSON values as the outbox compares them: an integer never
// equals a floating-point number (nlohmann's == says 1 == 1.0); integers
// compare by value whether read signed or unsigned; objects regardless of
// key order.
bool json_equal(const Json& a, const Json& b);

}  // namespace pw
