// The account page at "/account?lang=<zh-CN|zh-TW|en>", on the web cookie
// session: the account's signed-in devices under "#devices", each with a
// sign-out form. A visitor without a session goes to "/auth" and comes back
// here once signed in. Forms are accepted only from this origin.

#include <array>
#include <ctime>
#include <string>

#include "core/html_text.h"
#include "core/result.h"
#include "service/auth.h"
#include "service/form_page.h"
#include "service/routes.h"
#include "service/web_session.h"

namespace pw::service {
namespace {

// A wider card for the table of devices.
constexpr std::string_view kPageStyle =
    ".card{max-width:820px}.account{text-align:center;margin:0 0 24px}"
    "h2{font-size:18px;margin:0 0 12px}"
    ".devices{overflow-x:auto}table{border-collapse:collapse;width:100%;font-size:14px}"
    "th{font-weight:500;color:var(--muted);text-align:left;white-space:nowrap}"
    "td,th{padding:10px 8px;border-bottom:1px solid var(--line);vertical-align:middle}"
    "td{white-space:nowrap}tr:last-child td{border-bottom:0}"
    ".this-device{color:#23834f;font-weight:600}"
    "td button{margin:0;width:auto;padding:6px 12px;font-size:14px;background:#eef5f0;color:var(--ink)}"
    "td button:hover{background:#dce6df}";

// One language's wording. The table below fills it by position and the members share one type, so
// swapping two strings still compiles and only shows on the page. The texts go into the HTML
// unescaped, except the notices and the title handed to html_page, so they must hold no markup
// characters. signed_in_as ends in a space because the address follows it directly.
struct PageTexts {
    std::string_view lang;
    std::string_view title;
    std::string_view signed_in_as;
    std::string_view devices;
    std::string_view kind;
    std::string_view platform;
    std::string_view signed_in;
    std::string_view last_used;
    std::string_view web;
    std::string_view desktop;
    std::string_view this_device;
    std::string_view sign_out;
    std::string_view signed_out;
    std::string_view not_found;
};

constexpr std::array<PageTexts, 3> kTexts = {{
    {"zh-CN", "苇匣账号", "已登录为 ", "登录的设备", "类型", "平台", "登录时间", "最近使用", "网页版", "桌面版",
     "这台设备", "退出登录", "已退出该设备的登录。", "该设备已退出登录。"},
    {"zh-TW", "苇匣帳號", "已登入為 ", "登入的裝置", "類型", "平台", "登入時間", "最近使用", "網頁版", "桌面版",
     "這台裝置", "登出", "已登出該裝置。", "該裝置已登出。"},
    {"en", "Plumweft account", "Signed in as ", "Signed-in devices", "Type", "Platform", "Signed in", "Last used",
     "Web", "Desktop", "This device", "Sign out", "That device has been signed out.",
     "That device is already signed out."},
}};

// The enum value is used as the index without a range check, so the rows of kTexts must stay in
// the order of PageLanguage, and a new language needs its row here.
const PageTexts& texts_of(PageLanguage language) { return kTexts[static_cast<std::size_t>(language)]; }

// The path already carries a query, which is why callers add further parameters with "&" and not
// "?".
std::string page_path(const PageTexts& t) { return "/account?lang=" + std::string(t.lang); }

// Unix seconds as "2026-12-16 01:04 UTC": the same for every visitor, whatever
// the service's own time zone.
std::string utc_text(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fails when the year does not fit its field; a dash is shown then. It writes to the
    // caller's own struct, so requests on other threads cannot overwrite the result.
    if (gmtime_r(&time, &parts) == nullptr) return "—";
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &parts);
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so the length
    // is tested before the buffer is read. A four-digit year needs 20 characters of the 32.
    return length == 0 ? "—" : std::string(text.data(), length);
}

// Desktop sessions come from the Linux program, which sends no platform.
std::string platform_text(const SessionRow& s) {
    if (s.kind == SessionKind::Desktop) return "Linux";
    if (!s.platform) return "—";
    if (*s.platform == "chrome") return "Chrome";
    if (*s.platform == "edge") return "Edge";
    if (*s.platform == "firefox") return "Firefox";
    if (*s.platform == "safari") return "Safari";
    // An unlisted name is shown as stored, but escaped here, because session_row inserts the
    // returned text as HTML.
    return escape_html(*s.platform);
}

std::string session_row(const PageTexts& t, const SessionRow& s, std::string_view current_id) {
    // The row of the session that asked for the page gets the "this device" mark. It keeps its
    // sign-out button, so visitors can end their own session here as well.
    const bool current = s.id == current_id;
    std::string row = "<tr data-session=\"" + escape_html(s.id) + "\"><td>" +
                      std::string(s.kind == SessionKind::Web ? t.web : t.desktop) + "</td><td>" + platform_text(s) +
                      "</td><td>" + utc_text(s.signed_in_at) + "</td><td>" + utc_text(s.last_used_at) + "</td><td>" +
                      (current ? "<strong class=\"this-device\">" + std::string(t.this_device) + "</strong>" : "") +
                      "</td><td>";
    // The hidden fields carry the row's session id and the page's language to sign_out_device.
    row += "<form method=\"post\" action=\"/account\"><input type=\"hidden\" name=\"lang\" value=\"" +
           std::string(t.lang) + "\"><input type=\"hidden\" name=\"session\" value=\"" + escape_html(s.id) +
           "\"><button type=\"submit\">" + std::string(t.sign_out) + "</button></form></td></tr>";
    return row;
}

// Builds the whole page for a session already found by the caller. An empty notice leaves its
// paragraph out, and a store error returns through TRY before any page is made.
Result<Reply> account_page(ServiceContext& ctx, const PageTexts& t, const SessionRow& session,
                           std::string_view notice) {
    const auto account = TRY(ctx.store.account_by_id(session.account_id));
    std::string body;
    if (!notice.empty()) body += "<p class=\"notice\" role=\"status\">" + escape_html(notice) + "</p>";
    // The account may be absent even when the lookup succeeds; the page then leaves out the
    // address line and still lists the devices.
    if (account) body += "<p class=\"account\">" + std::string(t.signed_in_as) + escape_html(account->email) + "</p>";
    body += "<section id=\"devices\" class=\"devices\"><h2>" + std::string(t.devices) + "</h2><table><thead><tr><th>" +
            std::string(t.kind) + "</th><th>" + std::string(t.platform) + "</th><th>" + std::string(t.signed_in) +
            "</th><th>" + std::string(t.last_used) + "</th><th></th><th></th></tr></thead><tbody>";
    // The rows are chosen by the account id of the visitor's own session, not by anything in the
    // request, and the store is asked for at most kSessionListLimit of them.
    for (const auto& s : TRY(ctx.store.active_sessions(session.account_id, ctx.now(), kSessionListLimit))) {
        body += session_row(t, s, session.id);
    }
    body += "</tbody></table></section>";
    // The language is dereferenced unchecked, so each lang in kTexts must be a tag that
    // page_language_of_tag knows.
    return html_page(200, *page_language_of_tag(t.lang), t.title, body, kPageStyle);
}

// Sends the visitor to sign in with this page as the place to return to; for English that is
// /account?lang=en, put through account_return_query.
Reply to_sign_in(const PageTexts& t) {
    return see_other("/auth?lang=" + std::string(t.lang) + "&next=" + account_return_query(page_path(t)));
}

Result<Reply> show(ServiceContext& ctx, const HttpRequest& req) {
    const PageTexts& t = texts_of(request_page_language(req));
    const auto session = cookie_session(ctx, req);
    if (!session) return to_sign_in(t);
    const std::string done = req.get_param_value("done");
    // Only two fixed words select a notice, and any other value gives none, so text from the
    // address is never shown on the page.
    const std::string_view notice = done == "signed_out" ? t.signed_out : done == "not_found" ? t.not_found : "";
    return account_page(ctx, t, *session, notice);
}

Result<Reply> sign_out_device(ServiceContext& ctx, const HttpRequest& req) {
    // The form check comes before the session is looked up or ended, so a refused post changes
    // nothing.
    TRY(check_form_post(req));
    const PageTexts& t = texts_of(request_page_language(req));
    const auto session = cookie_session(ctx, req);
    if (!session) return to_sign_in(t);
    auto ended = sign_out_account_session(ctx, *session, req.get_param_value("session"));
    // A list left open in another tab can name a session that has already ended. That case becomes
    // a notice on the page, while other errors are returned. On success in English the redirect
    // goes to /account?lang=en&done=signed_out#devices, with the fragment last, and reloading that
    // page does not repeat the post.
    if (!ended && status_and_code(ended.error().text).second != "session_not_found") return fail(ended.error());
    // Signing out this very browser ends the page's own session: the next
    // load goes through the sign-in page.
    return see_other(page_path(t) + (ended ? "&done=signed_out" : "&done=not_found") + "#devices");
}

}  // namespace

// Both handlers hold ctx by reference, so it must outlive the route list.
void add_account_page_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Get, "/account", [&ctx](const auto& req) { return show(ctx, req); }});
    routes.push_back({Method::Post, "/account", [&ctx](const auto& req) { return sign_out_device(ctx, req); }});
}

}  // namespace pw::service
