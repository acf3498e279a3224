#include "service/store.h"

#include <utility>

namespace pw::service {
namespace {

constexpr std::string_view kStoreFailed = "store_failed";

struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// One prepared statement with positional binding from 1 and typed column reads.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* stmt) : stmt_(stmt) {}

    void bind(int i, std::string_view text) {
        sqlite3_bind_text(stmt_.get(), i, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const std::string& text) { bind(i, std::string_view(text)); }
    void bind(int i, const char* text) { bind(i, std::string_view(text)); }
    void bind(int i, std::int64_t value) { sqlite3_bind_int64(stmt_.get(), i, value); }
    void bind(int i, int value) { sqlite3_bind_int64(stmt_.get(), i, value); }
    void bind(int i, bool value) { sqlite3_bind_int64(stmt_.get(), i, value ? 1 : 0); }
    void bind(int i, std::nullopt_t) { sqlite3_bind_null(stmt_.get(), i); }
    template <class T>
    void bind(int i, const std::optional<T>& value) {
        if (value) {
            bind(i, *value);
        } else {
            sqlite3_bind_null(stmt_.get(), i);
        }
    }

    // true while a row is available.
    Result<bool> step() {
        const int rc = sqlite3_step(stmt_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return fail(std::string(kStoreFailed));
    }

    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_.get(), col))) : std::string();
    }
    std::optional<std::string> opt_text(int col) const {
        if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) return std::nullopt;
        return text(col);
    }
    std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
    std::optional<std::int64_t> opt_integer(int col) const {
        if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) return std::nullopt;
        return integer(col);
    }

private:
    std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt_;
};

Result<Stmt> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(std::string(kStoreFailed));
    }
    return Stmt(stmt);
}

template <class... Args>
Result<Stmt> query(sqlite3* db, std::string_view sql, const Args&... args) {
    Stmt stmt = TRY(prepare(db, sql));
    int i = 0;
    (stmt.bind(++i, args), ...);
    return stmt;
}

template <class... Args>
Result<void> run(sqlite3* db, std::string_view sql, const Args&... args) {
    Stmt stmt = TRY(query(db, sql, args...));
    while (TRY(stmt.step())) {
    }
    return {};
}

Result<void> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(std::string(kStoreFailed));
    return {};
}

// Rolls back unless committed, so every early return leaves the store as it was.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {}
    ~Transaction() {
        if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Result<void> begin() {
        TRY(exec(db_, "BEGIN IMMEDIATE"));
        open_ = true;
        return {};
    }
    Result<void> commit() {
        TRY(exec(db_, "COMMIT"));
        open_ = false;
        return {};
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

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
CREATE INDEX IF NOT EXISTS sign_in_failures_by_key ON sign_in_failures(key);
)sql";

constexpr std::string_view kAccountColumns =
    "id, email, password_hash, name, job_title, welcome_canvas_id, quota_bytes, used_bytes, reserved_bytes, "
    "history_days, live_canvas_limit, live_canvas_count, created_at";

AccountRow read_account(const Stmt& s) {
    return AccountRow{s.text(0),         s.text(1),        s.opt_text(2),       s.text(3),
                      s.text(4),         s.opt_text(5),    s.integer(6),        s.integer(7),
                      s.integer(8),      s.integer(9),     s.opt_integer(10),   s.integer(11),
                      s.integer(12)};
}

constexpr std::string_view kSessionColumns =
    "id, account_id, kind, device_id, platform, signed_in_at, last_used_at, expires_at, revoked_code";

SessionRow read_session(const Stmt& s) {
    return SessionRow{s.text(0),
                      s.text(1),
                      s.text(2) == "web" ? SessionKind::Web : SessionKind::Desktop,
                      s.opt_text(3),
                      s.opt_text(4),
                      s.integer(5),
                      s.integer(6),
                      s.integer(7),
                      s.opt_text(8)};
}

template <class Row, class Read, class... Args>
Result<std::optional<Row>> one_row(sqlite3* db, std::string_view sql, Read read, const Args&... args) {
    Stmt stmt = TRY(query(db, sql, args...));
    if (!TRY(stmt.step())) return std::optional<Row>();
    return std::optional<Row>(read(stmt));
}

std::string with_columns(std::string_view columns, std::string_view rest) {
    return "SELECT " + std::string(columns) + " " + std::string(rest);
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                                       SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) return fail(std::string(kStoreFailed));
    sqlite3_busy_timeout(db.get(), 5000);
    TRY(exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
    TRY(exec(db.get(), kSchema));
    return std::unique_ptr<Store>(new Store(std::move(db)));
}

Store::~Store() = default;

Result<std::optional<AccountRow>> Store::account_by_email(std::string_view email) {
    std::lock_guard lock(mutex_);
    return one_row<AccountRow>(db_.get(), with_columns(kAccountColumns, "FROM accounts WHERE email = ?"),
                               read_account, email);
}

Result<std::optional<AccountRow>> Store::account_by_id(std::string_view id) {
    std::lock_guard lock(mutex_);
    return one_row<AccountRow>(db_.get(), with_columns(kAccountColumns, "FROM accounts WHERE id = ?"),
                               read_account, id);
}

Result<void> Store::insert_account(const AccountRow& r) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    TRY(tx.begin());
    Stmt exists = TRY(query(db_.get(), "SELECT 1 FROM accounts WHERE email = ?", r.email));
    if (TRY(exists.step())) return fail("account_exists");
    TRY(run(db_.get(),
            "INSERT INTO accounts (id, email, password_hash, name, job_title, welcome_canvas_id, quota_bytes, "
            "used_bytes, reserved_bytes, history_days, live_canvas_limit, live_canvas_count, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            r.id, r.email, r.password_hash, r.name, r.job_title, r.welcome_canvas_id, r.quota_bytes, r.used_bytes,
            r.reserved_bytes, r.history_days, r.live_canvas_limit, r.live_canvas_count, r.created_at));
    return tx.commit();
}

Result<void> Store::set_password_hash(std::string_view account_id, std::string_view hash) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE accounts SET password_hash = ? WHERE id = ?", hash, account_id);
}

Result<void> Store::complete_welcome(std::string_view account_id) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE accounts SET welcome_canvas_id = NULL WHERE id = ?", account_id);
}

Result<bool> Store::change_quota(std::string_view account_id, const QuotaChange& c) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    TRY(tx.begin());
    Stmt exists = TRY(query(db_.get(), "SELECT 1 FROM accounts WHERE id = ?", account_id));
    if (!TRY(exists.step())) return false;
    auto set = [&](const char* column, const std::optional<std::int64_t>& value) -> Result<void> {
        if (!value) return {};
        return run(db_.get(), std::string("UPDATE accounts SET ") + column + " = ? WHERE id = ?", *value,
                   account_id);
    };
    TRY(set("quota_bytes", c.quota_bytes));
    TRY(set("used_bytes", c.used_bytes));
    TRY(set("reserved_bytes", c.reserved_bytes));
    TRY(set("history_days", c.history_days));
    TRY(set("live_canvas_count", c.live_canvas_count));
    if (c.live_canvas_limit) {
        TRY(run(db_.get(), "UPDATE accounts SET live_canvas_limit = ? WHERE id = ?", *c.live_canvas_limit,
                account_id));
    }
    TRY(tx.commit());
    return true;
}

Result<void> Store::insert_challenge(const ChallengeRow& r) {
    std::lock_guard lock(mutex_);
    return run(db_.get(),
               "INSERT INTO challenges (digest, email, account_id, code_digest, purpose, expires_at, attempts, used) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               r.digest, r.email, r.account_id, r.code_digest, r.purpose, r.expires_at, r.attempts, r.used);
}

Result<std::optional<ChallengeRow>> Store::challenge(std::string_view digest) {
    std::lock_guard lock(mutex_);
    return one_row<ChallengeRow>(
        db_.get(),
        "SELECT digest, email, account_id, code_digest, purpose, expires_at, attempts, used FROM challenges "
        "WHERE digest = ?",
        [](const Stmt& s) {
            return ChallengeRow{s.text(0),    s.text(1),         s.opt_text(2),         s.text(3),
                                s.text(4),    s.integer(5),      int(s.integer(6)),     s.integer(7) != 0};
        },
        digest);
}

Result<void> Store::update_challenge(std::string_view digest, int attempts, bool used) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE challenges SET attempts = ?, used = ? WHERE digest = ?", attempts, used, digest);
}

Result<void> Store::insert_session(const SessionRow& r, std::string_view token_digest, int device_limit,
                                   std::int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    TRY(tx.begin());
    // Ended sessions are kept until their expiry so that their next use
    // still answers why they ended.
    TRY(run(db_.get(), "DELETE FROM sessions WHERE expires_at <= ?", now));
    if (r.kind == SessionKind::Desktop) {
        TRY(run(db_.get(), "DELETE FROM sessions WHERE account_id = ? AND kind = 'desktop' AND device_id = ?",
                r.account_id, r.device_id));
        Stmt active = TRY(query(db_.get(),
                                "SELECT id FROM sessions WHERE account_id = ? AND kind = 'desktop' AND "
                                "revoked_code IS NULL ORDER BY last_used_at DESC, signed_in_at DESC",
                                r.account_id));
        std::vector<std::string> ids;
        while (TRY(active.step())) ids.push_back(active.text(0));
        const std::size_t keep = device_limit > 0 ? std::size_t(device_limit - 1) : 0;
        for (std::size_t i = keep; i < ids.size(); ++i) {
            TRY(run(db_.get(), "UPDATE sessions SET revoked_code = 'session_device_limit' WHERE id = ?", ids[i]));
        }
    }
    TRY(run(db_.get(),
            "INSERT INTO sessions (id, account_id, token_digest, kind, device_id, platform, signed_in_at, "
            "last_used_at, expires_at, revoked_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)",
            r.id, r.account_id, token_digest, r.kind == SessionKind::Web ? "web" : "desktop", r.device_id,
            r.platform, r.signed_in_at, r.last_used_at, r.expires_at));
    return tx.commit();
}

Result<std::optional<SessionRow>> Store::session_by_token(std::string_view token_digest) {
    std::lock_guard lock(mutex_);
    return one_row<SessionRow>(db_.get(), with_columns(kSessionColumns, "FROM sessions WHERE token_digest = ?"),
                               read_session, token_digest);
}

Result<std::optional<SessionRow>> Store::session_by_id(std::string_view id) {
    std::lock_guard lock(mutex_);
    return one_row<SessionRow>(db_.get(), with_columns(kSessionColumns, "FROM sessions WHERE id = ?"),
                               read_session, id);
}

Result<void> Store::touch_session(std::string_view id, std::int64_t now, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE sessions SET last_used_at = ?, expires_at = max(expires_at, ?) WHERE id = ?", now,
               expires_at, id);
}

Result<bool> Store::revoke_session(std::string_view id, std::string_view code) {
    std::lock_guard lock(mutex_);
    TRY(run(db_.get(), "UPDATE sessions SET revoked_code = ? WHERE id = ? AND revoked_code IS NULL", code, id));
    return sqlite3_changes(db_.get()) > 0;
}

Result<void> Store::delete_session(std::string_view id) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "DELETE FROM sessions WHERE id = ?", id);
}

Result<std::vector<SessionRow>> Store::active_sessions(std::string_view account_id, std::int64_t now, int limit) {
    std::lock_guard lock(mutex_);
    Stmt stmt = TRY(query(db_.get(),
                          with_columns(kSessionColumns,
                                       "FROM sessions WHERE account_id = ? AND revoked_code IS NULL AND "
                                       "expires_at > ? ORDER BY last_used_at DESC, signed_in_at DESC LIMIT ?"),
                          account_id, now, limit));
    std::vector<SessionRow> rows;
    while (TRY(stmt.step())) rows.push_back(read_session(stmt));
    return rows;
}

Result<void> Store::insert_browser_login(const BrowserLoginRow& r) {
    std::lock_guard lock(mutex_);
    return run(db_.get(),
               "INSERT INTO browser_logins (id, challenge, device_id, callback, expires_at, state, code_digest, "
               "account_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               r.id, r.challenge, r.device_id, r.callback, r.expires_at, r.state, r.code_digest, r.account_id);
}

Result<std::optional<BrowserLoginRow>> Store::browser_login(std::string_view id) {
    std::lock_guard lock(mutex_);
    return one_row<BrowserLoginRow>(
        db_.get(),
        "SELECT id, challenge, device_id, callback, expires_at, state, code_digest, account_id FROM browser_logins "
        "WHERE id = ?",
        [](const Stmt& s) {
            return BrowserLoginRow{s.text(0),    s.text(1),     s.text(2),     s.text(3),
                                   s.integer(4), s.text(5),     s.opt_text(6), s.opt_text(7)};
        },
        id);
}

Result<void> Store::update_browser_login(const BrowserLoginRow& r) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "UPDATE browser_logins SET state = ?, code_digest = ?, account_id = ? WHERE id = ?",
               r.state, r.code_digest, r.account_id, r.id);
}

Result<void> Store::insert_feedback(const FeedbackRow& r) {
    std::lock_guard lock(mutex_);
    return run(db_.get(),
               "INSERT INTO feedback (id, account_id, sender_key, body, created_at) VALUES (?, ?, ?, ?, ?)", r.id,
               r.account_id, r.sender_key, r.body, r.created_at);
}

Result<int> Store::feedback_count_since(std::string_view sender_key, std::int64_t since) {
    std::lock_guard lock(mutex_);
    Stmt stmt = TRY(query(db_.get(), "SELECT count(*) FROM feedback WHERE sender_key = ? AND created_at >= ?",
                          sender_key, since));
    TRY(stmt.step());
    return int(stmt.integer(0));
}

Result<int> Store::failures_since(std::string_view key, std::int64_t since) {
    std::lock_guard lock(mutex_);
    Stmt stmt = TRY(query(db_.get(), "SELECT count(*) FROM sign_in_failures WHERE key = ? AND at >= ?", key, since));
    TRY(stmt.step());
    return int(stmt.integer(0));
}

Result<void> Store::record_failure(std::string_view key, std::int64_t now) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "INSERT INTO sign_in_failures (key, at) VALUES (?, ?)", key, now);
}

Result<void> Store::clear_failures(std::string_view key) {
    std::lock_guard lock(mutex_);
    return run(db_.get(), "DELETE FROM sign_in_failures WHERE key = ?", key);
}

Result<void> Store::reset() {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    TRY(tx.begin());
    for (const char* table : {"sessions", "challenges", "browser_logins", "feedback", "sign_in_failures", "accounts"}) {
        TRY(run(db_.get(), std::string("DELETE FROM ") + table));
    }
    return tx.commit();
}

}  // namespace pw::service
