/*
 * Checks the browser's return from sign-in at three levels: pure functions fed hand-built request
 * text, rendered pages taken apart again, and whole exchanges over a connected socket pair. The
 * request tests build their input with one helper and vary one detail at a time, so a refusal
 * points at that detail. The page tests parse the response and compare its headers, texts and
 * style hash with expected values written out here. The answer tests put an outcome into a
 * promise, or withhold it, and read what the browser's end receives until the connection ends. No
 * port is opened; the port number is only text in the Host header.
 */
#include "cloud/browser_callback.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.h"

namespace pw {
namespace {

using namespace std::chrono_literals;

// Ten characters of "/callback/" and a 64-digit nonce, the shape the start task announces to the
// service. The digits are lower case, as the comparison is byte for byte.
constexpr std::string_view kPath = "/callback/00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::string_view kCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 43117;

// Each header passed in must bring its own "\r\n"; the final "\r\n" added here is the empty line
// that ends the head. With no headers the result still ends in "\r\n\r\n", because the request
// line has its own line end.
std::string request_with(std::string_view target, std::string_view headers, std::string_view version = "HTTP/1.1") {
    return "GET " + std::string(target) + " " + std::string(version) + "\r\n" + std::string(headers) + "\r\n";
}

std::string callback_target(std::string_view code = kCode) {
    return std::string(kPath) + "?code=" + std::string(code);
}

// One good request and one harmless variation set the accepted form; the refused cases each depart
// from it in one respect, so loosening a single rule in the check makes a named case fail.
TEST(CallbackRequestCheck, AcceptsOnlyTheExactCallback) {
    const std::string good_host = "Host: 127.0.0.1:43117\r\n";
    // Still 64 characters and still valid hexadecimal, with capitals only in the first group, so
    // it can be refused for nothing but the letter case.
    const std::string upper_code = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string request;
        bool well_formed;
    };
    // The cut at 100 bytes falls inside the code: "GET ", the 74-byte path and "?code=" take 84,
    // which leaves 16 of the 64 digits and no line end. The two cases with bytes after the empty
    // line matter because a complete, correct head comes first, so a check that stopped reading
    // there would accept them.
    const Case cases[] = {
        {"the callback", request_with(callback_target(), good_host + "Accept: */*\r\n"), true},
        {"host name in capitals and blanks around the value",
         request_with(callback_target(), "HOST:   127.0.0.1:43117 \t\r\n"), true},
        {"no host", request_with(callback_target(), "Accept: */*\r\n"), false},
        {"wrong port", request_with(callback_target(), "Host: 127.0.0.1:43118\r\n"), false},
        {"two host headers", request_with(callback_target(), good_host + "host: 127.0.0.1:43117\r\n"), false},
        {"localhost", request_with(callback_target(), "Host: localhost:43117\r\n"), false},
        {"extra query", request_with(callback_target() + "&state=1", good_host), false},
        {"query before the code", request_with(std::string(kPath) + "?a=1&code=" + std::string(kCode), good_host),
         false},
        {"short code", request_with(callback_target(kCode.substr(1)), good_host), false},
        {"long code", request_with(callback_target(std::string(kCode) + "0"), good_host), false},
        {"upper-case hex", request_with(callback_target(upper_code), good_host), false},
        {"HTTP/1.0", request_with(callback_target(), good_host, "HTTP/1.0"), false},
        {"other method", "POST " + callback_target() + " HTTP/1.1\r\n" + good_host + "\r\n", false},
        {"other nonce", request_with("/callback/" + std::string(64, 'e') + "?code=" + std::string(kCode), good_host),
         false},
        {"favicon", request_with("/favicon.ico", good_host), false},
        {"body after the head", request_with(callback_target(), good_host) + "x=1", false},
        {"a second head after the first", request_with(callback_target(), good_host) + "X: 1\r\n\r\n", false},
        {"head not ended", request_with(callback_target(), good_host).substr(0, 100), false},
        {"nothing", "", false},
        {"invalid UTF-8", request_with(callback_target(), good_host + "X: \xff\r\n"), false},
    };
    for (const Case& c : cases) {
        auto code = check_callback_request(c.request, kPath, kPort);
        EXPECT_EQ(code.has_value(), c.well_formed) << c.name;
        // A refused request has no code to compare; an accepted one must hand back the code
        // itself, without the "?code=" before it or the version after it.
        if (code) {
            EXPECT_EQ(code->view(), kCode) << c.name;
        }
    }
}

// The name must match as a whole, so "X-Host" and "Hostname" do not count. A line without a colon
// is still a host line with an empty value, and the blank after a colon is kept, which leaves
// trimming to the caller.
TEST(CallbackRequestCheck, HostLinesAreFoundByNameInAnyCase) {
    const std::string_view lines[] = {"Host: a", "X-Host: b", "hOsT:c", "Hostname: d", "host"};
    const auto hosts = read_http_request_head(lines);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], " a");
    EXPECT_EQ(hosts[1], "c");
    EXPECT_EQ(hosts[2], "");
}

TEST(CallbackPageLanguage, FollowsTheBrowsersAcceptLanguage) {
    struct Case {
        std::string header;  // empty: no header
        PageLanguage expected;
    };
    // In the first case French has the highest weight but is not offered, so English at 0.9 beats
    // Chinese at 0.8. "zh-hkx" shows that a region must match whole, not by its first letters.
    // With two q values, 0.7 beats English at 0.6, where the later 0.1 would have lost. The last
    // header is 7 + 250 = 257 bytes, one over the limit, so even its readable first entry is
    // dropped.
    const Case cases[] = {
        {"fr-FR, zh-HK;q=0.8, en;q=0.9", PageLanguage::En},
        {"zh-Hant-TW", PageLanguage::ZhTw},
        {"zh-TW", PageLanguage::ZhTw},
        {"zh-mo", PageLanguage::ZhTw},
        {"zh-hkx", PageLanguage::ZhCn},
        {"zh", PageLanguage::ZhCn},
        {"zh-SG", PageLanguage::ZhCn},
        {"zh-Hans-CN", PageLanguage::ZhCn},
        {"en;q=0", PageLanguage::En},
        {"de", PageLanguage::En},
        {"zh-CN, en;q=1.5", PageLanguage::ZhCn},
        {"en-GB;q=0.5, zh-TW;q=0.5", PageLanguage::En},  // equal weight keeps the first
        {"en-GB;q=0.5, zh-TW;q=0.6", PageLanguage::ZhTw},
        {"de, zh-tw;q=abc, zh;q=0.1", PageLanguage::ZhCn},  // unreadable weight skipped
        {"english, zh ; q=0.3 ", PageLanguage::ZhCn},
        {"zh;level=1;q=0.7;q=0.1, en;q=0.6", PageLanguage::ZhCn},  // the first q counts
        {"", PageLanguage::En},
        {"zh-TW, " + std::string(250, 'x'), PageLanguage::En},  // over 256 bytes: ignored
    };
    for (const Case& c : cases) {
        // An empty case leaves the whole header line out, which tests a missing header and not one
        // with an empty value.
        const std::string headers = c.header.empty() ? "" : "Accept-Language: " + c.header + "\r\n";
        const std::string request = request_with("/x", "Host: 127.0.0.1:1\r\n" + headers);
        EXPECT_EQ(accept_language_choice(request), c.expected) << c.header;
    }
}

TEST(CallbackPageLanguage, UsesTheFirstHeaderWhateverItsCase) {
    // Both names differ in case only and both values are Chinese, so the result tells which line
    // was used: the first gives ZhTw, the second would give ZhCn.
    const std::string request =
        request_with("/x", "Accept-LANGUAGE: zh-TW\r\naccept-language: zh-CN\r\n");
    EXPECT_EQ(accept_language_choice(request), PageLanguage::ZhTw);
    // The request line is no header, even when it looks like one.
    EXPECT_EQ(accept_language_choice("accept-language: zh\r\nHost: x\r\n\r\n"), PageLanguage::En);
}

// The ampersand must not be escaped a second time: "<" has to come out as "&lt;", not "&amp;lt;".
// Bytes outside ASCII pass through unchanged.
TEST(CallbackPage, EscapesTheFiveHtmlCharacters) {
    EXPECT_EQ(escape_html("a&b\"c'd<e>f 苇"), "a&amp;b&quot;c&#39;d&lt;e&gt;f 苇");
}

// Headers are kept as a list and not a map, so a test can see their order and any repetition. The
// lookup compares names in exact case and returns the first match, or an empty string when there
// is none.
struct Response {
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (n == name) return v;
        }
        return {};
    }
};

Response parse_response(std::string_view text) {
    Response response;
    const auto head_end = text.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string_view::npos);
    std::string_view head = text.substr(0, head_end);
    response.body = std::string(text.substr(head_end + 4));
    auto line_end = head.find("\r\n");
    response.status_line = std::string(head.substr(0, line_end));
    // The head was cut before the "\r\n" of its last line, so that line has no terminator.
    // Removing everything left in that case is what ends the loop.
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
    while (!head.empty()) {
        line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const auto colon = line.find(": ");
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
    }
    return response;
}

// Takes the first opening mark and the first closing mark after it: for "<p>a</p>" they are at 0
// and 4, and 4 - 0 - 3 leaves one character. A missing mark also gives an empty string, so callers
// compare with a text that is not empty or assert it first.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
    const auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    const auto end = text.find(close, start + open.size());
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(start + open.size(), end - start - open.size()));
}

// A policy names a style by the base64 of its SHA-256 digest. The 32 bytes become 44 characters,
// and EVP_EncodeBlock adds a terminating zero that its return value does not count, so 45 bytes of
// the buffer are used.
std::string independent_style_hash(std::string_view style) {
    const Sha256Digest digest = sha256(style);
    unsigned char encoded[64] = {};
    const int n = EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

TEST(CallbackPage, HasTheFixedHeadAndAPolicyThatAllowsItsOwnStyle) {
    for (auto kind : {CallbackPage::Finishing, CallbackPage::SaveFailed, CallbackPage::LinkExpired,
                      CallbackPage::OtherFailure, CallbackPage::MalformedRequest}) {
        const Response page = parse_response(render_callback_page(kind, PageLanguage::En, "Plumweft"));
        EXPECT_EQ(page.status_line,
                  kind == CallbackPage::MalformedRequest ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK");
        std::vector<std::string> names;
        for (const auto& header : page.headers) names.push_back(header.first);
        // Comparing the whole list fixes the order too, and fails on an additional or repeated
        // header.
        EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Cache-Control", "Content-Security-Policy",
                                                   "X-Content-Type-Options", "Referrer-Policy", "Connection",
                                                   "Content-Length"}));
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(page.header("Cache-Control"), "no-store");
        EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(page.header("Connection"), "close");
        // The length is in bytes, which matters for pages with Chinese text or the "·" in the
        // title, where one character takes several.
        EXPECT_EQ(page.header("Content-Length"), std::to_string(page.body.size()));

        // The hash is taken over the exact text between the tags, since a browser does the same;
        // one added blank on either side would make it refuse the style.
        const std::string style = between(page.body, "<style>", "</style>");
        ASSERT_FALSE(style.empty());
        EXPECT_EQ(page.header("Content-Security-Policy"),
                  "default-src 'none'; style-src 'sha256-" + independent_style_hash(style) +
                      "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        EXPECT_TRUE(page.body.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
        // The policy allows no other style: no style attribute anywhere.
        EXPECT_EQ(page.body.find("style=\""), std::string::npos);
        EXPECT_EQ(page.body.find("<script"), std::string::npos);
    }
}

TEST(CallbackPage, ShowsTheTextsOfEachLanguageAndKind) {
    struct Case {
        CallbackPage kind;
        PageLanguage language;
        const char* heading;
        const char* paragraph;
    };
    // A malformed request shows the same words as an expired link; the two differ in the status
    // line, which the test of the fixed head covers.
    const Case cases[] = {
        {CallbackPage::Finishing, PageLanguage::ZhCn, "正在完成登录", "请回到苇匣查看登录结果，这个页面可以关闭。"},
        {CallbackPage::SaveFailed, PageLanguage::ZhCn, "登录没有完成",
         "账号已验证，但这台电脑无法保存登录信息。请回到苇匣查看详情。"},
        {CallbackPage::OtherFailure, PageLanguage::ZhCn, "登录没有完成", "请回到苇匣查看原因，这个页面可以关闭。"},
        {CallbackPage::LinkExpired, PageLanguage::ZhCn, "登录没有完成",
         "这个登录链接无效或已过期，请回到苇匣重新登录。"},
        {CallbackPage::MalformedRequest, PageLanguage::ZhCn, "登录没有完成",
         "这个登录链接无效或已过期，请回到苇匣重新登录。"},
        {CallbackPage::Finishing, PageLanguage::ZhTw, "正在完成登入", "請回到苇匣查看登入結果，這個頁面可以關閉。"},
        {CallbackPage::SaveFailed, PageLanguage::ZhTw, "登入沒有完成",
         "帳號已驗證，但這台電腦無法儲存登入資訊。請回到苇匣查看詳情。"},
        {CallbackPage::OtherFailure, PageLanguage::ZhTw, "登入沒有完成", "請回到苇匣查看原因，這個頁面可以關閉。"},
        {CallbackPage::MalformedRequest, PageLanguage::ZhTw, "登入沒有完成",
         "這個登入連結無效或已過期，請回到苇匣重新登入。"},
        {CallbackPage::Finishing, PageLanguage::En, "Finishing sign-in",
         "Check Plumweft for the result. You can close this page."},
        {CallbackPage::SaveFailed, PageLanguage::En, "Sign-in was not completed",
         "Your account was verified, but this computer could not save the sign-in. Return to Plumweft for details."},
        {CallbackPage::OtherFailure, PageLanguage::En, "Sign-in was not completed",
         "Return to Plumweft to see what happened. You can close this page."},
        {CallbackPage::LinkExpired, PageLanguage::En, "Sign-in was not completed",
         "This sign-in link is invalid or has expired. Return to Plumweft to sign in again."},
    };
    for (const Case& c : cases) {
        const Response page = parse_response(render_callback_page(c.kind, c.language, "Plumweft"));
        const std::string where = std::string(page_language_tag(c.language)) + " kind " +
                                  std::to_string(static_cast<int>(c.kind));
        EXPECT_EQ(between(page.body, "<h1 id=\"heading\">", "</h1>"), c.heading) << where;
        EXPECT_EQ(between(page.body, "<p>", "</p>"), c.paragraph) << where;
        EXPECT_EQ(between(page.body, "<title>", "</title>"), std::string(c.heading) + " · Plumweft") << where;
        EXPECT_EQ(between(page.body, "<html lang=\"", "\""), page_language_tag(c.language)) << where;
        // Finishing is the one kind whose result is still open, so it alone carries the waiting
        // mark.
        const bool waiting = c.kind == CallbackPage::Finishing;
        EXPECT_NE(page.body.find(waiting ? "<div class=\"mark waiting\" aria-hidden=\"true\">"
                                         : "<div class=\"mark\" aria-hidden=\"true\">"),
                  std::string::npos)
            << where;
    }
}

TEST(CallbackPage, ProductNameIsLocalisedOnlyInChineseParagraphsAndAlwaysEscaped) {
    struct Case {
        std::string product;
        PageLanguage language;
        std::string in_paragraph;
        std::string in_title;
    };
    // The Chinese name replaces "Plumweft" where the product name begins with it; in the last case
    // it comes later and stays. The angle brackets and quotes show that escaping applies to the
    // replaced name as well.
    const Case cases[] = {
        {"Plumweft Beta<1>", PageLanguage::ZhCn, "苇匣 Beta&lt;1&gt;", "Plumweft Beta&lt;1&gt;"},
        {"Plumweft Beta<1>", PageLanguage::ZhTw, "苇匣 Beta&lt;1&gt;", "Plumweft Beta&lt;1&gt;"},
        {"Plumweft Beta<1>", PageLanguage::En, "Plumweft Beta&lt;1&gt;", "Plumweft Beta&lt;1&gt;"},
        {"My \"Plumweft\"", PageLanguage::ZhCn, "My &quot;Plumweft&quot;", "My &quot;Plumweft&quot;"},
    };
    for (const Case& c : cases) {
        const Response page = parse_response(render_callback_page(CallbackPage::OtherFailure, c.language, c.product));
        EXPECT_NE(between(page.body, "<p>", "</p>").find(c.in_paragraph), std::string::npos) << c.product;
        EXPECT_TRUE(between(page.body, "<title>", "</title>").ends_with(" · " + c.in_title)) << c.product;
        EXPECT_EQ(between(between(page.body, "<div class=\"brand\">", "</div>"), "<span>", "</span>"), c.in_title)
            << c.product;
    }
}

// Only the failure to save the credential gets the page about saving; the general storage error
// does not, although it sounds alike. A stale session, as after a cancel, counts as any other
// failure.
TEST(CallbackOutcome, SortsResultsIntoTheBrowsersKinds) {
    EXPECT_EQ(browser_outcome_kind(AuthStatus{}), BrowserOutcome::Success);
    EXPECT_EQ(browser_outcome_kind(fail("cloud_credential_save_failed")), BrowserOutcome::SaveFailed);
    EXPECT_EQ(browser_outcome_kind(fail("cloud_browser_login_expired")), BrowserOutcome::LinkExpired);
    EXPECT_EQ(browser_outcome_kind(fail("cloud_storage_failed")), BrowserOutcome::OtherFailure);
    EXPECT_EQ(browser_outcome_kind(fail("cloud_stale_session")), BrowserOutcome::OtherFailure);
}

// The browser's side of a connection the answer thread writes to.
struct SocketPair {
    UniqueFd ours;
    UniqueFd theirs;
    // Aborts because the ASSERT macros return from the function they are in, which a constructor
    // does not allow.
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        ours = UniqueFd(fds[0]);
        theirs = UniqueFd(fds[1]);
    }
    // Blocks until the other end has stopped sending, so its return also shows that the answer was
    // finished. A page longer than the buffer is collected over several reads.
    std::string read_all() {
        std::string text;
        std::array<char, 4096> buffer{};
        while (true) {
            const ssize_t got = ::read(theirs.get(), buffer.data(), buffer.size());
            if (got <= 0) return text;
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
};

TEST(CallbackAnswer, SuccessIsTheExactEmptyAnswer) {
    SocketPair pair;
    std::promise<BrowserOutcome> outcome;
    // Set before the call, so the answer is written at once on this thread; it is small enough to
    // stay in the socket's buffer until it is read.
    outcome.set_value(BrowserOutcome::Success);
    answer_callback_connection(outcome.get_future(), "Plumweft", std::move(pair.ours), PageLanguage::ZhCn);
    const std::string answer = pair.read_all();
    EXPECT_EQ(answer.size(), 134u);
    EXPECT_EQ(answer,
              "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n");
}

TEST(CallbackAnswer, FailuresAndAVanishedTaskGetTheirPage) {
    struct Case {
        std::optional<BrowserOutcome> outcome;  // none: the sending end is dropped
        CallbackPage page;
    };
    const Case cases[] = {
        {BrowserOutcome::SaveFailed, CallbackPage::SaveFailed},
        {BrowserOutcome::LinkExpired, CallbackPage::LinkExpired},
        {BrowserOutcome::OtherFailure, CallbackPage::OtherFailure},
        {std::nullopt, CallbackPage::OtherFailure},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        std::future<BrowserOutcome> receiver;
        {
            // The inner block ends the promise's life before the answer is asked for. A value
            // already set stays available to the future; without one, the future reports a broken
            // promise, which has to become the page for other failures.
            std::promise<BrowserOutcome> sender;
            receiver = sender.get_future();
            if (c.outcome) sender.set_value(*c.outcome);
        }
        answer_callback_connection(std::move(receiver), "Plumweft", std::move(pair.ours), PageLanguage::ZhTw);
        EXPECT_EQ(pair.read_all(), render_callback_page(c.page, PageLanguage::ZhTw, "Plumweft"))
            << static_cast<int>(c.page);
    }
}

TEST(CallbackAnswer, TellsTheBrowserToWaitWhenNoOutcomeComesInTime) {
    SocketPair pair;
    // Must stay alive and unset until the page has been read: dropping it would break the promise
    // and bring the failure page instead of the waiting one. The test therefore lasts the full
    // kOutcomeWait of five seconds.
    std::promise<BrowserOutcome> sender;
    std::thread answer(answer_callback_connection, sender.get_future(), std::string("Plumweft"),
                       std::move(pair.ours), PageLanguage::En);
    const std::string page = pair.read_all();  // arrives after the wait, before any outcome
    // Setting the value after the receiver has given up is harmless, as the promise keeps the
    // shared state alive by itself.
    sender.set_value(BrowserOutcome::Success);
    answer.join();
    EXPECT_EQ(page, render_callback_page(CallbackPage::Finishing, PageLanguage::En, "Plumweft"));
}

TEST(CallbackHead, StopsAtTheHeadsEndAndAtTheDeadline) {
    {
        SocketPair pair;
        const std::string request = request_with("/x", "Host: 127.0.0.1:1\r\n");
        // The sending end stays open afterwards, so the read cannot end because the peer closed;
        // it has to recognise the empty line, well before the ten seconds are over.
        ASSERT_EQ(write_all(pair.theirs.get(), request), 0);
        const RequestHead head = receive_request_head(pair.ours.get(), std::chrono::steady_clock::now() + 10s);
        EXPECT_EQ(head.view(), request);
    }
    {
        // A client that drips forever is cut off: the head never completes,
        // yet the read returns once the deadline has passed.
        SocketPair pair;
        std::atomic<bool> stop{false};
        std::thread drip([&] {
            while (!stop) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that
                // would end the test process. The 20 ms pauses stay far below the 500 ms allowed
                // for one read, and some 15 bytes in 300 ms far below 4096, so only the deadline
                // can stop the reader.
                if (::send(pair.theirs.get(), "G", 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(20ms);
            }
        });
        const RequestHead head = receive_request_head(pair.ours.get(), std::chrono::steady_clock::now() + 300ms);
        stop = true;
        // Joined before the pair goes out of scope, because the thread still uses its descriptor.
        drip.join();
        EXPECT_FALSE(head.view().empty());
        EXPECT_EQ(head.view().find_first_not_of('G'), std::string_view::npos);
    }
    {
        // More than a head's worth without its end.
        SocketPair pair;
        ASSERT_EQ(write_all(pair.theirs.get(), std::string(6000, 'a')), 0);
        const RequestHead head = receive_request_head(pair.ours.get(), std::chrono::steady_clock::now() + 10s);
        EXPECT_GE(head.view().size(), 4096u);
        // The last read can start with at most 4095 bytes and add 512, which gives 4607, or 4096 +
        // 511. The rest of the 6000 bytes is left unread.
        EXPECT_LE(head.view().size(), 4096u + 511u);
    }
}

}  // namespace
}  // namespace pw
