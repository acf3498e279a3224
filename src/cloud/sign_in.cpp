/*
 * Carries out the device's sign-in exchanges with the cloud service. A code request leaves a
 * pending challenge in the shared session state, and a verification must quote that challenge; a
 * password sign-in needs none and drops it. Verification and password sign-in set the busy flag
 * and capture a ticket under the session lock, let the lock go for the HTTP call, and pass a 200
 * answer to accept_credential_response. That function locks again, compares the ticket, and only
 * then stores the credential, writes the session file and installs the session.
 */
#include "cloud/sign_in.h"

#include <ostream>
#include <streambuf>
#include <utility>

#include "cloud/http_client.h"
#include "cloud/identifiers.h"
#include "cloud/session_files.h"
#include "core/utf8.h"

namespace pw {
namespace {

// Sign-in bodies hold at most an address, a password of 128 scalar values and
// two ids; even with every character escaped they stay far below this.
constexpr std::size_t kSecretBodyCapacity = 8192;

// Writes into a string whose capacity was reserved up front and refuses to
// grow it, so no reallocation leaves a partial copy of a secret behind in
// freed memory.
class FixedStringBuf final : public std::streambuf {
public:
    explicit FixedStringBuf(std::string& out) : out_(out) {}
    bool overflowed() const { return overflowed_; }

protected:
    int_type overflow(int_type c) override {
        // A call with eof brings no character to write, so it reports success and leaves the
        // string alone.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        // No put area is ever set up, so the text arrives here character by character and the
        // capacity is tested before each append.
        if (out_.size() == out_.capacity()) {
            overflowed_ = true;
            return traits_type::eof();
        }
        out_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::string& out_;
    bool overflowed_ = false;
};

}  // namespace

// Compact JSON of a body that carries a secret; the caller wipes the value.
// The input checks keep every body far below the capacity; a truncated body
// is never sent.
Result<std::string> serialise_secret_body(const Json& body) {
    std::string text;
    text.reserve(kSecretBodyCapacity);
    FixedStringBuf buffer(text);
    std::ostream out(&buffer);
    out << body;
    // The refusal from overflow also puts the stream into a failed state, and either sign is
    // enough. The part already written may hold some of the secret, so it is zeroed before the
    // error is returned.
    if (buffer.overflowed() || !out) {
        zero_secret_text(text);
        return fail(std::string(kCloudInvalidAuthInput));
    }
    return text;
}

// Sets body[key] to the bytes without any temporary copy of them.
void put_secret_text(Json& body, const char* key, std::string_view bytes) {
    Json& slot = body[key];
    // get_ref needs the slot to hold a string already, so an empty one goes in first and is then
    // filled in place.
    slot = Json::string_t();
    slot.get_ref<Json::string_t&>().assign(bytes.data(), bytes.size());
}

// A missing key or a value of another type is left alone, which lets request_credential call this
// on an error answer that may hold no credential.
void wipe_text_value(Json& body, const char* key) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) zero_secret_text(it->get_ref<Json::string_t&>());
}

// The status is handed back unjudged: a code request expects 202, the credential requests expect
// 200.
Result<std::pair<std::uint16_t, Json>> post_sign_in(const CloudContext& context, std::string_view path,
                                                     std::string body) {
    auto request = build_cloud_request(context.http_client(), "POST", path);
    if (!request) {
        // No request took the body over on this path, so it has to be wiped here.
        zero_secret_text(body);
        return fail(request.error());
    }
    request->add_header("Content-Type", "application/json");
    request->set_body(std::move(body));
    // A moved-from short string keeps its bytes in place.
    zero_secret_text(body);
    request->set_response_limit(kAuthResponseLimit);
    auto response = TRY(std::move(*request).send());
    return read_json_response(std::move(response), kAuthResponseLimit);
}

namespace {

// A missing field, a field of another type and an answer that is no object all give an empty
// string; the callers judge the result by its format.
std::string text_field(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Moves the credential out of the parsed answer, leaving zeros behind.
Secret take_credential(Json& answer) {
    if (!answer.is_object()) return {};
    auto it = answer.find("credential");
    if (it == answer.end() || !it->is_string()) return {};
    auto& text = it->get_ref<Json::string_t&>();
    Secret credential(text);
    // Zeroing has to follow the construction of the Secret, which reads this same text.
    zero_secret_text(text);
    return credential;
}

// The origin the credential came from, recorded with the session so that it
// is never restored for another.
std::optional<std::string> service_origin(const CloudContext& context) {
    const auto& client = context.http_client();
    if (!client || !client->origin()) return std::nullopt;
    return client->origin()->text();
}

// What still differs between a code and a password sign-in once the body is built. `refused` is a
// view, so the text behind it must outlive the request; both callers pass a constant.
struct CredentialRequest {
    std::string_view refused;  // the answer to any status but 200
    SignInTicket ticket;
};

// Sends a credential-issuing request whose body holds one secret under
// `secret_key` (wiped once serialised) and the device id of this context,
// never one from the UI.
Result<AuthStatus> request_credential(const CloudContext& context, std::string_view path, Json& body,
                                      const char* secret_key, CredentialRequest request) {
    body["deviceId"] = context.device_id();
    auto text = serialise_secret_body(body);
    // Wiped before the result is looked at, so a failed serialisation leaves no secret in the body
    // either.
    wipe_text_value(body, secret_key);
    if (!text) return fail(text.error());

    auto [status, answer] = TRY(post_sign_in(context, path, std::move(*text)));
    // accept_credential_response, which otherwise clears the credential, is not reached for a
    // refused request, so one in the error answer is wiped here.
    if (status != 200) {
        wipe_text_value(answer, "credential");
        return fail(std::string(request.refused));
    }
    return accept_credential_response(context, answer, request.ticket);
}

// Expects valid UTF-8, which is_sign_in_email checks first: there 0xC2 is always a lead byte, so
// the pair test cannot match across two characters. 0xC2 0x85 is refused, 0xC2 0xA0 passes.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, 0xC2 would read as -62 and count as below 0x20, refusing harmless
        // non-ASCII text.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts
        // once: the three bytes E5 AF 86 give 1. This holds only for valid UTF-8, hence the check
        // before the call in is_sign_in_password.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

// Takes the session lock itself, so it must not run inside a scope that holds it. Both tasks
// create the guard after their locked block has closed.
SignInBusyRelease::~SignInBusyRelease() {
    if (dismissed_) return;
    auto state = context_.lock_session();
    if (state && (*state)->sign_in_attempt == attempt_) (*state)->sign_in_busy = false;
}

// A missing expiry is refused like a past one. With now = 1000, 1001 to 2679400 are accepted,
// while 1000 and 2679401 are refused.
bool check_session_expiry(std::optional<std::int64_t> expires_at, std::int64_t now) {
    if (!expires_at || *expires_at <= now) return false;
    // Compared as a difference so a far-future now cannot overflow.
    return static_cast<unsigned __int128>(static_cast<__int128>(*expires_at) - now) <=
           static_cast<unsigned __int128>(kMaxSessionSeconds);
}

bool is_sign_in_email(std::string_view email) {
    return email.size() <= 254 && email.find('@') != std::string_view::npos && is_valid_utf8(email) &&
           !has_control_character(email);
}

bool is_one_time_code(std::string_view token) {
    if (token.size() < 6 || token.size() > 10) return false;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_sign_in_password(std::string_view password) {
    if (!is_valid_utf8(password)) return false;
    const std::size_t count = scalar_count(password);
    return count >= 1 && count <= 128;
}

Json write_otp_challenge(const OtpChallenge& challenge) {
    return Json{{"challenge", challenge.challenge}, {"expiresAt", challenge.expires_at}};
}

Result<OtpChallenge> run_cloud_auth_request_task(const CloudContext& context, std::string_view email) {
    if (!is_sign_in_email(email)) return fail(std::string(kCloudInvalidEmail));
    std::uint64_t attempt = 0;
    {
        auto state = TRY(context.lock_session());
        if (state->session) return fail(std::string(kCloudAlreadySignedIn));
        if (state->sign_in_busy) return fail(std::string(kCloudAuthBusy));
        // A code request does not set the busy flag, so two may be under way at once; this number
        // tells their answers apart.
        attempt = ++state->sign_in_attempt;
        // Dropped before the service is asked, so a failed request leaves no older challenge to
        // verify against.
        state->pending_code_challenge.reset();
    }

    const auto [status, answer] =
        TRY(post_sign_in(context, "/auth/native/otp/request", to_json_text(Json{{"email", email}})));
    std::string challenge = text_field(answer, "challenge");
    const auto expires_at = json_int64_field(answer, "expiresAt");
    if (status != 202 || !is_base64url_token(challenge) || !expires_at ||
        *expires_at <= context.clock().unix_seconds()) {
        return fail(std::string(kCloudAuthUnavailable));
    }

    auto state = TRY(context.lock_session());
    // Two overlapping requests hold 1 and 2. When the first answer arrives the counter stands at
    // 2, so it is stale and cannot replace the newer challenge.
    if (state->sign_in_attempt != attempt || state->session) return fail(std::string(kCloudStaleSession));
    state->pending_code_challenge = challenge;
    return OtpChallenge{std::move(challenge), *expires_at};
}

Result<AuthStatus> run_cloud_auth_verify_task(const CloudContext& context, std::string_view challenge,
                                              std::string_view token) {
    if (!is_one_time_code(token)) return fail(std::string(kCloudInvalidCode));
    SignInTicket ticket;
    {
        auto state = TRY(context.lock_session());
        if (state->session || state->sign_in_busy || !state->pending_code_challenge ||
            *state->pending_code_challenge != challenge) {
            return fail(std::string(kCloudAuthRequestRequired));
        }
        // Set under the same lock as the check above, so of two simultaneous verifications only
        // one gets through.
        state->sign_in_busy = true;
        // The counter is captured without raising it, as the verification continues the attempt
        // its code request began.
        ticket = {state->sign_in_attempt, state->generation};
    }
    SignInBusyRelease release(context, ticket.attempt);
    return verify_otp(context, challenge, token, ticket);
}

Result<AuthStatus> verify_otp(const CloudContext& context, std::string_view challenge, std::string_view token,
                              SignInTicket captured) {
    Json body = Json::object();
    body["challenge"] = std::string(challenge);
    // The key must be the one named to request_credential below, since that is the value it wipes.
    put_secret_text(body, "token", token);
    return request_credential(context, "/auth/native/otp/verify", body, "token",
                              CredentialRequest{kCloudOtpVerificationFailed, captured});
}

Result<AuthStatus> run_cloud_auth_password_task(const CloudContext& context, std::string_view email,
                                                Secret password) {
    if (!is_sign_in_email(email) || !is_sign_in_password(password.view())) {
        return fail(std::string(kCloudInvalidAuthInput));
    }
    SignInTicket ticket;
    {
        auto state = TRY(context.lock_session());
        if (state->session || state->sign_in_busy) return fail(std::string(kCloudAuthBusy));
        state->sign_in_busy = true;
        state->pending_code_challenge.reset();
        // Raising the counter makes a code request that is still waiting for its answer stale.
        ticket = {++state->sign_in_attempt, state->generation};
    }
    SignInBusyRelease release(context, ticket.attempt);
    return login_with_password(context, email, password, ticket);
}

Result<AuthStatus> login_with_password(const CloudContext& context, std::string_view email,
                                       const Secret& password, SignInTicket captured) {
    Json body = Json::object();
    body["email"] = std::string(email);
    put_secret_text(body, "password", password.view());
    return request_credential(context, "/auth/native/password/login", body, "password",
                              CredentialRequest{kCloudPasswordLoginFailed, captured});
}

Result<AuthStatus> accept_credential_response(const CloudContext& context, Json& answer, SignInTicket captured) {
    // Taken out before any check, so each return below leaves the parsed answer wiped.
    Secret credential = take_credential(answer);
    if (!is_base64url_token(credential.view())) return fail(std::string(kCloudInvalidResponse));
    auto checked = check_credential_text(std::move(credential));
    if (!checked) return fail(std::string(kCloudInvalidResponse));

    // An expiry that is missing or no integer becomes 0, which check_session_expiry refuses as
    // long past.
    PersistedSession session{text_field(answer, "accountId"), text_field(answer, "sessionId"), context.device_id(),
                             json_int64_field(answer, "expiresAt").value_or(0), service_origin(context)};
    auto account = check_account_id(session.account_id);
    if (!account) return fail(std::string(kCloudInvalidIdentity));
    if (!is_canonical_uuid(session.session_id) ||
        !check_session_expiry(session.expires_at, context.clock().unix_seconds())) {
        return fail(std::string(kCloudInvalidResponse));
    }

    // Held until the return, so other users of the session lock see the store, the file and the
    // state change as one step.
    auto state = TRY(context.lock_session());
    if (state->sign_in_attempt != captured.attempt || state->generation != captured.generation || state->session) {
        return fail(std::string(kCloudStaleSession));
    }

    CredentialStore& store = context.credentials();
    if (!store_credential(store, *account, context.device_id(), checked->view())) {
        // A stale entry the store will not overwrite is removed once and the
        // write tried again.
        const bool removed = delete_credential(store, *account, context.device_id()).has_value();
        if (!removed || !store_credential(store, *account, context.device_id(), checked->view())) {
            return fail(std::string(kCloudCredentialSaveFailed));
        }
    }
    checked->wipe();

    // The credential goes in before the file, so a failed write has to take it out again. The
    // result of that removal is ignored and the caller gets the write error.
    if (auto written = write_session_file(context.session_file(), session); !written) {
        (void)delete_credential(store, *account, context.device_id());
        return fail(std::move(written).error());
    }

    // Memory changes only after both writes succeeded; the failures above leave the session and
    // generation as they were.
    state->session = std::move(session);
    state->generation += 1;
    state->kept_credential.reset();
    state->pending_code_challenge.reset();
    state->signed_out_reason.reset();
    forget_signed_out_reason(context.session_file());
    state->sign_in_unreadable = false;
    return auth_status_of(*state);
}

}  // namespace pw
