#pragma once
// The page side of the command bridge speaks HTTP: a POST to
// ipc://localhost/<command>. These are the transport's rules, kept apart from
// WebKit so they can be checked directly: who may call, how a command name is
// read from the address, how a reply becomes a response, and the responder
// that answers every request exactly once.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_bridge.h"

namespace pw {

// Only the app origin's top-level document may call. The web view's current
// address says what the top frame shows; the Origin header, which a page
// cannot set, says which document sent the request, so a data: page or a
// frame of another origin is refused even inside an app window.
bool ipc_caller_allowed(std::string_view view_uri, std::optional<std::string_view> origin_header);

// "ipc://localhost/<name>" -> the decoded name; nothing for any other address
// or an empty or nested name.
std::optional<std::string> ipc_command_from_uri(std::string_view uri);

struct IpcHttpResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// JSON -> 200 application/json; bytes -> 200 application/octet-stream;
// error -> 400 with the one error string as a JSON string. The payload moves
// into the response: an answer of megabytes is not copied on its way out.
IpcHttpResponse ipc_response_for(BridgeReply reply);

// The refusal of a caller that is not the app origin's top frame.
IpcHttpResponse ipc_refusal();

// The largest body any command takes, for raw bytes and for JSON (whose
// byte arrays spell each byte in up to four characters). Zero: no limit.
struct IpcBodyLimits {
    std::size_t bytes = 0;
    std::size_t json = 0;
};

inline constexpr std::string_view kIpcBodyTooLarge = "request body too large";

// The limit of a request with this Content-Type.
std::size_t ipc_body_limit(const IpcBodyLimits& limits, std::string_view content_type);

BridgeReply json_reply(std::string json_text);
BridgeReply error_reply(std::string text);

// Wraps `deliver` so that the first call wins and later ones are dropped,
// and so that a request whose every copy of the responder is dropped
// unanswered still gets an answer: "Command <name> was not answered".
BridgeRespond make_once_responder(std::string command, std::function<void(BridgeReply)> deliver);

}  // namespace pw
