#pragma once
// The store's way of running SQL, for every kind of record kept in
// cloud.sqlite3: SQLite's own description stays inside, callers see one
// code, "store_failed" (answered 503: a store that cannot write now may well
// write on the next try).

#include <string_view>

#include "core/result.h"
#include "core/sqlite_db.h"

namespace pw::service::store_sql {

inline constexpr std::string_view kStoreFailed = "store_failed";

template <class T>
Result<T> or_store_failed(Result<T> result) {
    if (!result) return fail(std::string(kStoreFailed));
    return result;
}

template <class... Args>
Result<Statement> query(sqlite3* db, std::string_view sql, const Args&... args) {
    return or_store_failed(Statement::prepare_bound(db, sql, args...));
}

template <class... Args>
Result<void> run(sqlite3* db, std::string_view sql, const Args&... args) {
    return or_store_failed(sqlite_run(db, sql, args...));
}

// true while a row is available.
inline Result<bool> next(Statement& statement) { return or_store_failed(statement.step()); }

inline Result<Transaction> begin_write(sqlite3* db) {
    return or_store_failed(Transaction::begin(db, TransactionKind::Immediate));
}

inline Result<Transaction> begin_read(sqlite3* db) {
    return or_store_failed(Transaction::begin(db, TransactionKind::Deferred));
}

inline Result<void> commit(Transaction& transaction) { return or_store_failed(transaction.commit()); }

}  // namespace pw::service::store_sql
