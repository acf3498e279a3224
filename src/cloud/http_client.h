#pragma once
// The one way native code talks to the cloud service: an HTTP client with
// fixed settings per CloudContext, a request builder that checks the path and
// sets the common headers, a sender, and a reader that enforces a size limit
// while the body arrives. Redirects are never followed, no proxy is ever used
// (neither configured nor from http_proxy / https_proxy / ALL_PROXY), and
// servers are verified with TLS 1.2 or later against the system trust store,
// optionally extended by one extra CA file. There is no way to turn
// certificate checks off. A client keeps a few connections open between
// requests, so a series of requests pays for one handshake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/secret.h"

namespace pw {

inline constexpr std::string_view kCloudNetworkUnavailable = "cloud_network_unavailable";
inline constexpr std::string_view kCloudInvalidPath = "cloud_invalid_path";
inline constexpr std::string_view kCloudInvalidResponse = "cloud_invalid_response";

// Answer limits of the callers: sign-in and status answers, and the API proxy
// (8 MiB + 64 KiB).
inline constexpr std::size_t kAuthResponseLimit = 65536;
inline constexpr std::size_t kApiResponseLimit = 8454144;

inline constexpr std::string_view kCloudApiPrefix = "/api/cloud/v1";
inline constexpr std::string_view kCloudUserAgent = "Plumweft/CloudBeta (linux)";

// "https://" + host [":" port], nothing more: no path (not even "/"), query,
// fragment or user information.
class CloudOrigin {
public:
    // "cloud_network_unavailable" for anything else.
    static Result<CloudOrigin> parse(std::string_view text);
    const std::string& text() const { return text_; }

private:
    explicit CloudOrigin(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Where this run finds the service: PLUMWEFT_CLOUD_ORIGIN and, optionally,
// PLUMWEFT_CLOUD_CA (a PEM file of CA certificates trusted in addition to the
// system's).
struct CloudEndpointSetting {
    std::optional<std::string> origin;
    std::optional<std::filesystem::path> extra_ca_file;
};
CloudEndpointSetting cloud_endpoint_from_environment(
    const std::function<const char*(const char*)>& get_env = [](const char* name) { return ::getenv(name); });

struct CloudClientSettings {
    std::chrono::milliseconds request_timeout;  // connect, send, answer and body together
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::string> user_agent;
    std::optional<std::filesystem::path> extra_ca_file;
};

// The limits of a request that carries one part of a media file (8 MiB),
// in place of the client's whole-request limit, which would make a part
// impossible to move on a slow link: a connect limit, an abort once the
// transfer stays below a rate for a whole window, and an outer bound.
struct TransferLimits {
    std::chrono::milliseconds connect;
    long low_speed_bytes_per_second;
    std::chrono::seconds low_speed_window;
    std::chrono::milliseconds whole;
};
// 10 s to connect, aborted after 60 s below 1 KiB/s, at most 15 min.
inline constexpr TransferLimits kPartTransferLimits{std::chrono::seconds(10), 1024, std::chrono::seconds(60),
                                                    std::chrono::minutes(15)};

// 60 s per request, 10 s to connect, the user agent.
CloudClientSettings cloud_client_settings();
// The fallback context's client: 30 s per request, no connect limit of its
// own, no user agent.
CloudClientSettings fallback_client_settings();

// The process-wide set-up of the transport, once; later calls answer the
// first call's outcome. "cloud_network_unavailable" when it failed.
Result<void> init_cloud_once();

class CloudHttpClient {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Runs init_cloud_once. Without an origin every request answers
    // "cloud_network_unavailable" (the fallback context never needs one).
    // Fails with "cloud_network_unavailable" when the extra CA file holds no
    // readable certificate.
    static Result<std::shared_ptr<CloudHttpClient>> build(std::optional<CloudOrigin> origin,
                                                          CloudClientSettings settings);
    ~CloudHttpClient();

    const std::optional<CloudOrigin>& origin() const { return origin_; }
    const CloudClientSettings& settings() const { return settings_; }

    struct ExtraTrust;  // certificates of the extra CA file
    struct HandlePool;  // idle transfer handles, each keeping its connection

    // Only build() can make the key.
    CloudHttpClient(Passkey, std::optional<CloudOrigin> origin, CloudClientSettings settings,
                    std::unique_ptr<ExtraTrust> trust);

private:
    friend class CloudRequest;

    std::optional<CloudOrigin> origin_;
    CloudClientSettings settings_;
    std::unique_ptr<ExtraTrust> trust_;
    std::unique_ptr<HandlePool> pool_;
};

// Where a streamed body goes in place of memory. `head` hears the answer's
// status and announced length before any of the body is read; `chunk` each
// piece as it arrives. Either answering false stops the transfer, and the
// response then says ReadFailed.
struct BodySink {
    std::function<bool(std::uint16_t status, std::optional<std::uint64_t> announced_length)> head;
    std::function<bool(std::string_view chunk)> chunk;
};

struct CloudResponse {
    enum class Body {
        Complete,
        AnnouncedOverLimit,  // Content-Length above the limit; nothing was read
        OverLimit,           // more than the limit arrived; reading stopped at limit + 1
        ReadFailed,          // connection lost or timed out while the body came
    };

    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-case, in arrival order
    Secret body;
    Body body_state = Body::Complete;

    // The last value of a header, by lower-case name.
    std::optional<std::string> header(std::string_view lower_name) const;
};

// A request to origin + "/api/cloud/v1" + path with "X-Plumweft-Client":
// "native-v1", "Accept": "application/json" and, with a credential,
// "Authorization": "Bearer " + credential. A header or method that is not
// valid makes sending fail, like a URL that does not parse.
class CloudRequest {
public:
    CloudRequest(CloudRequest&&) noexcept;
    CloudRequest& operator=(CloudRequest&&) noexcept;
    ~CloudRequest();

    CloudRequest& add_header(std::string_view name, std::string_view value);
    // Sent as the exact bytes given; no header is derived from them.
    CloudRequest& set_body(std::string body);
    // The most the body may hold; reading stops one byte past it.
    CloudRequest& set_response_limit(std::size_t limit);
    // The request moves a part of a media file: these limits replace the
    // client's time-outs for it.
    CloudRequest& set_transfer_limits(TransferLimits limits);
    // The body goes to the sink, never into the response; the response
    // limit still bounds how much is read.
    CloudRequest& stream_body_to(BodySink sink);

    // Blocks for at most the client's time-outs. "cloud_network_unavailable"
    // when no answer head arrived; the reason is discarded.
    Result<CloudResponse> send() &&;

private:
    friend Result<CloudRequest> build_cloud_request(std::shared_ptr<const CloudHttpClient> client,
                                                    std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> credential);
    friend Result<CloudRequest> build_origin_request(std::shared_ptr<const CloudHttpClient> client,
                                                     std::string_view method, std::string_view path);
    struct State;
    explicit CloudRequest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// "cloud_invalid_path": empty, not starting with "/", containing "..", "\",
// "#", "%", or any control character. "cloud_invalid_credential": a
// credential that is not UTF-8 or not usable in a header value.
Result<CloudRequest> build_cloud_request(std::shared_ptr<const CloudHttpClient> client, std::string_view method,
                                         std::string_view path,
                                         std::optional<std::string_view> credential = std::nullopt);

// A request to origin + path itself, outside the API (the update manifest
// and packages), with the same checks of the path and the same settings.
Result<CloudRequest> build_origin_request(std::shared_ptr<const CloudHttpClient> client, std::string_view method,
                                          std::string_view path);

// The authenticated send without the session: recheck runs before anything
// is sent and again once the answer arrived; its failure is the answer, and
// after the send the response is dropped unread.
Result<CloudResponse> send_checked_request(CloudRequest request, const std::function<Result<void>()>& recheck);

// (status, JSON value). "cloud_invalid_response" for an announced or actual
// body over the limit, a 3xx status, or a body that is not one JSON value
// (an empty body included); "cloud_network_unavailable" when the body could
// not be read. The body is wiped in every case.
Result<std::pair<std::uint16_t, Json>> read_json_response(CloudResponse response, std::size_t limit);

}  // namespace pw
