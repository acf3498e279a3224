#pragma once
// The service's SQLite database (accounts, sessions, e-mail code challenges,
// browser sign-ins, feedback, failed sign-in counts). One connection behind
// one mutex; every public call is one transaction. Secrets never reach it in
// the clear: sessions, challenges and codes are keyed by SHA-256 digests and
// passwords are Argon2id hashes.

#include <cstdint>
#include <functional>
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

struct AttemptLimit {
    std::string key;
    std::int64_t since = 0;  // events from here on count
    int cap = 0;
};

// Wrong codes of one key since a time: the first `free` are compared at
// once; after those, each must wait from the latest wrong one, the wait
// doubling with every wrong code from `first_wait` up to `longest_wait`
// (seconds).
struct GrowingDelay {
    std::string key;
    std::int64_t since = 0;
    int free = 0;
    std::int64_t first_wait = 0;
    std::int64_t longest_wait = 0;

    std::int64_t wait_after(int wrong_codes) const;
};

struct CodeLimits {
    int per_challenge = 0;
    // Wrong codes across challenges: a code is compared only while every
    // one of these is under its cap, and a wrong one counts in each.
    std::vector<AttemptLimit> wrong;
    std::optional<GrowingDelay> delay;  // a wrong code counts in it too
};

enum class CodeOutcome { Invalid, Wrong, TooMany, Opened };

struct CodeAttempt {
    CodeOutcome outcome = CodeOutcome::Invalid;
    std::optional<ChallengeRow> row;  // when it was opened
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

    Result<void> insert_feedback(const FeedbackRow& row);
    Result<int> feedback_count_since(std::string_view sender_key, std::int64_t since);

    // Sign-in events counted against a key (an address's failed passwords or
    // wrong codes, its code requests, a client's code requests) within a
    // window. In one write transaction: when every limit has room, one event
    // of each key is recorded at `now` and the answer is true; otherwise
    // nothing is recorded. A caller that reserves an attempt this way before
    // spending it keeps the cap under any number of simultaneous requests.
    Result<bool> take_attempts(const std::vector<AttemptLimit>& limits, std::int64_t now);

    // One code against its challenge, in one write transaction, so every cap
    // and the single use hold however many arrive together: the challenge
    // must be unspent, unexpired and of the purpose, with an attempt left on
    // it and on its address; `matches` is then asked once, the attempt
    // counted, and a match spends the challenge.
    Result<CodeAttempt> attempt_code(std::string_view digest, std::string_view purpose, std::int64_t now,
                                     const CodeLimits& limits, const std::function<bool(const ChallengeRow&)>& matches);

    // Removes challenges that are spent or expired and events before the
    // given time.
    Result<void> remove_expired(std::int64_t now, std::int64_t events_before);

    // Browser sign-ins change state only from the state the caller saw: a
    // pending, unexpired sign-in becomes approved (false when it was not
    // pending any more), and a sign-in not yet spent becomes spent (the row
    // as it was before, or none when it was spent already or missing).
    Result<bool> approve_browser_login(std::string_view id, std::int64_t now, std::string_view code_digest,
                                       std::string_view account_id);
    Result<std::optional<BrowserLoginRow>> spend_browser_login(std::string_view id);

    // Ends the count of a key's events (a password that matched).
    Result<void> clear_failures(std::string_view key);
    Result<int> failure_count(std::string_view key, std::int64_t since);
    Result<void> add_failures(const std::vector<std::string>& keys, std::int64_t now);

    // Empties every table.
    Result<void> reset();

    // The other kinds of record kept in this database (assets and uploads,
    // canvases) use this one connection under this one lock, so that a
    // single transaction changes their rows and the account's counters
    // together. `work` gets the connection and begins its own transaction
    // (store_sql.h); nothing else runs on the connection meanwhile.
    template <class Work>
    auto with_connection(Work&& work) {
        std::lock_guard lock(mutex_);
        return work(db_.get());
    }

private:
    explicit Store(SqliteHandle db) : db_(std::move(db)) {}
    std::mutex mutex_;
    SqliteHandle db_;
};

}  // namespace pw::service
