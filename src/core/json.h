#pragma once
// The one JSON value model of the native code. nlohmann's parser throws; this
// adapter is the only place that lets it, so no exception crosses a module.
// Objects keep their keys in ascending byte order (std::map), and a repeated
// key keeps its last value, which is what stored documents rely on. Texts of
// megabytes (stored workspaces, call bodies) are read by JsonDocument
// (json_document.h) instead, which accepts and reads them the same way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pw {

using Json = nlohmann::json;

// Arrays and objects nested deeper than this are refused when reading: the
// library copies, compares and writes values by recursion, one level per
// call, and a few hundred thousand levels would exhaust any thread's stack.
// Documents of ours nest less than a dozen levels.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one complete JSON text. Failure text: "invalid JSON: <reason>",
// also for a raw NUL byte anywhere in the text and for nesting deeper than
// kMaxJsonDepth. A \u escape of a lone surrogate reads as U+FFFD rather than
// failing.
Result<Json> parse_json(std::string_view text);

// For files whose format we own: the same, except that lone surrogates are
// not mended and a key that appears twice in one object is refused
// ("invalid JSON: repeated key") instead of keeping its last value.
Result<Json> parse_json_unique_keys(std::string_view text);

// Compact text (no spaces); invalid UTF-8 in strings is replaced, never thrown.
std::string to_json_text(const Json& value);

// A string written as to_json_text writes it, appended to `out`, for large
// answers written piece by piece (the value model copies and escapes slowly).
// The text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view utf8);

// Indented text (two spaces), for files meant to be read by people.
std::string to_pretty_json_text(const Json& value);

// A JSON integer that fits a signed 64-bit value; a number written with a
// fraction or an exponent is not one.
std::optional<std::int64_t> json_int64(const Json& value);
// The same for the key of an object; nothing when the value is not an object
// or the key is absent.
std::optional<std::int64_t> json_int64_field(const Json& object, std::string_view key);

}  // namespace pw
