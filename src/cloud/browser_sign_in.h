#pragma once
// Signing in through the system browser with a loopback callback. The start
// opens a listener on 127.0.0.1 and registers the SHA-256 of a secret
// verifier with the service; the finish waits for the browser to come back
// with a code, exchanges code and verifier for a credential and answers the
// browser; a cancel abandons the sign-in. The attempt counter and generation
// captured at the start tie the three together: whatever moves them (a
// cancel, a sign-out, another sign-in) ends a waiting finish: a cancel wakes
// it at once, anything else is seen within one accept round.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/browser_callback.h"
#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "core/secret.h"
#include "core/unique_fd.h"

namespace pw {

// The browser sign-in between its start and its finish. Discarding it closes
// the listener and wipes the verifier.
struct PendingBrowserSignIn {
    std::string login_id;       // the service's id, a canonical UUID
    Secret verifier;            // 64 lower-case hexadecimal characters
    std::string callback_path;  // "/callback/" + 64 lower-case hexadecimal characters
    std::string product_name;   // shown on the browser's result page
    UniqueFd listener;          // bound to 127.0.0.1, non-blocking
    std::uint64_t attempt = 0;
    std::uint64_t generation = 0;
    std::int64_t expires_at = 0;  // Unix seconds
    std::optional<PageLanguage> page_language;
};

// The listener is polled this often, so an expiry or a session change is
// seen within one round.
inline constexpr std::chrono::milliseconds kAcceptPoll{60};
// How long one callback connection may take before it is answered with the
// refusal page: no bytes for `idle`, or no whole request head within `head`
// of its accept.
struct CallbackConnectionLimits {
    std::chrono::milliseconds idle{500};
    std::chrono::milliseconds head{2000};
};
// The service grants a browser sign-in at most this long.
inline constexpr std::int64_t kMaxLoginLinkSeconds = 310;

// Two random version-4 UUIDs in lower-case hexadecimal without hyphens.
std::string random_hex_token(RandomSource& random);

// "zh-CN", "zh-TW" and "en", matched exactly; anything else is none.
std::optional<PageLanguage> parse_page_language(std::optional<std::string_view> text);

// now < expires_at <= now + 310.
bool check_login_link_expiry(std::optional<std::int64_t> expires_at, std::int64_t now);

struct CallbackListener {
    UniqueFd socket;
    std::uint16_t port = 0;
};

// A TCP listener on 127.0.0.1 at a port the system chooses, close-on-exec
// and non-blocking; "cloud_browser_callback_unavailable" when none opens.
Result<CallbackListener> open_callback_listener();

struct BrowserLoginStart {
    std::string url;  // service origin + "/auth?desktop=" + login id
    std::int64_t expires_at = 0;
};

// {url, expiresAt}
Json write_browser_login_start(const BrowserLoginStart& start);

// Registers a browser sign-in and leaves it pending; the busy flag stays set
// until the finish or a cancel ends it.
Result<BrowserLoginStart> run_cloud_auth_browser_start_task(const CloudContext& context,
                                                           std::optional<std::string_view> language,
                                                           std::string product_name,
                                                           RandomSource& random = system_random());

// Waits for the callback of the pending sign-in, exchanges its code and
// installs the session. show_main_window runs once a well-formed callback
// came, before the exchange.
Result<AuthStatus> run_cloud_auth_browser_finish_task(const CloudContext& context,
                                                     const std::function<void()>& show_main_window,
                                                     CallbackConnectionLimits limits = {});

// Abandons whatever browser sign-in is pending or waiting.
Result<void> cancel_browser_sign_in(const CloudContext& context);

}  // namespace pw
