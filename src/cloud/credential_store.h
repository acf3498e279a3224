#pragma once
// Where the secret of a signed-in session is kept between runs: one entry per
// (account, device) in the platform's secret service. The session code uses
// only this interface and the three rules below, never the platform directly.
//
// Implementations answer within a short time-out and never prompt on read; a
// service that is missing, locked or slow counts as failing to answer. The
// failure text of an implementation is for its own diagnostics: the rules
// below replace it with "cloud_credential_unavailable".

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret.h"

namespace pw {

class CheckedAccount;

struct CredentialEntryName {
    std::string service;  // "com.plumweft.cloud.v1." + environment
    std::string user;     // account id + ":" + device id

    bool operator==(const CredentialEntryName&) const = default;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The entry's secret, or nullopt when there is no entry.
    virtual Result<std::optional<Secret>> read(const CredentialEntryName& entry) = 0;
    // Creates or replaces the entry.
    virtual Result<void> store(const CredentialEntryName& entry, std::string_view secret) = 0;
    // Removes the entry; a missing entry is not a failure.
    virtual Result<void> remove(const CredentialEntryName& entry) = 0;
};

CredentialEntryName credential_entry_name(const CheckedAccount& account, std::string_view device_id);

// The secret back when it is 1 to 2048 bytes, each in 0x21..0x7E (printable
// ASCII without space); otherwise it is wiped and nothing comes back. Every
// credential passes this before it is kept or sent.
std::optional<Secret> check_credential_text(Secret text);

// nullopt without an entry; the secret when it is 1 to 2048 bytes, each in
// 0x21..0x7E; "cloud_credential_unavailable" for a malformed secret (wiped
// before returning) and for every failure of the store.
Result<std::optional<Secret>> read_credential(CredentialStore& store, const CheckedAccount& account,
                                              std::string_view device_id);

// "cloud_credential_unavailable" when the store fails.
Result<void> store_credential(CredentialStore& store, const CheckedAccount& account, std::string_view device_id,
                              std::string_view secret);

// A missing entry counts as removed; "cloud_credential_unavailable" otherwise.
Result<void> delete_credential(CredentialStore& store, const CheckedAccount& account,
                               std::string_view device_id);

}  // namespace pw
