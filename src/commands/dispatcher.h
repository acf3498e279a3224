#pragma once
// The one dispatcher of the program's commands, and the bridge's handler. It
// matches the name against the command table; a name that is not there, or
// whose owner has not registered a handler, answers "Command <name> not
// found". Main-loop commands run at once. Every other command runs as one
// task on the blocking pool, where the wrapper reads the arguments, settles
// the workspace scope or the cloud context, runs the work and answers; a task
// that does not complete answers the command's task-failure text. Each call is
// answered exactly once.

#include "host/command_bridge.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "commands/app_state.h"
#include "commands/command_args.h"
#include "commands/command_table.h"
#include "commands/main_loop.h"
#include "core/blocking_pool.h"
#include "core/json.h"
#include "core/once_responder.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kStorageTaskFailedPrefix = "后台存储任务失败：";
inline constexpr std::string_view kCloudTaskFailed = "cloud_task_failed";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kMainWindowLabel = "main";

struct RawBytes {
    std::string bytes;
};

// JSON already written, for answers whose records fix the order of their
// keys (the value model keeps keys sorted).
struct JsonText {
    std::string text;
};

// A command's success: a JSON value, or raw bytes for the one command that
// answers bytes.
using CommandOutput = std::variant<Json, RawBytes, JsonText>;

using Responder = OnceResponder<BridgeReply>;

// The calling window's label; the host's text when the call came from a web
// view that is not a window.
Result<std::string> webview_window_of_call(const BridgeRequest& request);

BridgeReply reply_of(Result<CommandOutput> outcome);

struct InlineCall {
    const CommandSpec& spec;
    const BridgeRequest& request;
    const CommandArgs& args;
};

// What a pooled command's work receives, settled by the wrapper.
struct TaskContext {
    const CommandSpec& spec;
    const AppState& app;
    const BridgeRequest& request;  // headers and raw body of byte-body commands
    const CommandArgs& args;
    std::optional<CapturedScope> scope;   // commands that take the workspace scope
    std::shared_ptr<CloudContext> cloud;  // cloud commands that take the cloud context
    MainLoop& main_loop;
};

using InlineHandler = std::function<Result<CommandOutput>(const InlineCall&)>;
using TaskHandler = std::function<Result<CommandOutput>(TaskContext&)>;

class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const AppState> app, BlockingPool& pool, MainLoop& main_loop);

    // For commands the table runs on the main loop. Registering a name that is
    // not in the table, on the wrong side, or twice, is a programmer error.
    void add_inline(std::string_view name, InlineHandler handler);
    // For commands the table runs on the blocking pool.
    void add_task(std::string_view name, TaskHandler handler);

    bool handles(std::string_view name) const;

    // Called on the main loop; never blocks on a command's locks.
    void handle(BridgeRequest request, BridgeRespond respond);
    BridgeHandler bridge_handler();

    const AppState& app() const { return *app_; }

private:
    struct Entry {
        const CommandSpec* spec = nullptr;
        InlineHandler inline_handler;
        TaskHandler task_handler;
    };

    Entry& add(std::string_view name, CommandThread thread);
    void run_inline(const Entry& entry, BridgeRequest request, const Responder& respond) const;
    void spawn_task(const Entry& entry, BridgeRequest request, const Responder& respond);

    std::shared_ptr<const AppState> app_;
    BlockingPool& pool_;
    MainLoop& main_loop_;
    std::unordered_map<std::string_view, Entry> entries_;
};

}  // namespace pw
