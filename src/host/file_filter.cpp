/*
 * Builds a glob that matches an extension in any letter case by giving each ASCII letter a bracket
 * pair.
 */
#include "host/file_filter.h"

#include "core/ascii_text.h"

namespace pw {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string extension_pattern_any_case(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // Digits and other characters have no second case and go in unchanged: "mp4" gives
        // "*.[mM][pP]4".
        if (!is_ascii_letter(c)) {
            pattern += c;
            continue;
        }
        pattern += '[';
        pattern += ascii_lower(c);
        pattern += ascii_upper(c);
        pattern += ']';
    }
    return pattern;
}

}  // namespace pw
