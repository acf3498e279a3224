#pragma once
// Where e-mail goes: one text file per message in <data>/mailbox. The address
// never becomes part of a file name (names carry a digest of it), so no
// address can steer a path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.h"
#include "core/result.h"

namespace pw::service {

struct MailMessage {
    std::string to;
    std::string purpose;  // "sign_in" or "set_password"
    std::string code;
    std::int64_t sent_at = 0;
};

class Mailbox {
public:
    Mailbox(std::filesystem::path dir, RandomSource& random) : dir_(std::move(dir)), random_(random) {}

    Result<void> deliver(const MailMessage& message);
    // Messages to the address, oldest first.
    Result<std::vector<MailMessage>> messages_to(std::string_view address) const;
    Result<void> clear();

private:
    std::filesystem::path dir_;
    RandomSource& random_;
};

}  // namespace pw::service
