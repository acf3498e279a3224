#pragma once
// The shape both media transports (the custom schemes and the loopback media
// server) hand a request to a pure handler in, and take its answer back: a
// body held in memory, or a slice of a file the transport streams.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/asset_request.h"

namespace pw {

using SchemeHeaders = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
    std::string method;
    std::string target;     // path as it arrived, still encoded, with any "?query"
    SchemeHeaders headers;  // every occurrence on its own
};

struct SchemeAnswer {
    int status = 200;
    SchemeHeaders headers;  // Content-Length among them when the handler knows it
    std::string body;
    std::optional<FileSlice> file;  // streamed in bounded pieces instead of `body`
    std::shared_ptr<void> hold;     // kept until the body has been handed over
};

// Runs on a thread that may block; never on the main loop.
using SchemeHandler = std::function<SchemeAnswer(const SchemeRequest&)>;

// The `asset` transport's rules on this shape: the first Range counts, a
// query is no part of the file's path.
SchemeAnswer answer_asset_request(const AssetScope& scope, const SchemeRequest& request);

// Asked before each piece with the bytes sent so far; may wait, and false
// ends the copy.
using PieceGate = std::function<bool(std::uint64_t sent)>;

// Copies the slice of the open `file` to a socket in pieces of 64 KiB, so a
// body of any size takes no more memory than that; false when either side
// failed (a reader that went away included, without SIGPIPE) or the gate
// said no.
bool send_file_slice(int file, int socket, const FileSlice& slice, const PieceGate& before_piece = {});

// The whole text to a socket; false when the reader went away.
bool send_all(int socket, std::string_view bytes);

// The refusal before the program's state exists.
SchemeAnswer scheme_unavailable();

}  // namespace pw
