#pragma once
// The outbox database of one account: data folder / "cloud-v1" /
// environment / account id / "outbox-v1.sqlite3". Opening creates the
// folders, the file, the six tables and the owner row that binds the file
// to its account; every operation then checks that row. A handle belongs to
// the one blocking task that opened it and is closed when that task ends.
//
// Transactions: readers "BEGIN DEFERRED", writers "BEGIN IMMEDIATE", each
// rolled back when it ends without its COMMIT (core's Transaction).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud/identifiers.h"
#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_records.h"
#include "core/result.h"
#include "core/sqlite_db.h"

namespace pw {

inline constexpr std::string_view kOutboxFolder = "cloud-v1";
inline constexpr std::string_view kOutboxFileName = "outbox-v1.sqlite3";
inline constexpr std::int64_t kOutboxSchemaVersion = 1;

// The linked rows as this connection last committed them with the cloud
// copy, both checked, by canvas id; with SQLite's data_version then and the
// connection's count of changed rows after the commit. While neither has
// moved, nobody has written the file since, and the stored copy and its rows
// are these: known to be consistent without reading them.
struct CommittedCloudRows {
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    std::unordered_map<std::string, CanvasState> rows;
};

struct OutboxHandle {
    CheckedAccount account;
    SqliteHandle connection;
    // Memory of the handle's own last save, not of the file; a const handle
    // may still update it.
    mutable std::optional<CommittedCloudRows> committed_rows = std::nullopt;

    const std::string& account_id() const { return account.id(); }
    std::string_view environment() const { return account.environment(); }
    sqlite3* db() const { return connection.get(); }
};

struct OutboxOpenOptions {
    // A registered SQLite VFS by name; SQLite's default when empty.
    std::string vfs;
};

// Error text: "cloud_invalid_identity" for an account id that is not
// "account_" + a canonical UUID (before any folder is touched), otherwise the
// OutboxError text of the failure.
Result<OutboxHandle> open_outbox_database(const std::filesystem::path& data_folder, std::string_view account_id,
                                          const OutboxOpenOptions& options = {});

// 4 for another account or environment, 5 for a stopped outbox when an
// active one is required, 12 for another schema version or an unknown state,
// 14 when the row cannot be read.
OutboxResult<void> check_outbox_owner(sqlite3* db, const CheckedAccount& account, bool require_active);
OutboxResult<void> check_outbox_owner(const OutboxHandle& outbox, bool require_active);

// On Linux a "plain" path is one whose own attributes (lstat) say directory
// or regular file; a symbolic link, unreadable attributes or any other kind
// fail both tests.
OutboxResult<void> check_plain_directory(const std::filesystem::path& path, bool want_directory);

// The existing folder resolved to its final path; nothing is created.
OutboxResult<std::filesystem::path> ensure_outbox_dir(const std::filesystem::path& folder);

// Inside the caller's write transaction; deleting nothing is fine.
OutboxResult<void> delete_pending_mutation(sqlite3* db, std::string_view canvas_id);

// Begins a read or write transaction; 14 when SQLite refuses.
OutboxResult<Transaction> begin_outbox_transaction(sqlite3* db, TransactionKind kind);
OutboxResult<void> commit_outbox_transaction(Transaction& transaction);

}  // namespace pw
