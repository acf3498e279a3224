#pragma once
// One status record read from its rows, inside the caller's transaction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_records.h"
#include "core/sqlite_db.h"

namespace pw {

// None when the outbox has no row for the canvas. Both rows are read before
// any text is parsed; a statement or column failure is 14, a stored text that
// does not parse (or a pending mutation whose id differs from its column) 12,
// and the assembled record must pass validate_canvas_state for the account.
OutboxResult<std::optional<CanvasState>> read_canvas_state(sqlite3* db, std::string_view canvas_id,
                                                           std::string_view account_id);

// The same record as the sync engine's work answer (serialize_canvas_work_answer),
// with the same failures. A latest text that passed validation before is not
// built into a tree again: its pending text, when it is that text's record,
// is the answer's pending as stored.
OutboxResult<std::optional<std::string>> read_canvas_work_answer(sqlite3* db, std::string_view canvas_id,
                                                                 std::string_view account_id);

// Every record's status answer (serialize_canvas_status_answer) in ascending
// byte order of canvas id, each checked by validate_canvas_status, the first
// failure failing the whole read. One statement over the covering status
// index: no snapshot text is read, so the time does not grow with them.
OutboxResult<std::vector<std::string>> read_canvas_status_answers(sqlite3* db, std::string_view account_id);

}  // namespace pw
