// The service's own sign-in page at "/auth": password sign-in, sign-up and
// password recovery (both by a code sent to the address), for the web edition
// (ends in the cookie session and a return to the app) and for the desktop's
// browser sign-in ("?desktop=<id>", ends in a redirect to the program's
// loopback callback). Forms are accepted only from this origin.

#include <string>

#include "core/html_text.h"
#include "core/secret.h"
#include "service/auth.h"
#include "service/browser_login.h"
#include "service/routes.h"
#include "service/web_session.h"

namespace pw::service {
namespace {

constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
    "frame-ancestors 'none'; base-uri 'none'";

enum class Mode { SignIn, SignUp, Recovery };

struct PageState {
    Mode mode = Mode::SignIn;
    std::string desktop;    // the browser sign-in id, or empty
    std::string email;
    std::string challenge;  // set: the code was sent, the second step shows
    std::string notice;
    std::optional<std::string> signed_in_email;  // the browser's web session, when it has one
    bool link_dead = false;
};

std::string hidden(std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escape_html(value) + "\">";
}

std::string_view mode_name(Mode mode) {
    return mode == Mode::SignUp ? "signup" : mode == Mode::Recovery ? "recovery" : "signin";
}

std::string form_head(const PageState& s, std::string_view action) {
    return "<form method=\"post\" action=\"/auth\">" + hidden("action", action) + hidden("mode", mode_name(s.mode)) +
           hidden("desktop", s.desktop);
}

std::string sign_in_form(const PageState& s) {
    std::string html;
    if (s.signed_in_email && !s.desktop.empty()) {
        html += form_head(s, "continue") + "<p>已登录为 " + escape_html(*s.signed_in_email) +
                "</p><button type=\"submit\">以此账号继续</button></form><hr>";
    }
    html += form_head(s, "signin") +
            "<label>邮箱地址<input type=\"email\" name=\"email\" required maxlength=\"254\" value=\"" +
            escape_html(s.email) +
            "\"></label><label>密码<input type=\"password\" name=\"password\" required maxlength=\"128\"></label>"
            "<button type=\"submit\">登录</button></form>";
    const std::string desktop = s.desktop.empty() ? "" : "&amp;desktop=" + escape_html(s.desktop);
    html += "<p><a href=\"/auth?mode=signup" + desktop + "\">没有账号？免费注册</a> · <a href=\"/auth?mode=recovery" +
            desktop + "\">设置或重设密码</a></p>";
    return html;
}

std::string code_forms(const PageState& s) {
    if (s.challenge.empty()) {
        return form_head(s, "send_code") +
               "<label>邮箱地址<input type=\"email\" name=\"email\" required maxlength=\"254\" value=\"" +
               escape_html(s.email) + "\"></label><button type=\"submit\">发送验证码</button></form>";
    }
    std::string html = form_head(s, "set_password") + hidden("challenge", s.challenge) + hidden("email", s.email) +
                       "<p>验证码已发送到 " + escape_html(s.email) +
                       "。</p><label>验证码<input name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" "
                       "required maxlength=\"10\"></label>";
    if (s.mode == Mode::SignUp) html += "<label>名字<input name=\"name\" maxlength=\"80\"></label>";
    html += "<label>新密码<input type=\"password\" name=\"password\" required minlength=\"8\" maxlength=\"128\"></label>"
            "<button type=\"submit\">完成</button></form>";
    return html;
}

Reply page(int status, const PageState& s) {
    const char* title = s.mode == Mode::SignUp ? "注册苇匣账号" : s.mode == Mode::Recovery ? "设置或重设密码" : "登录苇匣";
    std::string body;
    if (s.link_dead) {
        body = "<p>登录链接无效或已过期，请回到苇匣重新开始。</p>";
    } else {
        if (!s.notice.empty()) body += "<p role=\"alert\">" + escape_html(s.notice) + "</p>";
        body += s.mode == Mode::SignIn ? sign_in_form(s) : code_forms(s);
    }
    Reply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.text = std::string("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>") +
                 title + "</title><style>body{font-family:sans-serif;max-width:24rem;margin:3rem auto;padding:0 1rem}"
                         "label{display:block;margin:.6rem 0}input{display:block;width:100%}</style></head><body><h1>" +
                 title + "</h1>" + body + "</body></html>";
    reply.headers = {{"Content-Security-Policy", std::string(kPagePolicy)},
                     {"Cache-Control", "no-store"},
                     // Browsers send "Origin: null" on a form posted from a
                     // no-referrer page, and the form check needs the origin.
                     {"Referrer-Policy", "same-origin"},
                     {"X-Content-Type-Options", "nosniff"}};
    return reply;
}

Reply redirect(std::string location) {
    Reply reply;
    reply.status = 303;
    reply.content_type = "text/plain; charset=utf-8";
    reply.headers = {{"Location", std::move(location)}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
    return reply;
}

Mode mode_of(const std::string& text) {
    if (text == "signup") return Mode::SignUp;
    if (text == "recovery") return Mode::Recovery;
    return Mode::SignIn;
}

std::optional<SessionRow> browser_session(ServiceContext& ctx, const HttpRequest& req) {
    const auto cookie = request_cookie(req, kSessionCookie);
    if (!cookie) return std::nullopt;
    auto session = authenticate(ctx, *cookie, SessionKind::Web);
    return session ? std::optional(std::move(*session)) : std::nullopt;
}

Result<PageState> state_of(ServiceContext& ctx, const HttpRequest& req) {
    PageState s;
    s.mode = mode_of(req.get_param_value("mode"));
    s.desktop = req.get_param_value("desktop");
    if (!s.desktop.empty()) s.link_dead = !TRY(browser_login_waiting(ctx, s.desktop));
    if (auto session = browser_session(ctx, req)) {
        if (auto account = TRY(ctx.store.account_by_id(session->account_id))) s.signed_in_email = account->email;
    }
    return s;
}

// The end of every successful form: back to the desktop program's callback,
// or into the web edition with a fresh cookie session.
Result<Reply> finish(ServiceContext& ctx, const HttpRequest& req, PageState& s, std::string_view account_id) {
    if (!s.desktop.empty()) {
        auto location = approve_browser_login(ctx, s.desktop, account_id);
        if (!location) {
            s.link_dead = true;
            return page(400, s);
        }
        return redirect(std::move(*location));
    }
    IssuedSession issued = TRY(issue_web_session(ctx, req, account_id));
    Reply reply = redirect("/");
    reply.headers.emplace_back("Set-Cookie", session_cookie(req, issued.credential, kSessionLifetime));
    zero_secret_text(issued.credential);
    return reply;
}

std::string notice_for(const Error& error) {
    const auto code = status_and_code(error.text).second;
    if (code == "too_many_attempts") return "尝试次数过多，请稍后再试或重新获取验证码。";
    if (code == "invalid_code") return "验证码不正确或已过期。";
    if (code == "password_login_failed") return "邮箱或密码不正确。";
    return "暂时无法完成，请稍后再试。";
}

Result<Reply> submit(ServiceContext& ctx, const HttpRequest& req) {
    PageState s = TRY(state_of(ctx, req));
    if (s.link_dead) return page(400, s);
    const std::string action = req.get_param_value("action");
    const auto email = normalize_email(req.get_param_value("email"));
    s.email = email.value_or(req.get_param_value("email"));
    Secret password(req.get_param_value("password"));

    if (action == "continue") {
        auto session = browser_session(ctx, req);
        if (!session) return page(400, s);
        return finish(ctx, req, s, session->account_id);
    }
    if (action == "signin") {
        if (!email || !is_sign_in_password(password.view())) {
            s.notice = "请输入有效的邮箱地址和密码。";
            return page(400, s);
        }
        auto account = sign_in_with_password(ctx, *email, password.view());
        if (!account) {
            s.notice = notice_for(account.error());
            return page(400, s);
        }
        return finish(ctx, req, s, account->id);
    }
    if (action == "send_code" && s.mode != Mode::SignIn) {
        if (!email) {
            s.notice = "请输入有效的邮箱地址。";
            return page(400, s);
        }
        s.challenge = TRY(issue_code(ctx, *email, CodePurpose::SetPassword, req.remote_addr)).challenge;
        s.notice = "如果邮箱地址正确，稍后会收到验证码。";
        return page(200, s);
    }
    if (action == "set_password" && s.mode != Mode::SignIn) {
        s.challenge = req.get_param_value("challenge");
        const std::string name = req.get_param_value("name");
        if (!is_new_password(password.view()) || code_point_count(name) > 80) {
            s.notice = "密码需要 8 到 128 个字符，名字最多 80 个字符。";
            return page(400, s);
        }
        auto account = set_password_with_code(ctx, s.challenge, req.get_param_value("code"), password.view(), name);
        if (!account) {
            s.notice = notice_for(account.error());
            if (status_and_code(account.error().text).second == "too_many_attempts") s.challenge.clear();
            return page(400, s);
        }
        return finish(ctx, req, s, account->id);
    }
    return fail("invalid_request");
}

bool same_origin_form(const HttpRequest& req) {
    const std::string origin = req.get_header_value("Origin");
    const std::string expected = std::string(req.secure ? "https://" : "http://") + req.get_header_value("Host");
    return !origin.empty() && origin == expected;
}

}  // namespace

void add_auth_page_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Get, "/auth", [&ctx](const auto& req) -> Result<Reply> {
                          PageState s = TRY(state_of(ctx, req));
                          return page(s.link_dead ? 400 : 200, s);
                      }});
    routes.push_back({Method::Post, "/auth", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          if (!same_origin_form(req)) return fail("origin_refused");
                          if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
                              return fail("unsupported_media_type");
                          }
                          return submit(ctx, req);
                      }});
}

}  // namespace pw::service
