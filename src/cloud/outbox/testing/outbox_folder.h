#pragma once
// A temporary data folder with one account's outbox path, and raw SQL on the
// outbox file, for tests that set up rows the way no operation would.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cloud/outbox/outbox_database.h"
#include "core/sqlite_db.h"
#include "support/temp_dir.h"

namespace pw::testing {

inline constexpr const char* kOutboxAccount = "account_0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";
inline constexpr const char* kOtherAccount = "account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";

struct OutboxFolder {
    TempDir dir;
    std::string account = kOutboxAccount;

    std::filesystem::path data() const { return dir.path(); }
    std::filesystem::path account_folder() const { return dir.path() / "cloud-v1" / "production" / account; }
    std::filesystem::path file() const { return account_folder() / "outbox-v1.sqlite3"; }

    void make_account_folder() const { std::filesystem::create_directories(account_folder()); }

    Result<OutboxHandle> open(const OutboxOpenOptions& options = {}) const {
        return open_outbox_database(data(), account, options);
    }

    // A connection of the test's own to the outbox file.
    SqliteHandle raw() const {
        SqliteOpenOptions options;
        options.busy_timeout_millis = 5000;
        auto db = sqlite_open(file(), options);
        if (!db) std::abort();
        return std::move(*db);
    }

    void sql(const char* statements) const {
        const SqliteHandle db = raw();
        if (!sqlite_exec(db.get(), statements)) std::abort();
    }

    // Every row of the query, its first `columns` columns joined with "|"
    // (NULL as "NULL").
    std::vector<std::string> rows(const char* query, int columns = 1) const {
        const SqliteHandle db = raw();
        auto statement = Statement::prepare(db.get(), query);
        if (!statement) return {"query failed: " + statement.error().text};
        std::vector<std::string> out;
        while (statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < columns; ++i) {
                if (i > 0) row += "|";
                row += statement->is_null(i) ? std::string("NULL") : std::string(statement->column_text(i));
            }
            out.push_back(row);
        }
        return out;
    }
};

}  // namespace pw::testing
