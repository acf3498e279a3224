/*
 * Drives one libcurl easy handle as a blocking test client. json() and form() build a body and
 * headers and pass them to send(), which sets up the handle, performs the request and collects the
 * reply through two callbacks into a WebAnswer; control() then turns such an answer into a test
 * expectation. The handle lives as long as the client, so cookies, reusable connections and
 * options not set again carry over to the next request. For the same reason one client can run
 * just one request at a time.
 */
#include "cloud_contract/web_client.h"

#include <cctype>

#include <gtest/gtest.h>

#include "support/time_scale.h"

namespace pw::testing {
namespace {

// libcurl may deliver a body in several chunks without a terminating NUL, so each is appended by
// length. Returning anything but the full byte count would make libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Called with one header line at a time. "Set-Cookie: a=1\r\n" is stored as "set-cookie" with
// "a=1"; the status line and the closing blank line have no colon and are skipped.
size_t collect_header(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // The cast matters because tolower is undefined for a negative char.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        static_cast<std::multimap<std::string, std::string>*>(out)->emplace(name, value);
    }
    return size * n;
}

std::string url_encode(CURL* curl, const std::string& text) {
    char* escaped = curl_easy_escape(curl, text.c_str(), int(text.size()));
    // Copied first, because the buffer belongs to libcurl and has to go back through curl_free.
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace

std::optional<Json> WebAnswer::json() const {
    auto parsed = parse_json(body);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Lookup is by exact key, so the name must be given in lower case. A missing header and one with
// an empty value look the same to the caller.
std::string WebAnswer::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

WebClient::WebClient(std::string origin, std::string ca_file)
    : origin_(std::move(origin)), ca_file_(std::move(ca_file)), curl_(curl_easy_init()) {
    // Setting this option turns on the cookie engine, without which nothing would be kept between
    // requests or listed by cookies().
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    // Only a request that hangs should reach this: a body of 200,000 live operations takes
    // tens of seconds under the sanitizers on a loaded machine.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, long(scaled(std::chrono::seconds(120)).count()));
    // The service ends a connection after 5 idle seconds; a loaded service can do so just as a
    // request on it arrives, which then has no answer. As the program's own client does, a
    // connection idle for a while is not taken up again.
    curl_easy_setopt(curl_, CURLOPT_MAXAGE_CONN, 3L);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT,
                     "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36");
}

WebClient::~WebClient() { curl_easy_cleanup(curl_); }

WebAnswer WebClient::send(const std::string& method, const std::string& path, const std::string& body,
                          const Headers& headers) {
    WebAnswer answer;
    const std::string url = origin_ + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    if (method == "GET" || method == "HEAD") {
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        // libcurl does not copy this buffer; it stays valid because the caller's body outlives the
        // blocking perform below. The explicit size lets a body with NUL bytes go out whole.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_slist* list = nullptr;
    // A header name with no value removes libcurl's own Expect header, so a large body is not held
    // back for a 100 Continue.
    list = curl_slist_append(list, "Expect:");
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &answer.headers);
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        // Status stays 0 here, though headers and part of the body may already have been
        // collected.
        answer.transport_error = curl_easy_strerror(rc);
    }
    curl_slist_free_all(list);
    // The handle outlives the freed list, so its pointer to it is dropped.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    return answer;
}

// Headers passed by a caller replace the default list, CSRF header included.
WebAnswer WebClient::json(const std::string& method, const std::string& path, const Json& body, Headers headers) {
    headers.push_back("Content-Type: application/json");
    headers.push_back("Accept: application/json");
    return send(method, path, method == "GET" ? "" : to_json_text(body), headers);
}

// The pair "a b", "1&2" becomes a%20b=1%262, so separators inside a value cannot split the form.
WebAnswer WebClient::form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                          bool same_origin) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += url_encode(curl_, name) + "=" + url_encode(curl_, value);
    }
    Headers headers = {"Content-Type: application/x-www-form-urlencoded"};
    headers.push_back("Origin: " + (same_origin ? origin_ : std::string("https://elsewhere.example")));
    return send("POST", path, body, headers);
}

std::vector<std::string> WebClient::cookies() const {
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &list);
    for (auto* item = list; item; item = item->next) {
        // Netscape format: domain, flag, path, secure, expiry, name, value
        std::string line = item->data;
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Empty fields between tabs are kept, so name and value stay at positions 5 and 6.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        if (fields.size() >= 7 && !fields[6].empty()) out.push_back(fields[5] + "=" + fields[6]);
    }
    curl_slist_free_all(list);
    return out;
}

// The expectation is not fatal: the test goes on with an empty object, or with the service's JSON
// object if just the status was wrong.
Json control(WebClient& client, const std::string& method, const std::string& path, const Json& body) {
    const WebAnswer answer = client.json(method, path, body);
    auto parsed = answer.json();
    EXPECT_TRUE(parsed && parsed->is_object() && answer.status < 300)
        << method << " " << path << " -> " << answer.status << " " << answer.body;
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

}  // namespace pw::testing
