/*
 * Turns a transport's request into an asset lookup and writes the resulting body to a socket.
 * answer_asset_request only fills in status, headers and an optional file slice; send_file_slice
 * later streams that slice, passing each piece it reads to send_all. Both senders report failure
 * as false, after part of the data may already have gone out.
 */
#include "host/scheme_answer.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pw {

SchemeAnswer answer_asset_request(const AssetScope& scope, const SchemeRequest& request) {
    std::optional<std::string_view> range;
    for (const auto& [name, value] : request.headers) {
        // Header names are compared without regard to case, and once a Range is held, later ones
        // are passed over.
        if (!range && ::strcasecmp(name.c_str(), "Range") == 0) range = value;
    }
    std::string_view path = request.target;
    // Without a "?" find returns npos, and substr then keeps the whole target.
    path = path.substr(0, path.find('?'));
    AssetResponse answer = handle_asset_request(scope, {request.method, path, range});
    SchemeAnswer out;
    out.status = answer.status;
    out.headers = std::move(answer.headers);
    out.file = std::move(answer.file);
    return out;
}

bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may accept only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool send_file_slice(int file, int socket, const FileSlice& slice, const PieceGate& before_piece) {
    std::string piece(64 * 1024, '\0');
    uint64_t at = slice.offset;
    uint64_t left = slice.length;
    while (left > 0) {
        // Asked again after an interrupted read too, so the same count can come twice. For a slice
        // of 150000 bytes read in full pieces the counts are 0, 65536 and 131072.
        if (before_piece && !before_piece(slice.length - left)) return false;
        const ssize_t n =
            ::pread(file, piece.data(), std::min<uint64_t>(left, piece.size()), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes means the file ends before the slice does; that counts as failure,
        // since fewer bytes than the slice's length were sent.
        if (n <= 0 || !send_all(socket, std::string_view(piece.data(), static_cast<std::size_t>(n)))) return false;
        at += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

SchemeAnswer scheme_unavailable() {
    SchemeAnswer answer;
    answer.status = 503;
    answer.headers = {{"Cache-Control", "no-store"}, {"Content-Length", "0"}};
    return answer;
}

}  // namespace pw
