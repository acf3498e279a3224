#include "cloud/outbox/outbox_commands.h"

#include <string>
#include <utility>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_listing.h"

namespace pw {
namespace {

std::string record_or_null(const std::optional<CanvasState>& state) {
    return state ? serialize_canvas_state_answer(*state) : std::string("null");
}

}  // namespace

Result<SessionGuard> pass_cloud_task_gate(const CapturedScope& captured) {
    const CloudContext& context = *captured.context;
    SessionGuard session = TRY(recheck_workspace_scope(context, captured.scope));
    const bool session_live = session->session && context.clock().unix_seconds() < session->session->expires_at;
    if (!captured.scope.account_id || !session_live) return fail(std::string(kCloudSessionRequired));
    return session;
}

Result<OutboxTask> begin_outbox_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const CloudContext& context = *captured.context;
    SessionGuard session = TRY(pass_cloud_task_gate(captured));
    OutboxHandle outbox = TRY(open_outbox_database(context.data_folder(), *captured.scope.account_id, options));
    return OutboxTask{std::move(session), std::move(outbox)};
}

namespace {

Result<JsonText> list_answer(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    const std::vector<CanvasState> states = TRY(with_outbox_text(list_canvas_ids(task.outbox)));
    std::string text = "[";
    for (const CanvasState& state : states) {
        if (text.size() > 1) text.push_back(',');
        text.append(serialize_canvas_state_answer(state));
    }
    text.push_back(']');
    return JsonText{std::move(text)};
}

}  // namespace

Result<JsonText> run_cloud_outbox_list_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    return list_answer(captured, options);
}

Result<JsonText> run_cloud_outbox_work_task(const CapturedScope& captured, const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    const std::vector<std::string> answers = TRY(with_outbox_text(list_canvas_work_answers(task.outbox)));
    std::size_t size = 2;
    for (const std::string& answer : answers) size += answer.size() + 1;
    std::string text = "[";
    text.reserve(size);
    for (const std::string& answer : answers) {
        if (text.size() > 1) text.push_back(',');
        text.append(answer);
    }
    text.push_back(']');
    return JsonText{std::move(text)};
}

Result<JsonText> run_cloud_outbox_get_task(const CapturedScope& captured, std::string_view canvas_id,
                                           const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    return JsonText{record_or_null(TRY(with_outbox_text(get_canvas_state(task.outbox, canvas_id))))};
}

Result<JsonText> run_cloud_transfer_get_task(const CapturedScope& captured, std::string_view key,
                                             const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    const auto value = TRY(with_outbox_text(read_transfer_metadata(task.outbox, key)));
    return JsonText{value ? write_outbox_json(*value) : std::string("null")};
}

Result<JsonText> run_cloud_transfer_put_task(const CapturedScope& captured, std::string_view key, const Json& value,
                                             const OutboxOpenOptions& options) {
    const OutboxTask task = TRY(begin_outbox_task(captured, options));
    TRY(with_outbox_text(write_transfer_metadata(task.outbox, key, value)));
    return JsonText{"null"};
}

void add_outbox_commands(Dispatcher& dispatcher, OutboxOpenOptions options) {
    // The table takes the scope for these commands, so the wrapper has set it.
    dispatcher.add_task("cloud_outbox_list", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(run_cloud_outbox_list_task(*task.scope, options));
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
