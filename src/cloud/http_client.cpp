#include "cloud/http_client.h"

#include <poll.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/ascii_text.h"
#include "core/curl_global.h"
#include "core/process_shutdown.h"
#include "core/utf8.h"

namespace pw {
namespace {

tl::unexpected<Error> network_unavailable() { return fail(std::string(kCloudNetworkUnavailable)); }
tl::unexpected<Error> invalid_response() { return fail(std::string(kCloudInvalidResponse)); }

bool is_tchar(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(c); });
}

// Visible ASCII, space, tab and bytes above 0x7F; no white space at either end.
bool is_header_value(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

bool is_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    const int port = std::stoi(std::string(digits));
    return port >= 1 && port <= 65535;
}

bool is_host(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return std::all_of(host.begin() + 1, host.end() - 1,
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

Result<void> check_path(std::string_view path) {
    const bool refused = path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos ||
                         std::any_of(path.begin(), path.end(), [](char ch) {
                             const auto c = static_cast<unsigned char>(ch);
                             return c == '\\' || c == '#' || c == '%' || c < 0x20 || c == 0x7F;
                         });
    if (refused) return fail(std::string(kCloudInvalidPath));
    return {};
}


// Grows by copying into a fresh allocation and zeroing the old one, so no
// stale copy of an answer stays behind in freed memory.
class WipingBuffer {
public:
    WipingBuffer() = default;
    WipingBuffer(const WipingBuffer&) = delete;
    WipingBuffer& operator=(const WipingBuffer&) = delete;
    ~WipingBuffer() { wipe(); }

    void append(const char* data, std::size_t n) {
        if (size_ + n > bytes_.size()) {
            std::vector<char> bigger(std::max<std::size_t>(size_ + n, std::max<std::size_t>(4096, bytes_.size() * 2)));
            std::copy_n(bytes_.data(), size_, bigger.data());
            wipe();
            bytes_.swap(bigger);
        }
        std::copy_n(data, n, bytes_.data() + size_);
        size_ += n;
    }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.data(), size_}; }
    void wipe() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    }

private:
    std::vector<char> bytes_;
    std::size_t size_ = 0;
};

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;

// Header lines may carry the credential: they are zeroed before curl frees them.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() {
        for (curl_slist* item = list; item != nullptr; item = item->next) explicit_bzero(item->data, strlen(item->data));
        curl_slist_free_all(list);
    }
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) return false;
        list = grown;
        return true;
    }
};

struct Transfer {
    CURL* easy = nullptr;
    std::size_t limit = 0;
    CloudResponse response;
    WipingBuffer body;
    bool head_done = false;
    bool stopped_by_limit = false;
    int sends = 0;
};

// When a kept connection ends before any answer came, curl sends the request
// again on a new one. The service may have acted on the first (a dropped
// connection is not a refusal), so a request is sent at most once, as when
// every request had a connection of its own; the second attempt fails the
// request instead.
int send_only_once(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    return ++t.sends == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.response.headers.clear();  // a new head, after an interim 1xx one
        return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            t.response.headers.emplace_back(ascii_lowercase(line.substr(0, colon)), std::string(value));
        }
        return n;
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;
    t.response.status = static_cast<std::uint16_t>(status);
    t.head_done = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<std::uint64_t>(announced) > t.limit) {
        t.response.body_state = CloudResponse::Body::AnnouncedOverLimit;
        t.stopped_by_limit = true;
        return 0;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = t.limit + 1 - t.body.size();
    t.body.append(data, std::min(n, room));
    if (t.body.size() > t.limit) {
        t.response.body_state = CloudResponse::Body::OverLimit;
        t.stopped_by_limit = true;
        return 0;
    }
    return n;
}

// A non-zero answer ends the transfer: its answer would never be read.
int stop_when_program_ends(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return process_shutting_down() ? 1 : 0;
}

CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* user);

}  // namespace

// ---------------------------------------------------------------------------

Result<CloudOrigin> CloudOrigin::parse(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme)) return network_unavailable();
    const std::string_view authority = text.substr(kScheme.size());
    std::size_t host_end = authority.find(':');
    if (authority.starts_with("[")) {
        host_end = authority.find(']');
        if (host_end != std::string_view::npos) ++host_end;
    }
    const std::string_view host = authority.substr(0, host_end);
    const std::string_view rest = host_end == std::string_view::npos ? std::string_view() : authority.substr(host_end);
    if (!is_host(host)) return network_unavailable();
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return network_unavailable();
    // curl's own parser has the last word on what it will connect to.
    CURLU* url = curl_url();
    const bool ok = url != nullptr && curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(url);
    if (!ok) return network_unavailable();
    return CloudOrigin(std::string(text));
}

CloudEndpointSetting cloud_endpoint_from_environment(const std::function<const char*(const char*)>& get_env) {
    CloudEndpointSetting setting;
    if (const char* origin = get_env("PLUMWEFT_CLOUD_ORIGIN"); origin != nullptr) setting.origin = origin;
    if (const char* ca = get_env("PLUMWEFT_CLOUD_CA"); ca != nullptr && *ca != '\0') setting.extra_ca_file = ca;
    return setting;
}

CloudClientSettings cloud_client_settings() {
    return CloudClientSettings{std::chrono::seconds(60), std::chrono::seconds(10), std::string(kCloudUserAgent),
                               std::nullopt};
}

CloudClientSettings fallback_client_settings() {
    return CloudClientSettings{std::chrono::seconds(30), std::nullopt, std::nullopt, std::nullopt};
}

Result<void> init_cloud_once() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (!init_curl_once()) return;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info == nullptr) return;
        for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
            if (std::string_view(*p) == "https") ready = true;
        }
    });
    if (!ready) return network_unavailable();
    return {};
}

struct CloudHttpClient::ExtraTrust {
    struct CertFree {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    std::vector<std::unique_ptr<X509, CertFree>> certificates;
};

namespace {

Result<std::unique_ptr<CloudHttpClient::ExtraTrust>> load_extra_trust(const std::filesystem::path& file) {
    auto trust = std::make_unique<CloudHttpClient::ExtraTrust>();
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (bio == nullptr) return network_unavailable();
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) trust->certificates.emplace_back(cert);
    BIO_free(bio);
    if (trust->certificates.empty()) return network_unavailable();
    return trust;
}

CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* user) {
    const auto& trust = *static_cast<const CloudHttpClient::ExtraTrust*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The store already holds the system's certificates; these join them. A
    // certificate that is there already is not an error.
    for (const auto& cert : trust.certificates) X509_STORE_add_cert(store, cert.get());
    return CURLE_OK;
}

}  // namespace

// A new handle per request would mean a new TCP connection and TLS handshake
// per request, and a part upload would start every time on a cold
// connection. A handle given back keeps its live connection and TLS session
// (curl_easy_reset keeps both) but none of the request's options, so every
// request sets all of them afresh. Handles are never shared between threads:
// one is taken for the whole of a transfer.
struct CloudHttpClient::HandlePool {
    // More requests than this at once get handles of their own, dropped at
    // the end; the service is one origin, so a few connections serve it.
    static constexpr std::size_t kMostIdle = 4;

    struct Idle {
        CURL* easy;
        curl_socket_t socket;  // its kept connection, or CURL_SOCKET_BAD
    };

    ~HandlePool() {
        for (const Idle& idle : idle_) curl_easy_cleanup(idle.easy);
    }

    EasyHandle take() {
        std::unique_lock lock(mutex_);
        while (!idle_.empty()) {
            const Idle idle = idle_.back();
            idle_.pop_back();
            if (still_quiet(idle.socket)) return EasyHandle(idle.easy);
            lock.unlock();
            curl_easy_cleanup(idle.easy);
            lock.lock();
        }
        lock.unlock();
        return EasyHandle(curl_easy_init());
    }

    // Reset before it waits, so an idle handle points at nothing of the
    // request that used it (its headers, body and callbacks' data).
    void give_back(EasyHandle easy) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) socket = CURL_SOCKET_BAD;
        curl_easy_reset(easy.get());
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMostIdle) idle_.push_back({easy.release(), socket});
    }

private:
    // Between requests a server has nothing to say: anything to read on an
    // idle connection is its end (a TLS close alert, or the close itself),
    // and curl, which sees the alert as data, would send on it and then send
    // again on a new connection, which requests here never do.
    static bool still_quiet(curl_socket_t socket) {
        if (socket == CURL_SOCKET_BAD) return true;  // nothing kept; the handle connects anew
        pollfd p{socket, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    std::mutex mutex_;
    std::vector<Idle> idle_;
};

namespace {

// Gives the handle back to its pool when the request ends, however it ends.
class LeasedHandle {
public:
    explicit LeasedHandle(CloudHttpClient::HandlePool& pool) : pool_(pool), easy_(pool.take()) {}
    LeasedHandle(const LeasedHandle&) = delete;
    LeasedHandle& operator=(const LeasedHandle&) = delete;
    ~LeasedHandle() {
        if (easy_) pool_.give_back(std::move(easy_));
    }
    CURL* get() const { return easy_.get(); }

private:
    CloudHttpClient::HandlePool& pool_;
    EasyHandle easy_;
};

}  // namespace

CloudHttpClient::CloudHttpClient(Passkey, std::optional<CloudOrigin> origin, CloudClientSettings settings,
                                 std::unique_ptr<ExtraTrust> trust)
    : origin_(std::move(origin)),
      settings_(std::move(settings)),
      trust_(std::move(trust)),
      pool_(std::make_unique<HandlePool>()) {}

CloudHttpClient::~CloudHttpClient() = default;

Result<std::shared_ptr<CloudHttpClient>> CloudHttpClient::build(std::optional<CloudOrigin> origin,
                                                                CloudClientSettings settings) {
    TRY(init_cloud_once());
    std::unique_ptr<ExtraTrust> trust;
    if (settings.extra_ca_file) trust = TRY(load_extra_trust(*settings.extra_ca_file));
    return std::make_shared<CloudHttpClient>(Passkey{}, std::move(origin), std::move(settings), std::move(trust));
}

std::optional<std::string> CloudResponse::header(std::string_view lower_name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (it->first == lower_name) return it->second;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

struct CloudRequest::State {
    // Sign-in bodies carry passwords and codes.
    ~State() {
        if (body) zero_secret_text(*body);
    }

    std::shared_ptr<const CloudHttpClient> client;
    std::string method;
    std::string url;
    std::vector<std::string> header_lines;  // "Name: value"
    std::optional<Secret> authorization;    // the whole "Authorization: Bearer ..." line
    std::optional<std::string> body;
    std::size_t response_limit = kAuthResponseLimit;
    std::optional<TransferLimits> transfer_limits;
    bool malformed = false;
    bool has_content_type = false;
};

CloudRequest::CloudRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}
CloudRequest::CloudRequest(CloudRequest&&) noexcept = default;
CloudRequest& CloudRequest::operator=(CloudRequest&&) noexcept = default;
CloudRequest::~CloudRequest() = default;

CloudRequest& CloudRequest::add_header(std::string_view name, std::string_view value) {
    if (!is_token(name) || !is_header_value(value)) {
        state_->malformed = true;
        return *this;
    }
    if (ascii_lowercase(name) == "content-type") state_->has_content_type = true;
    // curl drops a header written "Name:" with nothing after it; "Name;" is
    // its spelling of an empty value.
    state_->header_lines.push_back(value.empty() ? std::string(name) + ";"
                                                 : std::string(name) + ": " + std::string(value));
    return *this;
}

CloudRequest& CloudRequest::set_body(std::string body) {
    state_->body = std::move(body);
    return *this;
}

CloudRequest& CloudRequest::set_response_limit(std::size_t limit) {
    state_->response_limit = limit;
    return *this;
}

CloudRequest& CloudRequest::set_transfer_limits(TransferLimits limits) {
    state_->transfer_limits = limits;
    return *this;
}

Result<CloudRequest> build_cloud_request(std::shared_ptr<const CloudHttpClient> client, std::string_view method,
                                         std::string_view path, std::optional<std::string_view> credential) {
    TRY(check_path(path));
    auto state = std::make_unique<CloudRequest::State>();
    state->method = std::string(method);
    state->malformed = !is_token(method) || !client->origin();
    if (client->origin()) state->url = client->origin()->text() + std::string(kCloudApiPrefix) + std::string(path);
    state->header_lines = {"X-Plumweft-Client: native-v1", "Accept: application/json"};
    if (credential) {
        if (!is_valid_utf8(*credential)) return fail("cloud_invalid_credential");
        std::string line = "Bearer " + std::string(*credential);
        const bool usable = is_header_value(line);
        if (usable) line.insert(0, "Authorization: ");
        Secret secret(line);
        zero_secret_text(line);
        if (!usable) return fail("cloud_invalid_credential");
        state->authorization = std::move(secret);
    }
    state->client = std::move(client);
    return CloudRequest(std::move(state));
}

Result<CloudResponse> CloudRequest::send() && {
    State& s = *state_;
    if (s.malformed) return network_unavailable();
    // Outlives the header list and the transfer, which the handle points at
    // until it is reset.
    LeasedHandle easy(*s.client->pool_);
    CURL* e = easy.get();
    if (e == nullptr) return network_unavailable();
    const CloudClientSettings& settings = s.client->settings();

    HeaderList headers;
    bool listed = true;
    for (const auto& line : s.header_lines) listed = listed && headers.add(line);
    if (s.authorization) {
        std::string line(s.authorization->view());
        listed = listed && headers.add(line);
        zero_secret_text(line);
    }
    // curl would otherwise invent a form Content-Type for a body and an
    // Expect handshake for a large one.
    if (!s.has_content_type) listed = listed && headers.add("Content-Type:");
    listed = listed && headers.add("Expect:");
    if (!listed) return network_unavailable();

    Transfer t;
    t.easy = e;
    t.limit = s.response_limit;

    bool set = true;
    auto opt = [&](CURLoption option, auto value) { set = set && curl_easy_setopt(e, option, value) == CURLE_OK; };
    opt(CURLOPT_URL, s.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, "https");
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_PROXY, "");
    opt(CURLOPT_NOPROXY, "*");
    opt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    opt(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    opt(CURLOPT_SSL_VERIFYPEER, 1L);
    opt(CURLOPT_SSL_VERIFYHOST, 2L);
    opt(CURLOPT_NOSIGNAL, 1L);
    // The service ends a connection idle for 5 s; one idle nearly that long
    // is not reused, so no request is sent as the service closes it.
    opt(CURLOPT_MAXAGE_CONN, 4L);
    if (s.transfer_limits) {
        const TransferLimits& limits = *s.transfer_limits;
        opt(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
        opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
        opt(CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
        opt(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_window.count()));
    } else {
        opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
        if (settings.connect_timeout) {
            opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout->count()));
        }
    }
    if (settings.user_agent) opt(CURLOPT_USERAGENT, settings.user_agent->c_str());
    if (s.client->trust_) {
        opt(CURLOPT_SSL_CTX_FUNCTION, &add_extra_trust);
        opt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(s.client->trust_.get()));
    }
    opt(CURLOPT_HTTPHEADER, headers.list);
    opt(CURLOPT_HEADERFUNCTION, &on_header);
    opt(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    opt(CURLOPT_WRITEFUNCTION, &on_body);
    opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    // Called about once a second even while nothing arrives.
    opt(CURLOPT_NOPROGRESS, 0L);
    opt(CURLOPT_XFERINFOFUNCTION, &stop_when_program_ends);
    opt(CURLOPT_PREREQFUNCTION, &send_only_once);
    opt(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    if (s.method == "HEAD") {
        opt(CURLOPT_NOBODY, 1L);
    } else if (s.method == "GET" && !s.body) {
        opt(CURLOPT_HTTPGET, 1L);
    } else {
        opt(CURLOPT_CUSTOMREQUEST, s.method.c_str());
    }
    if (s.body) {
        opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size()));
        opt(CURLOPT_POSTFIELDS, s.body->data());
    }
    if (!set) return network_unavailable();

    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK && !t.head_done) return network_unavailable();
    if (code != CURLE_OK && !t.stopped_by_limit) t.response.body_state = CloudResponse::Body::ReadFailed;
    t.response.body = Secret(t.body.view());
    return std::move(t.response);
}

Result<CloudResponse> send_checked_request(CloudRequest request, const std::function<Result<void>()>& recheck) {
    TRY(recheck());
    CloudResponse response = TRY(std::move(request).send());
    if (auto again = recheck(); !again) {
        response.body.wipe();
        return fail(std::move(again).error());
    }
    return response;
}

Result<std::pair<std::uint16_t, Json>> read_json_response(CloudResponse response, std::size_t limit) {
    using Body = CloudResponse::Body;
    switch (response.body_state) {
        case Body::AnnouncedOverLimit:
        case Body::OverLimit:
            return invalid_response();
        case Body::ReadFailed:
            return network_unavailable();
        case Body::Complete:
            break;
    }
    if (response.body.size() > limit || (response.status >= 300 && response.status <= 399)) return invalid_response();
    auto value = parse_json(response.body.view());
    response.body.wipe();
    if (!value) return invalid_response();
    return std::pair{response.status, std::move(*value)};
}

}  // namespace pw
