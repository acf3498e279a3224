/*
 * Records that a canvas is now live at a given revision and lists those records. Marking a canvas
 * live removes its outbox row and queued mutation, stores the binding and writes the supplied
 * workspace, all in one transaction, so a canvas is not left half moved. The two task functions
 * run this work on an outbox opened through begin_outbox_task, and the registered commands pass
 * them their arguments.
 */
#include "cloud/outbox/live_bindings.h"

#include <utility>

#include "cloud/outbox/canvas_state_rows.h"
#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_commands.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/sqlite_db.h"

namespace pw {
namespace {

// Folds any failed SQL step into StorageFailed, so callers see an outbox error code in place of
// the step's own message.
OutboxResult<void> storage(Result<void> step) {
    if (!step) return fail(OutboxError::StorageFailed);
    return {};
}

// Anything without a projects array counts as not listing the canvas, so odd input gives false.
bool lists_canvas(const Json& workspace, std::string_view canvas_id) {
    if (!workspace.is_object()) return false;
    const auto projects = workspace.find("projects");
    return projects != workspace.end() && projects->is_array() && find_project_by_id(*projects, canvas_id) != nullptr;
}

// A missing row and a row with nothing queued are treated alike: both match only when no mutation
// is expected. If the caller expects m1 and the row holds m2, or holds none, the answer is
// ResponseMismatch and the newer state is kept.
OutboxResult<void> check_expected_mutation(const std::optional<CanvasState>& row,
                                           const std::optional<std::string>& expected) {
    std::optional<std::string> pending;
    if (row && row->pending) pending = row->pending->mutation_id;
    if (!same_optional_text(pending, expected)) return fail(OutboxError::ResponseMismatch);
    return {};
}

}  // namespace

// The arguments are checked before the transaction begins, so bad input never takes the write
// lock. Every later failure returns before the commit, which is the last step.
OutboxResult<void> mark_canvas_live(const OutboxHandle& outbox, const Json& workspace, std::string_view canvas_id,
                                    std::string_view binding, const std::optional<std::string>& expected_mutation) {
    TRY(parse_outbox_identifier(canvas_id));
    TRY(check_cloud_revision(binding));
    const std::string text = TRY(prepare_cloud_workspace_json(workspace));
    // The canvas loses its row but not its place in the workspace, so the copy about to be stored
    // must still list it.
    if (!lists_canvas(workspace, canvas_id)) return fail(OutboxError::InvalidDescription);

    // An immediate transaction takes the write lock up front, so no other connection can queue or
    // acknowledge a mutation between the check below and the deletes.
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    const auto row = TRY(read_canvas_state(outbox.db(), canvas_id, outbox.account_id()));
    TRY(check_expected_mutation(row, expected_mutation));

    sqlite3* db = outbox.db();
    // A canvas without a row or a queued mutation is fine here: the deletes match nothing and the
    // binding is still stored.
    TRY(storage(sqlite_run(db, "DELETE FROM pending_mutations WHERE canvas_id=?1", canvas_id)));
    TRY(storage(sqlite_run(db, "DELETE FROM cloud_canvases WHERE canvas_id=?1", canvas_id)));
    // Marking a canvas that is already live replaces its revision, so there is one binding for
    // each canvas.
    TRY(storage(sqlite_run(db,
                           "INSERT INTO live_bindings(canvas_id,base_revision) VALUES (?1,?2) "
                           "ON CONFLICT(canvas_id) DO UPDATE SET base_revision=excluded.base_revision",
                           canvas_id, binding)));
    TRY(write_cloud_workspace(outbox, text));
    // The stored copy must still agree with every row that stays linked.
    TRY(read_cloud_workspace(outbox));
    return commit_outbox_transaction(transaction);
}

OutboxResult<std::map<std::string, std::string>> read_live_bindings(const OutboxHandle& outbox) {
    TRY(check_outbox_owner(outbox, false));
    auto statement = Statement::prepare(outbox.db(), "SELECT canvas_id,base_revision FROM live_bindings");
    if (!statement) return fail(OutboxError::StorageFailed);
    std::map<std::string, std::string> bindings;
    while (true) {
        // The result has two layers: the outer one fails on a database error, and the inner one is
        // false once the rows run out.
        const auto row = statement->step();
        if (!row) return fail(OutboxError::StorageFailed);
        if (!*row) break;
        // The text is copied into strings because SQLite may reuse a column's memory at the next
        // step.
        bindings.insert_or_assign(std::string(statement->column_text(0)), std::string(statement->column_text(1)));
    }
    return bindings;
}

Result<CommandOutput> run_cloud_mark_live_task(const CapturedScope& captured, const Json& workspace,
                                               std::string_view canvas_id, std::string_view binding,
                                               const std::optional<std::string>& expected_mutation,
                                               const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    TRY(with_outbox_text(mark_canvas_live(task.outbox, workspace, canvas_id, binding, expected_mutation)));
    return Json(nullptr);
}

Result<CommandOutput> run_cloud_live_bindings_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    const auto bindings = TRY(with_outbox_text(read_live_bindings(task.outbox)));
    // Starting from an object makes an account without bindings answer {} and not null.
    Json answer = Json::object();
    for (const auto& [canvas_id, binding] : bindings) answer[canvas_id] = binding;
    return JsonText{write_outbox_json(answer)};
}

void add_live_binding_commands(Dispatcher& dispatcher, OutboxOpenOptions options) {
    dispatcher.add_task("cloud_mark_live", [options](TaskContext& task) -> Result<CommandOutput> {
        // Leaving expectedMutation out states that nothing should be queued, so the command is
        // refused if a mutation is pending.
        return run_cloud_mark_live_task(*task.scope, task.args.json("workspace"), task.args.text("canvasId"),
                                        task.args.text("revision"), task.args.optional_text("expectedMutation"),
                                        options);
    });
    dispatcher.add_task("cloud_live_bindings", [options](TaskContext& task) -> Result<CommandOutput> {
        return run_cloud_live_bindings_task(*task.scope, options);
    });
}

}  // namespace pw
