#pragma once
// The cloud context: what every cloud and data command works against. The
// session state lives under one lock (the session lock); every reader of a
// poisoned session lock answers "cloud_state_failed". The checks here are the
// generation guard of data commands, the session gate of authenticated work
// and the status copy the UI reads first on every page.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/credential_store.h"
#include "cloud/identifiers.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/poisonable_mutex.h"
#include "core/result.h"
#include "core/secret.h"
#include "core/wake_signal.h"

namespace pw {

inline constexpr std::string_view kCloudStateFailed = "cloud_state_failed";
inline constexpr std::string_view kCloudStaleSession = "cloud_stale_session";
inline constexpr std::string_view kCloudSessionRequired = "cloud_session_required";
inline constexpr std::string_view kCloudInvalidCredential = "cloud_invalid_credential";
inline constexpr std::string_view kCloudStorageFailed = "cloud_storage_failed";

enum class WorkspaceMode { Local, Cloud };

std::string_view workspace_mode_text(WorkspaceMode mode);
std::optional<WorkspaceMode> parse_workspace_mode(std::string_view text);

struct PersistedSession {
    std::string account_id;
    std::string session_id;
    std::string device_id;
    std::int64_t expires_at = 0;  // Unix seconds; valid while now < expires_at
    // The service origin that issued it; none in files written before
    // sessions recorded their origin.
    std::optional<std::string> origin;

    bool operator==(const PersistedSession&) const = default;
};

class LocalStore;  // the workspace database and media folder of one folder

// The account's store, kept open while cloud mode is active: the store that
// open_local_store made in the account folder, or its error text, under a
// lock of its own (taken after the session lock). Closed when its last
// holder drops it.
class AccountStore {
public:
    using Slot = Result<std::shared_ptr<LocalStore>>;

    AccountStore(std::filesystem::path folder, Slot store) : folder_(std::move(folder)), store_(std::move(store)) {}
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    PoisonableMutex<Slot>& store() const { return store_; }

private:
    std::filesystem::path folder_;
    mutable PoisonableMutex<Slot> store_;
};

// The account's media folder: its folder joined with "assets", the store's
// error text, or "cloud_storage_failed" for a poisoned lock.
Result<std::filesystem::path> account_media_folder(const AccountStore& account_store);

// Owned by the steps that build them; the context only carries shared handles.
class CloudHttpClient;       // the client of the cloud service
struct PendingBrowserSignIn;  // the browser sign-in in progress

// Where the session file stood when a credential was read: device, inode,
// size and change time. Another instance that signs in or out replaces the
// file, so a different stamp means the credential entry may have changed too.
struct SessionFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const SessionFileStamp&) const = default;
};

// The credential the session gate read last, reused by the commands that
// follow while the generation, the session and the session file stay as they
// were. Shared so copies of the state never copy the secret's bytes.
struct KeptCredential {
    std::uint64_t generation = 0;
    std::string account_id;
    std::string session_id;
    SessionFileStamp session_file;
    Secret credential;
};

// Read and written only while the session lock is held.
struct SessionState {
    std::optional<std::string> pending_code_challenge;
    std::optional<PersistedSession> session;
    std::optional<std::string> signed_out_reason;  // "remote" or "device_limit"
    std::uint64_t generation = 0;
    std::uint64_t sign_in_attempt = 0;
    std::shared_ptr<AccountStore> cloud_store;
    bool sign_in_busy = false;
    WorkspaceMode mode = WorkspaceMode::Local;
    bool sign_in_unreadable = false;
    // Dropped whenever the generation moves or the store fails to answer.
    std::shared_ptr<const KeptCredential> kept_credential;
};

struct CloudContextParts {
    std::filesystem::path data_folder;
    std::filesystem::path environment_folder;  // data folder / "cloud-v1" / "production", or "cloud-disabled"
    std::filesystem::path session_file;
    std::string device_id;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<CloudHttpClient> http_client;
    std::shared_ptr<const Clock> clock;  // the system clock when empty
    // Where a test fails the writing, flushing and naming of downloaded and
    // copied media files; none in the program.
    FileFault media_file_fault;
    SessionState session;
};

using SessionGuard = PoisonableMutex<SessionState>::Guard;

class CloudContext {
public:
    explicit CloudContext(CloudContextParts parts);
    CloudContext(const CloudContext&) = delete;
    CloudContext& operator=(const CloudContext&) = delete;

    const std::filesystem::path& data_folder() const { return data_folder_; }
    const std::filesystem::path& environment_folder() const { return environment_folder_; }
    const std::filesystem::path& session_file() const { return session_file_; }
    const std::string& device_id() const { return device_id_; }
    CredentialStore& credentials() const { return *credentials_; }
    const std::shared_ptr<CloudHttpClient>& http_client() const { return http_client_; }
    const Clock& clock() const { return *clock_; }
    const FileFault& media_file_fault() const { return media_file_fault_; }

    // The session lock; "cloud_state_failed" once a holder failed.
    Result<SessionGuard> lock_session() const { return session_.lock(kCloudStateFailed); }

    // The pending browser sign-in, under a lock of its own taken after the
    // session lock when both are needed.
    PoisonableMutex<std::shared_ptr<PendingBrowserSignIn>>& browser_sign_in() const { return browser_sign_in_; }
    // Raised by a cancel, so a finish waiting on its listener looks at once.
    const WakeSignal& browser_sign_in_wake() const { return browser_sign_in_wake_; }

    // data folder / "cloud-v1" / "production" / account id
    std::filesystem::path account_folder(const CheckedAccount& account) const;

private:
    std::filesystem::path data_folder_;
    std::filesystem::path environment_folder_;
    std::filesystem::path session_file_;
    std::string device_id_;
    std::shared_ptr<CredentialStore> credentials_;
    std::shared_ptr<CloudHttpClient> http_client_;
    std::shared_ptr<const Clock> clock_;
    FileFault media_file_fault_;
    mutable PoisonableMutex<SessionState> session_;
    mutable PoisonableMutex<std::shared_ptr<PendingBrowserSignIn>> browser_sign_in_;
    WakeSignal browser_sign_in_wake_;
};

// What a data command was accepted under; the task compares it again before it
// touches data.
struct WorkspaceScope {
    std::filesystem::path store_path;       // data folder, or the account folder in cloud mode
    std::optional<std::string> account_id;  // the installed session's account, in either mode
    std::uint64_t generation = 0;
    std::shared_ptr<AccountStore> cloud_store;
    WorkspaceMode mode = WorkspaceMode::Local;
};

// The generation guard. Without an expected generation a call is accepted only
// at generation 0 in local mode; with one, only when it equals the current
// generation. Cloud mode needs an installed, unexpired session.
Result<WorkspaceScope> check_workspace_scope(const CloudContext& context, std::optional<std::uint64_t> expected);

// The task-side re-check: generation, mode and account must be the scope's,
// and in cloud mode the session must still be live. On success the session
// lock stays held in the returned guard, so the task's work runs under it
// (take the store lock after it, never before).
Result<SessionGuard> recheck_workspace_scope(const CloudContext& context, const WorkspaceScope& scope);

// The session gate of authenticated work.
struct SessionSnapshot {
    std::string account_id;
    std::string session_id;
    CheckedAccount checked_account;
    Secret credential;  // wiped when the snapshot is released
    std::uint64_t generation = 0;
};

// Kept: the credential read earlier for this generation and session, while
// the session file is unchanged. Fresh: always from the credential store, for
// the status check, which must see an entry another process removed or
// replaced; a fresh read replaces the kept credential.
enum class CredentialRead { Kept, Fresh };

// Reads the credential while the session lock is held; the credential store's
// own time-out is what keeps that bounded. Every failure of the read drops
// the kept credential.
Result<SessionSnapshot> require_cloud_session(const CloudContext& context, std::uint64_t expected,
                                              CredentialRead read = CredentialRead::Kept);

// Around every authenticated request: same generation, same session, still
// unexpired; otherwise "cloud_stale_session".
Result<void> recheck_cloud_session(const CloudContext& context, const SessionSnapshot& snapshot);
// The same re-check, keeping the session lock for work that must not see the
// session change under it.
Result<SessionGuard> lock_current_session(const CloudContext& context, const SessionSnapshot& snapshot);

// The status fields the UI sees (serialised by write_auth_status).
struct AuthStatus {
    std::optional<std::string> account_id;
    std::optional<std::int64_t> expires_at;
    std::uint64_t generation = 0;
    WorkspaceMode mode = WorkspaceMode::Local;
    bool offline = false;
    bool sign_in_unreadable = false;
    std::optional<std::string> signed_out_reason;

    bool operator==(const AuthStatus&) const = default;
};

// Built from a state whose lock the caller holds. Expiry is not compared.
AuthStatus auth_status_of(const SessionState& state);

// A copy of the status fields under the session lock.
Result<AuthStatus> read_session_snapshot(const CloudContext& context);

}  // namespace pw
