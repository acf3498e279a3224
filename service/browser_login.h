#pragma once
// Browser sign-in for the desktop program: the program registers the SHA-256
// of a verifier and its loopback callback; the user signs in on the page; the
// service sends the browser to the callback with a one-time code; the program
// exchanges code and verifier for a credential. Each sign-in is exchanged at
// most once, whatever the outcome of that exchange.

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "service/auth.h"
#include "service/service_context.h"

namespace pw::service {

// "http://127.0.0.1:<1-65535>/callback/<64 lower-case hex>", nothing else.
bool is_loopback_callback(std::string_view callback);

// 201 {id, expiresAt}; "invalid_challenge", "invalid_device", "invalid_callback".
Result<Json> start_browser_login(ServiceContext& ctx, const Json& body);

// Whether the id names a sign-in that still waits for the user.
Result<bool> browser_login_waiting(ServiceContext& ctx, std::string_view id);

// Marks the sign-in approved for the account and answers where to send the
// browser: the callback + "?code=" + a fresh code. "browser_login_invalid"
// unless it is waiting and unexpired.
Result<std::string> approve_browser_login(ServiceContext& ctx, std::string_view id, std::string_view account_id);

// The desktop session for {id, verifier, code}; "browser_login_invalid" for
// anything that does not match.
Result<IssuedSession> exchange_browser_login(ServiceContext& ctx, const Json& body);

}  // namespace pw::service
