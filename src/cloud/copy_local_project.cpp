/*
 * Copies one canvas of the local workspace into the account's cloud workspace and makes that
 * workspace active. The request passes through checks of mode, session, content and size before a
 * file is touched; then the media files are copied, the canvas gets a new identity, and the save
 * and the switch run together under the session lock. The snapshot taken at the start goes along
 * to the later steps, which can thus notice a session that changed in between. Each step returns
 * its error at once, so the order of the steps decides what a failure leaves behind.
 */
#include "cloud/copy_local_project.h"

#include <cctype>
#include <filesystem>
#include <set>
#include <utility>

#include "cloud/add_project_to_workspace.h"
#include "cloud/asset_assembly.h"
#include "cloud/auth_status.h"
#include "cloud/cloud_transfer.h"
#include "cloud/local_asset_copy.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_records.h"
#include "cloud/session_commands.h"
#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Looks at length, hyphen places and digits, not at version or variant, so the nil UUID passes.
// The cast matters because isxdigit is undefined for negative char values.
bool is_hex_uuid_body(std::string_view text, bool hyphens) {
    if (text.size() != (hyphens ? 36u : 32u)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = hyphens && (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen_place ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A UUID in any of its usual spellings: hyphenated or 32 digits, either case,
// in braces, or after "urn:uuid:".
bool reads_as_uuid(std::string_view text) {
    // The wrappers are recognised by total length around a hyphenated body: 1 + 36 + 1 = 38 for
    // braces and 9 + 36 = 45 for the urn prefix.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") text = text.substr(9);
    return is_hex_uuid_body(text, true) || is_hex_uuid_body(text, false);
}

// The distinct text asset ids of the items, in byte order.
Result<std::set<std::string>> collect_asset_ids(const Json& project) {
    // find gives end() for a value that is no object, so that case fails here together with a
    // missing or non-array "items".
    const auto items = project.find("items");
    if (items == project.end() || !items->is_array()) return fail(std::string(kCloudInvalidProject));
    // A set, so a picture used by three items is copied once. The names are not checked here; a
    // malformed one is refused when the files are copied.
    std::set<std::string> names;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        const auto id = item.find("assetId");
        if (id != item.end() && id->is_string()) names.insert(id->get<std::string>());
    }
    return names;
}

Result<void> copy_media_files(const CloudContext& context, const SessionSnapshot& snapshot,
                              const std::set<std::string>& names) {
    const fs::path local_folder = TRY(check_asset_source(context, snapshot, "local"));
    // Creates the account's folder levels when they are missing, even if the canvas uses no media.
    const fs::path account_folder = TRY(check_asset_source(context, snapshot, "cloud"));
    return copy_local_assets_to_account(context, snapshot, local_folder, account_folder, names);
}

// Both are taken while the lock is held, so an answer written after its release still describes
// the moment of the switch.
struct Switched {
    WorkspaceLoad load;
    AuthStatus status;
};

// The guard lives until the return, so the check, the save and the switch form one step for other
// commands. The copy is passed by reference because the save can replace it: when the destination
// id is already stored, the stored canvas is what comes back.
Result<Switched> switch_under_session_lock(const CloudContext& context, const SessionSnapshot& snapshot,
                                           std::uint64_t expected, Json& copy,
                                           const WorkspaceSelectOptions& options) {
    SessionGuard state = TRY(context.lock_session());
    // The media copy may have taken long, and a sign-out or a switch during it moves the
    // generation.
    if (state->generation != expected) return fail(std::string(kCloudStaleSession));
    // A failure below drops the store just opened; nothing was installed.
    std::shared_ptr<AccountStore> handle = TRY(open_account_store(context, *state, options.account_store));
    WorkspaceLoad load = TRY(add_project_to_cloud_workspace(context, snapshot, copy, options.outbox));
    // After the save, so a failed save leaves the mode and generation as they were. The status
    // below is read after this line and carries the new generation.
    install_workspace_mode(*state, WorkspaceMode::Cloud, std::move(handle));
    return Switched{std::move(load), auth_status_of(*state)};
}

// Assembled as text so that each part keeps the form its own writer gives it. The account id goes
// through the JSON writer to be quoted and escaped, or is null without an account.
std::string copy_answer(const Json& project, const WorkspaceLoad& load, const AuthStatus& status) {
    std::string text = "{\"project\":" + write_canonical_json(project);
    text += ",\"loadResult\":" + write_workspace_load(load);
    text += ",\"generation\":" + std::to_string(status.generation);
    text += ",\"accountId\":" + (status.account_id ? write_canonical_json(Json(*status.account_id)) : "null");
    return text + "}";
}

}  // namespace

Result<JsonText> copy_local_project_to_cloud(const AppState& app, const CloudContext& context,
                                             std::uint64_t expected_generation, const Json& project,
                                             const std::optional<std::string>& destination_id,
                                             const WorkspaceSelectOptions& options) {
    const WorkspaceScope scope = TRY(check_workspace_scope(context, expected_generation));
    // Comes before the session check, so a call in cloud mode gets this answer whatever the state
    // of its media.
    if (scope.mode == WorkspaceMode::Cloud) return fail(std::string(kCloudLocalWorkspaceRequired));
    const SessionSnapshot snapshot = TRY(require_cloud_session(context, expected_generation));
    TRY(validate_project(project));
    // Measured once, before any file is touched, so an oversized canvas
    // copies nothing.
    if (write_outbox_json(project).size() > kMaxDescriptionBytes) return fail(std::string(kCloudProjectTooLarge));
    const std::set<std::string> names = TRY(collect_asset_ids(project));
    TRY(copy_media_files(context, snapshot, names));

    Json copy = TRY(renew_copied_project(context, snapshot, project));
    if (destination_id) {
        // Reached after the media copy, so a refused destination leaves the copied files in the
        // account folder. Upper case and braces pass this check and are refused by the save, with
        // the same error text.
        if (!reads_as_uuid(*destination_id)) return fail(std::string(kCloudInvalidProject));
        copy["id"] = *destination_id;
    }
    const Switched switched = TRY(switch_under_session_lock(context, snapshot, expected_generation, copy, options));
    // Copies made in the local workspace must not paste into the cloud one.
    TRY(clear_clipboard_memory(app));
    // Answers with the copy as the save left it, not with the project that was sent.
    return JsonText{copy_answer(copy, switched.load, switched.status)};
}

// The options are captured by value because the handler outlives this call.
void add_copy_local_project_command(Dispatcher& dispatcher, WorkspaceSelectOptions options) {
    dispatcher.add_task("cloud_copy_local_project", [options](TaskContext& task) -> Result<CommandOutput> {
        return TRY(copy_local_project_to_cloud(task.app, *task.cloud, *task.args.generation, task.args.json("project"),
                                               task.args.optional_text("destinationId"), options));
    });
}

}  // namespace pw
