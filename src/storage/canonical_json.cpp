#include "storage/canonical_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "storage/pow10_significands.h"

namespace pw {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char min2 = 0x80;
    unsigned char max2 = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min2 = lead == 0xE0 ? 0xA0 : 0x80;
        max2 = lead == 0xED ? 0x9F : 0xBF;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min2 = lead == 0xF0 ? 0x90 : 0x80;
        max2 = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(1) < min2 || byte(1) > max2) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (!continuation(k)) {
            return 0;
        }
    }
    return length;
}

// Appends into a string grown in large steps: the writers append many
// pieces of a few bytes, where std::string's checks and calls per piece
// would cost more than the copying.
class Sink {
public:
    Sink(std::string& out, std::size_t expected_bytes) : out_(out), used_(out.size()) {
        out_.resize(used_ + std::max<std::size_t>(expected_bytes, 64));
    }
    ~Sink() { finish(); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Trims the text to what was written; the sink may go on afterwards.
    void finish() { out_.resize(used_); }

    void push_back(char c) { *room(1) = c; ++used_; }
    // Room for at least size bytes after the text, to write in place; commit
    // then says how many of them were written.
    char* reserve(std::size_t size) { return room(size); }
    void commit(std::size_t size) { used_ += size; }
    void append(const char* data, std::size_t size) {
        char* to = room(size);
        if (size <= 32) {
            copy_short(to, data, size);
        } else {
            std::memcpy(to, data, size);
        }
        used_ += size;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(std::size_t count, char c) {
        std::memset(room(count), c, count);
        used_ += count;
    }

private:
    // The first and the last Width bytes of a piece of Width to 2 * Width
    // bytes; the two may overlap.
    template <std::size_t Width>
    static void copy_ends(char* to, const char* from, std::size_t size) {
        char head[Width], tail[Width];
        std::memcpy(head, from, Width);
        std::memcpy(tail, from + size - Width, Width);
        std::memcpy(to, head, Width);
        std::memcpy(to + size - Width, tail, Width);
    }

    // Most pieces are a few bytes: two fixed-size copies cost less than a
    // call.
    static void copy_short(char* to, const char* from, std::size_t size) {
        if (size >= 16) {
            copy_ends<16>(to, from, size);
        } else if (size >= 8) {
            copy_ends<8>(to, from, size);
        } else if (size >= 4) {
            copy_ends<4>(to, from, size);
        } else if (size > 0) {
            const char first = from[0], middle = from[size / 2], last = from[size - 1];
            to[0] = first;
            to[size / 2] = middle;
            to[size - 1] = last;
        }
    }

    char* room(std::size_t size) {
        if (used_ + size > out_.size()) out_.resize(std::max(out_.size() * 2, used_ + size));
        return out_.data() + used_;
    }

    std::string& out_;
    std::size_t used_;
};

// Whether JSON.stringify writes the byte as it is (in valid UTF-8).
bool is_plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void write_escape(Sink& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"': out.append(std::string_view("\\\"")); break;
        case '\\': out.append(std::string_view("\\\\")); break;
        case '\b': out.append(std::string_view("\\b")); break;
        case '\f': out.append(std::string_view("\\f")); break;
        case '\n': out.append(std::string_view("\\n")); break;
        case '\r': out.append(std::string_view("\\r")); break;
        case '\t': out.append(std::string_view("\\t")); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        }
    }
}

// Where the run of bytes that JSON.stringify writes as they are, starting at
// from, ends: at a quote, a backslash or a control character, and with
// AsciiOnly also at any byte of 0x80 and above (the start of a sequence to
// check), or at the end. Sixteen bytes are tested at once.
template <bool AsciiOnly>
std::size_t plain_run_end(std::string_view text, std::size_t from) {
    std::size_t run = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i space = _mm_set1_epi8(0x20);
    while (run + 16 <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + run));
        // Signed, bytes of 0x80 and above are below the space too.
        const __m128i low = AsciiOnly ? _mm_cmplt_epi8(bytes, space)
                                      : _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
        const __m128i special = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                                                                 _mm_cmpeq_epi8(bytes, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) return run + static_cast<std::size_t>(std::countr_zero(mask));
        run += 16;
    }
#endif
    while (run < text.size()) {
        const auto c = static_cast<unsigned char>(text[run]);
        if (!is_plain_byte(c) || (AsciiOnly && c >= 0x80)) break;
        ++run;
    }
    return run;
}

// Text already known to be valid UTF-8 (simdjson checks every string it
// reads): runs of plain bytes are copied whole.
void write_valid_string(Sink& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = plain_run_end<false>(text, i);
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        write_escape(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
    out.push_back('"');
}

// Text of unknown validity: runs of plain ASCII are copied whole, and each
// other byte is escaped, copied as part of a valid sequence or replaced.
void write_string(Sink& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = plain_run_end<true>(text, i);
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            write_escape(out, c);
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out.append(kReplacement);
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    out.push_back('"');
}

void append_number(Sink& out, double value);
void append_marked_float(Sink& out, double value);

template <class Int>
void append_integer(Sink& out, Int value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

void write_scalar(Sink& out, const Json& value, FloatForm floats) {
    switch (value.type()) {
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? std::string_view("true") : std::string_view("false"));
            break;
        case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
        case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_float:
            if (floats == FloatForm::Marked) {
                append_marked_float(out, value.get<double>());
            } else {
                append_number(out, value.get<double>());
            }
            break;
        default: out.append(std::string_view("null")); break;  // null, and kinds no JSON text produces
    }
}

struct Frame {
    const Json* node;
    Json::const_iterator next;
    bool first;
};

// A finite non-zero value as 0.digits x 10^point, with the shortest digits
// that read back to the same double (the terms of ECMAScript's
// Number::toString). The digits are kept as they are made: 17 places, zero
// padded in front (one, then two words of eight characters in memory order),
// so writing them never reads back bytes just stored in pieces.
struct ShortestDigits {
    bool negative = false;
    char top = '0';
    std::uint64_t middle = 0;
    std::uint64_t low = 0;
    std::size_t count = 0;  // the last count of the 17 places
    int point = 0;
};

static_assert(std::endian::native == std::endian::little, "digit words are built in little-endian order");

// Writes the digits at to and answers their end; up to 8 bytes past the end
// are overwritten too.
char* put_digits(char* to, const ShortestDigits& d) {
    const std::size_t first = 17 - d.count;
    if (first == 0) *to++ = d.top;
    if (first <= 1) {
        std::memcpy(to, &d.middle, 8);
        to += 8;
    } else if (first < 9) {
        const std::uint64_t rest = d.middle >> (8 * (first - 1));
        std::memcpy(to, &rest, 8);
        to += 9 - first;
    }
    if (first <= 9) {
        std::memcpy(to, &d.low, 8);
        return to + 8;
    }
    const std::uint64_t rest = d.low >> (8 * (first - 9));
    std::memcpy(to, &rest, 8);
    return to + (17 - first);
}

// Room a number's text needs at most, put_digits' overrun included.
constexpr std::size_t kNumberRoom = 48;

using UInt128 = unsigned __int128;

int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }
int floor_log10_pow2(int e) { return (e * 1262611) >> 22; }
int floor_log10_three_quarters_pow2(int e) { return (e * 1262611 - 524031) >> 22; }

// The upper 64 bits of the 192-bit product g * cp, with a 1 in the last bit
// when the bits below are not (nearly) zero: "round to odd".
std::uint64_t round_to_odd(const pow10_significands::Significand& g, std::uint64_t cp) {
    const UInt128 low = static_cast<UInt128>(g.low) * cp;
    const UInt128 high = static_cast<UInt128>(g.high) * cp + (low >> 64);
    const auto upper = static_cast<std::uint64_t>(high >> 64);
    const auto middle = static_cast<std::uint64_t>(high);
    return upper | (middle > 1 ? 1 : 0);
}

// digits x 10^exponent.
struct Decimal {
    std::uint64_t digits;
    int exponent;
};

// Schubfach (Giulietti, "The Schubfach way to render doubles"): of the
// decimals that read back to the finite positive value, one with the fewest
// digits, the closest to the value when several have that many, ties to an
// even last digit. It may end in zeros.
Decimal shortest_decimal(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t c = biased_exponent != 0 ? (std::uint64_t{1} << 52) | fraction : fraction;
    const int q = (biased_exponent != 0 ? biased_exponent : 1) - 1075;  // value = c x 2^q
    const bool even = (c & 1) == 0;
    // At a power of two the next value down is half as far as the next up.
    const bool lower_is_closer = fraction == 0 && biased_exponent > 1;
    const std::uint64_t cbl = 4 * c - 2 + (lower_is_closer ? 1 : 0);
    const std::uint64_t cb = 4 * c;
    const std::uint64_t cbr = 4 * c + 2;
    const int k = lower_is_closer ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
    const int h = q + floor_log2_pow10(-k) + 1;
    const pow10_significands::Significand& g = pow10_significands::kTable[-k - pow10_significands::kMinExponent];
    const std::uint64_t vbl = round_to_odd(g, cbl << h);
    const std::uint64_t vb = round_to_odd(g, cb << h);
    const std::uint64_t vbr = round_to_odd(g, cbr << h);
    const std::uint64_t lower = vbl + (even ? 0 : 1);
    const std::uint64_t upper = vbr - (even ? 0 : 1);
    const std::uint64_t s = vb / 4;
    if (s >= 10) {
        const std::uint64_t sp = s / 10;
        const bool up_inside = lower <= 40 * sp;
        const bool wp_inside = 40 * sp + 40 <= upper;
        if (up_inside != wp_inside) return {sp + (wp_inside ? 1 : 0), k + 1};
    }
    const bool u_inside = lower <= 4 * s;
    const bool w_inside = 4 * s + 4 <= upper;
    if (u_inside != w_inside) return {s + (w_inside ? 1 : 0), k};
    const std::uint64_t mid = 4 * s + 2;
    const bool round_up = vb > mid || (vb == mid && (s & 1) != 0);
    return {s + (round_up ? 1 : 0), k};
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Eight decimal digits of n (below 10^8), leading zeros included, as the
// word of their characters in memory order; the four pairs do not wait on
// each other.
std::uint64_t eight_digit_word(std::uint32_t n) {
    const auto pair = [](std::uint32_t v) {
        std::uint16_t chars;
        std::memcpy(&chars, kDigitPairs + 2 * v, 2);
        return std::uint64_t{chars};
    };
    const std::uint32_t high = n / 10'000;
    const std::uint32_t low = n % 10'000;
    return pair(high / 100) | pair(high % 100) << 16 | pair(low / 100) << 32 | pair(low % 100) << 48;
}

// The number of decimal digits of n (1 to 17 here), without a loop.
std::size_t decimal_length(std::uint64_t n) {
    static constexpr std::uint64_t kPowers[] = {1,
                                                10,
                                                100,
                                                1'000,
                                                10'000,
                                                100'000,
                                                1'000'000,
                                                10'000'000,
                                                100'000'000,
                                                1'000'000'000,
                                                10'000'000'000,
                                                100'000'000'000,
                                                1'000'000'000'000,
                                                10'000'000'000'000,
                                                100'000'000'000'000,
                                                1'000'000'000'000'000,
                                                10'000'000'000'000'000,
                                                100'000'000'000'000'000};
    // log10(2) is about 1233 / 4096: a guess from the bit length, short by
    // at most one.
    const auto guess = static_cast<std::size_t>((std::bit_width(n) * 1233) >> 12);
    return guess + (n >= kPowers[guess] ? 1 : 0);
}

ShortestDigits shortest_digits(double value) {
    ShortestDigits d;
    d.negative = std::signbit(value);
    Decimal decimal = shortest_decimal(std::fabs(value));
    // Most digits end in anything but a zero. Else fewer than eight zeros
    // are left after the first loop: four, two and one remove any such count.
    if (decimal.digits % 10 == 0) {
        while (decimal.digits % 100'000'000 == 0) {
            decimal.digits /= 100'000'000;
            decimal.exponent += 8;
        }
        for (const auto& [power, zeros] : {std::pair<std::uint64_t, int>{10'000, 4}, {100, 2}, {10, 1}}) {
            if (decimal.digits % power == 0) {
                decimal.digits /= power;
                decimal.exponent += zeros;
            }
        }
    }
    constexpr std::uint32_t kBlock = 100'000'000;
    const std::uint64_t digits = decimal.digits;
    const auto high = static_cast<std::uint32_t>(digits / kBlock);  // below 10^9
    const auto low = static_cast<std::uint32_t>(digits - std::uint64_t{high} * kBlock);
    d.top = static_cast<char>('0' + high / kBlock);
    d.middle = eight_digit_word(high % kBlock);
    d.low = eight_digit_word(low);
    d.count = decimal_length(digits);
    d.point = decimal.exponent + static_cast<int>(d.count);
    return d;
}

// Digits with the point inside them or before them (point < digit count),
// written in place. Both callers write at most five zeros after "0.".
void append_plain(Sink& out, const ShortestDigits& d) {
    char* const start = out.reserve(kNumberRoom);
    char* end = start;
    if (d.point > 0) {
        const auto whole = static_cast<std::size_t>(d.point);
        end = put_digits(start, d);
        std::memmove(start + whole + 1, start + whole, d.count - whole);
        start[whole] = '.';
        ++end;
    } else {
        const auto zeros = static_cast<std::size_t>(-d.point);
        std::memcpy(start, "0.000000", 8);
        end = put_digits(start + 2 + zeros, d);
    }
    out.commit(static_cast<std::size_t>(end - start));
}

// All digits, then as many zeros as the point asks (count <= point).
void append_whole(Sink& out, const ShortestDigits& d, std::size_t zeros) {
    char* const start = out.reserve(kNumberRoom);
    out.commit(static_cast<std::size_t>(put_digits(start, d) - start));
    out.append(zeros, '0');
}

void append_scientific(Sink& out, const ShortestDigits& d) {
    char digits[kNumberRoom];
    const std::string_view all(digits, static_cast<std::size_t>(put_digits(digits, d) - digits));
    out.push_back(all.front());
    if (all.size() > 1) {
        out.push_back('.');
        out.append(all.substr(1));
    }
    const int exponent = d.point - 1;
    out.push_back('e');
    out.push_back(exponent >= 0 ? '+' : '-');
    append_integer(out, std::abs(exponent));
}

void append_number(Sink& out, double value) {
    if (!std::isfinite(value)) {
        out.append(std::string_view("null"));
        return;
    }
    if (value == 0.0) {
        out.push_back('0');
        return;
    }
    // Whole numbers below 2^53 in magnitude: plain digits, as the rule below
    // would give them, without the detour through the exponent form.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
        out.append(digits, static_cast<std::size_t>(written.ptr - digits));
        return;
    }
    const ShortestDigits d = shortest_digits(value);
    if (d.negative) out.push_back('-');
    const int count = static_cast<int>(d.count);
    const int n = d.point;
    if (count <= n && n <= 21) {
        append_whole(out, d, static_cast<std::size_t>(n - count));
    } else if (-6 < n && n <= 21) {
        append_plain(out, d);
    } else {
        append_scientific(out, d);
    }
}

void append_marked_float(Sink& out, double value) {
    if (!std::isfinite(value)) {
        out.append(std::string_view("null"));
        return;
    }
    if (value == 0.0) {
        out.append(std::signbit(value) ? std::string_view("-0.0") : std::string_view("0.0"));
        return;
    }
    const ShortestDigits d = shortest_digits(value);
    if (d.negative) out.push_back('-');
    const int count = static_cast<int>(d.count);
    const int n = d.point;
    // 1e-5 <= |value| < 1e16, i.e. a decimal exponent from -5 to 15.
    if (n < -4 || n > 16) {
        append_scientific(out, d);
    } else if (count <= n) {
        append_whole(out, d, static_cast<std::size_t>(n - count));
        out.append(std::string_view(".0"));
    } else {
        append_plain(out, d);
    }
}

}  // namespace

void append_js_number(std::string& out, double value) {
    Sink sink(out, kNumberRoom);
    append_number(sink, value);
}

std::string format_js_number(double value) {
    std::string out;
    append_js_number(out, value);
    return out;
}

std::string format_marked_float(double value) {
    std::string out;
    {
        Sink sink(out, kNumberRoom);
        append_marked_float(sink, value);
    }
    return out;
}

std::string write_canonical_json(const Json& value) { return write_canonical_json(value, FloatForm::JavaScript); }

std::string write_canonical_json(const Json& value, FloatForm floats) {
    return write_canonical_json(value, floats, JsonLayout::Compact);
}

std::string write_canonical_json(const Json& value, FloatForm floats, JsonLayout layout) {
    const bool indented = layout == JsonLayout::Indented;
    std::string text;
    Sink out(text, 0);
    std::vector<Frame> stack;
    const auto new_line = [&](std::size_t depth) {
        out.push_back('\n');
        for (std::size_t i = 0; i < depth; ++i) out.append(std::string_view("  "));
    };
    const auto open = [&](const Json& node) {
        if (node.is_object() || node.is_array()) {
            out.push_back(node.is_object() ? '{' : '[');
            stack.push_back(Frame{&node, node.cbegin(), true});
        } else {
            write_scalar(out, node, floats);
        }
    };
    open(value);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->cend()) {
            // An empty container stays "{}" or "[]" in either layout.
            if (indented && !top.first) new_line(stack.size() - 1);
            out.push_back(top.node->is_object() ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (!top.first) {
            out.push_back(',');
        }
        top.first = false;
        if (indented) new_line(stack.size());
        if (top.node->is_object()) {
            write_string(out, top.next.key());
            out.push_back(':');
            if (indented) out.push_back(' ');
        }
        const Json& child = *top.next;
        ++top.next;  // before open(), which may reallocate the stack
        open(child);
    }
    out.finish();
    return text;
}

namespace {

namespace dom = simdjson::dom;

struct Member {
    std::string_view key;
    dom::element value;
    std::uint32_t order;  // place in the text: of a repeated key the last counts
};

class DomWriter {
public:
    DomWriter(std::string& out, const CanonicalRootMember* replaced, std::size_t expected_bytes)
        : out_(out, expected_bytes), replaced_(replaced) {}

    // The parser admits kMaxJsonDepth levels, so recursion is bounded.
    void write(const dom::element& value, std::size_t depth) {
        switch (value.type()) {
        case dom::element_type::OBJECT: write_object(value.get_object().value_unsafe(), depth); break;
        case dom::element_type::ARRAY: {
            out_.push_back('[');
            bool first = true;
            for (const dom::element child : dom::array(value.get_array().value_unsafe())) {
                if (!first) out_.push_back(',');
                first = false;
                write(child, depth + 1);
            }
            out_.push_back(']');
            break;
        }
        case dom::element_type::STRING: write_valid_string(out_, value.get_string().value_unsafe()); break;
        case dom::element_type::INT64: append_integer(out_, value.get_int64().value_unsafe()); break;
        case dom::element_type::UINT64: append_integer(out_, value.get_uint64().value_unsafe()); break;
        case dom::element_type::DOUBLE: append_number(out_, value.get_double().value_unsafe()); break;
        case dom::element_type::BOOL:
            out_.append(value.get_bool().value_unsafe() ? std::string_view("true") : std::string_view("false"));
            break;
        case dom::element_type::NULL_VALUE: out_.append(std::string_view("null")); break;
        }
    }

private:
    void write_object(const dom::object& object, std::size_t depth) {
        if (members_.size() <= depth) members_.resize(depth + 1);
        std::vector<Member>& members = members_[depth];
        members.clear();
        bool ascending = true;
        std::uint32_t order = 0;
        for (const dom::key_value_pair member : object) {
            if (!members.empty() && !(members.back().key < member.key)) ascending = false;
            members.push_back(Member{member.key, member.value, order++});
        }
        // Texts this program stored are in order already.
        if (!ascending) {
            std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
                return a.key != b.key ? a.key < b.key : a.order < b.order;
            });
        }
        out_.push_back('{');
        bool first = true;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;  // a later one wins
            if (!first) out_.push_back(',');
            first = false;
            const Member& member = members[i];
            write_valid_string(out_, member.key);
            out_.push_back(':');
            if (depth == 0 && replaced_ && member.key == replaced_->key) {
                out_.append(replaced_->text);
            } else {
                write(member.value, depth + 1);
            }
        }
        out_.push_back('}');
    }

    Sink out_;
    const CanonicalRootMember* replaced_;
    std::deque<std::vector<Member>> members_;  // one list per depth, reused; growing keeps references
};

}  // namespace

std::string write_canonical_element(const simdjson::dom::element& value, const CanonicalRootMember* replaced,
                                    std::size_t expected_bytes) {
    std::string out;
    DomWriter(out, replaced, expected_bytes).write(value, 0);  // the writer's end trims the text
    return out;
}

}  // namespace pw
