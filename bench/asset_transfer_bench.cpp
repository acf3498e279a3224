// Media transfer through the cloud service, as figures (never a pass or
// fail): 256 MiB uploaded in 8 MiB parts with 3 in flight and read back in
// 8 MiB ranges one after another, each against libcurl sending or fetching
// the same bytes in one request to a bare loopback HTTPS file server in this
// process (libmicrohttpd, writing and reading a plain file, no checks), in
// the same run; and the service's peak resident memory above its idle level
// while the upload runs.

#include <curl/curl.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "copy_baseline.h"
#include "cloud_contract/raw_connection.h"
#include "cloud_contract/service_process.h"
#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
using Clock = std::chrono::steady_clock;

const std::string kApi = "/api/cloud/v1";
// 256 MiB split at this size gives 268,435,456 / 8,388,608 = 32 full parts, with no short one at
// the end.
constexpr std::size_t kPart = 8'388'608;
constexpr std::size_t kFileBytes = 256u << 20;
constexpr int kInFlight = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// MiB here means 2^20 bytes, so 268,435,456 bytes in 2 s come out as 128.0.
double mib_per_s(std::size_t bytes, double seconds) { return double(bytes) / double(1u << 20) / seconds; }

// ---- the bare file server: PUT writes the body to one file, GET sends it.

struct BareServer {
    // A PUT truncates and rewrites this path and a GET reads it back, so the PUT has to finish
    // first.
    std::string file;
    std::string cert, key;
    // The daemon holds a pointer to this struct for its callback, so the struct must stay in place
    // until the daemon is stopped.
    MHD_Daemon* daemon = nullptr;
    int port = 0;
};

// Carries the open file of one PUT from call to call; it is allocated on the first call and
// deleted on the last.
struct BareUpload {
    UniqueFd fd;
};

// libmicrohttpd calls this several times for one PUT: once after the headers, again for each piece
// of the body, and a last time with a size of zero. The null or set *context tells the first call
// from the later ones. Any method other than PUT is answered as a GET.
MHD_Result bare_request(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                        const char* upload, std::size_t* upload_size, void** context) {
    auto& server = *static_cast<BareServer*>(cls);
    if (std::strcmp(method, "PUT") == 0) {
        auto* state = static_cast<BareUpload*>(*context);
        if (!state) {
            state = new BareUpload{UniqueFd(::open(server.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600))};
            *context = state;
            // Returning without a queued response asks the library to go on and deliver the body.
            return MHD_YES;
        }
        // Setting the size to zero reports the whole piece as consumed; otherwise the library
        // would offer the same bytes again.
        if (*upload_size > 0) {
            write_all(state->fd.get(), std::string_view(upload, *upload_size));
            *upload_size = 0;
            return MHD_YES;
        }
        // A zero size with state present marks the end of the body. The pointer is cleared along
        // with the delete so that nothing stale stays in the request.
        delete state;
        *context = nullptr;
        MHD_Response* answer = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        const MHD_Result queued = MHD_queue_response(connection, 201, answer);
        // Queueing took its own reference, so this drops just the one held here.
        MHD_destroy_response(answer);
        return queued;
    }
    const int fd = ::open(server.file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info{};
    ::fstat(fd, &info);
    // The response takes over the descriptor and closes it when it is destroyed, which is why
    // there is no close here.
    MHD_Response* answer = MHD_create_response_from_fd(std::uint64_t(info.st_size), fd);
    const MHD_Result queued = MHD_queue_response(connection, 200, answer);
    MHD_destroy_response(answer);
    return queued;
}

bool start_bare_server(BareServer& server) {
    // Port 0 lets the system pick a free port, and four pool threads serve the connections. The
    // certificate and key are passed as PEM text, not as paths.
    server.daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS, 0, nullptr, nullptr, &bare_request,
                                     &server, MHD_OPTION_THREAD_POOL_SIZE, 4, MHD_OPTION_HTTPS_MEM_CERT,
                                     server.cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY, server.key.c_str(),
                                     MHD_OPTION_END);
    if (!server.daemon) return false;
    // The port is known once the daemon has bound, so it is read back for the caller to build its
    // URL.
    server.port = MHD_get_daemon_info(server.daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    return true;
}

// ---- libcurl, one handle per thread, its connection kept between requests.

struct Upload {
    // A view, not a copy: the caller's bytes must outlive the transfer.
    std::string_view bytes;
    std::size_t sent = 0;
};

// Hands libcurl the next stretch and moves the offset on. With a 65,536-byte buffer an
// 8,388,608-byte part takes 128 full reads; after that n is 0, which libcurl reads as the end of
// the body.
std::size_t read_upload(char* out, std::size_t size, std::size_t count, void* cls) {
    auto& up = *static_cast<Upload*>(cls);
    const std::size_t n = std::min(size * count, up.bytes.size() - up.sent);
    std::memcpy(out, up.bytes.data() + up.sent, n);
    up.sent += n;
    return n;
}

// Counts the bytes and drops them, so storing them does not weigh on the download time. Returning
// less than was offered would make libcurl abort the transfer.
std::size_t count_download(char*, std::size_t size, std::size_t count, void* cls) {
    *static_cast<std::size_t*>(cls) += size * count;
    return size * count;
}

// Options set on an easy handle last from one request to the next, so put and get each set what
// the other may have changed. A handle must not be used by two threads at once.
class Curl {
public:
    explicit Curl(const std::string& ca) : handle_(curl_easy_init()) {
        curl_easy_setopt(handle_, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(handle_, CURLOPT_PROXY, "");
    }
    ~Curl() { curl_easy_cleanup(handle_); }

    long put(const std::string& url, std::string_view bytes, const std::vector<std::string>& headers) {
        // Lives on the stack while libcurl holds its address; that holds because perform blocks
        // until the transfer is over.
        Upload up{bytes};
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle_, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(handle_, CURLOPT_READDATA, &up);
        // Giving the size up front lets libcurl send a Content-Length instead of a chunked body.
        curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
        std::size_t ignored = 0;
        return perform(headers, ignored);
    }

    // Adds to received without resetting it, so a caller can sum several ranges in one counter.
    long get(const std::string& url, const std::vector<std::string>& headers, std::size_t& received) {
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        // Turns off the upload mode an earlier put may have left on this handle.
        curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
        return perform(headers, received);
    }

private:
    // Returns the HTTP status, or 0 when the transfer itself failed, so a comparison with the
    // expected status catches both.
    long perform(const std::vector<std::string>& headers, std::size_t& received) {
        // A header name with no value removes the Expect: 100-continue that libcurl may add to
        // large uploads, and with it the wait for an interim answer.
        curl_slist* list = curl_slist_append(nullptr, "Expect:");
        for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, count_download);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &received);
        long status = 0;
        if (curl_easy_perform(handle_) == CURLE_OK) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        // libcurl does not copy the header list, so it can be freed only after the transfer.
        curl_slist_free_all(list);
        return status;
    }
    CURL* handle_;
};

// Fills the file from a xorshift generator with a fixed start, so each run sends the same bytes.
// The start must not be zero, since xorshift would then stay at zero.
std::string random_file() {
    std::string bytes(kFileBytes, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

// No answer, a body that is not JSON and a missing key all end in the same fallback, so callers
// need just one check.
std::string json_value(const std::optional<RawAnswer>& answer, const char* key) {
    return answer && answer->json() ? answer->json()->value(key, "") : "";
}

}  // namespace

int main() {
    // Runs before the sender threads exist, because global setup is not thread-safe in every
    // libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    TempDir data;
    // Declared after the temporary directory and so destroyed before it, while the service's files
    // are still there.
    ServiceProcess process(data.path() / "service");
    const std::string ca = process.ca_file().string();
    const std::string origin = process.origin();
    auto ask = [&](const std::string& request) -> std::optional<RawAnswer> {
        auto connection = RawConnection::open(process.https_port(), ca);
        if (!connection || !connection->send(request)) return std::nullopt;
        return connection->read_answer();
    };
    // The answer is ignored here: if the account was not made, the sign-in below yields no
    // credential and the run stops.
    ask(json_request("/__test/accounts", {{"email", "bench@example.com"}, {"password", "bench password"}},
                     {"X-Plumweft-CSRF: 1"}));
    const std::string credential = json_value(
        ask(json_request(kApi + "/auth/native/password/login", {{"email", "bench@example.com"},
                                                               {"password", "bench password"},
                                                               {"deviceId", "6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f"}})),
        "credential");
    if (credential.empty()) {
        std::fprintf(stderr, "asset_transfer_bench: no sign-in\n");
        return 1;
    }
    const std::string bearer = "Authorization: Bearer " + credential;

    const std::string file = random_file();
    const std::size_t parts = (file.size() + kPart - 1) / kPart;
    std::vector<std::string> digests;
    // Hashed before the clock starts, so the client's own SHA-256 work stays out of the upload
    // time.
    for (std::size_t i = 0; i < parts; ++i) digests.push_back(sha256_hex(std::string_view(file).substr(i * kPart, kPart)));

    const auto reserved = ask(json_request(kApi + "/assets/uploads",
                                           {{"mutationId", "0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f"}, {"bytes", file.size()}},
                                           {bearer}));
    const std::string upload = json_value(reserved, "uploadId");
    const std::string asset = json_value(reserved, "assetId");

    // Upload: 3 parts in flight, the service's memory watched.
    const long idle_kib = pw::bench::status_kib("VmRSS:", std::to_string(process.pid()));
    // Reset after the idle reading and before the senders start, so the later VmHWM covers the
    // upload and not the sign-in.
    pw::bench::reset_peak(std::to_string(process.pid()));
    std::atomic<std::size_t> next{0};
    std::atomic<int> refused{0};
    const auto up_start = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < kInFlight; ++t) {
        senders.emplace_back([&] {
            Curl curl(ca);
            // The atomic increment gives each part to exactly one thread. Each thread stops on its
            // first index past the end, so with 32 parts and 3 threads the counter finishes at 35.
            for (std::size_t i; (i = next++) < parts;) {
                // Part numbers in the URL start at 1, while the index starts at 0.
                const std::string url = origin + kApi + "/assets/uploads/" + upload + "/parts/" + std::to_string(i + 1);
                const long status = curl.put(url, std::string_view(file).substr(i * kPart, kPart),
                                             {bearer, "Content-Type: application/octet-stream",
                                              "X-Content-SHA256: " + digests[i]});
                // Also counts failed transfers, which come back as status 0. A refused part is not
                // sent again.
                if (status != 200) ++refused;
            }
        });
    }
    for (auto& t : senders) t.join();
    const double up_seconds = seconds_since(up_start);
    const long peak_kib = pw::bench::status_kib("VmHWM:", std::to_string(process.pid()));
    // Sent after the joins, when no part is still under way, and after the clock was read, so
    // completing is not in the upload figure.
    const auto completed = ask(json_request(kApi + "/assets/uploads/" + upload + "/complete", Json::object(), {bearer}));

    // Download: 8 MiB ranges one after another.
    Curl reader(ca);
    std::size_t received = 0;
    const auto down_start = Clock::now();
    for (std::size_t i = 0; i < parts; ++i) {
        // The end of a byte range is inclusive, hence the minus one: the first range is 0-8388607
        // and the last 260046848-268435455.
        const std::size_t first = i * kPart, last = std::min(file.size(), first + kPart) - 1;
        // 206 is the status for partial content; any other adds to the same count as refused
        // uploads.
        if (reader.get(origin + kApi + "/assets/" + asset + "/download",
                       {bearer, "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last)},
                       received) != 206) {
            ++refused;
        }
    }
    const double down_seconds = seconds_since(down_start);

    // The same bytes in one request each to the bare server.
    BareServer bare;
    bare.file = (data.path() / "bare-file").string();
    // The bare server presents the service's own certificate, so the same CA file verifies both.
    bare.cert = read_small_file(data.path() / "service" / "tls" / "server.pem", 1 << 16).value_or("");
    bare.key = read_small_file(data.path() / "service" / "tls" / "server-key.pem", 1 << 16).value_or("");
    if (!start_bare_server(bare)) {
        std::fprintf(stderr, "asset_transfer_bench: no bare server\n");
        return 1;
    }
    const std::string bare_url = "https://127.0.0.1:" + std::to_string(bare.port) + "/file";
    Curl plain(ca);
    const auto bare_up_start = Clock::now();
    const long bare_put = plain.put(bare_url, file, {});
    const double bare_up_seconds = seconds_since(bare_up_start);
    std::size_t bare_received = 0;
    const auto bare_down_start = Clock::now();
    const long bare_get = plain.get(bare_url, {}, bare_received);
    const double bare_down_seconds = seconds_since(bare_down_start);
    MHD_stop_daemon(bare.daemon);

    std::printf("asset_upload_mib_s %.1f (%zu parts, %d in flight, %d refused; complete %d)\n",
                mib_per_s(file.size(), up_seconds), parts, kInFlight, refused.load(), completed ? completed->status : 0);
    std::printf("bare_put_mib_s %.1f (status %ld)\n", mib_per_s(file.size(), bare_up_seconds), bare_put);
    // Both sides move the same bytes, so the inverse ratio of times is the ratio of speeds: 1 s
    // bare against 2 s through the service gives 0.50.
    std::printf("asset_upload_vs_bare_put_ratio %.2f (goal >= 0.5)\n", bare_up_seconds / up_seconds);
    std::printf("asset_download_mib_s %.1f (%zu of %zu bytes)\n", mib_per_s(received, down_seconds), received,
                file.size());
    std::printf("bare_get_mib_s %.1f (status %ld, %zu bytes)\n", mib_per_s(bare_received, bare_down_seconds), bare_get,
                bare_received);
    std::printf("asset_download_vs_bare_get_ratio %.2f (goal >= 0.5)\n", bare_down_seconds / down_seconds);
    std::printf("upload_peak_resident_mib_above_idle %.1f (goal <= 24; idle %.1f MiB)\n",
                double(peak_kib - idle_kib) / 1024, double(idle_kib) / 1024);
    curl_global_cleanup();
    // The exit status follows the service's shutdown; missed goals do not change it.
    return process.stop() == 0 ? 0 : 1;
}
