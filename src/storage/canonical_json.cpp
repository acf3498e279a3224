#include "storage/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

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

void write_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                out.append(kReplacement);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void write_scalar(std::string& out, const Json& value, FloatForm floats) {
    switch (value.type()) {
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
        case Json::value_t::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); break;
        case Json::value_t::number_integer: out.append(std::to_string(value.get<std::int64_t>())); break;
        case Json::value_t::number_float:
            out.append(floats == FloatForm::Marked ? format_marked_float(value.get<double>())
                                                   : format_js_number(value.get<double>()));
            break;
        default: out.append("null"); break;  // null, and kinds no JSON text produces
    }
}

// A finite non-zero value as 0.digits x 10^point, with the shortest digits
// that read back to the same double (the terms of ECMAScript's
// Number::toString).
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};

ShortestDigits shortest_digits(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
    ShortestDigits d;
    if (sci.front() == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    d.digits.assign(1, sci.front());
    if (e > 1) {
        d.digits.append(sci.substr(2, e - 2));  // skip the "."
    }
    std::string_view exponent_text = sci.substr(e + 1);
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);  // the sign is always written
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    d.point = (negative_exponent ? -exponent : exponent) + 1;
    return d;
}

// Digits with the point inside them or before them (point < digit count).
void append_plain(std::string& out, const ShortestDigits& d) {
    if (d.point > 0) {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(d.point));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.point), '0');
        out.append(d.digits);
    }
}

void append_scientific(std::string& out, const ShortestDigits& d) {
    out.push_back(d.digits.front());
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    const int exponent = d.point - 1;
    out.push_back('e');
    out.push_back(exponent >= 0 ? '+' : '-');
    out.append(std::to_string(std::abs(exponent)));
}

struct Frame {
    const Json* node;
    Json::const_iterator next;
    bool first;
};

}  // namespace

std::string format_js_number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0.0) {
        return "0";
    }
    const ShortestDigits d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    const int k = static_cast<int>(d.digits.size());
    const int n = d.point;
    if (k <= n && n <= 21) {
        out.append(d.digits);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (-6 < n && n <= 21) {
        append_plain(out, d);
    } else {
        append_scientific(out, d);
    }
    return out;
}

std::string format_marked_float(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    const ShortestDigits d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    const int k = static_cast<int>(d.digits.size());
    const int n = d.point;
    // 1e-5 <= |value| < 1e16, i.e. a decimal exponent from -5 to 15.
    if (n < -4 || n > 16) {
        append_scientific(out, d);
    } else if (k <= n) {
        out.append(d.digits);
        out.append(static_cast<std::size_t>(n - k), '0');
        out.append(".0");
    } else {
        append_plain(out, d);
    }
    return out;
}

std::string write_canonical_json(const Json& value) { return write_canonical_json(value, FloatForm::JavaScript); }

std::string write_canonical_json(const Json& value, FloatForm floats) {
    std::string out;
    std::vector<Frame> stack;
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
            out.push_back(top.node->is_object() ? '}' : ']');
            stack.pop_back();
            continue;
        }
        if (!top.first) {
            out.push_back(',');
        }
        top.first = false;
        if (top.node->is_object()) {
            write_string(out, top.next.key());
            out.push_back(':');
        }
        const Json& child = *top.next;
        ++top.next;  // before open(), which may reallocate the stack
        open(child);
    }
    return out;
}

}  // namespace pw
