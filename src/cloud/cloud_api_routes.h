#pragma once
// The routes the web UI may reach through the API proxy, as data, and the
// checks of their placeholders and queries. Whatever is not listed here is
// never sent with the user's credential.

#include <string_view>

namespace pw {

enum class ApiQueryRule {
    None,           // no "?" at all
    CanvasList,     // optional cursor, limit
    ChangeList,     // optional after, limit
    AfterNumber,    // exactly after=‹n›
    GenerationNumber,  // exactly generation=‹n›
};

struct ApiRoute {
    std::string_view method;
    // Segments after the leading "/", joined by "/"; ":id", ":token" and ":n"
    // stand for a canonical UUID, a base64url token and a number.
    std::string_view pattern;
    ApiQueryRule query = ApiQueryRule::None;
    bool takes_revision = false;
};

// The matching route, or nullptr. `path` is the path part without its query.
const ApiRoute* find_api_route(std::string_view method, std::string_view path);

// The query rule of the two list routes and of the numbered live routes;
// `query` is the text after "?" (nullptr-free: pass has_query false for none).
bool check_api_query(ApiQueryRule rule, bool has_query, std::string_view query);

// Decimal digits only, at most 2^53 - 1, compared digit by digit so that no
// length of input can overflow anything. Leading zeros as the caller says.
bool is_decimal_within_safe_integer(std::string_view text, bool leading_zeros_allowed);

// An HTTP method token (RFC 9110 tchar, case as written).
bool is_http_method_token(std::string_view text);

}  // namespace pw
