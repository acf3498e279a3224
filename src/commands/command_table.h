#pragma once
// The program's 68 commands as data: name, kind, arguments with their types,
// how expectedGeneration is read, which windows may call, where the work runs
// and what a task that fails to complete answers. The dispatcher, the argument
// reader and the UI's typed command list all come from this one table.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace pw {

enum class CommandKind {
    Inline,               // the dispatcher does the work and answers
    Synchronous,          // a plain function answers on the main loop
    SpawnedByDispatcher,  // started as a task by the dispatcher itself
    Spawned,              // the command's wrapper runs as a task
};

enum class ArgType {
    Text,
    OptionalText,
    SecretText,  // a text wiped from memory once the command is done (a password)
    AnyJson,          // any JSON value, passed on unchanged (null included)
    OptionalAnyJson,  // absent or null reads as none
    TextList,
    TextPairList,
    Bool,
    OptionalBool,
    Int64,
    UInt32,
    Number,
    OptionalNumber,
    WorkspaceMode,  // "local" or "cloud"
    BlockedReason,  // "needs_login", "quota_exceeded", "conflict", "remote_deleted", "error"
};

enum class GenerationRule {
    None,           // not read
    Optional,       // read after the own arguments; absent only at generation 0, local mode
    Required,       // read first; compared by the work's session gate
    RequiredScope,  // read first; the workspace scope is taken with it
    Header,         // "x-plumweft-generation" of a byte-body call
};

enum class WindowRule {
    Any,
    MainOnly,        // another window gets the error "unavailable"
    MainOnlyOrNull,  // another window gets null
};

// Where the dispatcher runs the command. Commands that take the session lock
// never run on the main loop, even when their kind is synchronous, so the
// main loop never waits for that lock.
enum class CommandThread { MainLoop, BlockingPool };

enum class TaskFailureText {
    None,         // runs on the main loop; nothing to fail
    Storage,      // "后台存储任务失败：" + the description
    Cloud,        // "cloud_task_failed"
    ByScopeMode,  // Storage in local mode, Cloud in cloud mode
};

struct ArgSpec {
    std::string_view name;
    ArgType type;
};

// Up to six arguments, kept inline so the table stays constexpr.
class ArgList {
public:
    constexpr ArgList() = default;
    constexpr ArgList(std::initializer_list<ArgSpec> args) {
        for (const ArgSpec& arg : args) items_[count_++] = arg;
    }
    constexpr const ArgSpec* begin() const { return items_.data(); }
    constexpr const ArgSpec* end() const { return items_.data() + count_; }
    constexpr std::size_t size() const { return count_; }

private:
    std::array<ArgSpec, 6> items_{};
    std::size_t count_ = 0;
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    ArgList args;  // in reading order, besides expectedGeneration
    GenerationRule generation;
    WindowRule window;
    CommandThread thread;
    TaskFailureText task_failure;
    bool byte_body;  // the call carries raw bytes and headers instead of JSON
};

std::span<const CommandSpec> command_table();

// Byte-for-byte match; nullptr for anything else (case and spaces count).
const CommandSpec* find_command(std::string_view name);

// What the task settles before its work.
enum class TaskContextRule {
    None,          // no state (or only what the work takes itself)
    WorkspaceScope,  // capture_workspace_scope with the generation
    CloudContext,  // get_cloud_context; a required generation goes to the work
};
TaskContextRule task_context_rule(const CommandSpec& spec);

std::string_view command_kind_name(CommandKind kind);
std::string_view arg_type_name(ArgType type);
std::string_view generation_rule_name(GenerationRule rule);
std::string_view window_rule_name(WindowRule rule);
std::string_view command_thread_name(CommandThread thread);

}  // namespace pw
