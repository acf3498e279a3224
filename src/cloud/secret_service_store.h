#pragma once
// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet
// and the like, through libsecret). Each entry is one item of the schema
// "com.plumweft.cloud.v1" with the attributes "service" and "user", labelled
// user + "." + service so a person can find it by the device hint.
//
// Every call has a deadline, after which it is cancelled and fails. Reads
// never ask the user anything: a missing service, a locked item or a service
// that is too slow counts as failing to answer. Storing into a locked
// collection may let the service ask the user to unlock it, within the
// store's deadline. There is no other place a secret is ever kept.

#include <chrono>
#include <functional>

#include "cloud/credential_store.h"

typedef struct _GCancellable GCancellable;

namespace pw {

struct SecretServiceDeadlines {
    std::chrono::milliseconds read{5000};
    std::chrono::milliseconds store{30000};
    std::chrono::milliseconds remove{10000};
};

class SecretServiceCredentialStore final : public CredentialStore {
public:
    explicit SecretServiceCredentialStore(SecretServiceDeadlines deadlines = {});

    Result<std::optional<Secret>> read(const CredentialEntryName& entry) override;
    Result<void> store(const CredentialEntryName& entry, std::string_view secret) override;
    Result<void> remove(const CredentialEntryName& entry) override;

private:
    SecretServiceDeadlines deadlines_;
};

// Runs work with a cancellable that is cancelled once the deadline passes
// (work must return soon after); answers whether the deadline passed first.
bool run_with_deadline(std::chrono::milliseconds deadline, const std::function<void(GCancellable*)>& work);

}  // namespace pw
