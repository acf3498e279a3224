/*
 * Parses version text into digit strings and identifiers, and ranks two parsed versions. The
 * parser cuts the text from its right end: the suffix, then the part after "+", then the part
 * after "-", and what is left must be three numbers. The comparison relies on the parser having
 * refused leading zeros, because it ranks digit strings by length first. is_newer_release joins
 * the two and answers false when either text does not parse.
 */
#include "desktop/updates/release_version.h"

#include <algorithm>

namespace pw {
namespace {

constexpr size_t kMaxVersionText = 100;

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_number(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        // At the last part dot is npos, and substr cuts the oversized count to what is left. Empty
        // text gives one empty part, so "1.2.3-" fails at is_identifier.
        parts.push_back(s.substr(start, dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    // Without leading zeros the longer string is the larger number: "10" beats "9" by length,
    // though it sorts before it as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    if (text.size() > kMaxVersionText) return std::nullopt;
    std::string_view rest = trim(text);
    if (rest.ends_with(" Beta")) rest.remove_suffix(5);
    // "+" is cut before "-" is looked for, since build identifiers may hold a hyphen: in
    // "1.2.3+a-b" the "-b" is no pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(plus + 1))) {
            if (!is_identifier(id)) return std::nullopt;
        }
        rest = rest.substr(0, plus);
    }
    ReleaseVersion version;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(rest.substr(dash + 1))) {
            // Digits with a leading zero are refused here but not after "+", because pre-release
            // numbers get compared.
            if (!is_identifier(id) || (is_digits(id) && !is_number(id))) return std::nullopt;
            version.pre_release.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3 || !is_number(core[0]) || !is_number(core[1]) || !is_number(core[2])) return std::nullopt;
    version.major = core[0];
    version.minor = core[1];
    version.patch = core[2];
    return version;
}

std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    for (auto order : {compare_numbers(a.major, b.major), compare_numbers(a.minor, b.minor),
                       compare_numbers(a.patch, b.patch)}) {
        if (order != 0) return order;
    }
    // A release without a pre-release ranks above every pre-release of it.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool xn = is_digits(x), yn = is_digits(y);
        // Two numbers compare by value, so beta.2 precedes beta.10; a number ranks below a word,
        // and two words compare byte by byte.
        std::strong_ordering order = xn && yn ? compare_numbers(x, y)
                                     : xn     ? std::strong_ordering::less
                                     : yn     ? std::strong_ordering::greater
                                              : x.compare(y) <=> 0;
        if (order != 0) return order;
    }
    // With all shared identifiers equal the longer list wins: alpha is older than alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_release(std::string_view candidate, std::string_view running) {
    auto a = parse_release_version(candidate);
    auto b = parse_release_version(running);
    return a && b && compare_release_versions(*a, *b) > 0;
}

}  // namespace pw
