#include "host/media_server.h"

#include <httplib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace pw {

struct MediaServer::Impl {
    const AssetScope& scope;
    std::string secret;
    httplib::Server server;
    int port = 0;
    std::thread thread;

    Impl(const AssetScope& s, std::string sec) : scope(s), secret(std::move(sec)) {}

    void handle(const httplib::Request& req, httplib::Response& res) const {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string prefix = "/" + secret + "/";
        if (req.get_header_value("Host") != host || !req.path.starts_with(prefix)) {
            res.status = 404;
            return;
        }
        std::optional<std::string> range;
        if (req.has_header("Range")) range = req.get_header_value("Range");
        // The answer below already carries the range; httplib would cut it
        // again from the slice if it still saw the parsed ranges.
        const_cast<httplib::Request&>(req).ranges.clear();

        AssetResponse answer = handle_asset_request(
            scope, {req.method, std::string_view(req.path).substr(prefix.size() - 1), range});
        res.status = answer.status;
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : answer.headers) {
            if (name == "Content-Type") {
                content_type = value;
            } else if (name != "Content-Length") {
                res.set_header(name, value);
            }
        }
        if (!answer.file) {
            if (req.method == "HEAD" && answer.status < 300) {
                // HEAD keeps the length the GET would have had.
                for (const auto& [name, value] : answer.headers) {
                    if (name == "Content-Length") res.set_header(name, value);
                }
            }
            return;
        }
        auto file = std::make_shared<std::ifstream>(answer.file->path, std::ios::binary);
        const uint64_t offset = answer.file->offset;
        res.set_content_provider(
            answer.file->length, content_type,
            [file, offset](size_t at, size_t length, httplib::DataSink& sink) {
                char buffer[64 * 1024];
                file->seekg(static_cast<std::streamoff>(offset + at));
                size_t n = std::min(length, sizeof buffer);
                file->read(buffer, static_cast<std::streamsize>(n));
                auto got = static_cast<size_t>(file->gcount());
                if (got == 0) return false;
                return sink.write(buffer, got);
            });
    }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(const AssetScope& scope, std::string secret) {
    auto impl = std::make_unique<Impl>(scope, std::move(secret));
    Impl* raw = impl.get();
    raw->server.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
    raw->port = raw->server.bind_to_any_port("127.0.0.1");
    if (raw->port <= 0) return fail("media server: cannot bind 127.0.0.1");
    raw->thread = std::thread([raw] { raw->server.listen_after_bind(); });
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

int MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaServer::base() const { return origin() + "/" + impl_->secret; }

Result<std::string> random_secret_hex() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace pw
