#pragma once
// One HTTP exchange as the routes see it: the request as it arrived (head,
// body, peer) and the answer being built. The listener fills the one and
// sends the other; nothing here knows the server library.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string path;    // percent-decoded, without the query
    std::string target;  // the request target as sent, query included
    HeaderList headers;  // in arrival order, names as sent
    std::multimap<std::string, std::string> params;  // query fields, then form fields
    std::string body;
    std::string remote_addr;
    bool secure = false;               // arrived over TLS
    std::vector<std::string> matches;  // the path, then each group of the route's pattern
    // Set by the listener when the request's framing was refused (a body it
    // would not read, a length given twice): the status to answer with.
    int refusal = 0;

    // Header names compare without regard to case.
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name, std::size_t index = 0) const;
    std::size_t get_header_value_count(std::string_view name) const;
    std::string get_param_value(std::string_view name) const;
};

struct HttpResponse {
    int status = 500;
    HeaderList headers;
    std::string body;
    bool drop = false;  // end the connection instead of answering

    // Replaces a header of the same name.
    void set_header(std::string_view name, std::string value);
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const;
    void set_content(std::string content, std::string content_type);
};

// application/x-www-form-urlencoded fields ("+" is a space, %XX a byte).
void parse_form_fields(std::string_view text, std::multimap<std::string, std::string>& fields);

}  // namespace pw::service
