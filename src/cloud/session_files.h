#pragma once
// What the cloud side keeps in files between runs, below the application data
// folder: "cloud-v1" / "production" holding "device.json" (this
// installation's id) and one session file per service origin (the session
// that origin issued, or null).
// Every path is checked with lstat before it is read or replaced; links and
// other special files are refused. Failures of these files answer
// "cloud_storage_failed" unless noted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_context.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/random.h"
#include "core/result.h"

namespace pw {

inline constexpr std::size_t kCloudFileLimit = 16384;
inline constexpr std::string_view kDeviceFileName = "device.json";
inline constexpr std::string_view kSessionFileName = "session.json";

// The path's own attributes must be readable, and it must be a folder when
// one is expected and a plain file otherwise; a link is refused either way.
Result<void> check_storage_path(const std::filesystem::path& path, PathKind expected);

struct CloudFolders {
    std::filesystem::path data_folder;         // canonical
    std::filesystem::path environment_folder;  // data folder / "cloud-v1" / "production"
};

// Checks the data folder, resolves it and creates the two environment folders
// below it one level at a time (existing ones are fine).
Result<CloudFolders> prepare_cloud_folders(const std::filesystem::path& data_folder);

// device.json holds one JSON string, white space around it allowed; this
// reads that string without judging it.
Result<std::string> read_device_id(std::string_view bytes);

// The device id of the environment folder's device.json, created with a new
// random version-4 id when the file is missing. "cloud_invalid_identity" when
// the stored id is not a canonical UUID.
Result<std::string> load_or_create_device_id(const std::filesystem::path& environment_folder,
                                             RandomSource& random = system_random(),
                                             const ReplaceOptions& replace = {});

// Each origin keeps its own session file, so that pointing the program at
// another service neither sends that service the stored credential nor
// loses the session of the first: "session-" + host [":" port] + ".json".
// Without a configured origin, "session.json", where sessions were kept
// before they recorded their origin.
std::string session_file_name(const std::optional<std::string>& origin);

// A stored session is restored only for the origin it records. One without
// an origin (written before sessions recorded it) belongs to no origin: which
// service issued it is unknown, and guessing could hand its credential to one
// that did not.
bool session_belongs_to(const PersistedSession& session, const std::optional<std::string>& origin);

// Compact JSON, keys in the order accountId, sessionId, deviceId, expiresAt,
// origin (left out when none); "null" without a session.
std::string session_file_text(const std::optional<PersistedSession>& session);

// JSON null or an object with exactly the four keys, or those and "origin"
// (no other, none twice): four texts and a signed 64-bit integer. The values'
// rules are the caller's.
Result<std::optional<PersistedSession>> parse_session_file(std::string_view bytes);

// Refuses a target that exists as anything but a plain file before anything
// is written, then replaces it atomically.
Result<void> write_session_file(const std::filesystem::path& path, const std::optional<PersistedSession>& session,
                                const ReplaceOptions& replace = {});

Result<std::optional<PersistedSession>> read_persisted_session(const std::filesystem::path& path);

enum class StoredSessionState {
    None,        // no file, or the file holds null
    Found,       // a session that passed the identity checks
    Unreadable,  // unreadable or failing the identity checks; moved aside
};

struct StoredSession {
    StoredSessionState state = StoredSessionState::None;
    std::optional<PersistedSession> session;  // with Found
    // With Unreadable: where the file went ("session-unreadable-" + Unix
    // milliseconds + ".json" beside it), or nothing when it could not move.
    std::optional<std::filesystem::path> moved_to;
};

// Reads a session file at start-up. A file that cannot be read or parsed,
// or whose account id, session id or device id fails its check, must not
// lock the user out for good: it is moved aside so the next sign-in can write
// a fresh one. Expiry and origin are not looked at here.
StoredSession read_stored_session(const std::filesystem::path& session_file, std::string_view device_id,
                                  const Clock& clock);

struct RestoredSession {
    std::optional<PersistedSession> session;  // the session to install
    bool sign_in_unreadable = false;
    std::optional<std::string> signed_out_reason;  // kept from the last run
};

// Why the service ended this origin's last session ("remote" or
// "device_limit"), kept beside the session file so that the next start can
// still say it: the session file itself only ever holds a session or null.
// Writing it is best effort (the sign-out itself has happened); an absent,
// unreadable or unknown marker reads as no reason.
void keep_signed_out_reason(const std::filesystem::path& session_file, std::string_view reason);
std::optional<std::string> kept_signed_out_reason(const std::filesystem::path& session_file);
void forget_signed_out_reason(const std::filesystem::path& session_file);

// The start-up restore of the stored session: read_stored_session, then a
// found session is kept only when it belongs to the configured origin, while
// now < expiresAt and while the credential store holds its secret (the
// secret is wiped at once; only its presence counts). A session of another
// origin is left as it is, file and credential, without asking the store. An
// unreadable file or a store that fails to answer sets the sign-in-unreadable
// flag; the store itself is never changed here.
RestoredSession restore_stored_session(const std::filesystem::path& session_file, std::string_view device_id,
                                       const std::optional<std::string>& origin, const Clock& clock,
                                       CredentialStore& credentials);

}  // namespace pw
