/*
 * Routes a bridge call to its registered handler and turns the outcome into one reply. A call is
 * looked up by name, held against the window rule of its row, and then run either directly on the
 * main loop or as a pool task, with its arguments read just before the handler. Pool tasks may
 * also take a workspace scope or a cloud context first. Handlers must be registered before their
 * commands are called, since an unregistered name is answered as not found.
 */
#include "commands/dispatcher.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "core/secret.h"

namespace pw {
namespace {

constexpr std::string_view kNotAWindow = "the calling web view is not a window";

// The cloud text is fixed and drops the description; the storage text carries it. ByScopeMode
// counts as cloud just when the mode is Cloud.
std::string task_failure_text(TaskFailureText rule, WorkspaceMode mode, std::string_view description) {
    const bool cloud = rule == TaskFailureText::Cloud ||
                       (rule == TaskFailureText::ByScopeMode && mode == WorkspaceMode::Cloud);
    if (cloud) return std::string(kCloudTaskFailed);
    return std::string(kStorageTaskFailedPrefix) + std::string(description);
}

BridgeReply error_of(std::string text) { return BridgeReply{BridgeReply::Kind::Error, std::move(text)}; }

// The window rule of the table, applied before any argument is read.
std::optional<BridgeReply> refuse_window(const CommandSpec& spec, const BridgeRequest& request) {
    // Returns before looking at the label, so a call without a window label still reaches an
    // unrestricted command.
    if (spec.window == WindowRule::Any) return std::nullopt;
    auto window = webview_window_of_call(request);
    if (!window) return error_of(window.error().text);
    if (*window == kMainWindowLabel) return std::nullopt;
    if (spec.window == WindowRule::MainOnly) return error_of(std::string(kUnavailable));
    return BridgeReply{BridgeReply::Kind::JsonValue, "null"};
}

}  // namespace

Result<std::string> webview_window_of_call(const BridgeRequest& request) {
    if (request.window_label.empty()) return fail(std::string(kNotAWindow));
    return request.window_label;
}

// JsonText is already serialized and is passed on as it is; a Json value is turned into text here.
// Raw bytes keep their own reply kind.
BridgeReply reply_of(Result<CommandOutput> outcome) {
    if (!outcome) return error_of(std::move(outcome.error().text));
    if (auto* bytes = std::get_if<RawBytes>(&*outcome)) {
        return BridgeReply{BridgeReply::Kind::Bytes, std::move(bytes->bytes)};
    }
    if (auto* text = std::get_if<JsonText>(&*outcome)) {
        return BridgeReply{BridgeReply::Kind::JsonValue, std::move(text->text)};
    }
    return BridgeReply{BridgeReply::Kind::JsonValue, to_json_text(std::get<Json>(*outcome))};
}

Dispatcher::Dispatcher(std::shared_ptr<const AppState> app, BlockingPool& pool, MainLoop& main_loop)
    : app_(std::move(app)), pool_(pool), main_loop_(main_loop) {}

// Aborts on a name missing from the table, on a handler of the wrong sort for the row's thread and
// on a second registration. The entry is keyed by the row's own name, which outlives whatever text
// the caller passed.
Dispatcher::Entry& Dispatcher::add(std::string_view name, CommandThread thread) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr || spec->thread != thread || entries_.contains(spec->name)) std::abort();
    Entry& entry = entries_[spec->name];
    entry.spec = spec;
    return entry;
}

void Dispatcher::add_inline(std::string_view name, InlineHandler handler) {
    add(name, CommandThread::MainLoop).inline_handler = std::move(handler);
}

// The thread decides, not the kind: cloud_auth_metadata is synchronous by kind but must be
// registered here.
void Dispatcher::add_task(std::string_view name, TaskHandler handler) {
    add(name, CommandThread::BlockingPool).task_handler = std::move(handler);
}

bool Dispatcher::handles(std::string_view name) const { return entries_.contains(name); }

BridgeHandler Dispatcher::bridge_handler() {
    // Captures this, so the dispatcher must outlive the returned handler.
    return [this](BridgeRequest request, BridgeRespond respond) { handle(std::move(request), std::move(respond)); };
}

void Dispatcher::handle(BridgeRequest request, BridgeRespond respond) {
    auto it = entries_.find(request.command);
    if (it == entries_.end()) {
        respond(error_of("Command " + request.command + " not found"));
        return;
    }
    const Entry& entry = it->second;
    const CommandSpec& spec = *entry.spec;
    // Should the answer get lost on the way (a handler that forgot, a task
    // dropped unrun), the caller still hears the command's failure text.
    const Responder responder(std::move(respond),
                              error_of(task_failure_text(spec.task_failure == TaskFailureText::None
                                                             ? TaskFailureText::Storage
                                                             : spec.task_failure,
                                                         WorkspaceMode::Local, "task was dropped")));
    // Comes before the arguments are read, so a refused window gets the same answer whether its
    // arguments are good or bad.
    if (auto refused = refuse_window(spec, request)) {
        responder.respond(std::move(*refused));
        return;
    }
    if (spec.thread == CommandThread::MainLoop) {
        run_inline(entry, std::move(request), responder);
    } else {
        spawn_task(entry, std::move(request), responder);
    }
}

void Dispatcher::run_inline(const Entry& entry, BridgeRequest request, const Responder& respond) const {
    auto args = read_command_args(*entry.spec, request);
    if (!args) {
        respond.respond(error_of(std::move(args.error().text)));
        return;
    }
    // args lives in this frame and cannot be copied, so a handler that finishes its work later
    // must take what it needs out of it before returning.
    respond.respond(reply_of(entry.inline_handler(InlineCall{*entry.spec, request, *args})));
}

void Dispatcher::spawn_task(const Entry& entry, BridgeRequest request, const Responder& respond) {
    // The mode of the accepted scope decides the failure text of the
    // workspace commands; before a scope exists it is local.
    auto mode = std::make_shared<std::atomic<WorkspaceMode>>(WorkspaceMode::Local);
    const CommandSpec& spec = *entry.spec;
    // The task keeps what it uses alive by itself; it may outlive the call
    // that spawned it.
    auto work = [app = app_, &main_loop = main_loop_, &spec, handler = entry.task_handler,
                 request = std::move(request), respond, mode]() mutable {
        // The inner lambda gives TRY a place to return to: a failure ends up in answer and still
        // reaches the single respond below. Its arguments are destroyed on leaving it, so a secret
        // text is wiped before the reply goes out.
        auto answer = [&]() -> Result<CommandOutput> {
            const CommandArgs args = TRY(read_command_args(spec, request));
            TaskContext context{spec, *app, request, args, std::nullopt, nullptr, main_loop};
            switch (task_context_rule(spec)) {
            case TaskContextRule::WorkspaceScope:
                context.scope = TRY(capture_workspace_scope(*app, args.generation));
                // Stored before the handler runs, so that a save_workspace task that breaks off in
                // cloud mode is reported with the cloud text. Until then the storage text applies.
                mode->store(context.scope->scope.mode);
                break;
            case TaskContextRule::CloudContext:
                context.cloud = TRY(get_cloud_context(*app));
                break;
            case TaskContextRule::None:
                break;
            }
            return handler(context);
        }();
        respond.respond(reply_of(std::move(answer)));
        // The parsed argument was a copy, and the body still holds the password text. It is zeroed
        // last because the handler can read the request until it returns.
        if (carries_secret(spec)) zero_secret_text(request.body);
    };
    // Shares the responder and the mode with the work, and reads the mode when it is called, not
    // when the task is spawned.
    auto incomplete = [&spec, respond, mode](std::string description) {
        respond.respond(error_of(task_failure_text(spec.task_failure, mode->load(), description)));
    };
    pool_.spawn(std::move(work), std::move(incomplete));
}

}  // namespace pw
