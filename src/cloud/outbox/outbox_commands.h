#pragma once
// The web UI's read access to the outbox and its transfer store:
// cloud_outbox_list, cloud_outbox_get, cloud_transfer_get and
// cloud_transfer_put. Each task re-checks the scope it was accepted under,
// passes the session gate and keeps the session lock until its outbox
// connection is closed, so no two outbox tasks of the process overlap.

#include <optional>
#include <string_view>

#include "cloud/cloud_context.h"
#include "cloud/outbox/outbox_database.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// An open outbox under the session lock; the connection closes before the
// lock is released (members end in reverse order).
struct OutboxTask {
    SessionGuard session;
    OutboxHandle outbox;
};

// The scope again, then an account in the scope with an installed,
// unexpired session in either mode ("cloud_session_required"); the session
// lock stays held in the guard.
Result<SessionGuard> pass_cloud_task_gate(const CapturedScope& captured);

// The scope again, then an account in the scope with an installed,
// unexpired session in either mode ("cloud_session_required"), then the
// account's outbox in the context's data folder.
Result<OutboxTask> begin_outbox_task(const CapturedScope& captured, const OutboxOpenOptions& options);

// Full: every record as cloud_outbox_get answers it. StatusOnly (the
// argument statusOnly: true): each as serialize_canvas_status_answer, for the
// canvas list, which reloads at every engine state and never reads the
// snapshots.
enum class ListedFields { Full, StatusOnly };
Result<JsonText> run_cloud_outbox_list_task(const CapturedScope& captured, const OutboxOpenOptions& options,
                                            ListedFields fields = ListedFields::Full);
// The list's records narrowed to what the sync engine reads: the same
// checks and order, each record as {canvasId, pending, blocked}.
Result<JsonText> run_cloud_outbox_work_task(const CapturedScope& captured, const OutboxOpenOptions& options);
Result<JsonText> run_cloud_outbox_get_task(const CapturedScope& captured, std::string_view canvas_id,
                                           const OutboxOpenOptions& options);
Result<JsonText> run_cloud_transfer_get_task(const CapturedScope& captured, std::string_view key,
                                             const OutboxOpenOptions& options);
Result<JsonText> run_cloud_transfer_put_task(const CapturedScope& captured, std::string_view key, const Json& value,
                                             const OutboxOpenOptions& options);

// Tests name a fault-injecting SQLite VFS through the options.
void add_outbox_commands(Dispatcher& dispatcher, OutboxOpenOptions options = {});

}  // namespace pw
