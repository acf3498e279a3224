/*
 * Ties an account and device to one entry of a CredentialStore and reads, stores or deletes the
 * secret there. All three operations build the name through credential_entry_name, so they meet at
 * the same entry. Reading also checks the text, so a malformed entry is reported as a failure
 * instead of being handed out.
 */
#include "cloud/credential_store.h"

#include "cloud/identifiers.h"

namespace pw {
namespace {

constexpr std::string_view kCredentialUnavailable = "cloud_credential_unavailable";

bool is_credential_text(std::string_view secret) {
    if (secret.empty() || secret.size() > 2048) return false;
    // As unsigned char, a UTF-8 byte such as 0xC3 compares as 195 and fails the upper bound.
    for (unsigned char c : secret) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

std::optional<Secret> check_credential_text(Secret text) {
    if (is_credential_text(text.view())) return text;
    text.wipe();
    return std::nullopt;
}

CredentialEntryName credential_entry_name(const CheckedAccount& account, std::string_view device_id) {
    // Changing either format would put entries stored under the old name out of reach.
    return CredentialEntryName{
        std::string("com.plumweft.cloud.v1.") + std::string(account.environment()),
        account.id() + ":" + std::string(device_id),
    };
}

Result<std::optional<Secret>> read_credential(CredentialStore& store, const CheckedAccount& account,
                                              std::string_view device_id) {
    auto read = store.read(credential_entry_name(account, device_id));
    if (!read) return fail(std::string(kCredentialUnavailable));
    // No entry is a success holding nullopt, so callers can tell it from a store that failed.
    if (!*read) return std::optional<Secret>{};
    auto checked = check_credential_text(std::move(**read));
    if (!checked) return fail(std::string(kCredentialUnavailable));
    return checked;
}

Result<void> store_credential(CredentialStore& store, const CheckedAccount& account, std::string_view device_id,
                              std::string_view secret) {
    if (!store.store(credential_entry_name(account, device_id), secret)) {
        return fail(std::string(kCredentialUnavailable));
    }
    return {};
}

Result<void> delete_credential(CredentialStore& store, const CheckedAccount& account,
                               std::string_view device_id) {
    if (!store.remove(credential_entry_name(account, device_id))) {
        return fail(std::string(kCredentialUnavailable));
    }
    return {};
}

}  // namespace pw
