/*
 * Decides whether a method, path and query may go through the proxy, by matching them against a
 * fixed table. find_api_route splits the path into segments and compares them with each pattern of
 * the same method; the route it returns carries the query rule that the caller then passes to
 * check_api_query. Both work on the text as written, without decoding or normalising it, so an
 * unusual spelling fails instead of being repaired. Numbers are compared as digit strings and
 * never converted.
 */
#include "cloud/cloud_api_routes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "cloud/identifiers.h"

namespace pw {
namespace {

using Q = ApiQueryRule;

// No two entries with the same method can match the same path, so their order carries no meaning.
// The commits route is the only one that takes a revision. Patterns have no leading slash, and a
// placeholder fills a whole segment.
constexpr std::array kApiRoutes = {
    ApiRoute{"GET", "quota"},
    ApiRoute{"GET", "account/profile"},
    ApiRoute{"GET", "account/sessions"},
    ApiRoute{"GET", "collaborations"},
    ApiRoute{"GET", "canvases", Q::CanvasList},
    ApiRoute{"GET", "changes", Q::ChangeList},
    ApiRoute{"GET", "assets/:id"},
    ApiRoute{"GET", "mutations/:id"},
    ApiRoute{"GET", "assets/uploads/:id"},
    ApiRoute{"GET", "canvases/:id/sharing"},
    ApiRoute{"GET", "canvases/:id/manifest"},
    ApiRoute{"GET", "canvases/:id/live", Q::AfterNumber},
    ApiRoute{"GET", "canvases/:id/live/wait", Q::AfterNumber},
    ApiRoute{"GET", "canvases/:id/live/mode", Q::GenerationNumber},
    ApiRoute{"GET", "canvases/:id/live/snapshot"},
    ApiRoute{"GET", "canvases/:id/live/history"},
    ApiRoute{"GET", "canvases/:id/live/removed"},
    ApiRoute{"GET", "canvases/:id/live/history/:n"},
    ApiRoute{"POST", "account/welcome/complete"},
    ApiRoute{"POST", "account/sessions/:id/revoke"},
    ApiRoute{"POST", "assets/uploads"},
    ApiRoute{"POST", "assets/uploads/:id/complete"},
    ApiRoute{"POST", "shared/:token/leave"},
    ApiRoute{"POST", "canvases/:id/sharing"},
    ApiRoute{"POST", "canvases/:id/commits", Q::None, true},
    ApiRoute{"POST", "canvases/:id/live/open"},
    ApiRoute{"POST", "canvases/:id/live/ops"},
    ApiRoute{"POST", "canvases/:id/live/enable"},
    ApiRoute{"POST", "canvases/:id/live/remove"},
    ApiRoute{"POST", "canvases/:id/live/disable"},
    ApiRoute{"DELETE", "assets/uploads/:id"},
};

// This is 2^53 - 1, kept as text because at_most compares digits.
constexpr std::string_view kSafeIntegerMax = "9007199254740991";

// Splits at every separator, keeping empty pieces.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
    // The pieces are views into the caller's text and must not outlive it. Empty text gives one
    // empty piece, not none.
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// Empty text is refused, and so is a sign: "+5" fails on its first character.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_zeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // The last digit always stays, so "000" becomes "0" and not an empty text.
    return digits;
}

// Both texts are digit strings without leading zeros.
bool at_most(std::string_view digits, std::string_view limit) {
    // Without leading zeros the shorter number is the smaller: "99" is under "100" by length
    // alone. At equal length text order is number order, so "101" is refused against "100".
    if (digits.size() != limit.size()) return digits.size() < limit.size();
    return digits <= limit;
}

// Placeholders are tested by form only; whether the id exists is for the server to say. Anything
// else must be equal, case included.
bool segment_matches(std::string_view pattern, std::string_view segment) {
    if (pattern == ":id") return is_canonical_uuid(segment);
    if (pattern == ":token") return is_base64url_token(segment);
    if (pattern == ":n") return is_decimal_within_safe_integer(segment, false);
    return pattern == segment;
}

bool path_matches(std::string_view pattern, const std::vector<std::string_view>& segments) {
    const auto parts = split_all(pattern, '/');
    // Comparing the counts first keeps the loop in bounds and refuses "/quota/", whose trailing
    // slash adds an empty second segment.
    if (parts.size() != segments.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!segment_matches(parts[i], segments[i])) return false;
    }
    return true;
}

// Accepts 1 to 100. "007" is read as 7, while "0" and "000" both come down to "0" and are refused.
bool is_page_limit(std::string_view value) {
    if (!all_digits(value)) return false;
    const auto digits = without_leading_zeros(value);
    return digits != "0" && at_most(digits, "100");
}

// Only limit is shared by the two lists; cursor belongs to one and after to the other, and an
// unknown key fails.
bool list_value_ok(std::string_view key, std::string_view value, ApiQueryRule rule) {
    if (key == "limit") return is_page_limit(value);
    if (key == "cursor" && rule == Q::CanvasList) return is_canonical_uuid(value);
    if (key == "after" && rule == Q::ChangeList) return is_decimal_within_safe_integer(value, true);
    return false;
}

bool check_list_query(ApiQueryRule rule, std::string_view query) {
    std::vector<std::string_view> seen;
    // "limit=5&" leaves an empty last piece, which has no "=" and fails; so does the empty query
    // of a lone "?".
    for (const auto pair : split_all(query, '&')) {
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) return false;
        const auto key = pair.substr(0, equals);
        const auto value = pair.substr(equals + 1);
        if (value.empty()) return false;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
        seen.push_back(key);
        if (!list_value_ok(key, value, rule)) return false;
    }
    return true;
}

bool check_single_number(std::string_view key, std::string_view query) {
    // The order keeps substr in range: once the key has matched, the query is at least that long,
    // and once "=" is found there is a character to skip. A second pair fails as part of the
    // number, as in "1&limit=2".
    if (query.substr(0, key.size()) != key || query.substr(key.size(), 1) != "=") return false;
    return is_decimal_within_safe_integer(query.substr(key.size() + 1), false);
}

bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool is_decimal_within_safe_integer(std::string_view text, bool leading_zeros_allowed) {
    if (!all_digits(text)) return false;
    // A single "0" is still allowed; "01" is not.
    if (!leading_zeros_allowed && text.size() > 1 && text.front() == '0') return false;
    return at_most(without_leading_zeros(text), kSafeIntegerMax);
}

bool is_http_method_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar);
}

// Returns a pointer into the static table, so it stays valid and must not be freed. An unknown
// path and a known path with the wrong method both give nullptr.
const ApiRoute* find_api_route(std::string_view method, std::string_view path) {
    if (path.empty() || path.front() != '/') return nullptr;
    const auto segments = split_all(path.substr(1), '/');
    for (const ApiRoute& route : kApiRoutes) {
        if (route.method == method && path_matches(route.pattern, segments)) return &route;
    }
    return nullptr;
}

bool check_api_query(ApiQueryRule rule, bool has_query, std::string_view query) {
    switch (rule) {
    case Q::None: return !has_query;
    case Q::CanvasList:
    case Q::ChangeList: return !has_query || check_list_query(rule, query);
    case Q::AfterNumber: return has_query && check_single_number("after", query);
    case Q::GenerationNumber: return has_query && check_single_number("generation", query);
    }
    // Each enumerator returns above, so only a value outside the enum gets here, and it is
    // refused.
    return false;
}

}  // namespace pw
