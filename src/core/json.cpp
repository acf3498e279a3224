#include "core/json.h"

#include <limits>
#include <optional>
#include <string>

namespace pw {
namespace {

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The web UI writes strings with JSON.stringify, which escapes a lone
// surrogate as \uXXXX instead of failing. nlohmann refuses such a text whole,
// which would make one cut-off character lose the entire document, so each
// lone surrogate escape becomes the replacement character. The replacement
// escape has the same length, so the parser's positions stay true.
// Returns nothing when the text has no lone surrogate (the common case, which
// then costs no copy).
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    std::optional<std::string> mended;
    std::size_t i = 0;
    while (true) {
        i = text.find('\\', i);
        if (i == std::string_view::npos || i + 1 >= text.size()) {
            break;
        }
        if (text[i + 1] != 'u') {
            i += 2;  // any other escape, \\ included, is one pair
            continue;
        }
        const auto unit = hex_unit(text, i + 2);
        if (!unit) {
            i += 2;  // malformed: left for the parser to report
            continue;
        }
        bool lone = false;
        std::size_t next = i + 6;
        if (is_high_surrogate(*unit)) {
            const bool escape_follows =
                next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u';
            const auto low = escape_follows ? hex_unit(text, next + 2) : std::nullopt;
            if (low && is_low_surrogate(*low)) {
                next += 6;  // a whole pair
            } else {
                lone = true;
            }
        } else if (is_low_surrogate(*unit)) {
            lone = true;
        }
        if (lone) {
            if (!mended) {
                mended.emplace(text);
            }
            mended->replace(i + 2, 4, "fffd");
        }
        i = next;
    }
    return mended;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    const auto mended = mend_lone_surrogates(text);
    const std::string_view input = mended ? std::string_view(*mended) : text;
    try {
        return Json::parse(input.begin(), input.end());
    } catch (const Json::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> json_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> json_int64_field(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return json_int64(*it);
}

}  // namespace pw
