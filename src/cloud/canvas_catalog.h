#pragma once
// The canvases of the workspace that is not open, so the main view can show
// both sides of its list without switching: the local workspace while the
// cloud one is open, the account's outbox copy of the cloud workspace while
// the local one is open. Nothing is written, nothing is created.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_context.h"
#include "cloud/identifiers.h"
#include "commands/app_state.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sqlite_db.h"

namespace pw {

struct CatalogEntry {
    std::string id;
    std::string name;
    std::string updated_at;
    std::int64_t item_count = 0;
    // Cloud side only: the live binding's revision, or null.
    std::optional<std::optional<std::string>> binding;
};

// One query on the local workspace database; failures carry the store's
// database sentence.
Result<std::vector<CatalogEntry>> read_local_canvas_catalog(sqlite3* db);

// The account's outbox opened read-only when it exists; none is an empty list.
// Failures are outbox error texts.
Result<std::vector<CatalogEntry>> read_cloud_canvas_catalog(const std::filesystem::path& data_folder,
                                                            const CheckedAccount& account);

// {"accountId", "projects"}.
Result<Json> run_inactive_catalog_task(const CloudContext& context, const AppState& app, std::uint64_t expected);

}  // namespace pw
