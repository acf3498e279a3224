/*
 * Turns the headers and body of a request into typed values or a fixed error text. The number
 * readers share parse_unsigned, each with the limit of its own type. Bodies enter through
 * read_binary_body, which either views the raw bytes or has an ArrayScanner walk the JSON text
 * once, left to right, with a single position. The scanner keeps bad values apart from broken
 * syntax: a bad value is only noted until the element count is settled, while broken syntax ends
 * the scan at once.
 */
#include "assets/binary_payload.h"

#include <algorithm>
#include <limits>

#include "core/utf8.h"
#include "cloud/cloud_context.h"

namespace pw {
namespace {

// The comparison is exact, so name must be in lower case like the keys; of duplicate headers the
// first wins. The view points into the header's own string.
std::optional<std::string_view> find_header(HeaderView headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

bool header_character(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// One optional "+", then at least one digit; no other character, no overflow
// past max.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value * 10 + digit can neither pass max nor wrap. With max
        // 4294967295 and value 429496729, digit 5 gives the bound 429496729 and passes, digit 6
        // gives 429496728 and is refused. max must be at least 9, or max - digit would wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A forward scan over the JSON text of the array form.
class ArrayScanner {
public:
    explicit ArrayScanner(std::string_view text) : text_(text) {}

    Result<std::string> scan(std::size_t cap) {
        skip_space();
        if (!take('[')) return fail(std::string(kExpectedBinaryData));
        std::string bytes;
        // An array of n elements takes at least 2n + 1 characters, so half the text is room
        // enough: "[1,2]" has 5 characters and reserves 3.
        bytes.reserve(std::min(cap, text_.size() / 2 + 1));
        bool bad_element = false;
        std::size_t count = 0;
        skip_space();
        // An empty array is settled before the count check, so "[]" passes even with a cap of 0.
        if (!take(']')) {
            for (;;) {
                skip_space();
                // The count is checked before an element is read, so a
                // payload past the cap is refused as too large whatever its
                // elements hold.
                if (count == cap) return fail(std::string(kBinaryTooLarge));
                ++count;
                if (!element(bytes, bad_element)) return invalid();
                skip_space();
                // After a comma another element is due, so "[1,]" goes round again and fails on
                // the "]": as invalid data, or as too large when the cap is 1.
                if (take(',')) continue;
                if (take(']')) break;
                return invalid();
            }
        }
        skip_space();
        // Reached only once the count is known to fit, so reporting a bad value here cannot hide a
        // payload that is too large.
        if (pos_ != text_.size() || bad_element) return invalid();
        return bytes;
    }

private:
    static tl::unexpected<Error> invalid() { return fail(std::string(kInvalidBinaryData)); }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    bool take(char c) {
        if (at_end() || peek() != c) return false;
        ++pos_;
        return true;
    }
    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
    void skip_digits() {
        while (digit()) ++pos_;
    }

    // One element; false when the text is not JSON there. A JSON value that
    // is not a byte marks the payload bad without stopping the count.
    bool element(std::string& bytes, bool& bad) {
        if (at_end()) return false;
        const char c = peek();
        if (c == '-' || (c >= '0' && c <= '9')) return number(bytes, bad);
        // No value from here on can be a byte, so the flag is set before the text is read.
        // string() and nested() can therefore be lenient about escapes and bracket pairs: the flag
        // is not cleared again, and scan() refuses the payload at the end.
        bad = true;
        if (c == '"') return string();
        if (c == '[' || c == '{') return nested();
        return literal("true") || literal("false") || literal("null");
    }

    bool number(std::string& bytes, bool& bad) {
        bool exact = !take('-');  // a sign makes it negative (also -0)
        if (!digit()) return false;
        unsigned value = 0;
        if (take('0')) {
            if (digit()) return false;  // no leading zeros in JSON
        } else {
            while (digit()) {
                // Held at 256, one past the largest byte, so a number of any length cannot
                // overflow: "2569" goes 2, 25, 256, 256.
                value = std::min(value * 10 + static_cast<unsigned>(peek() - '0'), 256u);
                ++pos_;
            }
        }
        if (take('.')) {
            exact = false;
            if (!digit()) return false;
            skip_digits();
        }
        if (take('e') || take('E')) {
            exact = false;
            // At most one sign: "-" is tried only when there was no "+".
            if (!take('+')) take('-');
            if (!digit()) return false;
            skip_digits();
        }
        if (exact && value <= 255) {
            bytes.push_back(static_cast<char>(value));
        } else {
            bad = true;
        }
        return true;
    }

    bool string() {
        ++pos_;  // the opening quote
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(peek());
            ++pos_;
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (at_end()) return false;
                // Steps over the escaped character, so that an escaped quote does not end the
                // string.
                ++pos_;
            }
        }
        return false;
    }

    // An array or object inside the array: skipped with a depth count (never
    // by recursion), strings read so their brackets do not count.
    bool nested() {
        std::size_t depth = 0;
        while (!at_end()) {
            const char c = peek();
            if (c == '"') {
                if (!string()) return false;
                continue;
            }
            ++pos_;
            if (c == '[' || c == '{') ++depth;
            // The first character is an opening bracket, so depth is at least 1 before it is
            // lowered. "[{}]" goes 1, 2, 1, 0 and ends there.
            if ((c == ']' || c == '}') && --depth == 0) return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<std::string> read_header_text(HeaderView headers, std::string_view name) {
    auto value = find_header(headers, name);
    if (!value || !std::all_of(value->begin(), value->end(), header_character)) {
        return fail("Missing " + std::string(name));
    }
    return std::string(*value);
}

Result<std::optional<std::uint64_t>> read_generation_header(HeaderView headers) {
    auto value = find_header(headers, kGenerationHeader);
    if (!value) return std::optional<std::uint64_t>();
    if (!std::all_of(value->begin(), value->end(), header_character)) {
        return fail(std::string(kCloudStaleSession));
    }
    auto generation = parse_unsigned(*value, std::numeric_limits<std::uint64_t>::max());
    if (!generation) return fail(std::string(kCloudStaleSession));
    return generation;
}

Result<std::uint32_t> read_dimension_header(HeaderView headers, std::string_view name) {
    const std::string text = TRY(read_header_text(headers, name));
    // Parsed in 64 bits but with the 32-bit limit, so the narrowing below loses nothing.
    auto value = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
    if (!value) return fail(std::string(kInvalidClipboardImage));
    return static_cast<std::uint32_t>(*value);
}

Result<std::string> percent_decode_header(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // A digit missing at the end of the text counts as -1, like a character that is not hex.
        // "%E5" gives 14 and 5, and 14 * 16 + 5 = 229, the byte 0xE5.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return fail(std::string(kInvalidEncodedHeader));
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the whole result, because one character may be spread over several escapes, as in
    // "%E5%9B%BE".
    if (!is_valid_utf8(decoded)) return fail(std::string(kInvalidEncodedHeader));
    return decoded;
}

// For a decoded body the view points into this object's own string, so it must not be used once
// the object is gone.
std::string_view BinaryBody::bytes() const {
    if (const auto* raw = std::get_if<std::string_view>(&bytes_)) return *raw;
    return std::get<std::string>(bytes_);
}

Result<BinaryBody> read_binary_body(std::string_view body, bool json_call, std::size_t cap) {
    // Here cap limits the decoded bytes, not the text: "[255,255]" has 9 characters but counts as
    // 2.
    if (json_call) return BinaryBody(TRY(scan_byte_array(body, cap)));
    if (body.size() > cap) return fail(std::string(kBinaryTooLarge));
    return BinaryBody(body);
}

Result<std::string> scan_byte_array(std::string_view json, std::size_t cap) { return ArrayScanner(json).scan(cap); }

}  // namespace pw
