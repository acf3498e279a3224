/*
 * Compares, folds, trims and splits text byte by byte with ASCII rules, so bytes from 0x80 up pass
 * unchanged. Both case-blind comparisons rest on ascii_lower. Trimming and splitting return views
 * into the caller's text, which must outlive them.
 */
#include "core/ascii_text.h"

#include <algorithm>

namespace pw {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Given both ends, std::equal also answers false when the lengths differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The separator must not be empty: it would match at 0 and remove nothing, so the loop would not
// end.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

}  // namespace pw
