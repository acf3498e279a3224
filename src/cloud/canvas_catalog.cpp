/*
 * Reads a canvas list through one of two paths that share a row reader. The task checks the scope,
 * then the session, then takes the session guard, and picks a side by the open mode; the JSON is
 * built while the guard is still held. Both paths end in read_entries, which lets SQLite take the
 * stored workspace document apart, so no JSON is parsed in C++. The first bad row fails the whole
 * list, so a caller gets a complete list or an error.
 */
#include "cloud/canvas_catalog.h"

#include <utility>

#include "cloud/outbox/outbox_database.h"
#include "core/atomic_file.h"
#include "storage/local_store.h"

namespace pw {
namespace {

// For an array json_each gives the index as the key; sorting it as an integer keeps the stored
// order, with 10 after 2. A project without "items" yields a NULL count, which entry_of refuses,
// while an empty array yields 0.
constexpr const char* kLocalCatalogQuery =
    "SELECT json_extract(p.value,'$.id'), json_extract(p.value,'$.name'), json_extract(p.value,'$.updatedAt'), "
    "json_array_length(p.value,'$.items') "
    "FROM workspace w, json_each(w.data,'$.projects') p WHERE w.id=1 ORDER BY CAST(p.key AS INTEGER)";

// The subquery gives NULL when a canvas has no binding, so its row stays in the list. SQLite
// resolves table names while preparing, so this text cannot be prepared where live_bindings does
// not exist.
constexpr const char* kCloudCatalogQueryWithBindings =
    "SELECT json_extract(p.value,'$.id'), json_extract(p.value,'$.name'), json_extract(p.value,'$.updatedAt'), "
    "json_array_length(p.value,'$.items'), "
    "(SELECT base_revision FROM live_bindings WHERE canvas_id=json_extract(p.value,'$.id')) "
    "FROM cloud_workspace w, json_each(w.workspace_json,'$.projects') p WHERE w.singleton=1 "
    "ORDER BY CAST(p.key AS INTEGER)";

// The literal NULL keeps a fifth column in place, so read_entries can read index 4 from either
// cloud query.
constexpr const char* kCloudCatalogQuery =
    "SELECT json_extract(p.value,'$.id'), json_extract(p.value,'$.name'), json_extract(p.value,'$.updatedAt'), "
    "json_array_length(p.value,'$.items'), NULL "
    "FROM cloud_workspace w, json_each(w.workspace_json,'$.projects') p WHERE w.singleton=1 "
    "ORDER BY CAST(p.key AS INTEGER)";

// The four columns every side has; a NULL where a value is needed or a
// negative count is a failure of the row.
Result<CatalogEntry> entry_of(const Statement& row) {
    // Stops before index 4, the binding, where NULL is an ordinary value. The message counts from
    // 1, so a missing name at index 1 is reported as column 2.
    for (int column = 0; column < 4; ++column) {
        if (row.is_null(column)) return fail("NULL in catalog column " + std::to_string(column + 1));
    }
    // The texts become strings of their own because SQLite's column buffers last only until the
    // next step.
    CatalogEntry entry{std::string(row.column_text(0)), std::string(row.column_text(1)),
                       std::string(row.column_text(2)), row.column_int(3), std::nullopt};
    if (entry.item_count < 0) return fail(std::string("negative item count"));
    return entry;
}

// with_binding must match the query: the local one has four columns, so index 4 exists only for
// the two cloud queries.
Result<std::vector<CatalogEntry>> read_entries(sqlite3* db, const char* query, bool with_binding) {
    Statement statement = TRY(Statement::prepare(db, query));
    std::vector<CatalogEntry> entries;
    while (TRY(statement.step())) {
        CatalogEntry entry = TRY(entry_of(statement));
        // Sets the outer optional even for NULL; entry_json then writes null instead of leaving
        // the key out.
        if (with_binding) entry.binding = statement.column_optional_text(4);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Error outbox_failure(OutboxError code) { return Error{std::string(outbox_error_text(code))}; }

// Goes down from the data folder one level at a time, so a link at a folder level is refused
// before anything beneath it is looked at. The file comes last.
OutboxResult<void> check_outbox_path(const std::filesystem::path& data_folder, const CheckedAccount& account,
                                     const std::filesystem::path& file) {
    std::filesystem::path folder = data_folder;
    for (const std::string_view level : {kOutboxFolder, account.environment(), std::string_view(account.id())}) {
        folder /= std::string(level);
        TRY(check_plain_directory(folder, true));
    }
    return check_plain_directory(file, false);
}

// SELECT EXISTS yields one row whether or not the table is there, so no row at all counts as a
// failure and not as "no".
Result<bool> has_live_bindings(sqlite3* db) {
    Statement statement = TRY(Statement::prepare(
        db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='live_bindings')"));
    if (!TRY(statement.step())) return fail(std::string("no answer"));
    return statement.column_int(0) != 0;
}

Result<std::vector<CatalogEntry>> read_outbox_catalog(sqlite3* db, const CheckedAccount& account) {
    // The owner is checked before a canvas is read, and its own error text is kept; later failures
    // become the storage text.
    if (auto owner = check_outbox_owner(db, account, false); !owner) return fail(outbox_failure(owner.error()));
    const auto bindings = has_live_bindings(db);
    if (!bindings) return fail(outbox_failure(OutboxError::StorageFailed));
    // The earlier test asked whether the lookup worked; the dereference here is its answer,
    // whether the table exists.
    auto entries = read_entries(db, *bindings ? kCloudCatalogQueryWithBindings : kCloudCatalogQuery, true);
    if (!entries) return fail(outbox_failure(OutboxError::StorageFailed));
    return entries;
}

Json entry_json(const CatalogEntry& entry) {
    Json json = {{"id", entry.id}, {"name", entry.name}, {"updatedAt", entry.updated_at}, {"itemCount", entry.item_count}};
    if (entry.binding) json["binding"] = *entry.binding ? Json(**entry.binding) : Json(nullptr);
    return json;
}

// The local store's own lock, inside the session lock the caller holds.
Result<std::vector<CatalogEntry>> read_local_side(const AppState& app) {
    auto slot = TRY(app.store->lock(std::string(kCloudStorageFailed)));
    const StoreSlot& store = *slot;
    // The slot may hold the error from opening the store instead of a store, and that text goes to
    // the caller unchanged.
    if (!store) return fail(store.error());
    return read_local_canvas_catalog((*store)->db());
}

}  // namespace

Result<std::vector<CatalogEntry>> read_local_canvas_catalog(sqlite3* db) {
    auto entries = read_entries(db, kLocalCatalogQuery, false);
    if (!entries) return fail(database_failure(entries.error()));
    return entries;
}

Result<std::vector<CatalogEntry>> read_cloud_canvas_catalog(const std::filesystem::path& data_folder,
                                                            const CheckedAccount& account) {
    const std::filesystem::path file = data_folder / std::string(kOutboxFolder) / std::string(account.environment()) /
                                       account.id() / std::string(kOutboxFileName);
    // An account that never used the cloud workspace has no outbox, and
    // looking must not make one.
    auto kind = path_kind(file);
    // Only a confirmed absence is an empty list. A failed lookup goes on to the path check instead
    // of passing as "no canvases".
    if (kind && *kind == PathKind::Missing) return std::vector<CatalogEntry>();
    if (auto plain = check_outbox_path(data_folder, account, file); !plain) return fail(outbox_failure(plain.error()));

    SqliteOpenOptions options;
    // Without the create flag, a file that vanishes after the check makes the open fail instead of
    // being made anew. NOFOLLOW has SQLite itself refuse a link put there in the meantime.
    options.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    options.busy_timeout_millis = 5000;
    auto db = sqlite_open(file, options);
    if (!db) return fail(outbox_failure(OutboxError::StorageFailed));
    return read_outbox_catalog(db->get(), account);
}

Result<Json> run_inactive_catalog_task(const CloudContext& context, const AppState& app, std::uint64_t expected) {
    const WorkspaceScope scope = TRY(check_workspace_scope(context, expected));
    const SessionSnapshot session = TRY(require_cloud_session(context, expected));
    // Held until the answer is built: a switch or a sign-out waits for the read.
    const SessionGuard held = TRY(lock_current_session(context, session));
    const std::vector<CatalogEntry> entries = scope.mode == WorkspaceMode::Cloud
                                                  ? TRY(read_local_side(app))
                                                  : TRY(read_cloud_canvas_catalog(context.data_folder(),
                                                                                  session.checked_account));
    Json projects = Json::array();
    for (const CatalogEntry& entry : entries) projects.push_back(entry_json(entry));
    return Json{{"accountId", session.account_id}, {"projects", std::move(projects)}};
}

}  // namespace pw
