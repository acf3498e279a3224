/*
 * Answers the outbox and transfer commands with JSON text. add_outbox_commands registers a
 * dispatcher task for each command, which hands the captured scope and its arguments to a run
 * function. Each run function calls begin_outbox_task, which passes the session gate before it
 * opens the account's database, and keeps the returned OutboxTask until it returns, so the session
 * lock covers the whole read or write. The first failure ends the task through TRY and becomes its
 * result.
 */
#include "cloud/outbox/outbox_commands.h"

#include <string>
#include <utility>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_listing.h"

namespace pw {
namespace {

// A canvas without a record is answered with JSON null, not with an error.
std::string record_or_null(const std::optional<CanvasState>& state) {
    return state ? serialize_canvas_state_answer(*state) : std::string("null");
}

}  // namespace

Result<SessionGuard> pass_cloud_task_gate(const CapturedScope& captured) {
    const CloudContext& context = *captured.context;
    SessionGuard session = TRY(recheck_workspace_scope(context, captured.scope));
    // The session is read through the guard, so it cannot be replaced between this check and the
    // caller's work. The end is exclusive: with expires_at 100, second 99 passes and second 100 is
    // refused.
    const bool session_live = session->session && context.clock().unix_seconds() < session->session->expires_at;
    // The account is checked here too, and begin_outbox_task relies on that when it dereferences
    // account_id.
    if (!captured.scope.account_id || !session_live) return fail(std::string(kCloudSessionRequired));
    return session;
}

Result<OutboxTask> begin_outbox_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const CloudContext& context = *captured.context;
    SessionGuard session = TRY(pass_cloud_task_gate(captured));
    // Opened only after the gate has passed, so a refused call does not reach the data folder.
    OutboxHandle outbox = TRY(open_outbox_database(context.data_folder(), *captured.scope.account_id, options));
    return OutboxTask{std::move(session), std::move(outbox)};
}

namespace {

// The texts of the records, as one JSON array.
template <typename Records, typename TextOf>
JsonText json_array_answer(const Records& records, TextOf text_of) {
    std::string text = "[";
    for (const auto& record : records) {
        // A length above 1 means that something follows the opening bracket, so a comma is due.
        // Records a and b grow the text from "[" to "[a", "[a," and "[a,b"; without records the
        // result is "[]".
        if (text.size() > 1) text.push_back(',');
        text.append(text_of(record));
    }
    text.push_back(']');
    return JsonText{std::move(text)};
}

}  // namespace

Result<JsonText> run_cloud_outbox_list_task(const CapturedScope& captured, const OutboxOpenOptions& options,
                                            ListedFields fields) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    if (fields == ListedFields::StatusOnly) {
        const std::vector<std::string> answers = TRY(with_outbox_text(list_canvas_status_answers(task.outbox)));
        // The texts are already serialized. The explicit return type makes the lambda hand out a
        // reference; a deduced one would copy each string.
        return json_array_answer(answers, [](const std::string& answer) -> const std::string& { return answer; });
    }
    // Despite its name, this call yields complete CanvasState records, which are serialized one by
    // one.
    const std::vector<CanvasState> states = TRY(with_outbox_text(list_canvas_ids(task.outbox)));
    return json_array_answer(states, [](const CanvasState& state) { return serialize_canvas_state_answer(state); });
}

Result<JsonText> run_cloud_outbox_work_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    const std::vector<std::string> answers = TRY(with_outbox_text(list_canvas_work_answers(task.outbox)));
    return json_array_answer(answers, [](const std::string& answer) -> const std::string& { return answer; });
}

Result<JsonText> run_cloud_outbox_get_task(const CapturedScope& captured, std::string_view canvas_id,
                                           const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    return JsonText{record_or_null(TRY(with_outbox_text(get_canvas_state(task.outbox, canvas_id))))};
}

Result<JsonText> run_cloud_transfer_get_task(const CapturedScope& captured, std::string_view key,
                                             const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    // An absent key is answered as null, the same text as for a stored JSON null, so a caller
    // cannot tell the two apart.
    const auto value = TRY(with_outbox_text(read_transfer_metadata(task.outbox, key)));
    return JsonText{value ? write_outbox_json(*value) : std::string("null")};
}

Result<JsonText> run_cloud_transfer_put_task(const CapturedScope& captured, std::string_view key, const Json& value,
                                             const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    TRY(with_outbox_text(write_transfer_metadata(task.outbox, key, value)));
    return JsonText{"null"};
}

// Each handler captures its own copy of the options, because it runs after this function has
// returned.
void add_outbox_commands(Dispatcher& dispatcher, OutboxOpenOptions options) {
    // The table takes the scope for these commands, so the wrapper has set it.
    dispatcher.add_task("cloud_outbox_list", [options](TaskContext& task) -> Result<CommandOutput> {
        // Without the argument the full records are answered; the caller has to ask for the narrow
        // ones.
        const bool status_only = task.args.optional_bool("statusOnly").value_or(false);
        return TRY(run_cloud_outbox_list_task(*task.scope, options,
                                              status_only ? ListedFields::StatusOnly : ListedFields::Full));
    });
    dispatcher.add_task("cloud_outbox_work", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_outbox_work_task(*task.scope, options));
    });
    dispatcher.add_task("cloud_outbox_get", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_outbox_get_task(*task.scope, task.args.text("canvasId"), options));
    });
    dispatcher.add_task("cloud_transfer_get", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_transfer_get_task(*task.scope, task.args.text("key"), options));
    });
    dispatcher.add_task("cloud_transfer_put", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_transfer_put_task(*task.scope, task.args.text("key"), task.args.json("value"), options));
    });
}

}  // namespace pw
