#pragma once
// Where e-mail goes: one text file per message in <data>/mailbox. The address
// never becomes part of a file name (names carry a digest of it), so no
// address can steer a path. Requests hand their mail to an outbox that one
// thread delivers from a little later, once the request has answered, so
// that sending a mail costs a request no more time than sending none (which
// a request for an unknown address does, in the same way); readers of the
// mailbox see every message posted before.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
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

// Whether each delivered message is also printed, for a person running the
// service by hand (off unless asked for: the messages carry codes).
enum class MailEcho { Off, StandardError };

class Mailbox {
public:
    Mailbox(std::filesystem::path dir, RandomSource& random, MailEcho echo = MailEcho::Off);
    ~Mailbox();  // delivers what is still in the outbox
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Into the outbox; none is the same work with nothing to send. The code
    // is wiped once the message is written.
    void post(std::optional<MailMessage> message);
    Result<void> deliver(const MailMessage& message);
    // Messages to the address, oldest first.
    Result<std::vector<MailMessage>> messages_to(std::string_view address);
    Result<void> clear();

private:
    void send_loop();
    void wait_until_sent();

    std::filesystem::path dir_;
    RandomSource& random_;
    MailEcho echo_;
    std::mutex mutex_;
    std::condition_variable changed_;
    struct Posted {
        std::optional<MailMessage> message;
        std::chrono::steady_clock::time_point due;
    };
    std::deque<Posted> outbox_;
    bool sending_ = false;
    bool stopping_ = false;
    std::thread sender_;
};

}  // namespace pw::service
