/*
 * Holds the command table as compile-time data and answers questions about it. Small builders fill
 * in the fields that a family of commands shares, so a row states little more than its name, its
 * arguments and where it departs from the family. Lookups hand out pointers into this one array,
 * which stay valid for the whole run. A further function derives from a row what its task must
 * settle before the work, and the rest turn the enums into fixed texts.
 */
#include "commands/command_table.h"

#include <algorithm>

namespace pw {
namespace {

using enum ArgType;
using G = GenerationRule;

// Common base of the two main-loop families. It fixes the generation to None, since reading one
// goes with the session lock, which the main loop must not wait for, and it sets no failure text
// because no task is spawned.
constexpr CommandSpec main_loop(std::string_view name, CommandKind kind, ArgList args = {},
                                WindowRule window = WindowRule::Any) {
    return {name, kind, args, G::None, window, CommandThread::MainLoop, TaskFailureText::None, false};
}

// The one family whose rows choose a window rule; the other builders leave it at Any.
constexpr CommandSpec inline_command(std::string_view name, ArgList args = {}, WindowRule window = WindowRule::Any) {
    return main_loop(name, CommandKind::Inline, args, window);
}

// Leaves the window rule at its default, so these commands answer any window.
constexpr CommandSpec synchronous(std::string_view name, ArgList args = {}) {
    return main_loop(name, CommandKind::Synchronous, args);
}

// Synchronous by kind, but it takes the session lock.
constexpr CommandSpec synchronous_pooled(std::string_view name) {
    // Kind and thread differ on purpose here. The dispatcher picks the route by thread, so these
    // run as pool tasks and need a failure text for a task that does not complete.
    return {name,          CommandKind::Synchronous, {}, G::None, WindowRule::Any, CommandThread::BlockingPool,
            TaskFailureText::Cloud, false};
}

// Runs on the pool like a spawned command, but reads no generation, so its task starts without a
// workspace scope.
constexpr CommandSpec dispatcher_task(std::string_view name, ArgList args = {}) {
    return {name, CommandKind::SpawnedByDispatcher, args, G::None, WindowRule::Any, CommandThread::BlockingPool,
            TaskFailureText::Storage, false};
}

// The last field follows from the rule: G::Header marks a byte-body call, so import_bytes gets
// true and export_asset, with the default Optional, gets false. Passing the rule is enough; the
// two cannot drift apart.
constexpr CommandSpec storage(std::string_view name, ArgList args = {}, G generation = G::Optional,
                              TaskFailureText failure = TaskFailureText::Storage) {
    return {name, CommandKind::Spawned, args, generation, WindowRule::Any, CommandThread::BlockingPool, failure,
            generation == G::Header};
}

// Differs from a plain storage row just in the failure text, which depends on the mode of the
// scope the task has taken by then.
constexpr CommandSpec workspace(std::string_view name, ArgList args = {}) {
    return storage(name, args, G::Optional, TaskFailureText::ByScopeMode);
}

// The generation has no default, so each cloud row must say whether it needs none, a required one,
// or a required one that comes with the workspace scope.
constexpr CommandSpec cloud(std::string_view name, ArgList args, G generation) {
    return {name, CommandKind::Spawned, args, generation, WindowRule::Any, CommandThread::BlockingPool,
            TaskFailureText::Cloud, false};
}

// The order of arguments in a row is behaviour: they are read left to right and the first bad one
// is reported. A cloud_outbox_ack call with both canvasId and revision missing is blamed on
// canvasId. copy_selection fills all six places of an ArgList; a seventh would write past the
// array during constant evaluation and not compile. Adding or removing a row also changes the
// count below and those in the table test.
constexpr CommandSpec kCommands[] = {
    inline_command("desktop_show"),
    inline_command("desktop_channel"),
    inline_command("desktop_portable"),
    inline_command("desktop_autostart", {{"enabled", OptionalBool}}, WindowRule::MainOnly),
    inline_command("desktop_tray_shown", {}, WindowRule::MainOnly),
    inline_command("cloud_device_hint"),
    inline_command("desktop_collector_canvas"),
    inline_command("desktop_take_open_canvas", {}, WindowRule::MainOnlyOrNull),
    inline_command("desktop_reopen_after_update", {{"pending", Bool}}, WindowRule::MainOnly),

    synchronous("desktop_exit"),
    synchronous("desktop_collector_expand", {{"expanded", Bool}, {"width", OptionalNumber}}),
    synchronous("desktop_collector_refresh", {{"settled", OptionalBool}}),
    synchronous("desktop_collector_settled", {{"settled", Bool}}),
    synchronous("set_mac_window_presentation", {{"immersive", Bool}, {"dark", OptionalBool}}),
    synchronous("get_install_language"),
    synchronous("get_system_language"),
    synchronous_pooled("cloud_auth_metadata"),
    synchronous_pooled("cloud_auth_browser_cancel"),

    dispatcher_task("desktop_collector", {{"enabled", Bool}, {"canvasName", Text}}),
    dispatcher_task("desktop_collector_drag"),
    dispatcher_task("desktop_collector_menu",
                    {{"openLabel", Text}, {"settingsLabel", Text}, {"hideLabel", Text}, {"quitLabel", Text}}),
    dispatcher_task("fetch_update_page"),

    storage("copy_selection",
            {{"kind", Text}, {"items", AnyJson}, {"text", Text}, {"html", Text}, {"png", Text}, {"asset", OptionalText}}),
    storage("export_asset", {{"id", Text}, {"path", Text}}),
    storage("export_originals", {{"entries", TextPairList}, {"folder", Text}}),
    storage("read_clipboard_selection"),
    storage("read_asset_bytes", {{"id", Text}}),
    workspace("load_workspace"),
    workspace("save_workspace", {{"workspace", AnyJson}}),
    workspace("checkpoint_workspace", {{"workspace", AnyJson}}),
    storage("list_backups"),
    storage("restore_backup", {{"id", Int64}}),
    storage("media_usage", {{"keep", TextList}}),
    storage("remove_unused_media", {{"keep", TextList}}),
    storage("import_files", {{"paths", TextList}}),
    storage("import_bytes", {}, G::Header),
    storage("import_remote_image", {{"url", Text}}),
    storage("fetch_web_page", {{"url", Text}}, G::None),
    storage("import_rgba", {}, G::Header),
    storage("export_project", {{"project", AnyJson}, {"path", Text}}),
    storage("import_project", {{"path", Text}}),

    cloud("cloud_auth_status", {}, G::None),
    cloud("cloud_auth_request", {{"email", Text}}, G::None),
    cloud("cloud_feedback", {{"feedback", AnyJson}}, G::None),
    cloud("cloud_auth_verify", {{"challenge", Text}, {"token", Text}}, G::None),
    cloud("cloud_auth_password", {{"email", Text}, {"password", SecretText}}, G::None),
    cloud("cloud_auth_logout", {}, G::Required),
    cloud("cloud_workspace_select", {{"mode", WorkspaceMode}}, G::Required),
    cloud("cloud_auth_browser_start", {{"language", OptionalText}}, G::None),
    cloud("cloud_auth_browser_finish", {}, G::None),
    cloud("cloud_api_request",
          {{"method", Text}, {"path", Text}, {"body", OptionalAnyJson}, {"revision", OptionalText}}, G::Required),
    cloud("cloud_asset_info", {{"assetId", Text}, {"source", Text}}, G::Required),
    cloud("cloud_asset_upload_part",
          {{"assetId", Text}, {"source", Text}, {"uploadId", Text}, {"partNumber", UInt32}, {"sha256", Text}},
          G::Required),
    cloud("cloud_asset_download", {{"localAssetId", Text}, {"assetId", Text}}, G::Required),
    cloud("cloud_copy_local_project", {{"project", AnyJson}, {"destinationId", OptionalText}}, G::Required),
    cloud("cloud_copy_asset_to_device", {{"assetId", Text}}, G::Required),
    cloud("cloud_inactive_canvas_catalog", {}, G::Required),
    cloud("cloud_outbox_list", {{"statusOnly", OptionalBool}}, G::RequiredScope),
    cloud("cloud_outbox_work", {}, G::RequiredScope),
    cloud("cloud_outbox_get", {{"canvasId", Text}}, G::RequiredScope),
    cloud("cloud_mark_live",
          {{"workspace", AnyJson}, {"canvasId", Text}, {"revision", Text}, {"expectedMutation", OptionalText}},
          G::RequiredScope),
    cloud("cloud_live_bindings", {}, G::RequiredScope),
    cloud("cloud_outbox_enable", {{"canvasId", Text}}, G::RequiredScope),
    cloud("cloud_outbox_ack",
          {{"canvasId", Text}, {"mutationId", Text}, {"revision", Text}, {"withoutSnapshots", OptionalBool}},
          G::RequiredScope),
    cloud("cloud_outbox_block",
          {{"canvasId", Text}, {"mutationId", Text}, {"reason", BlockedReason}, {"withoutSnapshots", OptionalBool}},
          G::RequiredScope),
    cloud("cloud_outbox_resume", {{"canvasId", Text}, {"reason", BlockedReason}}, G::RequiredScope),
    cloud("cloud_outbox_adopt", {{"canvasId", Text}, {"project", AnyJson}, {"revision", Text}}, G::RequiredScope),
    cloud("cloud_outbox_resolve_conflict",
          {{"canvasId", Text}, {"project", AnyJson}, {"revision", Text}, {"keepLocal", OptionalBool}},
          G::RequiredScope),
    cloud("cloud_transfer_get", {{"key", Text}}, G::RequiredScope),
    cloud("cloud_transfer_put", {{"key", Text}, {"value", AnyJson}}, G::RequiredScope),
};

// Makes a lost or added row a compile error until the number is changed deliberately.
static_assert(std::size(kCommands) == 70);

}  // namespace

// The span views a static array, so callers may keep it, and pointers to its rows, for as long as
// the program runs.
std::span<const CommandSpec> command_table() { return kCommands; }

// A linear scan is enough for 70 rows. The result points at the row itself, so two lookups of one
// name give the same address, and callers must handle nullptr for an unknown name.
const CommandSpec* find_command(std::string_view name) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [name](const CommandSpec& spec) { return spec.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

// Decides in two steps. Three commands are exempted by name first; their rows have an optional
// generation and would otherwise get the scope before their own checks or download. After that the
// generation rule decides, and the thread and name prefix settle what it leaves open.
TaskContextRule task_context_rule(const CommandSpec& spec) {
    // export_originals checks its selection and folder before it takes the scope.
    if (spec.name == "export_originals") return TaskContextRule::None;
    // import_remote_image downloads first and takes the scope afterwards.
    if (spec.name == "import_remote_image") return TaskContextRule::None;
    // copy_selection checks its selection, format and picture before it takes the scope.
    if (spec.name == "copy_selection") return TaskContextRule::None;
    // load_workspace (Optional) and cloud_outbox_list (RequiredScope) both end in WorkspaceScope.
    // cloud_auth_logout (Required) leaves the switch and gets the cloud context below.
    switch (spec.generation) {
    case G::Optional:
    case G::RequiredScope:
        return TaskContextRule::WorkspaceScope;
    case G::Header:  // the byte-body wrapper reads its header, then takes the scope itself
        return TaskContextRule::None;
    case G::None:
    case G::Required:
        // These two rules do not tell cloud work from other work, so the choice is left to the
        // test after the switch.
        break;
    }
    // Both halves are needed. cloud_device_hint has the prefix but runs on the main loop, and
    // fetch_web_page runs on the pool without the prefix; neither gets a cloud context.
    if (spec.thread == CommandThread::BlockingPool && spec.name.starts_with("cloud_")) {
        return TaskContextRule::CloudContext;
    }
    // Reached by main-loop commands, by the tasks the dispatcher starts itself and by
    // fetch_web_page.
    return TaskContextRule::None;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. The empty text after it answers a value outside the enum.
std::string_view command_kind_name(CommandKind kind) {
    switch (kind) {
    case CommandKind::Inline: return "inline";
    case CommandKind::Synchronous: return "synchronous";
    case CommandKind::SpawnedByDispatcher: return "spawnedByDispatcher";
    case CommandKind::Spawned: return "spawned";
    }
    return "";
}

// The texts are not always the enumerator's name in another case: AnyJson gives "json" and
// OptionalAnyJson "optionalJson". A renamed enumerator therefore leaves the text as it is.
std::string_view arg_type_name(ArgType type) {
    switch (type) {
    case Text: return "text";
    case OptionalText: return "optionalText";
    case SecretText: return "secretText";
    case AnyJson: return "json";
    case OptionalAnyJson: return "optionalJson";
    case TextList: return "textList";
    case TextPairList: return "textPairList";
    case Bool: return "bool";
    case OptionalBool: return "optionalBool";
    case Int64: return "int64";
    case UInt32: return "uint32";
    case Number: return "number";
    case OptionalNumber: return "optionalNumber";
    case WorkspaceMode: return "workspaceMode";
    case BlockedReason: return "blockedReason";
    }
    return "";
}

// Required and RequiredScope keep separate texts although both are read first, because just the
// second brings the workspace scope with it.
std::string_view generation_rule_name(GenerationRule rule) {
    switch (rule) {
    case G::None: return "none";
    case G::Optional: return "optional";
    case G::Required: return "required";
    case G::RequiredScope: return "requiredScope";
    case G::Header: return "header";
    }
    return "";
}

// Keeps the two restricted rules apart, since they answer a foreign window differently: one with
// an error, the other with null.
std::string_view window_rule_name(WindowRule rule) {
    switch (rule) {
    case WindowRule::Any: return "any";
    case WindowRule::MainOnly: return "mainOnly";
    case WindowRule::MainOnlyOrNull: return "mainOnlyOrNull";
    }
    return "";
}

// A plain either-or: a third thread value would come out as "blockingPool" until this becomes a
// switch.
std::string_view command_thread_name(CommandThread thread) {
    return thread == CommandThread::MainLoop ? "mainLoop" : "blockingPool";
}

}  // namespace pw
