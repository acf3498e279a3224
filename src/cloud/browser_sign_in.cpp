#include "cloud/browser_sign_in.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <future>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "cloud/http_client.h"
#include "cloud/identifiers.h"
#include "cloud/sign_in.h"
#include "core/sha256.h"

namespace pw {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kStartPath = "/auth/native/browser/start";
constexpr std::string_view kExchangePath = "/auth/native/browser/exchange";
constexpr std::string_view kTaskFailed = "cloud_task_failed";
constexpr int kBacklog = 128;

tl::unexpected<Error> callback_unavailable() { return fail(std::string(kCloudBrowserCallbackUnavailable)); }

struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head) ::freeaddrinfo(head);
    }
};

std::optional<std::uint16_t> local_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

struct StartAnswer {
    std::string id;
    std::int64_t expires_at = 0;
};

Result<StartAnswer> check_start_answer(std::uint16_t status, const Json& answer, std::int64_t now) {
    const auto unavailable = [] { return fail(std::string(kCloudAuthUnavailable)); };
    if (!answer.is_object()) return unavailable();
    auto id = answer.find("id");
    if (id == answer.end() || !id->is_string() || !is_canonical_uuid(id->get_ref<const std::string&>())) {
        return unavailable();
    }
    const std::optional<std::int64_t> expires_at = json_int64_field(answer, "expiresAt");
    if (!check_login_link_expiry(expires_at, now)) return unavailable();
    if (status != 201) return unavailable();
    return StartAnswer{id->get<std::string>(), *expires_at};
}

// The pending sign-in and the listener are published together, or not at
// all when the sign-in was superseded while the service was asked.
Result<void> publish(const CloudContext& context, std::shared_ptr<PendingBrowserSignIn> pending) {
    auto state = TRY(context.lock_session());
    if (state->sign_in_attempt != pending->attempt || !state->sign_in_busy || state->session) {
        return fail(std::string(kCloudStaleSession));
    }
    auto slot = TRY(context.browser_sign_in().lock(kCloudStateFailed));
    std::shared_ptr<PendingBrowserSignIn> replaced = std::exchange(*slot, std::move(pending));
    replaced.reset();
    return {};
}

Result<void> check_still_current(const CloudContext& context, const PendingBrowserSignIn& pending) {
    auto state = TRY(context.lock_session());
    if (state->sign_in_attempt != pending.attempt || state->generation != pending.generation) {
        return fail(std::string(kCloudStaleSession));
    }
    return {};
}

struct Callback {
    UniqueFd connection;
    Secret code;
    PageLanguage language = PageLanguage::En;
};

// A connection whose request head is still arriving.
struct OpenConnection {
    UniqueFd socket;
    SteadyClock::time_point deadline;    // for the whole head, from accept
    SteadyClock::time_point idle_until;  // no bytes for this long ends the wait
    RequestHead head;
};

// The callback listener is open to every local process. Connections are read
// side by side, never one after another, so a client that connects and stays
// silent cannot hold the real callback up; and only this many are kept open,
// the oldest closed unanswered to make room, so a flood of them cannot either
// (the browser sends its request at once, so it is read the round it comes).
constexpr std::size_t kOpenConnections = 16;

// What one finished connection came to: the callback, or nullopt after the
// browser was told the request is malformed.
Result<std::optional<Callback>> settle_connection(OpenConnection& open, const PendingBrowserSignIn& pending,
                                                  std::uint16_t port, CallbackConnectionLimits limits) {
    UniqueFd connection = std::move(open.socket);
    const RequestHead head = std::move(open.head);
    if (!set_blocking(connection.get(), true)) return callback_unavailable();
    set_timeouts(connection.get(), limits.idle);
    const PageLanguage language = pending.page_language.value_or(accept_language_choice(head.view()));
    auto code = check_callback_request(head.view(), pending.callback_path, port);
    if (!code) {
        send_and_close(std::move(connection),
                       render_callback_page(CallbackPage::MalformedRequest, language, pending.product_name));
        return std::optional<Callback>{};
    }
    return std::optional<Callback>(Callback{std::move(connection), std::move(*code), language});
}

// Takes every connection waiting on the listener; false when accepting fails
// for another reason than an empty queue.
bool accept_waiting(int listener, std::list<OpenConnection>& open, CallbackConnectionLimits limits) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            // A connection that died in the queue is no fault of the listener.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return false;
        }
        if (open.size() == kOpenConnections) open.pop_front();
        const auto now = SteadyClock::now();
        open.push_back(OpenConnection{UniqueFd(fd), now + limits.head, now + limits.idle, {}});
    }
}

// Until something happens on the listener or a connection, a cancel raises
// the wake signal, or one poll round passes (an expiry or another change of
// the session is seen then).
void wait_for_activity(int listener, const std::list<OpenConnection>& open, const WakeSignal& wake) {
    std::vector<pollfd> watched;
    watched.reserve(open.size() + 2);
    watched.push_back(pollfd{wake.fd(), POLLIN, 0});
    watched.push_back(pollfd{listener, POLLIN, 0});
    for (const OpenConnection& connection : open) watched.push_back(pollfd{connection.socket.get(), POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(kAcceptPoll.count()));
    if (ready > 0 && (watched.front().revents & POLLIN)) wake.drain();
}

Result<Callback> await_callback(const CloudContext& context, const PendingBrowserSignIn& pending,
                                std::uint16_t port, CallbackConnectionLimits limits) {
    std::list<OpenConnection> open;
    while (true) {
        TRY(check_still_current(context, pending));
        if (context.clock().unix_seconds() >= pending.expires_at) {
            return fail(std::string(kCloudBrowserLoginExpired));
        }
        if (!accept_waiting(pending.listener.get(), open, limits)) return callback_unavailable();
        for (auto it = open.begin(); it != open.end();) {
            const std::size_t before = it->head.view().size();
            const bool ended = it->head.read_available(it->socket.get());
            const auto now = SteadyClock::now();
            if (it->head.view().size() != before) it->idle_until = now + limits.idle;
            if (!ended && now < it->deadline && now < it->idle_until) {
                ++it;
                continue;
            }
            std::optional<Callback> callback = TRY(settle_connection(*it, pending, port, limits));
            if (callback) return std::move(*callback);
            it = open.erase(it);
        }
        wait_for_activity(pending.listener.get(), open, context.browser_sign_in_wake());
    }
}

Result<AuthStatus> exchange_code(const CloudContext& context, const PendingBrowserSignIn& pending, Secret code) {
    Json request{{"id", pending.login_id}};
    put_secret_text(request, "verifier", pending.verifier.view());
    put_secret_text(request, "code", code.view());
    code.wipe();
    auto body = serialise_secret_body(request);
    wipe_text_value(request, "verifier");
    wipe_text_value(request, "code");
    if (!body) return fail(body.error());
    auto [status, answer] = TRY(post_sign_in(context, kExchangePath, std::move(*body)));
    if (status != 200) {
        wipe_text_value(answer, "credential");
        return fail(std::string(kCloudBrowserLoginExpired));
    }
    return accept_credential_response(context, answer, SignInTicket{pending.attempt, pending.generation});
}

// Joins the answer thread on every way out, so the browser always has its
// page before the command answers.
struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};

// Exchanges the code while the browser waits on a thread of its own, and
// answers only once the browser has its page.
Result<AuthStatus> finish_with_callback(const CloudContext& context, const PendingBrowserSignIn& pending,
                                        Callback callback) {
    std::thread answer;
    const JoinOnExit join{answer};
    // Released before the join: should the exchange throw, the broken promise
    // tells the browser at once that the sign-in failed.
    std::promise<BrowserOutcome> outcome;
    try {
        answer = std::thread(answer_callback_connection, outcome.get_future(), pending.product_name,
                             std::move(callback.connection), callback.language);
    } catch (const std::system_error&) {
        return fail(std::string(kTaskFailed));
    }
    Result<AuthStatus> result = exchange_code(context, pending, std::move(callback.code));
    outcome.set_value(browser_outcome_kind(result));
    return result;
}

}  // namespace

std::string random_hex_token(RandomSource& random) {
    std::string token;
    token.reserve(64);
    for (int i = 0; i < 2; ++i) {
        // The token may become a verifier: its bytes are not left behind.
        std::string uuid = random_uuid_v4(random);
        for (char c : uuid) {
            if (c != '-') token.push_back(c);
        }
        zero_secret_text(uuid);
    }
    return token;
}

std::optional<PageLanguage> parse_page_language(std::optional<std::string_view> text) {
    return text ? page_language_of_tag(*text) : std::nullopt;
}

bool check_login_link_expiry(std::optional<std::int64_t> expires_at, std::int64_t now) {
    return expires_at && now < *expires_at && *expires_at - now <= kMaxLoginLinkSeconds;
}

Result<CallbackListener> open_callback_listener() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    AddressList addresses;
    if (::getaddrinfo("127.0.0.1", "0", &hints, &addresses.head) != 0) return callback_unavailable();
    for (const addrinfo* address = addresses.head; address != nullptr; address = address->ai_next) {
        UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (!socket.valid()) continue;
        if (::bind(socket.get(), address->ai_addr, address->ai_addrlen) != 0) continue;
        if (::listen(socket.get(), kBacklog) != 0) continue;
        if (!set_blocking(socket.get(), false)) return callback_unavailable();
        const auto port = local_port(socket.get());
        if (!port) return callback_unavailable();
        return CallbackListener{std::move(socket), *port};
    }
    return callback_unavailable();
}

Json write_browser_login_start(const BrowserLoginStart& start) {
    return Json{{"url", start.url}, {"expiresAt", start.expires_at}};
}

Result<BrowserLoginStart> run_cloud_auth_browser_start_task(const CloudContext& context,
                                                           std::optional<std::string_view> language,
                                                           std::string product_name, RandomSource& random) {
    auto pending = std::make_shared<PendingBrowserSignIn>();
    {
        auto state = TRY(context.lock_session());
        if (state->session || state->sign_in_busy) return fail(std::string(kCloudAuthBusy));
        pending->attempt = ++state->sign_in_attempt;
        state->sign_in_busy = true;
        state->pending_code_challenge.reset();
        pending->generation = state->generation;
    }
    // Every failure before the sign-in is published gives the flag back.
    SignInBusyRelease release(context, pending->attempt);

    CallbackListener listener = TRY(open_callback_listener());
    pending->listener = std::move(listener.socket);
    pending->callback_path = "/callback/" + random_hex_token(random);
    std::string verifier = random_hex_token(random);
    pending->verifier = Secret(verifier);
    zero_secret_text(verifier);
    const std::string callback = "http://127.0.0.1:" + std::to_string(listener.port) + pending->callback_path;

    const Json body{{"challenge", sha256_hex(pending->verifier.view())},
                    {"deviceId", context.device_id()},
                    {"callback", callback}};
    auto [status, answer] = TRY(post_sign_in(context, kStartPath, to_json_text(body)));
    const StartAnswer checked = TRY(check_start_answer(status, answer, context.clock().unix_seconds()));

    BrowserLoginStart start;
    const auto& origin = context.http_client()->origin();
    start.url = (origin ? origin->text() : std::string()) + "/auth?desktop=" + checked.id;
    start.expires_at = checked.expires_at;

    pending->login_id = checked.id;
    pending->product_name = std::move(product_name);
    pending->expires_at = checked.expires_at;
    pending->page_language = parse_page_language(language);
    TRY(publish(context, std::move(pending)));
    release.dismiss();
    return start;
}

Result<AuthStatus> run_cloud_auth_browser_finish_task(const CloudContext& context,
                                                     const std::function<void()>& show_main_window,
                                                     CallbackConnectionLimits limits) {
    std::shared_ptr<PendingBrowserSignIn> pending;
    {
        auto slot = TRY(context.browser_sign_in().lock(kCloudStateFailed));
        pending = std::exchange(*slot, nullptr);
    }
    if (!pending) return fail(std::string(kCloudAuthRequestRequired));
    // Declared after `pending`, so the flag is cleared before the listener
    // closes and the verifier is wiped.
    const SignInBusyRelease release(context, pending->attempt);

    const auto port = local_port(pending->listener.get());
    if (!port) return callback_unavailable();
    Callback callback = TRY(await_callback(context, *pending, *port, limits));
    if (show_main_window) show_main_window();
    return finish_with_callback(context, *pending, std::move(callback));
}

Result<void> cancel_browser_sign_in(const CloudContext& context) {
    auto state = TRY(context.lock_session());
    ++state->sign_in_attempt;
    state->sign_in_busy = false;
    // Raised under the session lock, after the attempt moved: a finish that
    // wakes sees the new attempt.
    context.browser_sign_in_wake().raise();
    auto slot = TRY(context.browser_sign_in().lock(kCloudStateFailed));
    slot->reset();
    return {};
}

}  // namespace pw
