#pragma once
// The service's SQLite database (accounts, sessions, e-mail code challenges,
// browser sign-ins, feedback, failed sign-in counts). One connection behind
// one mutex; every public call is one transaction. Secrets never reach it in
// the clear: sessions, challenges and codes are keyed by SHA-256 digests and
// passwords are Argon2id hashes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite_db.h"

namespace pw::service {

struct AccountRow {
    std::string id;
    std::string email;
    std::optional<std::string> password_hash;
    std::string name;
    std::string job_title;
    std::optional<std::string> welcome_canvas_id;  // until the welcome is completed
    std::int64_t quota_bytes = 0;
    std::int64_t used_bytes = 0;
    std::int64_t reserved_bytes = 0;
    std::int64_t history_days = 0;
    std::optional<std::int64_t> live_canvas_limit;
    std::int64_t live_canvas_count = 0;
    std::int64_t created_at = 0;
};

enum class SessionKind { Desktop, Web };

struct SessionRow {
    std::string id;
    std::string account_id;
    SessionKind kind = SessionKind::Desktop;
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::int64_t signed_in_at = 0;
    std::int64_t last_used_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::string> revoked_code;  // the 401 code its next use answers
};

struct ChallengeRow {
    std::string digest;       // of the challenge text
    std::string email;
    std::optional<std::string> account_id;  // none: a decoy for an unknown address
    std::string code_digest;  // of challenge ":" code
    std::string purpose;      // "sign_in" or "set_password"
    std::int64_t expires_at = 0;
    int attempts = 0;
    bool used = false;
};

struct BrowserLoginRow {
    std::string id;
    std::string challenge;  // SHA-256 hex of the client's verifier
    std::string device_id;
    std::string callback;
    std::int64_t expires_at = 0;
    std::string state;  // "pending", "approved", "spent"
    std::optional<std::string> code_digest;
    std::optional<std::string> account_id;
};

struct QuotaChange {
    std::optional<std::int64_t> quota_bytes, used_bytes, reserved_bytes, history_days, live_canvas_count;
    std::optional<std::optional<std::int64_t>> live_canvas_limit;  // set to a value or to none
};

struct FeedbackRow {
    std::string id;
    std::optional<std::string> account_id;
    std::string sender_key;  // account id or remote address, for the rate limit
    std::string body;        // the JSON text as received
    std::int64_t created_at = 0;
};

class Store {
public:
    // Creates the file and its tables when missing. vfs names a registered
    // SQLite VFS (SQLite's default when empty). Every failure of SQLite, here
    // and below, is "store_failed".
    static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file, const std::string& vfs = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Result<std::optional<AccountRow>> account_by_email(std::string_view email);
    Result<std::optional<AccountRow>> account_by_id(std::string_view id);
    // "account_exists" when the address is taken.
    Result<void> insert_account(const AccountRow& row);
    Result<void> set_password_hash(std::string_view account_id, std::string_view hash);
    Result<void> complete_welcome(std::string_view account_id);
    // false when there is no such account.
    Result<bool> change_quota(std::string_view account_id, const QuotaChange& change);

    Result<void> insert_challenge(const ChallengeRow& row);
    Result<std::optional<ChallengeRow>> challenge(std::string_view digest);
    Result<void> update_challenge(std::string_view digest, int attempts, bool used);

    // Inserts the session in one transaction with what a new sign-in ends:
    // the same device's previous session is removed, and when more than
    // device_limit desktop sessions would be active the least recently used
    // are revoked with "session_device_limit".
    Result<void> insert_session(const SessionRow& row, std::string_view token_digest, int device_limit,
                                std::int64_t now);
    Result<std::optional<SessionRow>> session_by_token(std::string_view token_digest);
    Result<std::optional<SessionRow>> session_by_id(std::string_view id);
    Result<void> touch_session(std::string_view id, std::int64_t now, std::int64_t expires_at);
    // false when the session does not exist or was revoked already.
    Result<bool> revoke_session(std::string_view id, std::string_view code);
    Result<void> delete_session(std::string_view id);
    // Unrevoked and unexpired, most recently used first.
    Result<std::vector<SessionRow>> active_sessions(std::string_view account_id, std::int64_t now, int limit);

    Result<void> insert_browser_login(const BrowserLoginRow& row);
    Result<std::optional<BrowserLoginRow>> browser_login(std::string_view id);
    Result<void> update_browser_login(const BrowserLoginRow& row);

    Result<void> insert_feedback(const FeedbackRow& row);
    Result<int> feedback_count_since(std::string_view sender_key, std::int64_t since);

    // Failed password sign-ins per address, for the attempt cap.
    Result<int> failures_since(std::string_view key, std::int64_t since);
    Result<void> record_failure(std::string_view key, std::int64_t now);
    Result<void> clear_failures(std::string_view key);

    // Empties every table.
    Result<void> reset();

private:
    explicit Store(SqliteHandle db) : db_(std::move(db)) {}
    std::mutex mutex_;
    SqliteHandle db_;
};

}  // namespace pw::service
