#pragma once
// The native identifier rules of the cloud side: canonical UUIDs, account ids
// and 32-byte base64url tokens. Pure functions, no locks.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

// The only environment this build selects; paths and credential entries are
// named after it.
inline constexpr std::string_view kCloudEnvironment = "production";

// The text, when it is a non-nil UUID written exactly in lower-case hyphenated
// form (36 characters). Upper case, braces, "urn:uuid:" and the 32-digit form
// are refused. Any version and variant.
std::optional<std::string> parse_canonical_uuid(std::string_view text);
bool is_canonical_uuid(std::string_view text);

// An account id that passed check_account_id: "account_" + canonical UUID,
// bound to this build's environment. Only the check makes one.
class CheckedAccount {
public:
    const std::string& id() const { return id_; }
    std::string_view environment() const { return kCloudEnvironment; }

    bool operator==(const CheckedAccount&) const = default;

private:
    friend Result<CheckedAccount> check_account_id(std::string_view text);
    explicit CheckedAccount(std::string id) : id_(std::move(id)) {}
    std::string id_;
};

inline constexpr std::string_view kCloudInvalidIdentity = "cloud_invalid_identity";

// "cloud_invalid_identity" unless the text is "account_" + a canonical UUID.
Result<CheckedAccount> check_account_id(std::string_view text);

// Exactly 43 characters of unpadded base64url that decode to 32 bytes and
// re-encode to the same text (the unused low bits of the last one are zero).
bool is_base64url_token(std::string_view text);

// The name a media file has in a media folder: a canonical UUID, optionally
// followed by "." and 1 to 10 of a-z and 0-9.
bool is_stored_asset_name(std::string_view name);

}  // namespace pw
