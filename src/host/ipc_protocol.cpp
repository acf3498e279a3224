/*
 * Checks who calls, reads the command name from the address and turns a reply into an HTTP status,
 * type and body. These functions work on their arguments alone; only the once-responder keeps
 * state, shared by all its copies, so that the first answer from any thread is delivered and the
 * end of the last copy answers for a command that stayed silent.
 */
#include "host/ipc_protocol.h"

#include <atomic>
#include <memory>

#include "core/json.h"
#include "core/percent_decode.h"
#include "host/navigation.h"

namespace pw {

bool ipc_caller_allowed(std::string_view view_uri, std::optional<std::string_view> origin_header) {
    return is_app_origin_uri(view_uri) && origin_header && *origin_header == kAppOrigin;
}

std::optional<std::string> ipc_command_from_uri(std::string_view uri) {
    constexpr std::string_view prefix = "ipc://localhost/";
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    // Cuts off a query or fragment: "window.hide?x=1" becomes "window.hide". With neither, the
    // search gives npos and the name stays whole.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return percent_decode_path(rest);
}

std::size_t ipc_body_limit(const IpcBodyLimits& limits, std::string_view content_type) {
    return is_json_media_type(content_type) ? limits.json : limits.bytes;
}

BridgeReply json_reply(std::string json_text) { return {BridgeReply::Kind::JsonValue, std::move(json_text)}; }

BridgeReply error_reply(std::string text) { return {BridgeReply::Kind::Error, std::move(text)}; }

IpcHttpResponse ipc_response_for(BridgeReply reply) {
    switch (reply.kind) {
        case BridgeReply::Kind::JsonValue:
            return {200, "application/json", std::move(reply.payload)};
        case BridgeReply::Kind::Bytes:
            return {200, "application/octet-stream", std::move(reply.payload)};
        case BridgeReply::Kind::Error:
            break;
    }
    // Errors leave the switch and are encoded here, so quotes and line breaks in the text still
    // give valid JSON.
    return {400, "application/json", to_json_text(Json(reply.payload))};
}

IpcHttpResponse ipc_refusal() {
    return {403, "application/json", to_json_text(Json("IPC call refused: not the application page"))};
}

namespace {

struct OnceState {
    std::string command;
    std::function<void(BridgeReply)> deliver;
    std::atomic<bool> answered{false};

    void answer(BridgeReply reply) {
        // The exchange sets the flag and returns its old value in one step, so of several racing
        // threads only one sees false and delivers.
        if (answered.exchange(true)) return;
        deliver(std::move(reply));
    }

    // Runs on whichever thread drops the last copy of the responder.
    ~OnceState() {
        if (!answered.load()) deliver(error_reply("Command " + command + " was not answered"));
    }
};

}  // namespace

BridgeRespond make_once_responder(std::string command, std::function<void(BridgeReply)> deliver) {
    auto state = std::make_shared<OnceState>();
    state->command = std::move(command);
    state->deliver = std::move(deliver);
    return [state](BridgeReply reply) { state->answer(std::move(reply)); };
}

}  // namespace pw
