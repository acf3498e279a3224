/*
 * Judges a commit's manifest without a database and turns it into the text, name and bindings that
 * the commit works with. The checks run from cheap and general to specific: object, size, versions
 * and canvas id, project, then bindings. The first failure is the answer, and TRY hands a helper's
 * failure straight to the caller. The bindings come last because they are compared with the media
 * of a project that has already passed.
 */
#include "service/commit_manifest.h"

#include <set>
#include <string>

#include "cloud/identifiers.h"
#include "cloud/outbox/outbox_rules.h"
#include "service/asset_records.h"
#include "service/http_answer.h"

namespace pw::service {
namespace {

auto invalid_manifest() { return fail_with(422, "invalid_manifest"); }
auto invalid_binding() { return fail_with(422, "invalid_asset_binding"); }

// A field that is missing or cannot be read as an integer counts as a mismatch, not as a separate
// error.
bool is_exactly(const Json& object, const char* key, std::int64_t value) {
    const auto found = json_int64_field(object, key);
    return found && *found == value;
}

// The rules both editions read a stored description by: the workspace rules
// of one canvas and the cloud's own (identifier, fields, size).
Result<void> check_project(const Json& project, std::string_view canvas_id) {
    if (!validate_cloud_description(project)) return fail_with(422, "invalid_project");
    // A project with no text id gives an empty optional, which equals no canvas id, so it is
    // refused as well.
    if (text_member(project, "id") != std::optional<std::string>(canvas_id)) return fail_with(422, "invalid_project");
    return {};
}

// The distinct media names of the description's items.
std::set<std::string> media_of(const Json& project) {
    // A set, because several items may show the same media and need just one binding. Items with
    // no text assetId add nothing. "items" is read unchecked here, so check_project has to run
    // first.
    std::set<std::string> names;
    for (const auto& item : project["items"]) {
        if (const auto asset = text_member(item, "assetId")) names.insert(*asset);
    }
    return names;
}

Result<AssetBinding> read_binding(const Json& entry) {
    if (!entry.is_object()) return invalid_binding();
    const auto local = text_member(entry, "localAssetId");
    const auto asset = text_member(entry, "assetId");
    const auto bytes = json_int64_field(entry, "bytes");
    // Sizes from 1 to kMaxAssetBytes pass, both ends included.
    if (!local || !is_stored_asset_name(*local) || !asset || !is_canonical_uuid(*asset) || !bytes || *bytes < 1 ||
        *bytes > kMaxAssetBytes) {
        return invalid_binding();
    }
    return AssetBinding{*local, *asset, *bytes};
}

Result<std::vector<AssetBinding>> read_bindings(const Json& assets, const Json& project) {
    if (!assets.is_array()) return invalid_manifest();
    std::vector<AssetBinding> bindings;
    std::set<std::string> named;
    for (const auto& entry : assets) {
        AssetBinding binding = TRY(read_binding(entry));
        // A repeated local id must be caught here: the set would swallow it and the comparison
        // below would still succeed.
        if (!named.insert(binding.local_asset_id).second) return invalid_binding();
        bindings.push_back(std::move(binding));
    }
    // Equality works both ways: with media {a, b}, bindings for {a} leave one unbound and bindings
    // for {a, b, c} name one unused, and both fail.
    if (named != media_of(project)) return invalid_binding();
    return bindings;
}

}  // namespace

Result<CheckedManifest> check_commit_manifest(const Json& manifest, std::string_view canvas_id) {
    if (!manifest.is_object()) return invalid_manifest();
    // The limit applies to this rewritten text, not to the bytes the client sent, since this is
    // the text handed on to be stored.
    std::string text = to_json_text(manifest);
    if (text.size() > kMaxManifestBytes) return fail_with(413, "manifest_too_large");
    if (!is_exactly(manifest, "syncProtocolVersion", 1) || !is_exactly(manifest, "contentSchemaVersion", 3) ||
        text_member(manifest, "canvasId") != std::optional<std::string>(canvas_id) || !manifest.contains("project") ||
        !manifest.contains("assets")) {
        return invalid_manifest();
    }
    const Json& project = manifest["project"];
    TRY(check_project(project, canvas_id));
    std::vector<AssetBinding> bindings = TRY(read_bindings(manifest["assets"], project));
    return CheckedManifest{std::move(text), text_member(project, "name").value_or(""), std::move(bindings)};
}

}  // namespace pw::service
