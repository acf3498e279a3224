// The service's own sign-in page at "/auth": sign-in by password or by a code
// sent to the address, sign-up and password recovery (both by code), for the
// web edition (ends in the cookie session and a return to the app, or to the
// account page that sent the visitor here) and for the desktop's browser
// sign-in ("?desktop=<id>", ends in a redirect to the program's loopback
// callback). Forms are accepted only from this origin.

#include <string>

#include "core/html_text.h"
#include "core/secret.h"
#include "service/auth.h"
#include "service/browser_login.h"
#include "service/form_page.h"
#include "service/routes.h"
#include "service/web_session.h"

namespace pw::service {
namespace {

enum class Mode { SignIn, Code, SignUp, Recovery };

struct PageState {
    Mode mode = Mode::SignIn;
    std::string desktop;    // the browser sign-in id, or empty
    std::string next;       // an account page to return to, or empty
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
    switch (mode) {
        case Mode::Code: return "code";
        case Mode::SignUp: return "signup";
        case Mode::Recovery: return "recovery";
        case Mode::SignIn: break;
    }
    return "signin";
}

std::string form_head(const PageState& s, std::string_view action) {
    return "<form method=\"post\" action=\"/auth\">" + hidden("action", action) + hidden("mode", mode_name(s.mode)) +
           hidden("desktop", s.desktop) + hidden("next", s.next);
}

// A link to another mode of this page, keeping the desktop id and the return.
std::string mode_link(const PageState& s, std::string_view mode, std::string_view text) {
    std::string href = "/auth?mode=" + std::string(mode);
    if (!s.desktop.empty()) href += "&desktop=" + s.desktop;
    if (!s.next.empty()) href += "&next=" + std::string(account_return_query(s.next));
    return "<a href=\"" + escape_html(href) + "\">" + std::string(text) + "</a>";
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
    html += "<p>" + mode_link(s, "code", "使用验证码登录") + " · " + mode_link(s, "signup", "没有账号？免费注册") +
            " · " + mode_link(s, "recovery", "设置或重设密码") + "</p>";
    return html;
}

// The first step of every code mode: the address the code goes to.
std::string send_code_form(const PageState& s) {
    return form_head(s, "send_code") +
           "<label>邮箱地址<input type=\"email\" name=\"email\" required maxlength=\"254\" value=\"" +
           escape_html(s.email) + "\"></label><button type=\"submit\">发送验证码</button></form>";
}

std::string code_sign_in_forms(const PageState& s) {
    std::string html;
    if (s.challenge.empty()) {
        html = send_code_form(s);
    } else {
        html = form_head(s, "verify_code") + hidden("challenge", s.challenge) + hidden("email", s.email) +
               "<p>验证码已发送到 " + escape_html(s.email) +
               "。</p><label>验证码<input name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" "
               "required maxlength=\"10\"></label><button type=\"submit\">登录</button></form>";
    }
    return html + "<p>" + mode_link(s, "signin", "使用密码登录") + "</p>";
}

std::string code_forms(const PageState& s) {
    if (s.challenge.empty()) return send_code_form(s);
    std::string html = form_head(s, "set_password") + hidden("challenge", s.challenge) + hidden("email", s.email) +
                       "<p>验证码已发送到 " + escape_html(s.email) +
                       "。</p><label>验证码<input name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" "
                       "required maxlength=\"10\"></label>";
    if (s.mode == Mode::SignUp) html += "<label>名字<input name=\"name\" maxlength=\"80\"></label>";
    html += "<label>新密码<input type=\"password\" name=\"password\" required minlength=\"8\" maxlength=\"128\"></label>"
            "<button type=\"submit\">完成</button></form>";
    return html;
}

std::string_view title_of(Mode mode) {
    if (mode == Mode::SignUp) return "注册苇匣账号";
    if (mode == Mode::Recovery) return "设置或重设密码";
    return "登录苇匣";
}

Reply page(int status, const PageState& s) {
    std::string body;
    if (s.link_dead) {
        body = "<p>登录链接无效或已过期，请回到苇匣重新开始。</p>";
    } else {
        if (!s.notice.empty()) body += "<p role=\"alert\">" + escape_html(s.notice) + "</p>";
        if (s.mode == Mode::SignIn) body += sign_in_form(s);
        else if (s.mode == Mode::Code) body += code_sign_in_forms(s);
        else body += code_forms(s);
    }
    return html_page(status, "zh-CN", title_of(s.mode), body);
}

Mode mode_of(const std::string& text) {
    if (text == "code") return Mode::Code;
    if (text == "signup") return Mode::SignUp;
    if (text == "recovery") return Mode::Recovery;
    return Mode::SignIn;
}

Result<PageState> state_of(ServiceContext& ctx, const HttpRequest& req) {
    PageState s;
    s.mode = mode_of(req.get_param_value("mode"));
    s.desktop = req.get_param_value("desktop");
    // Only the account page's own addresses are kept: anything else would make
    // this page a redirector to wherever a link says.
    if (is_account_return(req.get_param_value("next"))) s.next = req.get_param_value("next");
    if (!s.desktop.empty()) s.link_dead = !TRY(browser_login_waiting(ctx, s.desktop));
    if (auto session = cookie_session(ctx, req)) {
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
        return see_other(std::move(*location));
    }
    IssuedSession issued = TRY(issue_web_session(ctx, req, account_id));
    Reply reply = see_other(s.next.empty() ? std::string("/") : s.next + "#devices");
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
        auto session = cookie_session(ctx, req);
        if (!session) return page(400, s);
        return finish(ctx, req, s, session->account_id);
    }
    if (action == "signin") {
        if (!email || !is_sign_in_password(password.view())) {
            s.notice = "请输入有效的邮箱地址和密码。";
            return page(400, s);
        }
        auto account = sign_in_with_password(ctx, *email, password.view(), req.remote_addr);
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
        const CodePurpose purpose = s.mode == Mode::Code ? CodePurpose::SignIn : CodePurpose::SetPassword;
        auto issued = issue_code(ctx, *email, purpose, req.remote_addr);
        if (!issued) {
            s.notice = notice_for(issued.error());
            return page(400, s);
        }
        s.challenge = std::move(issued->challenge);
        s.notice = "如果邮箱地址正确，稍后会收到验证码。";
        return page(200, s);
    }
    if (action == "verify_code" && s.mode == Mode::Code) {
        s.challenge = req.get_param_value("challenge");
        auto redeemed = redeem_code(ctx, s.challenge, req.get_param_value("code"), CodePurpose::SignIn, req.remote_addr);
        if (!redeemed || !redeemed->account_id) {
            s.notice = redeemed ? notice_for(Error{"invalid_code"}) : notice_for(redeemed.error());
            if (!redeemed && status_and_code(redeemed.error().text).second == "too_many_attempts") s.challenge.clear();
            return page(400, s);
        }
        return finish(ctx, req, s, *redeemed->account_id);
    }
    if (action == "set_password" && s.mode != Mode::SignIn) {
        s.challenge = req.get_param_value("challenge");
        const std::string name = req.get_param_value("name");
        if (!is_new_password(password.view()) || code_point_count(name) > 80) {
            s.notice = "密码需要 8 到 128 个字符，名字最多 80 个字符。";
            return page(400, s);
        }
        auto account = set_password_with_code(ctx, s.challenge, req.get_param_value("code"), password.view(), name, req.remote_addr);
        if (!account) {
            s.notice = notice_for(account.error());
            if (status_and_code(account.error().text).second == "too_many_attempts") s.challenge.clear();
            return page(400, s);
        }
        return finish(ctx, req, s, account->id);
    }
    return fail("invalid_request");
}

}  // namespace

void add_auth_page_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Get, "/auth", [&ctx](const auto& req) -> Result<Reply> {
                          PageState s = TRY(state_of(ctx, req));
                          return page(s.link_dead ? 400 : 200, s);
                      }});
    routes.push_back({Method::Post, "/auth", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          TRY(check_form_post(req));
                          return submit(ctx, req);
                      }});
}

}  // namespace pw::service
