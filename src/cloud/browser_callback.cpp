/*
 * Handles the browser's return to a loopback port at the end of a sign-in: it reads the request,
 * takes the code out of it and sends back a result page. Bytes are gathered in a RequestHead,
 * either without blocking or up to a deadline, and check_callback_request then accepts one exact
 * request form. The answer depends on a future that delivers the outcome of the sign-in, and every
 * response goes out through send_and_close. Buffers that may hold the code are wiped after use.
 */
#include "cloud/browser_callback.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdlib>

#include "cloud/page_look.h"
#include "cloud/sign_in.h"
#include "core/ascii_text.h"
#include "core/base64.h"
#include "core/sha256.h"
#include "core/utf8.h"

namespace pw {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kCodeLength = 64;
// Limits a single wait for data. A connection that stays silent this long is given up even if the
// overall deadline is further away.
constexpr std::chrono::milliseconds kReadTimeout{500};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// (name, value) of a header line; a line without ":" is all name.
std::pair<std::string_view, std::string_view> split_header(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return {line, {}};
    // Nothing is trimmed. "Host: x" yields the value " x", so callers trim it themselves, and a
    // space before the colon stays in the name, which then matches no known header.
    return {line.substr(0, colon), line.substr(colon + 1)};
}

// Encodes the raw digest bytes rather than their hex form, as a Content-Security-Policy hash
// source requires.
std::string sha256_base64(std::string_view text) {
    const Sha256Digest digest = sha256(text);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

constexpr std::string_view kDots =
    "<svg viewBox=\"0 0 44 44\" focusable=\"false\"><circle cx=\"10\" cy=\"22\" r=\"4\" fill=\"currentColor\"/>"
    "<circle cx=\"22\" cy=\"22\" r=\"4\" fill=\"currentColor\"/>"
    "<circle cx=\"34\" cy=\"22\" r=\"4\" fill=\"currentColor\"/></svg>";

constexpr std::string_view kExclamation =
    "<svg viewBox=\"0 0 44 44\" focusable=\"false\"><rect x=\"19\" y=\"8\" width=\"6\" height=\"20\" rx=\"3\" "
    "fill=\"currentColor\"/><circle cx=\"22\" cy=\"35\" r=\"3.5\" fill=\"currentColor\"/></svg>";

// The three language tables are filled by position, so a new field must be added at the same place
// in each. The paragraphs carry a {name} slot; the headings are inserted as they stand.
struct PageTexts {
    std::string_view finishing_heading;
    std::string_view failure_heading;
    std::string_view finishing;
    std::string_view save_failed;
    std::string_view other_failure;
    std::string_view link_expired;
};

// The tables are function statics, so the returned reference stays valid. English is also the
// answer for a value outside the enumeration.
const PageTexts& texts_of(PageLanguage language) {
    static const PageTexts zh_cn{
        "正在完成登录",
        "登录没有完成",
        "请回到{name}查看登录结果，这个页面可以关闭。",
        "账号已验证，但这台电脑无法保存登录信息。请回到{name}查看详情。",
        "请回到{name}查看原因，这个页面可以关闭。",
        "这个登录链接无效或已过期，请回到{name}重新登录。",
    };
    static const PageTexts zh_tw{
        "正在完成登入",
        "登入沒有完成",
        "請回到{name}查看登入結果，這個頁面可以關閉。",
        "帳號已驗證，但這台電腦無法儲存登入資訊。請回到{name}查看詳情。",
        "請回到{name}查看原因，這個頁面可以關閉。",
        "這個登入連結無效或已過期，請回到{name}重新登入。",
    };
    static const PageTexts en{
        "Finishing sign-in",
        "Sign-in was not completed",
        "Check {name} for the result. You can close this page.",
        "Your account was verified, but this computer could not save the sign-in. Return to {name} for details.",
        "Return to {name} to see what happened. You can close this page.",
        "This sign-in link is invalid or has expired. Return to {name} to sign in again.",
    };
    switch (language) {
    case PageLanguage::ZhCn: return zh_cn;
    case PageLanguage::ZhTw: return zh_tw;
    case PageLanguage::En: break;
    }
    return en;
}

std::string_view paragraph_of(const PageTexts& texts, CallbackPage kind) {
    switch (kind) {
    case CallbackPage::Finishing: return texts.finishing;
    case CallbackPage::SaveFailed: return texts.save_failed;
    case CallbackPage::OtherFailure: return texts.other_failure;
    // A malformed request shows the same words as an expired link, so the page does not tell the
    // visitor which check failed.
    case CallbackPage::LinkExpired:
    case CallbackPage::MalformedRequest: break;
    }
    return texts.link_expired;
}

// The product keeps its Chinese name in the Chinese paragraphs.
std::string paragraph_name(PageLanguage language, std::string_view product_name) {
    constexpr std::string_view kLatinName = "Plumweft";
    if (language != PageLanguage::En && product_name.starts_with(kLatinName)) {
        // Only the leading name is replaced, and whatever follows it in product_name is kept.
        // Escaping comes last so that it covers the joined text.
        return escape_html(std::string("苇匣") + std::string(product_name.substr(kLatinName.size())));
    }
    return escape_html(product_name);
}

// The result goes into the page as HTML, so the name must already be escaped. Only the first slot
// is filled, and a text without one comes back unchanged.
std::string fill_name(std::string_view text, std::string_view name) {
    constexpr std::string_view kSlot = "{name}";
    std::string out(text);
    if (const auto at = out.find(kSlot); at != std::string::npos) out.replace(at, kSlot.size(), name);
    return out;
}

std::string page_body(CallbackPage kind, PageLanguage language, std::string_view product_name) {
    const PageTexts& texts = texts_of(language);
    const std::string_view heading =
        kind == CallbackPage::Finishing ? texts.finishing_heading : texts.failure_heading;
    // The title and the top bar keep the name as given in every language; only the paragraph uses
    // the localized form.
    const std::string name = escape_html(product_name);
    const std::string paragraph = fill_name(paragraph_of(texts, kind), paragraph_name(language, product_name));
    const bool waiting = kind == CallbackPage::Finishing;

    std::string body;
    body.reserve(4096);
    body += "<!doctype html>";
    body += "<html lang=\"";
    body += page_language_tag(language);
    body += "\"><head><meta charset=\"utf-8\">";
    body += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    body += "<meta name=\"color-scheme\" content=\"light\">";
    body += "<meta name=\"referrer\" content=\"no-referrer\">";
    body += "<title>";
    body += heading;
    body += " · ";
    body += name;
    body += "</title><style>";
    // Must stay byte for byte the text hashed in callback_page_policy. Even a line break added
    // between the style tags would change the hash and make the browser ignore the style.
    body += kResultPageStyle;
    body += "</style></head><body><div class=\"shell\"><header class=\"topbar\"><div class=\"brand\">";
    body += kBrandLogo;
    body += "<span>";
    body += name;
    body += "</span></div></header><main><section class=\"card\" aria-labelledby=\"heading\">";
    body += waiting ? "<div class=\"mark waiting\" aria-hidden=\"true\">" : "<div class=\"mark\" aria-hidden=\"true\">";
    body += waiting ? kDots : kExclamation;
    body += "</div><h1 id=\"heading\">";
    body += heading;
    body += "</h1><p>";
    body += paragraph;
    body += "</p></section></main></div></body></html>";
    return body;
}

CallbackPage page_of(BrowserOutcome outcome) {
    switch (outcome) {
    case BrowserOutcome::SaveFailed: return CallbackPage::SaveFailed;
    case BrowserOutcome::LinkExpired: return CallbackPage::LinkExpired;
    // answer_callback_connection deals with Success before it gets here, so the mapping only has
    // to be meaningful for failures.
    case BrowserOutcome::Success:
    case BrowserOutcome::OtherFailure: break;
    }
    return CallbackPage::OtherFailure;
}

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    // Splits the time into whole seconds and microseconds: 500 ms becomes 0 and 500000. A value of
    // zero would switch the timeout off, so callers must pass at least 1 ms.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

}  // namespace

// Failures are told apart by their error text, so the two constants must stay equal to what the
// sign-in reports; any other text ends as OtherFailure.
BrowserOutcome browser_outcome_kind(const Result<AuthStatus>& result) {
    if (result) return BrowserOutcome::Success;
    if (result.error().text == kCloudCredentialSaveFailed) return BrowserOutcome::SaveFailed;
    if (result.error().text == kCloudBrowserLoginExpired) return BrowserOutcome::LinkExpired;
    return BrowserOutcome::OtherFailure;
}

// Works on incomplete input as well: without a head end everything received is split. The lines
// are views into the received bytes, which must outlive them.
std::vector<std::string_view> split_request_lines(std::string_view received) {
    if (const auto end = received.find(kHeadEnd); end != std::string_view::npos) {
        received = received.substr(0, end);
    }
    return split_at(received, kLineEnd);
}

// Returns every Host value, untrimmed, so that the caller can refuse a request with none or with
// several. A line reading just "Host" counts too, with an empty value.
std::vector<std::string_view> read_http_request_head(std::span<const std::string_view> header_lines) {
    std::vector<std::string_view> hosts;
    for (std::string_view line : header_lines) {
        auto [name, value] = split_header(line);
        if (equals_ignoring_ascii_case(name, "host")) hosts.push_back(value);
    }
    return hosts;
}

// Compares against one exact form instead of parsing HTTP in general, so a different method, path
// spelling or extra query parameter is refused. All failures give the same empty result.
std::optional<Secret> check_callback_request(std::string_view received, std::string_view callback_path,
                                             std::uint16_t port) {
    // The first head end must be the last bytes: nothing may follow the head.
    if (!is_valid_utf8(received) || received.size() < kHeadEnd.size() ||
        received.find(kHeadEnd) != received.size() - kHeadEnd.size()) {
        return std::nullopt;
    }
    const std::vector<std::string_view> lines = split_request_lines(received);
    std::string_view request_line = lines.front();
    const std::string prefix = "GET " + std::string(callback_path) + "?code=";
    constexpr std::string_view kVersion = " HTTP/1.1";
    if (!request_line.starts_with(prefix)) return std::nullopt;
    request_line.remove_prefix(prefix.size());
    // What remains must be 64 code characters plus the 9 of " HTTP/1.1", 73 in all. The fixed
    // length is what rules out further parameters after the code.
    if (request_line.size() != kCodeLength + kVersion.size() || !request_line.ends_with(kVersion)) {
        return std::nullopt;
    }
    const std::string_view code = request_line.substr(0, kCodeLength);
    for (char c : code) {
        if (!is_lower_hex(c)) return std::nullopt;
    }
    const auto hosts = read_http_request_head(std::span(lines).subspan(1));
    // Requires exactly one Host with the numeric address and this port; "localhost" is refused
    // even though it may lead to the same socket.
    if (hosts.size() != 1 || trim_spaces_and_tabs(hosts.front()) != "127.0.0.1:" + std::to_string(port)) return std::nullopt;
    return Secret(code);
}

// Makes no demands on the rest of the request, so a page can be put in the right language even for
// a request that was refused. The first Accept-Language header wins.
PageLanguage accept_language_choice(std::string_view received) {
    const std::vector<std::string_view> lines = split_request_lines(received);
    std::optional<std::string_view> header;
    for (std::size_t i = 1; i < lines.size() && !header; ++i) {
        auto [name, value] = split_header(lines[i]);
        if (equals_ignoring_ascii_case(name, "accept-language")) header = trim_spaces_and_tabs(value);
    }
    return header ? accept_language_value_choice(*header) : PageLanguage::En;
}

std::string_view callback_page_style() { return kResultPageStyle; }

std::string callback_page_policy() {
    // Built once and then reused. With everything else forbidden by default, the hash lets the
    // page's own inline style through and nothing besides.
    static const std::string policy = "default-src 'none'; style-src 'sha256-" + sha256_base64(kResultPageStyle) +
                                      "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}

std::string render_callback_page(CallbackPage kind, PageLanguage language, std::string_view product_name) {
    const std::string body = page_body(kind, language, product_name);
    std::string response = "HTTP/1.1 ";
    // Only a malformed request gets an error status; a failed sign-in is still a properly answered
    // request and returns 200.
    response += kind == CallbackPage::MalformedRequest ? "400 Bad Request" : "200 OK";
    response += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Security-Policy: ";
    response += callback_page_policy();
    response += "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n";
    // Counts bytes, not characters, which matters because the Chinese texts take several bytes per
    // character in UTF-8.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    response += body;
    return response;
}

// The bytes live inside the object, so moving has to copy them. The source is wiped at once, or a
// second copy of the code would stay in memory.
RequestHead::RequestHead(RequestHead&& other) noexcept : size_(other.size_) {
    std::copy_n(other.bytes_, sizeof bytes_, bytes_);
    explicit_bzero(other.bytes_, sizeof other.bytes_);
    other.size_ = 0;
}

// A plain memset just before the object dies may be optimized away; explicit_bzero may not.
RequestHead::~RequestHead() { explicit_bzero(bytes_, sizeof bytes_); }

// Complete means that reading can stop, not that the request is valid: kEnough bytes without a
// head end count too. Since reads start only below kEnough, the buffer must have room for kEnough
// - 1 + kReadChunk bytes.
bool RequestHead::complete() const { return view().find(kHeadEnd) != std::string_view::npos || size_ >= kEnough; }

bool RequestHead::read_available(int fd) {
    while (!complete()) {
        const ssize_t got = ::recv(fd, bytes_ + size_, kReadChunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // False is returned only here, when the socket has nothing more for now and the caller
        // should try again later. End of stream and real errors return true, so true does not
        // promise a whole head.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (got <= 0) return true;
        size_ += static_cast<std::size_t>(got);
    }
    return true;
}

RequestHead receive_request_head(int fd, SteadyClock::time_point deadline) {
    RequestHead head;
    while (!head.complete()) {
        // Rounding up turns 0.4 ms into 1 ms. Rounding down would end the loop early, and a zero
        // passed on to the socket would mean waiting without limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        set_receive_timeout(fd, std::min(left, kReadTimeout));
        const ssize_t got = ::recv(fd, head.bytes_ + head.size_, RequestHead::kReadChunk, 0);
        if (got < 0 && errno == EINTR) continue;
        // A timeout also ends up here, as a negative result with EAGAIN. The partial head is
        // returned as it is, and check_callback_request refuses it for lacking its end.
        if (got <= 0) break;
        head.size_ += static_cast<std::size_t>(got);
    }
    return head;
}

void send_and_close(UniqueFd connection, std::string_view response) {
    const int fd = connection.get();
    while (!response.empty()) {
        // A browser that has already closed the connection would otherwise raise SIGPIPE, which by
        // default ends the process. One call may send only part of the response, hence the loop.
        const ssize_t sent = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        response.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    // Bytes left unread would turn the close into a reset, which can cost
    // the browser the answer it was just sent; drop what is already here.
    std::array<char, 4096> sink{};
    // Drops at most 16 times 4096 bytes, 65536 in all, and never waits for more, so a peer that
    // keeps sending cannot hold up the close.
    for (int round = 0; round < 16; ++round) {
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got <= 0 && !(got < 0 && errno == EINTR)) break;
    }
    explicit_bzero(sink.data(), sink.size());
}

void answer_callback_connection(std::future<BrowserOutcome> outcome, std::string product_name,
                                UniqueFd connection, PageLanguage language) {
    const auto deadline = SteadyClock::now() + kOutcomeWait;
    std::string response;
    // If no outcome arrives within kOutcomeWait, the browser gets the Finishing page, which sends
    // the user back to the app for the result instead of leaving the tab loading.
    if (outcome.wait_until(deadline) != std::future_status::ready) {
        response = render_callback_page(CallbackPage::Finishing, language, product_name);
    } else {
        std::optional<BrowserOutcome> kind;
        try {
            kind = outcome.get();
        } catch (const std::future_error&) {
            // The finishing task went away without telling.
        }
        // An empty optional never equals Success, so a task that vanished falls through to the
        // failure page as OtherFailure.
        if (kind == BrowserOutcome::Success) {
            response = std::string(kCallbackSuccessResponse);
        } else {
            response = render_callback_page(page_of(kind.value_or(BrowserOutcome::OtherFailure)), language,
                                            product_name);
        }
    }
    send_and_close(std::move(connection), response);
}

}  // namespace pw
