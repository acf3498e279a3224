/*
 * Keeps accounts, sessions, sign-in challenges, browser sign-ins, feedback and attempt events in
 * one SQLite connection. The methods of Store take its mutex first, and those that check and then
 * write in several statements also open a write transaction and commit last, so an early return
 * leaves nothing half done. Rows are read through a Table, which fixes the column order, and a
 * matching read function. The attempt events in sign_in_failures feed both the caps and the
 * growing delay that attempt_code and take_attempts apply before letting a try through.
 */
#include "service/store.h"

#include <algorithm>
#include <utility>

#include "service/store_sql.h"

namespace pw::service {
namespace {

using namespace store_sql;

// Runs at each open, so every statement must be harmless on a database that already has the
// tables; a new column in a CREATE TABLE here would not reach an existing file. The dropped index
// gives way to one on key and time, which matches the counts by key since a moment.
// sign_in_failures has no unique key, so several events of one key in the same second all count.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  name TEXT NOT NULL DEFAULT '',
  job_title TEXT NOT NULL DEFAULT '',
  welcome_canvas_id TEXT,
  quota_bytes INTEGER NOT NULL,
  used_bytes INTEGER NOT NULL DEFAULT 0,
  reserved_bytes INTEGER NOT NULL DEFAULT 0,
  history_days INTEGER NOT NULL,
  live_canvas_limit INTEGER,
  live_canvas_count INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  token_digest TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('desktop', 'web')),
  device_id TEXT,
  platform TEXT,
  signed_in_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_code TEXT
);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS challenges (
  digest TEXT PRIMARY KEY,
  email TEXT NOT NULL,
  account_id TEXT,
  code_digest TEXT NOT NULL,
  purpose TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS browser_logins (
  id TEXT PRIMARY KEY,
  challenge TEXT NOT NULL,
  device_id TEXT NOT NULL,
  callback TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  code_digest TEXT,
  account_id TEXT
);
CREATE TABLE IF NOT EXISTS feedback (
  id TEXT PRIMARY KEY,
  account_id TEXT,
  sender_key TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sign_in_failures (
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
DROP INDEX IF EXISTS sign_in_failures_by_key;
CREATE INDEX IF NOT EXISTS sign_in_failures_by_key_and_time ON sign_in_failures(key, at);
)sql";

// A table's columns in the order its reader and its inserter use them.
struct Table {
    // Both strings are pasted into SQL text, so they must be constants and never input.
    std::string_view name;
    std::string_view columns;
};

constexpr Table kAccounts{"accounts",
                          "id, email, password_hash, name, job_title, welcome_canvas_id, quota_bytes, used_bytes, "
                          "reserved_bytes, history_days, live_canvas_limit, live_canvas_count, created_at"};
// token_digest is left out, so a session read back never carries it. For the same reason
// insert_session writes its own INSERT, as the column is NOT NULL.
constexpr Table kSessions{
    "sessions", "id, account_id, kind, device_id, platform, signed_in_at, last_used_at, expires_at, revoked_code"};
constexpr Table kChallenges{"challenges",
                            "digest, email, account_id, code_digest, purpose, expires_at, attempts, used"};
constexpr Table kBrowserLogins{"browser_logins",
                               "id, challenge, device_id, callback, expires_at, state, code_digest, account_id"};

// The rest is SQL as well, with a ? for each value; the values themselves are bound by the caller.
std::string select_from(const Table& table, std::string_view rest) {
    return "SELECT " + std::string(table.columns) + " FROM " + std::string(table.name) + " " + std::string(rest);
}

// One value for each column of the table, in its order.
template <class... Values>
Result<void> insert_into(sqlite3* db, const Table& table, const Values&... values) {
    // One mark stands for the first value and the loop adds the others: 8 values give 8 marks. A
    // count that differs from the table's columns still compiles, but SQLite refuses the statement
    // when it runs.
    std::string placeholders = "?";
    for (std::size_t i = 1; i < sizeof...(Values); ++i) placeholders += ", ?";
    return run(db,
               "INSERT INTO " + std::string(table.name) + " (" + std::string(table.columns) + ") VALUES (" +
                   placeholders + ")",
               values...);
}

// The numbers are positions in kAccounts. A column added in the middle there shifts those after
// it, so both must change together, along with the values in insert_account.
AccountRow read_account(const Statement& s) {
    return AccountRow{std::string(s.column_text(0)), std::string(s.column_text(1)), s.column_optional_text(2),
                      std::string(s.column_text(3)), std::string(s.column_text(4)), s.column_optional_text(5),
                      s.column_int(6),               s.column_int(7),               s.column_int(8),
                      s.column_int(9),               s.column_optional_int(10),     s.column_int(11),
                      s.column_int(12)};
}

// Anything but "web" reads as a desktop session; the CHECK on kind admits only these two words.
SessionRow read_session(const Statement& s) {
    return SessionRow{std::string(s.column_text(0)),
                      std::string(s.column_text(1)),
                      s.column_text(2) == "web" ? SessionKind::Web : SessionKind::Desktop,
                      s.column_optional_text(3),
                      s.column_optional_text(4),
                      s.column_int(5),
                      s.column_int(6),
                      s.column_int(7),
                      s.column_optional_text(8)};
}

// Positions follow kChallenges; used is stored as 0 or 1 and becomes a bool here.
ChallengeRow read_challenge(const Statement& s) {
    return ChallengeRow{std::string(s.column_text(0)), std::string(s.column_text(1)), s.column_optional_text(2),
                        std::string(s.column_text(3)), std::string(s.column_text(4)), s.column_int(5),
                        int(s.column_int(6)),          s.column_int(7) != 0};
}

// Positions follow kBrowserLogins. The last two stay empty until approve_browser_login fills them
// in, unless the login was inserted with them.
BrowserLoginRow read_browser_login(const Statement& s) {
    return BrowserLoginRow{std::string(s.column_text(0)), std::string(s.column_text(1)),
                           std::string(s.column_text(2)), std::string(s.column_text(3)),
                           s.column_int(4),               std::string(s.column_text(5)),
                           s.column_optional_text(6),     s.column_optional_text(7)};
}

// The table's row that `where` picks first, read by `read`, or none.
template <class Read, class... Args>
auto first_row(sqlite3* db, const Table& table, std::string_view where, Read read, const Args&... args)
    -> Result<std::optional<decltype(read(std::declval<const Statement&>()))>> {
    using Row = decltype(read(std::declval<const Statement&>()));
    // The row type is whatever the read function returns. That function copies the text into
    // strings, so the row may outlive the statement. No match gives an empty optional, and an
    // error is passed on separately.
    Statement statement = TRY(query(db, select_from(table, where), args...));
    if (!TRY(next(statement))) return std::optional<Row>();
    return std::optional<Row>(read(statement));
}

template <class Read, class... Args>
auto all_rows(sqlite3* db, const Table& table, std::string_view where, Read read, const Args&... args)
    -> Result<std::vector<decltype(read(std::declval<const Statement&>()))>> {
    // Takes the same arguments as first_row but reads to the end; no match gives an empty vector.
    Statement statement = TRY(query(db, select_from(table, where), args...));
    std::vector<decltype(read(std::declval<const Statement&>()))> rows;
    while (TRY(next(statement))) rows.push_back(read(statement));
    return rows;
}

// The SQL must have two marks, the key first and the time second. A count query returns a row even
// with no matches, so the column can be read without testing next.
Result<int> count(sqlite3* db, std::string_view sql, std::string_view key, std::int64_t since) {
    Statement statement = TRY(query(db, sql, key, since));
    TRY(next(statement));
    return int(statement.column_int(0));
}

// Whether the delay still holds the key's next code back at `now`.
Result<bool> delay_holds(sqlite3* db, const GrowingDelay& delay, std::int64_t now) {
    // The wait runs from the latest event in the window, and its length from how many there are.
    // With 10 free, a first wait of 30 and ten events, the last at 1000, the key is held through
    // 1029 and let go at 1030. With no events the time falls back to 0.
    Statement s = TRY(query(db, "SELECT count(*), coalesce(max(at), 0) FROM sign_in_failures WHERE key = ? AND at >= ?",
                            delay.key, delay.since));
    TRY(next(s));
    return now < s.column_int(1) + delay.wait_after(int(s.column_int(0)));
}

Result<bool> any_row(sqlite3* db, std::string_view sql, std::string_view key) {
    Statement statement = TRY(query(db, sql, key));
    return next(statement);
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file, const std::string& vfs) {
    SqliteOpenOptions options;
    options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    options.vfs = vfs;
    options.busy_timeout_millis = 5000;
    SqliteHandle db = TRY(or_store_failed(sqlite_open(file, options)));
    // SQLite sets foreign_keys per connection, so it has to be switched on at each open; without
    // it, deleting an account could leave its sessions behind. With WAL, synchronous=FULL syncs
    // the log at each commit, so a committed change survives a power loss.
    TRY(or_store_failed(
        sqlite_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;")));
    TRY(or_store_failed(sqlite_exec(db.get(), kSchema)));
    return std::unique_ptr<Store>(new Store(std::move(db)));
}

Store::~Store() = default;

Result<std::optional<AccountRow>> Store::account_by_email(std::string_view email) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kAccounts, "WHERE email = ?", read_account, email);
}

Result<std::optional<AccountRow>> Store::account_by_id(std::string_view id) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kAccounts, "WHERE id = ?", read_account, id);
}

// The e-mail is checked inside the write transaction, so nobody can take it between check and
// insert. The check gives the caller account_exists by name instead of a general constraint error.
// Addresses are compared exactly, so upper and lower case differ.
Result<void> Store::insert_account(const AccountRow& r) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    if (TRY(any_row(db_.get(), "SELECT 1 FROM accounts WHERE email = ?", r.email))) return fail("account_exists");
    TRY(insert_into(db_.get(), kAccounts, r.id, r.email, r.password_hash, r.name, r.job_title, r.welcome_canvas_id,
                    r.quota_bytes, r.used_bytes, r.reserved_bytes, r.history_days, r.live_canvas_limit,
                    r.live_canvas_count, r.created_at));
    return commit(tx);
}

// An unknown account changes no row and still counts as success.
Result<void> Store::set_password_hash(std::string_view account_id, std::string_view hash) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE accounts SET password_hash = ? WHERE id = ?", hash, account_id);
}

Result<void> Store::complete_welcome(std::string_view account_id) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE accounts SET welcome_canvas_id = NULL WHERE id = ?", account_id);
}

// Returns false for an unknown account, before anything is written. The changes that are present
// are committed together or not at all.
Result<bool> Store::change_quota(std::string_view account_id, const QuotaChange& c) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    if (!TRY(any_row(db_.get(), "SELECT 1 FROM accounts WHERE id = ?", account_id))) return false;
    // The column names are this function's constants, never input.
    auto set = [&](const char* column, const auto& value) -> Result<void> {
        // A value that is absent leaves its column alone, while a zero that is present is written.
        if (!value) return {};
        return run(db_.get(), std::string("UPDATE accounts SET ") + column + " = ? WHERE id = ?", *value,
                   account_id);
    };
    TRY(set("quota_bytes", c.quota_bytes));
    TRY(set("used_bytes", c.used_bytes));
    TRY(set("reserved_bytes", c.reserved_bytes));
    TRY(set("history_days", c.history_days));
    TRY(set("live_canvas_count", c.live_canvas_count));
    TRY(set("live_canvas_limit", c.live_canvas_limit));
    TRY(commit(tx));
    return true;
}

Result<void> Store::insert_challenge(const ChallengeRow& r) {
    std::lock_guard lock(mutex_);
    return insert_into(db_.get(), kChallenges, r.digest, r.email, r.account_id, r.code_digest, r.purpose,
                       r.expires_at, r.attempts, r.used);
}

// Used and expired challenges are returned too; attempt_code makes those checks itself.
Result<std::optional<ChallengeRow>> Store::challenge(std::string_view digest) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kChallenges, "WHERE digest = ?", read_challenge, digest);
}

// Makes room for the new session, then adds it, in one transaction, so a failed insert does not
// sign out other devices. Expired sessions of all accounts are cleared on the way. Web sessions
// skip the device rules and do not count toward the limit.
Result<void> Store::insert_session(const SessionRow& r, std::string_view token_digest, int device_limit,
                                   std::int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    // Ended sessions are kept until their expiry so that their next use
    // still answers why they ended.
    TRY(run(db_.get(), "DELETE FROM sessions WHERE expires_at <= ?", now));
    if (r.kind == SessionKind::Desktop) {
        // Signing in again on the same device replaces its old session, so it does not use up a
        // second place under the limit. Without a device id the comparison with NULL matches
        // nothing.
        TRY(run(db_.get(), "DELETE FROM sessions WHERE account_id = ? AND kind = 'desktop' AND device_id = ?",
                r.account_id, r.device_id));
        // There is no expiry test because expired rows were deleted above. The most recently used
        // sessions come first, so the ones past the limit are those idle longest.
        Statement active = TRY(query(db_.get(),
                                     "SELECT id FROM sessions WHERE account_id = ? AND kind = 'desktop' AND "
                                     "revoked_code IS NULL ORDER BY last_used_at DESC, signed_in_at DESC",
                                     r.account_id));
        std::vector<std::string> ids;
        while (TRY(next(active))) ids.emplace_back(active.column_text(0));
        // One place is kept for the new session. With a limit of 5 and six active sessions, the
        // first four stay and the last two are revoked, which makes five with the new one. A limit
        // of 0 or less revokes all of them, but the new session is still added.
        const std::size_t keep = device_limit > 0 ? std::size_t(device_limit - 1) : 0;
        for (std::size_t i = keep; i < ids.size(); ++i) {
            // The row is marked, not deleted, so that the device's next call can be told why it
            // was signed out.
            TRY(run(db_.get(), "UPDATE sessions SET revoked_code = 'session_device_limit' WHERE id = ?", ids[i]));
        }
    }
    // The digest comes as its own argument, since SessionRow is read without it. A new session
    // starts unrevoked whatever r says.
    TRY(run(db_.get(),
            "INSERT INTO sessions (id, account_id, token_digest, kind, device_id, platform, signed_in_at, "
            "last_used_at, expires_at, revoked_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
            r.id, r.account_id, token_digest, r.kind == SessionKind::Web ? "web" : "desktop", r.device_id,
            r.platform, r.signed_in_at, r.last_used_at, r.expires_at));
    return commit(tx);
}

// Revoked and expired sessions are returned as well, so the caller must look at revoked_code and
// expires_at before accepting one.
Result<std::optional<SessionRow>> Store::session_by_token(std::string_view token_digest) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kSessions, "WHERE token_digest = ?", read_session, token_digest);
}

Result<std::optional<SessionRow>> Store::session_by_id(std::string_view id) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kSessions, "WHERE id = ?", read_session, id);
}

// The expiry can only move forward: with 5000 stored, passing 4000 leaves it at 5000.
Result<void> Store::touch_session(std::string_view id, std::int64_t now, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE sessions SET last_used_at = ?, expires_at = max(expires_at, ?) WHERE id = ?", now,
               expires_at, id);
}

// Only the first revocation is kept, so a later one cannot replace the reason; the result is then
// false, as it is for an unknown id.
Result<bool> Store::revoke_session(std::string_view id, std::string_view code) {
    std::lock_guard lock(mutex_);
    TRY(run(db_.get(), "UPDATE sessions SET revoked_code = ? WHERE id = ? AND revoked_code IS NULL", code, id));
    // sqlite3_changes speaks of the connection's latest write, so the lock must be held from the
    // update to here.
    return sqlite3_changes(db_.get()) > 0;
}

Result<void> Store::delete_session(std::string_view id) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "DELETE FROM sessions WHERE id = ?", id);
}

// A session expiring exactly at now is already left out, in line with the delete in
// insert_session.
Result<std::vector<SessionRow>> Store::active_sessions(std::string_view account_id, std::int64_t now, int limit) {
    std::lock_guard lock(mutex_);
    return all_rows(db_.get(), kSessions,
                    "WHERE account_id = ? AND revoked_code IS NULL AND expires_at > ? "
                    "ORDER BY last_used_at DESC, signed_in_at DESC LIMIT ?",
                    read_session, account_id, now, limit);
}

Result<void> Store::insert_browser_login(const BrowserLoginRow& r) {
    std::lock_guard lock(mutex_);
    return insert_into(db_.get(), kBrowserLogins, r.id, r.challenge, r.device_id, r.callback, r.expires_at, r.state,
                       r.code_digest, r.account_id);
}

// The row is returned in whatever state it is, even spent or expired.
Result<std::optional<BrowserLoginRow>> Store::browser_login(std::string_view id) {
    std::lock_guard lock(mutex_);
    return first_row(db_.get(), kBrowserLogins, "WHERE id = ?", read_browser_login, id);
}

Result<void> Store::insert_feedback(const FeedbackRow& r) {
    std::lock_guard lock(mutex_);
    return run(db_.get(),
               "INSERT INTO feedback (id, account_id, sender_key, body, created_at) VALUES (?, ?, ?, ?, ?)", r.id,
               r.account_id, r.sender_key, r.body, r.created_at);
}

// An entry made exactly at since is counted.
Result<int> Store::feedback_count_since(std::string_view sender_key, std::int64_t since) {
    std::lock_guard lock(mutex_);
    return count(db_.get(), "SELECT count(*) FROM feedback WHERE sender_key = ? AND created_at >= ?", sender_key,
                 since);
}

// Removes the key's events of any age, so its caps and any delay under that key start from zero.
Result<void> Store::clear_failures(std::string_view key) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "DELETE FROM sign_in_failures WHERE key = ?", key);
}

Result<int> Store::failure_count(std::string_view key, std::int64_t since) {
    std::lock_guard lock(mutex_);
    return count(db_.get(), "SELECT count(*) FROM sign_in_failures WHERE key = ? AND at >= ?", key, since);
}

// The events are stored together or not at all. A key listed twice counts twice.
Result<void> Store::add_failures(const std::vector<std::string>& keys, std::int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    for (const auto& key : keys) TRY(run(db_.get(), "INSERT INTO sign_in_failures (key, at) VALUES (?, ?)", key, now));
    return commit(tx);
}

// All caps are tested before anything is recorded, so a refused try uses up none of the limits.
// With a cap of 5, four earlier events let this one through as the fifth, and the next is refused
// until old events leave the window.
Result<bool> Store::take_attempts(const std::vector<AttemptLimit>& limits, std::int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    for (const auto& limit : limits) {
        const int taken = TRY(count(db_.get(), "SELECT count(*) FROM sign_in_failures WHERE key = ? AND at >= ?",
                                    limit.key, limit.since));
        if (taken >= limit.cap) return false;
    }
    for (const auto& limit : limits) {
        TRY(run(db_.get(), "INSERT INTO sign_in_failures (key, at) VALUES (?, ?)", limit.key, now));
    }
    TRY(commit(tx));
    return true;
}

// Decides one try at a code under the lock and in one transaction, so parallel tries cannot all
// pass the same remaining attempt. The order is: challenge usable, caps, delay, comparison,
// recording. A try refused before the comparison changes nothing, so it neither uses an attempt
// nor lengthens a wait.
Result<CodeAttempt> Store::attempt_code(std::string_view digest, std::string_view purpose, std::int64_t now,
                                        const CodeLimits& limits,
                                        const std::function<bool(const ChallengeRow&)>& matches) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    auto row = TRY(first_row(db_.get(), kChallenges, "WHERE digest = ?", read_challenge, digest));
    // An unknown, used, expired or wrong-purpose challenge gets one and the same answer, and the
    // code is not compared.
    if (!row || row->used || row->purpose != purpose || row->expires_at <= now) return CodeAttempt{};
    // Looks ahead to this try being wrong. With 5 tries per challenge and 4 already made, a wrong
    // fifth is answered with TooMany at once, not Wrong, because no further try is left.
    bool exhausted = row->attempts + 1 >= limits.per_challenge;
    if (row->attempts >= limits.per_challenge) return CodeAttempt{CodeOutcome::TooMany, std::nullopt};
    for (const auto& limit : limits.wrong) {
        const int wrong_before = TRY(count(db_.get(), "SELECT count(*) FROM sign_in_failures WHERE key = ? AND at >= ?",
                                           limit.key, limit.since));
        if (wrong_before >= limit.cap) return CodeAttempt{CodeOutcome::TooMany, std::nullopt};
        // The same look-ahead for the caps: one that this wrong code would fill also turns the
        // answer into TooMany.
        exhausted = exhausted || wrong_before + 1 >= limit.cap;
    }
    if (limits.delay && TRY(delay_holds(db_.get(), *limits.delay, now))) {
        return CodeAttempt{CodeOutcome::TooMany, std::nullopt};
    }
    // The callback runs with the mutex and the write transaction held, so slow work in it holds up
    // the other Store calls.
    const bool opened = matches(*row);
    // Right and wrong tries both count as an attempt. Marking the challenge used in the same
    // update makes a code open only once.
    TRY(run(db_.get(), "UPDATE challenges SET attempts = attempts + 1, used = ? WHERE digest = ?", opened, digest));
    // Only wrong codes leave events; a right one does not clear earlier ones, which takes
    // clear_failures.
    if (!opened) {
        for (const auto& limit : limits.wrong) {
            TRY(run(db_.get(), "INSERT INTO sign_in_failures (key, at) VALUES (?, ?)", limit.key, now));
        }
        if (limits.delay) {
            TRY(run(db_.get(), "INSERT INTO sign_in_failures (key, at) VALUES (?, ?)", limits.delay->key, now));
        }
    }
    // The outcome is given out only after the commit. If storing fails, the caller gets an error
    // even for a right code, so it cannot be used twice.
    TRY(commit(tx));
    // The row was read before the update, so its attempts and used still show the earlier values.
    if (opened) return CodeAttempt{CodeOutcome::Opened, std::move(row)};
    return CodeAttempt{exhausted ? CodeOutcome::TooMany : CodeOutcome::Wrong, std::nullopt};
}

// The wait doubles with each wrong code past the free ones. With 10 free, a first wait of 30 and a
// longest of 3600, 9 codes give 0, 10 give 30, 11 give 60 and 16 give 1920; 17 would give 3840 and
// is cut to 3600. The loop ends once the longest is reached, so a huge count does not overflow.
std::int64_t GrowingDelay::wait_after(int wrong_codes) const {
    if (wrong_codes < free) return 0;
    std::int64_t wait = first_wait;
    for (int n = free; n < wrong_codes && wait < longest_wait; ++n) wait *= 2;
    return std::min(wait, longest_wait);
}

// events_before must not be later than the start of the longest window still counted, or caps and
// delays would forget events too early. Deleting used challenges changes no answer, since
// attempt_code treats a missing one like a used one.
Result<void> Store::remove_expired(std::int64_t now, std::int64_t events_before) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    TRY(run(db_.get(), "DELETE FROM challenges WHERE used = 1 OR expires_at <= ?", now));
    TRY(run(db_.get(), "DELETE FROM sign_in_failures WHERE at < ?", events_before));
    return commit(tx);
}

// The conditions are part of the UPDATE, so check and change are one step and only one of two
// approvals can win. False means the login is unknown, expired or no longer pending.
Result<bool> Store::approve_browser_login(std::string_view id, std::int64_t now, std::string_view code_digest,
                                          std::string_view account_id) {
    std::lock_guard lock(mutex_);
    TRY(run(db_.get(),
            "UPDATE browser_logins SET state = 'approved', code_digest = ?, account_id = ? "
            "WHERE id = ? AND state = 'pending' AND expires_at > ?",
            code_digest, account_id, id, now));
    return sqlite3_changes(db_.get()) == 1;
}

// Hands a login out once: a second call finds it spent and returns none. The returned row still
// shows the state from before, and a pending or expired login is spent too, so the caller must
// check state and expires_at.
Result<std::optional<BrowserLoginRow>> Store::spend_browser_login(std::string_view id) {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    auto row = TRY(first_row(db_.get(), kBrowserLogins, "WHERE id = ? AND state <> 'spent'", read_browser_login, id));
    if (!row) return row;
    TRY(run(db_.get(), "UPDATE browser_logins SET state = 'spent' WHERE id = ?", id));
    TRY(commit(tx));
    return row;
}

Result<void> Store::reset() {
    std::lock_guard lock(mutex_);
    Transaction tx = TRY(begin_write(db_.get()));
    // Accounts go last because sessions refer to them. The names are constants, so building the
    // SQL from them is fine; tables created elsewhere, such as shares, are not emptied here.
    for (const char* table : {"sessions", "challenges", "browser_logins", "feedback", "sign_in_failures", "accounts"}) {
        TRY(run(db_.get(), std::string("DELETE FROM ") + table));
    }
    return commit(tx);
}

}  // namespace pw::service
