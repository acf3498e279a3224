#pragma once
// A cookie-keeping HTTPS client on libcurl, the way a browser reaches the web
// edition: one cookie jar per client, redirects never followed, the service's
// CA trusted. Also the raw sender of the bad-input tests and the caller of
// the test-control API.

#include <curl/curl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace pw::testing {

struct WebAnswer {
    long status = 0;  // 0: no answer at all
    std::multimap<std::string, std::string> headers;  // names lower-case
    std::string body;
    std::string transport_error;  // why there was no answer

    std::optional<Json> json() const;
    std::string header(const std::string& lower_name) const;
};

class WebClient {
public:
    WebClient(std::string origin, std::string ca_file);
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    using Headers = std::vector<std::string>;  // "Name: value"

    WebAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                   const Headers& headers = {});
    // JSON body with Content-Type and, for the web edition's non-GET routes,
    // the CSRF header.
    WebAnswer json(const std::string& method, const std::string& path, const Json& body = Json::object(),
                   Headers headers = {"X-Plumweft-CSRF: 1"});
    // A form post as the sign-in page's own form sends it.
    WebAnswer form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                   bool same_origin = true);

    // The cookies the client holds, as "name=value" lines.
    std::vector<std::string> cookies() const;
    const std::string& origin() const { return origin_; }

private:
    std::string origin_;
    std::string ca_file_;
    CURL* curl_;
};

// The JSON of the answer; a failed test when it is not an object.
Json control(WebClient& client, const std::string& method, const std::string& path,
             const Json& body = Json::object());

}  // namespace pw::testing
