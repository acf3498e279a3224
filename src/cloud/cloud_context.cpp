/*
 * Guards work that belongs to one workspace or cloud session against sign-in, sign-out and expiry
 * happening meanwhile. The pattern is to check, work without the lock, then check again: the first
 * check copies what the work needs into a scope or snapshot, and the second compares that copy
 * with the current state. All of it reads one SessionState behind the context's lock, whose
 * generation is the main sign of change. The second checks can hand back the lock still held, so
 * that a result can be stored before the state moves on.
 */
#include "cloud/cloud_context.h"

#include <sys/stat.h>

#include <utility>

namespace pw {
namespace {

// The session ends at expires_at itself, not a second later. A true result also means
// state.session is set, which callers rely on when they dereference it.
bool session_live(const SessionState& state, const Clock& clock) {
    return state.session && clock.unix_seconds() < state.session->expires_at;
}

// Does not ask about expiry, so an expired session still counts as this account.
std::optional<std::string> installed_account(const SessionState& state) {
    if (!state.session) return std::nullopt;
    return state.session->account_id;
}

// None when the file cannot be looked at; nothing is kept then.
std::optional<SessionFileStamp> stamp_session_file(const std::filesystem::path& file) {
    struct stat info {};
    // lstat looks at a symbolic link itself and does not follow it, so putting a link in the
    // file's place changes the stamp.
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    // Replacing the file normally changes the inode, and writing to it changes the ctime. The
    // ctime is one number of nanoseconds: 2 s and 5 ns give 2000000005. The seconds are widened to
    // 64 bits before they are multiplied.
    return SessionFileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                            static_cast<std::int64_t>(info.st_size),
                            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

// The caller must already know that state.session is set. Without a stamp nothing matches, so the
// store is read again.
bool kept_for(const KeptCredential& kept, const SessionState& state, const std::optional<SessionFileStamp>& stamp) {
    return stamp && kept.generation == state.generation && kept.account_id == state.session->account_id &&
           kept.session_id == state.session->session_id && kept.session_file == *stamp;
}

// The checked credential of the installed session from the credential store.
Result<Secret> read_session_credential(const CloudContext& context, const CheckedAccount& account) {
    auto credential = TRY(read_credential(context.credentials(), account, context.device_id()));
    // A live session whose credential is gone from the store is treated like no session at all,
    // while a malformed one gets its own error and is wiped first.
    if (!credential) return fail(std::string(kCloudSessionRequired));
    if (!is_base64url_token(credential->view())) {
        credential->wipe();
        return fail(std::string(kCloudInvalidCredential));
    }
    return std::move(*credential);
}

}  // namespace

std::string_view workspace_mode_text(WorkspaceMode mode) {
    return mode == WorkspaceMode::Cloud ? "cloud" : "local";
}

// The exact inverse of workspace_mode_text; other spellings, such as "Cloud", give nullopt.
std::optional<WorkspaceMode> parse_workspace_mode(std::string_view text) {
    if (text == "local") return WorkspaceMode::Local;
    if (text == "cloud") return WorkspaceMode::Cloud;
    return std::nullopt;
}

CloudContext::CloudContext(CloudContextParts parts)
    : data_folder_(std::move(parts.data_folder)),
      environment_folder_(std::move(parts.environment_folder)),
      session_file_(std::move(parts.session_file)),
      device_id_(std::move(parts.device_id)),
      credentials_(std::move(parts.credentials)),
      http_client_(std::move(parts.http_client)),
      clock_(parts.clock ? std::move(parts.clock) : std::make_shared<SystemClock>()),
      media_file_fault_(std::move(parts.media_file_fault)),
      session_(std::move(parts.session)) {}

// The id becomes a folder name, which is why this takes a CheckedAccount and not the session's raw
// text. The environment is a level of its own, so equal ids in two environments do not share a
// folder.
std::filesystem::path CloudContext::account_folder(const CheckedAccount& account) const {
    return data_folder_ / "cloud-v1" / std::string(account.environment()) / account.id();
}

Result<WorkspaceScope> check_workspace_scope(const CloudContext& context, std::optional<std::uint64_t> expected) {
    auto state = TRY(context.lock_session());
    // A caller that names no generation is accepted only in the untouched starting state,
    // generation 0 in local mode. After any change of generation it has to say which one it means.
    const bool accepted = expected ? *expected == state->generation
                                   : state->generation == 0 && state->mode == WorkspaceMode::Local;
    if (!accepted) return fail(std::string(kCloudStaleSession));

    WorkspaceScope scope;
    // Filled in local mode too when a session is installed, so the later recheck also notices a
    // change of account there.
    scope.account_id = installed_account(*state);
    if (state->mode == WorkspaceMode::Cloud) {
        if (!session_live(*state, context.clock())) return fail(std::string(kCloudSessionRequired));
        const CheckedAccount account = TRY(check_account_id(state->session->account_id));
        scope.store_path = context.account_folder(account);
    } else {
        scope.store_path = context.data_folder();
    }
    scope.generation = state->generation;
    scope.cloud_store = state->cloud_store;
    scope.mode = state->mode;
    return scope;
}

// On success the guard is returned with the lock held, so the caller can finish its write before
// anyone changes the session. Keep it only as long as that takes.
Result<SessionGuard> recheck_workspace_scope(const CloudContext& context, const WorkspaceScope& scope) {
    auto state = TRY(context.lock_session());
    if (state->generation != scope.generation || state->mode != scope.mode ||
        installed_account(*state) != scope.account_id) {
        return fail(std::string(kCloudStaleSession));
    }
    // Local work does not depend on the session's expiry, so only cloud mode is checked for it.
    if (scope.mode == WorkspaceMode::Cloud && !session_live(*state, context.clock())) {
        return fail(std::string(kCloudSessionRequired));
    }
    return state;
}

Result<SessionSnapshot> require_cloud_session(const CloudContext& context, std::uint64_t expected,
                                              CredentialRead read) {
    auto state = TRY(context.lock_session());
    // The generation is compared before the session, so a caller from before a sign-out hears that
    // it is stale, not that it should sign in.
    if (state->generation != expected) return fail(std::string(kCloudStaleSession));
    if (!session_live(*state, context.clock())) return fail(std::string(kCloudSessionRequired));
    const PersistedSession& session = *state->session;
    CheckedAccount account = TRY(check_account_id(session.account_id));

    // Stamped before the store is read: a change that lands between the two
    // leaves a stamp that no longer matches, never a matching stale one.
    const auto stamp = stamp_session_file(context.session_file());
    const auto& kept = state->kept_credential;
    if (read == CredentialRead::Kept && kept && kept_for(*kept, *state, stamp)) {
        return SessionSnapshot{session.account_id, session.session_id, std::move(account),
                               Secret(kept->credential.view()), expected};
    }
    // Dropped before the store is read, so a failed read leaves no old credential behind. A read
    // that did not ask for the kept one also comes through here and renews it.
    state->kept_credential.reset();
    Secret credential = TRY(read_session_credential(context, account));
    if (stamp) {
        // The kept entry gets its own copy of the secret, because the original is moved into the
        // snapshot below.
        state->kept_credential = std::make_shared<const KeptCredential>(KeptCredential{
            state->generation, session.account_id, session.session_id, *stamp, Secret(credential.view())});
    }
    return SessionSnapshot{session.account_id, session.session_id, std::move(account), std::move(credential),
                           expected};
}

// Unlike the first check, this reports expiry as a stale session too: the work began with a live
// one, so any difference means its result no longer applies.
Result<SessionGuard> lock_current_session(const CloudContext& context, const SessionSnapshot& snapshot) {
    auto state = TRY(context.lock_session());
    if (state->generation != snapshot.generation || !session_live(*state, context.clock()) ||
        state->session->account_id != snapshot.account_id ||
        state->session->session_id != snapshot.session_id) {
        return fail(std::string(kCloudStaleSession));
    }
    return state;
}

Result<void> recheck_cloud_session(const CloudContext& context, const SessionSnapshot& snapshot) {
    // The guard is not passed on, so success only describes this moment. Use lock_current_session
    // when something must be written under the same check.
    TRY(lock_current_session(context, snapshot));
    return {};
}

// An expired session still shows its account and expires_at, since liveness is not tested here;
// without a session both keep their defaults.
AuthStatus auth_status_of(const SessionState& state) {
    AuthStatus status;
    if (state.session) {
        status.account_id = state.session->account_id;
        status.expires_at = state.session->expires_at;
    }
    status.generation = state.generation;
    status.mode = state.mode;
    status.sign_in_unreadable = state.sign_in_unreadable;
    status.signed_out_reason = state.signed_out_reason;
    return status;
}

Result<AuthStatus> read_session_snapshot(const CloudContext& context) {
    auto state = TRY(context.lock_session());
    return auth_status_of(*state);
}

Result<std::filesystem::path> account_media_folder(const AccountStore& account_store) {
    const auto slot = TRY(account_store.store().lock(kCloudStorageFailed));
    // The path is given out only if the store behind the slot is usable; otherwise the slot's own
    // error is returned.
    if (!*slot) return fail(slot->error());
    return account_store.folder() / "assets";
}

}  // namespace pw
