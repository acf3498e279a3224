/*
 * Loads the account's stored cloud workspace, or starts an empty one, puts the given canvas in it
 * as the active one and saves the result. All changes are made to a copy in memory and written by
 * one save near the end, so a failure before that leaves the stored workspace as it was. The
 * caller's `project` is an output too: it may be replaced by the canvas already stored.
 */
#include "cloud/add_project_to_workspace.h"

#include <optional>
#include <string>
#include <utility>

#include "cloud/outbox/cloud_workspace.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/random.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

Json new_cloud_workspace(const Json& active_id) {
    return Json{{"schemaVersion", 3}, {"activeProjectId", active_id}, {"projects", Json::array()}};
}

// The element whose id has the same JSON type and value.
const Json* find_same_id(const Json& projects, const Json& id) {
    // Elements that are not objects or have no id are passed over, not treated as errors. The
    // pointer refers into `projects` and is valid only until that array changes.
    for (const Json& element : projects) {
        if (!element.is_object()) continue;
        const auto found = element.find("id");
        if (found != element.end() && json_equal(*found, id)) return &element;
    }
    return nullptr;
}

// The version the store would raise the document to, set here, so the
// document answered is the one stored.
void raise_schema_version(Json& workspace) {
    const auto version = workspace.find("schemaVersion");
    if (version == workspace.end() || !version->is_number_integer()) return;
    const int need = canvas_format_version(workspace);
    // Only ever raised: a document at 5 that needs 3 stays at 5. One with no integer version is
    // left alone.
    if (version->get<std::int64_t>() < need) *version = need;
}

}  // namespace

Result<WorkspaceLoad> add_project_to_cloud_workspace(const CloudContext& context, const SessionSnapshot& snapshot,
                                                     Json& project, const OutboxOpenOptions& options) {
    const OutboxHandle outbox = TRY(open_outbox_database(context.data_folder(), snapshot.account_id, options));
    std::optional<Json> stored = TRY(with_outbox_text(check_cloud_workspace(outbox)));
    // Copied out, because `project` may be overwritten below. A project without an id gives null,
    // which the identifier check refuses unless a stored canvas matches it.
    const Json id = project.value("id", Json());
    Json workspace = stored ? std::move(*stored) : new_cloud_workspace(id);
    if (!workspace.is_object()) return fail(std::string(kCloudStorageFailed));
    workspace["activeProjectId"] = id;
    // Looked up after the assignment above, which may insert a key and so invalidate an iterator
    // taken earlier.
    const auto projects = workspace.find("projects");
    if (projects == workspace.end() || !projects->is_array()) return fail(std::string(kCloudStorageFailed));

    std::optional<std::string> enable;
    if (const Json* existing = find_same_id(*projects, id)) {
        // Copied for the caller while the list stays untouched; `enable` stays empty, so the save
        // is given no row to enable.
        project = *existing;
    } else {
        // Checked only for a canvas about to be added; one already stored is accepted under the id
        // it has.
        if (!id.is_string() || !parse_outbox_identifier(id.get_ref<const std::string&>())) {
            return fail(std::string(kCloudInvalidProject));
        }
        projects->push_back(project);
        enable = id.get<std::string>();
    }
    raise_schema_version(workspace);
    TRY(with_outbox_text(save_cloud_workspace(outbox, workspace, enable, system_random())));

    WorkspaceLoad load;
    load.workspace = std::move(workspace);
    load.assets_dir = outbox_account_dir(context.data_folder(), snapshot.checked_account) / "assets";
    return load;
}

}  // namespace pw
