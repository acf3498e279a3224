#pragma once
// The one stored form of a JSON value: compact, object keys in ascending byte
// order, and numbers written as the web UI's JSON.stringify writes them, so a
// document that makes a round trip through the UI keeps the same bytes and the
// store's byte comparison can skip unchanged saves.

#include <string>
#include <string_view>

#include "core/json.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace pw {

// Strings: the escapes of JSON.stringify ("\b" "\f" "\n" "\r" "\t", other
// control characters as \u00xx, nothing else escaped); invalid UTF-8 becomes
// U+FFFD. Nesting depth is bounded only by memory (no recursion).
std::string write_canonical_json(const Json& value);

// How a number read with a fraction or an exponent is written.
enum class FloatForm {
    JavaScript,  // format_js_number: 5.0 becomes "5", as the web UI writes it
    Marked,      // format_marked_float: 5.0 stays "5.0", so a reader still sees a float
};
std::string write_canonical_json(const Json& value, FloatForm floats);

// Indented: two spaces per level, one member or element per line, ": "
// after a key, no line break after the last bracket (files people read).
enum class JsonLayout { Compact, Indented };
std::string write_canonical_json(const Json& value, FloatForm floats, JsonLayout layout);

// The shortest digits that read back to the same double, in plain notation
// for 1e-5 <= |v| < 1e16 with a point always (a whole value gets ".0"; zero
// is "0.0" and negative zero "-0.0"), else d.ddde+x / d.ddde-x. NaN and
// infinities, which no JSON text holds, are "null".
std::string format_marked_float(double value);

// A member of the root object written with the given text instead of its
// value (a document whose reading raised its version).
struct CanonicalRootMember {
    std::string_view key;
    std::string_view text;
};

// The same form for a value read by JsonDocument (its strings are valid
// UTF-8, its nesting bounded): keys sorted, a repeated key's last value.
// expected_bytes: room reserved for the text (its source's length, say).
std::string write_canonical_element(const simdjson::dom::element& value, const CanonicalRootMember* replaced = nullptr,
                                    std::size_t expected_bytes = 0);

// JavaScript's Number-to-String: shortest round-trip digits, plain notation
// for 1e-7 < |v| < 1e21, else d.ddde+x; -0 is "0"; NaN and infinities are
// "null" (what JSON.stringify writes for them).
std::string format_js_number(double value);
void append_js_number(std::string& out, double value);

}  // namespace pw
