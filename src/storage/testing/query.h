#pragma once
// The first column of every row a query answers, as text.

#include <string>
#include <vector>

#include "core/sqlite_db.h"

namespace pw::testing {

inline std::vector<std::string> column_texts(sqlite3* db, const char* sql) {
    std::vector<std::string> out;
    auto statement = Statement::prepare(db, sql);
    if (!statement) return {"query failed: " + statement.error().text};
    while (statement->step().value_or(false)) out.emplace_back(statement->column_text(0));
    return out;
}

}  // namespace pw::testing
