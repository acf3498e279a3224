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

void write_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
        case Json::value_t::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); break;
        case Json::value_t::number_integer: out.append(std::to_string(value.get<std::int64_t>())); break;
        case Json::value_t::number_float: out.append(format_js_number(value.get<double>())); break;
        default: out.append("null"); break;  // null, and kinds no JSON text produces
    }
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
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits(1, sci.front());
    if (e > 1) {
        digits.append(sci.substr(2, e - 2));  // skip the "."
    }
    std::string_view exponent_text = sci.substr(e + 1);
    const bool negative_exponent = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);  // the sign is always written
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (negative_exponent) {
        exponent = -exponent;
    }
    // value = 0.digits x 10^n, in the terms of ECMAScript's Number::toString.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out.append(digits);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits);
    } else {
        out.push_back(digits.front());
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out.append(std::to_string(std::abs(n - 1)));
    }
    return out;
}

std::string write_canonical_json(const Json& value) {
    std::string out;
    std::vector<Frame> stack;
    const auto open = [&](const Json& node) {
        if (node.is_object() || node.is_array()) {
            out.push_back(node.is_object() ? '{' : '[');
            stack.push_back(Frame{&node, node.cbegin(), true});
        } else {
            write_scalar(out, node);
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
