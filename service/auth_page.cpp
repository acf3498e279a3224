// The service's own sign-in page at "/auth": sign-in by password or by a code
// sent to the address, sign-up and password recovery (both by code), for the
// web edition (ends in the cookie session and a return to the app, or to the
// account page that sent the visitor here) and for the desktop's browser
// sign-in ("?desktop=<id>", ends in a redirect to the program's loopback
// callback). Forms are accepted only from this origin.

#include <array>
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

// SignIn takes a password; the other three share a two-step flow, first an address, then the code
// sent to it. The mode travels between requests as text, so a new value needs a line in both
// mode_name and mode_of, or it silently turns into SignIn.
enum class Mode { SignIn, Code, SignUp, Recovery };

constexpr std::string_view kCheckMark =
    "<svg viewBox=\"0 0 44 44\" focusable=\"false\"><path d=\"M12 23l7 7 14-15\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"5\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
// The tick is drawn with currentColor, so the colour set here on .mark.done is what paints it.
constexpr std::string_view kDoneStyle = ".mark.done{background:#eef5f0;color:#23834f}.card{text-align:center}";

// What one rendering needs, rebuilt by state_of for each request. Nothing is kept on the server
// for the page itself: mode, language, desktop id, return and challenge come back through links or
// hidden fields. The password and the typed code have no member here, so a refused page cannot
// echo them.
struct PageState {
    PageLanguage language = PageLanguage::En;
    Mode mode = Mode::SignIn;
    std::string desktop;    // the browser sign-in id, or empty
    // Written only after is_account_return has accepted the value. finish puts it into a redirect,
    // so an unchecked string must not be stored here.
    std::string next;       // an account page to return to, or empty
    std::string email;
    std::string challenge;  // set: the code was sent, the second step shows
    std::string notice;
    bool notice_is_error = false;
    std::optional<std::string> signed_in_email;  // the browser's web session, when it has one
    // Makes page show the dead-link text in place of the forms, and submit stop before it looks at
    // the action. Set by state_of for a desktop id that no longer waits, or by finish when the
    // approval fails.
    bool link_dead = false;
};

// An empty value yields no field at all, so a form without a desktop id or return simply lacks it.
// Only the value is escaped; the name must be a literal that needs no escaping.
std::string hidden(std::string_view name, std::string_view value) {
    if (value.empty()) return {};
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escape_html(value) + "\">";
}

// Each text in the three languages, those the program's own catalog has in
// its words.
struct PageTexts {
    // The rows of kTexts are filled by position, so the order of these members is the order of the
    // strings there. Since all have one type, a member added in the middle without its string in
    // every row shifts the later texts without a compile error.
    std::string_view sign_in_title, sign_up_title, recovery_title;
    std::string_view sign_in_lead, code_lead, sign_up_lead, recovery_lead, desktop_lead;
    std::string_view email, password, code, name, new_password;
    std::string_view sign_in, send_code, finish_sign_up, finish_recovery, continue_as;
    std::string_view signed_in_as, code_sent_to;
    std::string_view use_code, use_password, sign_up, recovery, have_account;
    std::string_view bad_sign_in_input, bad_email, code_maybe_sent, bad_new_password;
    std::string_view too_many_attempts, invalid_code, password_login_failed, try_later;
    std::string_view link_dead_title, link_dead;
    std::string_view done_title, done;
};

// Rows are Simplified Chinese, Traditional Chinese and English, and texts_of uses the numeric
// value of PageLanguage as the index, so the two orders must agree. "{v}" marks where with_value
// puts the address.
constexpr std::array<PageTexts, 3> kTexts = {{
    {"登录苇匣", "注册苇匣账号", "设置或重设密码",
     "使用邮箱和密码登录，继续编辑你的画布。", "使用账号邮箱接收验证码。", "用邮箱收到的验证码注册，并设置密码。",
     "用邮箱收到的验证码设置新密码。", "登录后会回到苇匣桌面版。",
     "邮箱地址", "密码", "验证码", "名字（选填）", "新密码",
     "登录", "发送验证码", "注册", "保存新密码", "以此账号继续",
     "已登录为 {v}", "验证码已发送到 {v}。",
     "使用验证码登录", "使用密码登录", "没有账号？免费注册", "设置或重设密码", "已有账号？登录",
     "请输入有效的邮箱地址和密码。", "请输入有效的邮箱地址。", "如果邮箱地址正确，稍后会收到验证码。",
     "密码需要 8 到 128 个字符，名字最多 80 个字符。",
     "尝试次数过多，请稍后再试或重新获取验证码。", "验证码不正确或已过期。", "邮箱或密码不正确。",
     "暂时无法完成，请稍后再试。",
     "登录没有完成", "登录链接无效或已过期，请回到苇匣重新开始。",
     "登录完成", "可以回到苇匣继续使用了，这个页面可以关闭。"},
    {"登入苇匣", "註冊苇匣帳號", "設定或重設密碼",
     "使用電子郵件地址和密碼登入，繼續編輯你的畫布。", "使用帳號電子郵件接收驗證碼。",
     "用電子郵件收到的驗證碼註冊，並設定密碼。", "用電子郵件收到的驗證碼設定新密碼。", "登入後會回到苇匣桌面版。",
     "電子郵件地址", "密碼", "驗證碼", "名字（選填）", "新密碼",
     "登入", "傳送驗證碼", "註冊", "儲存新密碼", "以此帳號繼續",
     "已登入為 {v}", "驗證碼已傳送到 {v}。",
     "使用驗證碼登入", "使用密碼登入", "沒有帳號？免費註冊", "設定或重設密碼", "已有帳號？登入",
     "請輸入有效的電子郵件地址和密碼。", "請輸入有效的電子郵件地址。", "如果電子郵件地址正確，稍後會收到驗證碼。",
     "密碼需要 8 到 128 個字元，名字最多 80 個字元。",
     "嘗試次數過多，請稍後再試或重新取得驗證碼。", "驗證碼不正確或已過期。", "電子郵件地址或密碼不正確。",
     "暫時無法完成，請稍後再試。",
     "登入沒有完成", "登入連結無效或已過期，請回到苇匣重新開始。",
     "登入完成", "可以回到苇匣繼續使用了，這個頁面可以關閉。"},
    {"Sign in to Plumweft", "Create a Plumweft account", "Set or reset password",
     "Sign in with your email and password to keep editing your canvases.",
     "Get a verification code at your account email.",
     "Sign up with the code sent to your email, and choose a password.",
     "Choose a new password with the code sent to your email.", "You will return to the Plumweft desktop app.",
     "Email address", "Password", "Verification code", "Name (optional)", "New password",
     "Sign in", "Send code", "Sign up", "Save new password", "Continue with this account",
     "Signed in as {v}", "A code was sent to {v}.",
     "Sign in with a code", "Sign in with password", "No account? Sign up free", "Set or reset password",
     "Have an account? Sign in",
     "Enter a valid email address and password.", "Enter a valid email address.",
     "If the email address is right, a code is on its way.",
     "Passwords have 8 to 128 characters; names at most 80.",
     "Too many attempts. Try again later or request a new code.", "The code is wrong or has expired.",
     "Incorrect email or password.", "This could not be done right now. Try again later.",
     "Sign-in was not completed", "This sign-in link is invalid or has expired. Return to Plumweft to start again.",
     "You're signed in", "You can return to Plumweft now. You can close this page."},
}};

// The index is not range-checked: each PageLanguage value needs its row in kTexts.
const PageTexts& texts_of(PageLanguage language) { return kTexts[static_cast<std::size_t>(language)]; }

// A text with its one value put in, escaped.
std::string with_value(std::string_view text, std::string_view value) {
    // Only the first marker is replaced, and only the value is escaped; the text around it goes
    // out as written. In "Signed in as {v}" the marker is at 13, so the tail starts at 16 and is
    // empty.
    const auto at = text.find("{v}");
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, at)) + escape_html(value) + std::string(text.substr(at + 3));
}

// The inverse of mode_of: these words go into the hidden "mode" field and are read back on the
// next request.
std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::Code: return "code";
        case Mode::SignUp: return "signup";
        case Mode::Recovery: return "recovery";
        case Mode::SignIn: break;
    }
    return "signin";
}

// Opens a form and leaves it open, so each caller must append "</form>". The hidden fields use the
// names state_of reads, which is how a post gets back the mode, language, desktop id and return of
// the page it came from.
std::string form_head(const PageState& s, std::string_view action) {
    return "<form method=\"post\" action=\"/auth\">" + hidden("action", action) + hidden("mode", mode_name(s.mode)) +
           hidden("lang", page_language_tag(s.language)) + hidden("desktop", s.desktop) + hidden("next", s.next);
}

// A link to another mode of this page, keeping the desktop id and the return.
std::string mode_link(const PageState& s, std::string_view mode, std::string_view text) {
    std::string href = "/auth?mode=" + std::string(mode) + "&lang=" + std::string(page_language_tag(s.language));
    // Appended without URL encoding. That holds because state_of marks an id that is not a
    // canonical UUID as dead, and a dead page shows no links.
    if (!s.desktop.empty()) href += "&desktop=" + s.desktop;
    if (!s.next.empty()) href += "&next=" + std::string(account_return_query(s.next));
    return "<a href=\"" + escape_html(href) + "\">" + escape_html(text) + "</a>";
}

// The label is escaped but the input is inserted as markup, so a caller that puts user text into
// it must escape that text first, as email_field does.
std::string field(std::string_view label, std::string_view input) {
    return "<label>" + escape_html(label) + std::string(input) + "</label>";
}

std::string email_field(const PageState& s) {
    return field(texts_of(s.language).email,
                 "<input type=\"email\" name=\"email\" autocomplete=\"email\" required maxlength=\"254\" value=\"" +
                     escape_html(s.email) + "\">");
}

// Takes no value from the state: after a wrong code the field comes back empty, while the address
// is filled in again.
std::string code_field(const PageState& s) {
    return field(texts_of(s.language).code,
                 "<input name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" required maxlength=\"10\">");
}

std::string submit_button(std::string_view text) {
    return "<button type=\"submit\">" + escape_html(text) + "</button>";
}

std::string links(std::initializer_list<std::string> items) {
    std::string html = "<p class=\"links\">";
    for (const std::string& item : items) html += item;
    return html + "</p>";
}

std::string sign_in_form(const PageState& s) {
    const PageTexts& t = texts_of(s.language);
    std::string html;
    // Offered only for a desktop sign-in in a browser that already has a web session. The form
    // names no account: submit takes it from the cookie session again when "continue" arrives.
    if (s.signed_in_email && !s.desktop.empty()) {
        html += form_head(s, "continue") + "<p class=\"notice\">" + with_value(t.signed_in_as, *s.signed_in_email) +
                "</p>" + submit_button(t.continue_as) + "</form><hr class=\"divider\">";
    }
    html += form_head(s, "signin") + email_field(s) +
            field(t.password, "<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required "
                              "maxlength=\"128\">") +
            submit_button(t.sign_in) + "</form>";
    return html + links({mode_link(s, "code", t.use_code), mode_link(s, "signup", t.sign_up),
                         mode_link(s, "recovery", t.recovery)});
}

// The first step of every code mode: the address the code goes to.
std::string send_code_form(const PageState& s) {
    return form_head(s, "send_code") + email_field(s) + submit_button(texts_of(s.language).send_code) + "</form>";
}

std::string code_sent(const PageState& s) {
    return "<p class=\"notice\">" + with_value(texts_of(s.language).code_sent_to, s.email) + "</p>";
}

std::string code_sign_in_forms(const PageState& s) {
    const PageTexts& t = texts_of(s.language);
    std::string html;
    // The challenge alone decides the step. Without one the address is asked for; with one the
    // code is, and the challenge and address go along as hidden fields so that a refused code can
    // show the same step again.
    if (s.challenge.empty()) {
        html = send_code_form(s);
    } else {
        html = form_head(s, "verify_code") + hidden("challenge", s.challenge) + hidden("email", s.email) +
               code_sent(s) + code_field(s) + submit_button(t.sign_in) + "</form>";
    }
    return html + links({mode_link(s, "signin", t.use_password)});
}

// Sign-up and recovery are one flow, both posting "set_password"; they differ only in the name
// field and the button text. An empty challenge again means the first step.
std::string code_forms(const PageState& s) {
    const PageTexts& t = texts_of(s.language);
    std::string html;
    if (s.challenge.empty()) {
        html = send_code_form(s);
    } else {
        html = form_head(s, "set_password") + hidden("challenge", s.challenge) + hidden("email", s.email) +
               code_sent(s) + code_field(s);
        if (s.mode == Mode::SignUp) {
            html += field(t.name, "<input name=\"name\" autocomplete=\"name\" maxlength=\"80\">");
        }
        // The browser's length limits are only a first check, and submit applies its own. The
        // browser counts UTF-16 units, the service code points: four emoji of two units each pass
        // minlength 8 here but are four characters there, and are refused.
        html += field(t.new_password, "<input type=\"password\" name=\"password\" autocomplete=\"new-password\" "
                                      "required minlength=\"8\" maxlength=\"128\">") +
                submit_button(s.mode == Mode::SignUp ? t.finish_sign_up : t.finish_recovery) + "</form>";
    }
    return html + links({mode_link(s, "signin", t.have_account)});
}

std::string_view title_of(const PageState& s) {
    const PageTexts& t = texts_of(s.language);
    // Tested first because a dead link keeps whatever mode it was opened with. Code mode has no
    // title of its own and falls through to the sign-in one.
    if (s.link_dead) return t.link_dead_title;
    if (s.mode == Mode::SignUp) return t.sign_up_title;
    if (s.mode == Mode::Recovery) return t.recovery_title;
    return t.sign_in_title;
}

std::string_view lead_of(const PageState& s) {
    const PageTexts& t = texts_of(s.language);
    // Sign-up and recovery explain their own steps even for a desktop visitor, so they come before
    // the desktop text, which replaces only the two sign-in leads.
    if (s.mode == Mode::SignUp) return t.sign_up_lead;
    if (s.mode == Mode::Recovery) return t.recovery_lead;
    if (!s.desktop.empty()) return t.desktop_lead;
    return s.mode == Mode::Code ? t.code_lead : t.sign_in_lead;
}

// Every rendering but the final desktop page goes through here. A dead link shows its text alone,
// with no notice, form or link, since no step could finish it.
Reply page(int status, const PageState& s) {
    std::string body;
    if (s.link_dead) {
        body = "<p class=\"lead\">" + escape_html(texts_of(s.language).link_dead) + "</p>";
    } else {
        body = "<p class=\"lead\">" + escape_html(lead_of(s)) + "</p>";
        if (!s.notice.empty()) {
            // An error is announced with role "alert", other notices with the quieter "status".
            // The notice is kept as plain text and escaped here, so it must not arrive escaped
            // already.
            body += std::string("<p class=\"notice") + (s.notice_is_error ? " error\" role=\"alert\">" : "\" role=\"status\">") +
                    escape_html(s.notice) + "</p>";
        }
        if (s.mode == Mode::SignIn) body += sign_in_form(s);
        else if (s.mode == Mode::Code) body += code_sign_in_forms(s);
        else body += code_forms(s);
    }
    return html_page(status, s.language, title_of(s), body);
}

// What stays in the browser after a desktop sign-in: the program's callback
// answers with no content, so this page, which hands the browser over to
// it, is what the user goes on seeing.
Reply done_page(const PageState& s, const std::string& callback) {
    const PageTexts& t = texts_of(s.language);
    Reply reply = html_page(200, s.language, t.done_title, "<p class=\"lead\">" + escape_html(t.done) + "</p>",
                            kDoneStyle,
                            "<div class=\"mark done\" aria-hidden=\"true\">" + std::string(kCheckMark) + "</div>");
    // The hand-over: scripts are refused on these pages, a refresh is not.
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"0;url=" + escape_html(callback) + "\">";
    // The refresh has to be in the head, so it goes in just before the title. html_page must
    // therefore write a literal "<title>": if it were not found, insert would get npos as its
    // position and throw.
    reply.text.insert(reply.text.find("<title>"), refresh);
    return reply;
}

// Missing or unknown text means SignIn, so "/auth" with no query opens the password form.
Mode mode_of(const std::string& text) {
    if (text == "code") return Mode::Code;
    if (text == "signup") return Mode::SignUp;
    if (text == "recovery") return Mode::Recovery;
    return Mode::SignIn;
}

// Serves both GET and POST, so the desktop id and the return are checked again on each post, not
// only when the page was first opened.
Result<PageState> state_of(ServiceContext& ctx, const HttpRequest& req) {
    PageState s;
    s.language = request_page_language(req);
    s.mode = mode_of(req.get_param_value("mode"));
    s.desktop = req.get_param_value("desktop");
    // Only the account page's own addresses are kept: anything else would make
    // this page a redirector to wherever a link says.
    if (is_account_return(req.get_param_value("next"))) s.next = req.get_param_value("next");
    // Looked up only when an id was given; without one the page is the web edition's and cannot be
    // dead. A failed lookup is passed on as an error, not shown as a dead link.
    if (!s.desktop.empty()) s.link_dead = !TRY(browser_login_waiting(ctx, s.desktop));
    if (auto session = cookie_session(ctx, req)) {
        // A session whose account is no longer found leaves this unset, and the "continue" form is
        // then not offered.
        if (auto account = TRY(ctx.store.account_by_id(session->account_id))) s.signed_in_email = account->email;
    }
    return s;
}

// The end of every successful form: back to the desktop program's callback,
// or into the web edition with a fresh cookie session.
Result<Reply> finish(ServiceContext& ctx, const HttpRequest& req, PageState& s, std::string_view account_id) {
    // The desktop branch returns before issue_web_session, so approving a desktop sign-in does not
    // also sign this browser in.
    if (!s.desktop.empty()) {
        // The link was alive in state_of but may have expired or been approved since, so the
        // approval can still fail here. Any failure is shown as a dead link.
        auto location = approve_browser_login(ctx, s.desktop, account_id);
        if (!location) {
            s.link_dead = true;
            return page(400, s);
        }
        return done_page(s, *location);
    }
    IssuedSession issued = TRY(issue_web_session(ctx, req, account_id));
    // With no return the visitor lands on "/"; an account page gets "#devices" appended, so the
    // stored return must not carry a fragment of its own.
    Reply reply = see_other(s.next.empty() ? std::string("/") : s.next + "#devices");
    reply.headers.emplace_back("Set-Cookie", session_cookie(req, issued.credential, kSessionLifetime));
    // Wiped only after session_cookie has built the header from it; the other way round the
    // browser would get a blanked credential.
    zero_secret_text(issued.credential);
    return reply;
}

// Picks the text by the error's code. A code without a text of its own becomes the general "try
// later", so internal error words do not reach the page.
std::string_view notice_for(const PageTexts& t, const Error& error) {
    const auto code = status_and_code(error.text).second;
    if (code == "too_many_attempts") return t.too_many_attempts;
    if (code == "invalid_code") return t.invalid_code;
    if (code == "password_login_failed") return t.password_login_failed;
    return t.try_later;
}

// A failed step: the page again, with what went wrong.
Reply refused(PageState& s, std::string_view notice) {
    s.notice = std::string(notice);
    s.notice_is_error = true;
    return page(400, s);
}

Result<Reply> submit(ServiceContext& ctx, const HttpRequest& req) {
    PageState s = TRY(state_of(ctx, req));
    if (s.link_dead) return page(400, s);
    const PageTexts& t = texts_of(s.language);
    const std::string action = req.get_param_value("action");
    const auto email = normalize_email(req.get_param_value("email"));
    // An address that fails the check is put back as typed, so the visitor can correct it. The
    // steps that need a valid one test the optional, not this copy.
    s.email = email.value_or(req.get_param_value("email"));
    Secret password(req.get_param_value("password"));

    if (action == "continue") {
        // The account comes from the cookie, not from a form field, so a post cannot name one. If
        // the session ended meanwhile, the sign-in page is shown again.
        auto session = cookie_session(ctx, req);
        if (!session) return page(400, s);
        return finish(ctx, req, s, session->account_id);
    }
    if (action == "signin") {
        if (!email || !is_sign_in_password(password.view())) return refused(s, t.bad_sign_in_input);
        auto account = sign_in_with_password(ctx, *email, password.view());
        if (!account) return refused(s, notice_for(t, account.error()));
        return finish(ctx, req, s, account->id);
    }
    // Sign-in mode has no code step and falls through to "invalid_request".
    if (action == "send_code" && s.mode != Mode::SignIn) {
        if (!email) return refused(s, t.bad_email);
        // The purpose must match the one the second step redeems with: SignIn for "verify_code",
        // SetPassword for "set_password".
        const CodePurpose purpose = s.mode == Mode::Code ? CodePurpose::SignIn : CodePurpose::SetPassword;
        auto issued = issue_code(ctx, *email, purpose, req.remote_addr);
        if (!issued) return refused(s, notice_for(t, issued.error()));
        // Setting the challenge is what makes page render the second step. The notice is worded as
        // a condition because an unknown address gets a challenge too.
        s.challenge = std::move(issued->challenge);
        s.notice = std::string(t.code_maybe_sent);
        return page(200, s);
    }
    if (action == "verify_code" && s.mode == Mode::Code) {
        s.challenge = req.get_param_value("challenge");
        auto redeemed = redeem_code(ctx, s.challenge, req.get_param_value("code"), CodePurpose::SignIn);
        // A matched code whose row names no account cannot sign anyone in, and is answered just
        // like a wrong code.
        if (!redeemed || !redeemed->account_id) {
            // After too many attempts the challenge is dead, so it is dropped and the page returns
            // to asking for the address. After a merely wrong code it stays, and the visitor can
            // try again.
            if (!redeemed && status_and_code(redeemed.error().text).second == "too_many_attempts") s.challenge.clear();
            return refused(s, redeemed ? t.invalid_code : notice_for(t, redeemed.error()));
        }
        return finish(ctx, req, s, *redeemed->account_id);
    }
    if (action == "set_password" && s.mode != Mode::SignIn) {
        s.challenge = req.get_param_value("challenge");
        const std::string name = req.get_param_value("name");
        // Checked before the code is redeemed, since a matching code spends the challenge: a
        // password that is too short then costs a correction, not a new code.
        if (!is_new_password(password.view()) || code_point_count(name) > 80) return refused(s, t.bad_new_password);
        auto account = set_password_with_code(ctx, s.challenge, req.get_param_value("code"), password.view(), name);
        if (!account) {
            // As for "verify_code", a dead challenge sends the visitor back to the first step.
            if (status_and_code(account.error().text).second == "too_many_attempts") s.challenge.clear();
            return refused(s, notice_for(t, account.error()));
        }
        return finish(ctx, req, s, account->id);
    }
    // Reached by an unknown action, or by one that does not belong to the posted mode, such as
    // "verify_code" in sign-up mode.
    return fail("invalid_request");
}

}  // namespace

// The handlers keep a reference to the context, so it must outlive the route list.
void add_auth_page_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Get, "/auth", [&ctx](const auto& req) -> Result<Reply> {
                          PageState s = TRY(state_of(ctx, req));
                          return page(s.link_dead ? 400 : 200, s);
                      }});
    routes.push_back({Method::Post, "/auth", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          // Comes before submit, so a refused post has no effect: no code is sent
                          // and no attempt is counted.
                          TRY(check_form_post(req));
                          return submit(ctx, req);
                      }});
}

}  // namespace pw::service
