#include "core/json.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pw {
namespace {

// The index of the first 8-byte word at or after `from` that holds a byte
// needing an escape (a control byte, '"' or '\\'), or where fewer than 8
// remain: a 2 MiB page answer is mostly plain text, scanned a word at a time.
std::size_t skip_plain_json_bytes(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    while (from + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + from, 8);
        const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
        if (control | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) break;
        from += 8;
    }
    return from;
}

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

enum class RepeatedKey { LastWins, Refused };

// Builds the value from the parser's events, as the library's own builder
// does, and also refuses what the library lets through: containers nested
// deeper than kMaxJsonDepth and, on request, a key repeated in one object.
class BoundedBuilder {
public:
    BoundedBuilder(Json& root, RepeatedKey rule) : root_(root), rule_(rule) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        Frame& top = open_.back();
        if (rule_ == RepeatedKey::Refused && !top.keys.insert(name).second) {
            error_ = "repeated key";
            return false;
        }
        top.slot = &(*top.node)[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* node;
        Json* slot = nullptr;  // the member the next value fills, in objects
        std::set<std::string> keys;
    };

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    // Puts the value where the text has it: the root, the end of the open
    // array, or the member of the open object whose key came last.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& top = open_.back();
        if (top.node->is_array()) {
            auto& elements = top.node->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *top.slot = std::move(value);
        return top.slot;
    }

    bool open(Json container) {
        if (open_.size() >= kMaxJsonDepth) {
            error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        open_.push_back(Frame{place(std::move(container)), nullptr, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const RepeatedKey rule_;
    std::vector<Frame> open_;
    std::string error_;
};

Result<Json> parse_bounded(std::string_view text, RepeatedKey rule) {
    // The library ends its input at a NUL byte, so "{}" NUL "junk" would read
    // as "{}". A raw NUL is never part of a JSON text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("invalid JSON: raw NUL byte at offset " + std::to_string(nul));
    }
    Json root;
    BoundedBuilder builder(root, rule);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return fail("invalid JSON: " + builder.error());
    } catch (const Json::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
    return root;  // moved, as a local
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    const auto mended = mend_lone_surrogates(text);
    return parse_bounded(mended ? std::string_view(*mended) : text, RepeatedKey::LastWins);
}

Result<Json> parse_json_unique_keys(std::string_view text) { return parse_bounded(text, RepeatedKey::Refused); }

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        i = skip_plain_json_bytes(utf8, i);
        if (i == utf8.size()) break;
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(utf8.substr(run, i - run));
        run = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out.append(utf8.substr(run));
    out += '"';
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
