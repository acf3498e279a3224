#pragma once
// The rules a commit's manifest must pass before the commit's transaction:
// its versions and canvas id, a canvas description both editions accept, and
// asset bindings that name exactly the description's media. Whether each
// binding names a completed asset of the account is asked inside the
// transaction (cloud_records).

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "service/cloud_records.h"

namespace pw::service {

// What the web edition reads of an answer: a manifest longer than this could
// be stored but never read back.
inline constexpr std::size_t kMaxManifestBytes = 8'392'704;

// Errors: 413 manifest_too_large; 422 invalid_manifest (shape, versions,
// canvas id), invalid_project (the description), invalid_asset_binding.
Result<CheckedManifest> check_commit_manifest(const Json& manifest, std::string_view canvas_id);

}  // namespace pw::service
