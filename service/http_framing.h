#pragma once
// Reading a request's framing off the wire: its head, and where its body
// ends. Anything two readers could take differently is refused rather than
// guessed at, so that no request can hide inside another one's body. A
// refusal is the status to answer with; every refusal ends its connection,
// since what follows it on the wire cannot be trusted to start a request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/http_message.h"

namespace pw::service {

inline constexpr std::size_t kRequestLineLimit = 8u << 10;  // longer: 414
inline constexpr std::size_t kHeadLimit = 32u << 10;        // longer: 431

struct RequestHead {
    std::string method;
    std::string target;   // as sent
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    HeaderList headers;
};

// What the bytes so far make of a head: not all of it yet, a refusal, or
// the head and the bytes it took (empty lines before it included).
struct HeadScan {
    enum class State { Partial, Refused, Complete } state = State::Partial;
    int refusal = 0;
    std::size_t consumed = 0;
    RequestHead head;
};

HeadScan scan_head(std::string_view bytes);

// How the body after a head is delimited.
struct BodyFraming {
    enum class Kind { None, Length, Chunked } kind = Kind::None;
    std::uint64_t length = 0;  // for Length
    int refusal = 0;
};

BodyFraming body_framing(const RequestHead& head);

// Whether the connection may carry another request after this one's answer.
bool keeps_alive(const RequestHead& head);

// A chunked body, decoded as its bytes arrive.
class ChunkedDecoder {
public:
    // Takes what it can of `in` (the decoded data appended to `out`): how
    // many bytes it took. After a refusal or the end it takes no more.
    std::size_t feed(std::string_view in, std::string& out);
    bool done() const { return state_ == State::Done; }
    bool refused() const { return state_ == State::Refused; }

private:
    enum class State { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerLf, Done, Refused };
    bool refuse();
    State state_ = State::Size;
    std::uint64_t remaining_ = 0;
    std::size_t size_digits_ = 0;
    std::size_t line_bytes_ = 0;  // of the current extension or trailer line
    std::size_t trailer_bytes_ = 0;
    bool trailer_line_empty_ = true;
};

}  // namespace pw::service
