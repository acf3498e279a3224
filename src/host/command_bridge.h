#pragma once
// The contract between the window host's command bridge and the command
// dispatcher. The host turns a page's fetch to ipc://localhost/<command> into
// a BridgeRequest and hands it to the BridgeHandler on the main loop; the
// handler answers through BridgeRespond exactly once, from any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw {

struct BridgeRequest {
    std::string window_label;  // label of the window whose web view sent it; never from the payload
    std::string command;       // the path segment after ipc://localhost/
    std::string body;          // raw request body
    std::string content_type;  // "application/json" for JSON arguments, else raw bytes
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

struct BridgeReply {
    enum class Kind { JsonValue, Bytes, Error };
    Kind kind = Kind::JsonValue;
    std::string payload;  // JSON text, raw bytes, or the one error string
};

// Thread-safe; the first call wins and later calls are ignored. The host
// delivers the answer on the main loop, and drops it if the window is gone.
using BridgeRespond = std::function<void(BridgeReply)>;

using BridgeHandler = std::function<void(BridgeRequest, BridgeRespond)>;

// Whether a Content-Type names JSON arguments ("application/json", any
// letter case, parameters after ';' ignored); every other body is raw bytes.
inline bool is_json_media_type(std::string_view type) {
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    constexpr std::string_view kJson = "application/json";
    if (type.size() != kJson.size()) return false;
    for (std::size_t i = 0; i < kJson.size(); ++i) {
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != kJson[i]) return false;
    }
    return true;
}

}  // namespace pw
