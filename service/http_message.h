#pragma once
// One HTTP exchange as the routes see it: the request as it arrived (head,
// body, peer) and the answer being built. The listener fills the one and
// sends the other; nothing here knows the server library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    // For a request whose body was streamed rather than kept: what the
    // request log shows in its place.
    std::optional<std::string> body_summary;

    // Header names compare without regard to case.
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name, std::size_t index = 0) const;
    std::size_t get_header_value_count(std::string_view name) const;
    std::string get_param_value(std::string_view name) const;
};

// An answer body produced while it is sent (a download), instead of held in
// memory whole.
class ResponseBodySource {
public:
    virtual ~ResponseBodySource() = default;
    // Copies the bytes from offset on into out: how many (0 only at the
    // end), or -1 to end the connection mid-body.
    virtual std::int64_t read(std::uint64_t offset, char* out, std::size_t size) = 0;
};

struct HttpResponse {
    int status = 500;
    HeaderList headers;
    std::string body;
    bool drop = false;  // end the connection instead of answering
    // When set, the body comes from here (source_length bytes) and `body`
    // is unused.
    std::shared_ptr<ResponseBodySource> source;
    std::uint64_t source_length = 0;
    // A refusal of a streamed request sent before its body is read (the
    // connection then ends); other refusals read and drop the body first,
    // so that the peer is reading when the answer comes.
    bool close_unread = false;
    // Set by a deferred answer: the listener keeps the connection suspended
    // and hands this what resumes it, to be called once the answer is in.
    std::function<void(std::function<void()> resume)> defer;

    // Replaces a header of the same name.
    void set_header(std::string_view name, std::string value);
    bool has_header(std::string_view name) const;
    std::string get_header_value(std::string_view name) const;
    void set_content(std::string content, std::string content_type);
};

// The body of a streamed request, handed over in pieces as it arrives, each
// at most the listener's piece size. A sink dropped before finish() never
// saw its whole body.
class RequestBodySink {
public:
    virtual ~RequestBodySink() = default;
    // false: the request fails; the answer is in res and the rest of the
    // body is read and dropped.
    virtual bool write(std::string_view bytes, HttpResponse& res) = 0;
    virtual void finish(HttpResponse& res) = 0;
};

// application/x-www-form-urlencoded fields ("+" is a space, %XX a byte).
void parse_form_fields(std::string_view text, std::multimap<std::string, std::string>& fields);

}  // namespace pw::service
