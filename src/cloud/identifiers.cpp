/*
 * Checks text against fixed rules, character by character, and answers with a verdict or an
 * unchanged copy; nothing is trimmed, lower-cased or repaired. The UUID parser is the base: the
 * account check hands it what follows the prefix, and the asset-name check the first 36
 * characters. The token check stands apart, with its own alphabet.
 */
#include "cloud/identifiers.h"

namespace pw {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> parse_canonical_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    bool all_zero = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else {
            if (!is_lower_hex(c)) return std::nullopt;
            // Hyphens never reach this, so a UUID of zeros alone keeps the flag true and is
            // refused after the loop.
            all_zero = all_zero && c == '0';
        }
    }
    if (all_zero) return std::nullopt;
    return std::string(text);
}

bool is_canonical_uuid(std::string_view text) { return parse_canonical_uuid(text).has_value(); }

Result<CheckedAccount> check_account_id(std::string_view text) {
    static constexpr std::string_view kPrefix = "account_";
    if (text.size() <= kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix ||
        !is_canonical_uuid(text.substr(kPrefix.size()))) {
        return fail(std::string(kCloudInvalidIdentity));
    }
    return CheckedAccount(std::string(text));
}

bool is_base64url_token(std::string_view text) {
    // 43 characters carry 258 bits; 32 bytes use 256, so the last character
    // must leave its two low bits clear for the text to be the canonical one.
    if (text.size() != 43) return false;
    for (char c : text) {
        if (base64url_value(c) < 0) return false;
    }
    // The loop has ruled out -1 by now. 'w' is 48, binary 110000, and passes; 'x' is 49 and fails.
    return (base64url_value(text.back()) & 0x3) == 0;
}

}  // namespace pw

namespace pw {

bool is_stored_asset_name(std::string_view name) {
    if (name.size() < 36 || !is_canonical_uuid(name.substr(0, 36))) return false;
    if (name.size() == 36) return true;
    // A 37-character name starts this at its very end, which substr allows, giving an empty
    // extension.
    const std::string_view extension = name.substr(37);
    if (name[36] != '.' || extension.empty() || extension.size() > 10) return false;
    for (char c : extension) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace pw
