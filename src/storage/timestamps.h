#pragma once
// The times the workspace database stores (RFC 3339 in UTC with exactly three
// fraction digits and "Z") and the reading of a stored time that the
// one-minute snapshot rule relies on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace pw {

// For example 2026-01-31T08:05:09.042Z.
std::string format_timestamp(std::int64_t unix_millis);
std::string now_timestamp(const Clock& clock);

// A time read from RFC 3339 text: a date, "T", "t" or a blank, the time with
// an optional fraction, then "Z", "z" or a numeric offset. Nanoseconds since
// the epoch; nullopt for anything else, an impossible date included.
std::optional<__int128> parse_rfc3339_nanos(std::string_view text);

// Whole seconds from the stored time to now, truncated toward zero (negative
// for a time in the future); nullopt when the text is not such a time.
std::optional<std::int64_t> whole_seconds_since(std::string_view stored, std::int64_t now_unix_millis);

}  // namespace pw
