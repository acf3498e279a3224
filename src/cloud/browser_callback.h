#pragma once
// The browser's return to the loopback listener: the request check, the page
// language and the answer page. The check is byte for byte on purpose: the
// listener is reachable by every local process, so anything that is not
// exactly the callback this sign-in announced is refused.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_context.h"
#include "cloud/page_language.h"
#include "core/html_text.h"
#include "core/result.h"
#include "core/secret.h"
#include "core/unique_fd.h"

namespace pw {

inline constexpr std::string_view kCloudBrowserCallbackUnavailable = "cloud_browser_callback_unavailable";
inline constexpr std::string_view kCloudBrowserLoginExpired = "cloud_browser_login_expired";

// What the browser is shown. The numbers are the page kinds the web UI and
// the tests speak of.
enum class CallbackPage {
    Finishing = 0,          // no outcome within the answer thread's wait
    SaveFailed = 1,
    LinkExpired = 2,        // link invalid or expired
    OtherFailure = 3,
    MalformedRequest = 4,   // status 400, texts of kind 2
};

// What the finishing task tells the answer thread.
enum class BrowserOutcome { Success, SaveFailed, LinkExpired, OtherFailure };

BrowserOutcome browser_outcome_kind(const Result<AuthStatus>& result);

// The request line, then the header lines up to the empty line that ends the
// head, split at "\r\n".
std::vector<std::string_view> split_request_lines(std::string_view received);

// The values (untrimmed) of every header line whose name is "host" in any
// letter case, among the lines after the request line.
std::vector<std::string_view> read_http_request_head(std::span<const std::string_view> header_lines);

// The 64-character code when `received` is exactly
// "GET <callback_path>?code=<64 lower-case hex> HTTP/1.1" with one Host
// "127.0.0.1:<port>" and nothing after the head; nullopt otherwise.
std::optional<Secret> check_callback_request(std::string_view received, std::string_view callback_path,
                                             std::uint16_t port);

// The page language a browser asks for in its Accept-Language header; "en"
// when it asks for none of ours or sends no header.
PageLanguage accept_language_choice(std::string_view received);

// A complete HTTP/1.1 response carrying the result page.
std::string render_callback_page(CallbackPage kind, PageLanguage language, std::string_view product_name);

// The style text the page embeds, and the value its policy allows it by.
std::string_view callback_page_style();
std::string callback_page_policy();

// The exact empty answer of a successful sign-in.
inline constexpr std::string_view kCallbackSuccessResponse =
    "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";

// The bytes of one request head; overwritten with zeros when released, since
// a well-formed head carries the sign-in's code.
class RequestHead {
public:
    static constexpr std::size_t kReadChunk = 512;
    static constexpr std::size_t kEnough = 4096;

    RequestHead() = default;
    RequestHead(RequestHead&& other) noexcept;  // the moved-from head is wiped
    RequestHead(const RequestHead&) = delete;
    RequestHead& operator=(const RequestHead&) = delete;
    ~RequestHead();

    std::string_view view() const { return {bytes_, size_}; }

    // Takes what a non-blocking connection holds now, without waiting; true
    // once there is nothing more to wait for: the head's end is seen, 4096
    // bytes have come, or the peer closed or the read failed.
    bool read_available(int fd);

private:
    friend RequestHead receive_request_head(int fd, std::chrono::steady_clock::time_point deadline);
    bool complete() const;
    // At most kEnough - 1 bytes before the last read, plus that read.
    char bytes_[kEnough + kReadChunk] = {};
    std::size_t size_ = 0;
};

// Reads until the head's end is seen, the peer closes, a read fails or times
// out (500 ms each), 4096 bytes have come, or `deadline` passes: whichever
// comes first. A client that drips bytes is cut off at the deadline.
RequestHead receive_request_head(int fd, std::chrono::steady_clock::time_point deadline);

// Writes the whole answer (errors ignored: the browser may be gone), ends the
// sending side and closes.
void send_and_close(UniqueFd connection, std::string_view response);

// How long the browser waits for the outcome before it is told the sign-in
// is still finishing.
inline constexpr std::chrono::seconds kOutcomeWait{5};

// The answer thread's body: waits for the outcome until kOutcomeWait after it
// started, then answers the browser and closes the connection. A sending end
// that vanished without an outcome counts as a failure.
void answer_callback_connection(std::future<BrowserOutcome> outcome, std::string product_name,
                                UniqueFd connection, PageLanguage language);

}  // namespace pw
