#pragma once
// The loopback HTTP server that <video> and <audio> load local media from:
// WebKitGTK's media engine does not load custom schemes. It listens on
// 127.0.0.1 at a random port, answers only under a 128-bit secret path prefix
// and only to requests whose Host names exactly that address, and serves the
// same scope and Range rules as the `asset` scheme; under "<secret>/cloudasset/"
// it serves the cloud media handler the program installs.

#include <memory>
#include <string>

#include "core/result.h"
#include "host/asset_request.h"
#include "host/scheme_answer.h"

namespace pw {

class MediaServer {
public:
    // Binds and starts serving on threads of its own. `secret` is the path
    // prefix (hex); tests may pin it, the host passes a fresh random one.
    static Result<std::unique_ptr<MediaServer>> start(const AssetScope& scope, std::string secret);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Thread-safe; until it is set, cloud media requests answer 503.
    void set_cloudasset_handler(SchemeHandler handler);

    int port() const;
    // "http://127.0.0.1:<port>", what the page's media-src must allow.
    std::string origin() const;
    // origin() + "/" + secret: a media address is base() + the asset URL path.
    std::string base() const;

    struct Impl;

private:
    explicit MediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// 32 hex digits from the system's secure random source.
Result<std::string> random_secret_hex();

}  // namespace pw
