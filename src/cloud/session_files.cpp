/*
 * Reads and writes the small JSON files of the cloud folder and decides at start-up whether a
 * stored sign-in can be used. A read checks the path's kind, loads a limited number of bytes and
 * parses them strictly; a session write checks an existing target and then replaces it in one
 * step. The start-up restore goes through read_stored_session, then origin, expiry and the
 * credential store, so the store is asked last and just for a session that could be installed. The
 * folders must exist before a device id can be created, and the device id must be known before a
 * session can be judged.
 */
#include "cloud/session_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "cloud/credential_store.h"
#include "cloud/identifiers.h"
#include "core/json.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStorageFailed = "cloud_storage_failed";

tl::unexpected<Error> storage_failed() { return fail(std::string(kStorageFailed)); }

// An existing folder is accepted as it is; what it really is gets checked next.
Result<void> make_folder(const fs::path& path) {
    // EEXIST also comes back for a file or a link at this path, so it says nothing about the kind.
    // Mode 0700 applies to a folder made here; one that exists keeps its own mode.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return storage_failed();
    return check_storage_path(path, PathKind::Folder);
}

// False both for a missing path and for one whose attributes cannot be read, so callers treat the
// two alike. A folder or a link answers true and is left to check_storage_path.
bool attributes_readable(const fs::path& path) {
    auto kind = path_kind(path);
    return kind && *kind != PathKind::Missing;
}

Result<std::string> text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A null or a number under the key fails just as an absent key does; nothing is converted to
    // text.
    if (it == object.end() || !it->is_string()) return storage_failed();
    return it->get<std::string>();
}

Result<std::int64_t> integer_field(const Json& object, const char* key) {
    const std::optional<std::int64_t> value = json_int64_field(object, key);
    if (!value) return storage_failed();
    return *value;
}

// The device id needs no format check here: it must equal the caller's exactly, so a session file
// copied from another installation fails.
bool passes_identity_checks(const PersistedSession& session, std::string_view device_id) {
    return check_account_id(session.account_id).has_value() && is_canonical_uuid(session.session_id) &&
           session.device_id == device_id;
}

// RENAME_NOREPLACE: a file moved aside earlier in the same millisecond keeps
// its place; the next free millisecond is taken instead.
std::optional<fs::path> move_aside(const fs::path& file, std::int64_t unix_millis) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Attempt 0 uses the given time itself. With 1700000000000 taken, the next name ends in
        // 1700000000001; after 16 taken names the file stays where it is.
        const auto aside =
            file.parent_path() / ("session-unreadable-" + std::to_string(unix_millis + attempt) + ".json");
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        // Another name helps against EEXIST alone, so any other error ends the search at once.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<void> check_storage_path(const fs::path& path, PathKind expected) {
    auto kind = path_kind(path);
    if (!kind || *kind != expected) return storage_failed();
    return {};
}

Result<CloudFolders> prepare_cloud_folders(const fs::path& data_folder) {
    // This comes before fs::canonical, which follows links: afterwards a data folder that is
    // itself a link could no longer be told from a real one.
    TRY(check_storage_path(data_folder, PathKind::Folder));
    std::error_code error;
    fs::path canonical = fs::canonical(data_folder, error);
    if (error) return storage_failed();
    // The parent comes first, because mkdir creates a single level and fails when the folder above
    // is missing.
    TRY(make_folder(canonical / "cloud-v1"));
    fs::path environment = canonical / "cloud-v1" / std::string(kCloudEnvironment);
    TRY(make_folder(environment));
    return CloudFolders{std::move(canonical), std::move(environment)};
}

Result<std::string> read_device_id(std::string_view bytes) {
    auto value = parse_json(bytes);
    if (!value || !value->is_string()) return storage_failed();
    return value->get<std::string>();
}

Result<std::string> load_or_create_device_id(const fs::path& environment_folder, RandomSource& random,
                                             const ReplaceOptions& replace) {
    const fs::path file = environment_folder / std::string(kDeviceFileName);
    std::string id;
    // A file that exists but cannot be used ends in an error and is not replaced: under a new id,
    // sessions stored for the old one would fail their device check.
    if (attributes_readable(file)) {
        TRY(check_storage_path(file, PathKind::File));
        auto bytes = read_small_file(file, kCloudFileLimit);
        if (!bytes) return storage_failed();
        id = TRY(read_device_id(*bytes));
    } else {
        id = random_uuid_v4(random);
        if (!replace_file_atomically(file, to_json_text(Json(id)), replace)) return storage_failed();
    }
    // Both branches pass here. A stored id in upper case is a good JSON string, so it gets this
    // far and then fails with the identity error.
    if (!parse_canonical_uuid(id)) return fail(std::string(kCloudInvalidIdentity));
    return id;
}

std::string session_file_name(const std::optional<std::string>& origin) {
    constexpr std::string_view kScheme = "https://";
    if (!origin) return std::string(kSessionFileName);
    std::string_view authority = *origin;
    if (authority.starts_with(kScheme)) authority.remove_prefix(kScheme.size());
    return "session-" + std::string(authority) + ".json";
}

bool session_belongs_to(const PersistedSession& session, const std::optional<std::string>& origin) {
    // Both must be present, since two empty optionals would compare equal.
    return session.origin && origin && *session.origin == *origin;
}

std::string session_file_text(const std::optional<PersistedSession>& session) {
    if (!session) return "null";
    // Joining the text here fixes the key order, while to_json_text still quotes and escapes each
    // string.
    std::string text = "{\"accountId\":" + to_json_text(Json(session->account_id)) +
                       ",\"sessionId\":" + to_json_text(Json(session->session_id)) +
                       ",\"deviceId\":" + to_json_text(Json(session->device_id)) +
                       ",\"expiresAt\":" + std::to_string(session->expires_at);
    if (session->origin) text += ",\"origin\":" + to_json_text(Json(*session->origin));
    return text + "}";
}

Result<std::optional<PersistedSession>> parse_session_file(std::string_view bytes) {
    auto value = parse_json_unique_keys(bytes);
    if (!value) return storage_failed();
    if (value->is_null()) return std::optional<PersistedSession>{};
    if (!value->is_object()) return storage_failed();
    const bool marked = value->contains("origin");
    // The count together with the lookups by name shuts out unknown keys. Three known keys plus
    // "origin" make 4 where 5 are required, so origin cannot stand in for a missing one.
    if (value->size() != (marked ? 5u : 4u)) return storage_failed();
    PersistedSession session;
    session.account_id = TRY(text_field(*value, "accountId"));
    session.session_id = TRY(text_field(*value, "sessionId"));
    session.device_id = TRY(text_field(*value, "deviceId"));
    session.expires_at = TRY(integer_field(*value, "expiresAt"));
    if (marked) session.origin = TRY(text_field(*value, "origin"));
    return std::optional<PersistedSession>(std::move(session));
}

Result<void> write_session_file(const fs::path& path, const std::optional<PersistedSession>& session,
                                const ReplaceOptions& replace) {
    if (attributes_readable(path)) TRY(check_storage_path(path, PathKind::File));
    if (!path.has_parent_path()) return storage_failed();
    if (!replace_file_atomically(path, session_file_text(session), replace)) return storage_failed();
    return {};
}

Result<std::optional<PersistedSession>> read_persisted_session(const fs::path& path) {
    TRY(check_storage_path(path, PathKind::File));
    auto bytes = read_small_file(path, kCloudFileLimit);
    if (!bytes) return storage_failed();
    return parse_session_file(*bytes);
}

StoredSession read_stored_session(const fs::path& file, std::string_view device_id, const Clock& clock) {
    if (!attributes_readable(file)) return {};
    auto read = read_persisted_session(file);
    // Two layers: an empty `read` is a failure, while an empty optional inside it means the file
    // held null.
    if (read && !*read) return {};
    if (read && passes_identity_checks(**read, device_id)) {
        return StoredSession{StoredSessionState::Found, std::move(*read), std::nullopt};
    }
    // A link or a folder in the file's place ends here too; the rename moves the link itself, not
    // its target.
    return StoredSession{StoredSessionState::Unreadable, std::nullopt, move_aside(file, clock.unix_millis())};
}

namespace {

// "session-cloud.test:8443.json" gives "session-cloud.test:8443.signed-out", so each session file
// has its own marker.
fs::path signed_out_marker(const fs::path& session_file) {
    return session_file.parent_path() / (session_file.stem().string() + ".signed-out");
}

RestoredSession restore_session_only(const fs::path& session_file, std::string_view device_id,
                                     const std::optional<std::string>& origin, const Clock& clock,
                                     CredentialStore& credentials);

}  // namespace

void keep_signed_out_reason(const fs::path& session_file, std::string_view reason) {
    (void)replace_file_atomically(signed_out_marker(session_file), reason);
}

std::optional<std::string> kept_signed_out_reason(const fs::path& session_file) {
    const fs::path marker = signed_out_marker(session_file);
    if (!attributes_readable(marker)) return std::nullopt;
    auto text = read_small_file(marker, 32);
    // The comparison is exact, so even a trailing newline makes the marker count as no reason.
    if (!text || (*text != "remote" && *text != "device_limit")) return std::nullopt;
    return *text;
}

void forget_signed_out_reason(const fs::path& session_file) {
    std::error_code ignored;
    // The overload with an error code does not throw, and a missing marker is no error.
    fs::remove(signed_out_marker(session_file), ignored);
}

RestoredSession restore_stored_session(const fs::path& session_file, std::string_view device_id,
                                       const std::optional<std::string>& origin, const Clock& clock,
                                       CredentialStore& credentials) {
    RestoredSession restored = restore_session_only(session_file, device_id, origin, clock, credentials);
    // A session restored means a sign-in came after the reason was kept.
    if (!restored.session) restored.signed_out_reason = kept_signed_out_reason(session_file);
    return restored;
}

namespace {

RestoredSession restore_session_only(const fs::path& session_file, std::string_view device_id,
                                     const std::optional<std::string>& origin, const Clock& clock,
                                     CredentialStore& credentials) {
    StoredSession stored = read_stored_session(session_file, device_id, clock);
    if (stored.state == StoredSessionState::Unreadable) return RestoredSession{std::nullopt, true, std::nullopt};
    if (stored.state == StoredSessionState::None) return {};
    PersistedSession& session = *stored.session;
    if (!session_belongs_to(session, origin)) return {};
    // The expiry second itself already counts as expired.
    if (clock.unix_seconds() >= session.expires_at) return {};
    // The identity checks above passed, so the account id is known good.
    const auto account = check_account_id(session.account_id);
    auto secret = read_credential(credentials, *account, device_id);
    if (!secret) return RestoredSession{std::nullopt, true, std::nullopt};
    // The store answered but has no entry: plainly signed out, without the flag that a failed read
    // sets above.
    if (!*secret) return {};
    (*secret)->wipe();
    return RestoredSession{std::move(session), false, std::nullopt};
}

}  // namespace

}  // namespace pw
