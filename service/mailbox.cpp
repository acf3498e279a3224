/*
 * Delivers mails as text files in one directory and reads them back by address. Posting only
 * queues; a single sender thread waits out a short delay and writes the file with the lock
 * released. The mutex guards the queue and the two flags, and one condition variable serves both
 * the sender and those waiting for it. Reading and clearing first wait until the queue has
 * drained, so they see the outcome of every earlier post.
 */
#include "service/mailbox.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/atomic_file.h"
#include "core/secret.h"
#include "core/sha256.h"
#include "service/tokens.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

// Long enough for the posting request's answer to be on its way.
constexpr std::chrono::milliseconds kDeliveryDelay{20};

// Gives the file name a part of fixed length without the address in it. Two addresses could share
// these 16 digits, so messages_to also compares the To line.
std::string address_tag(std::string_view address) { return sha256_hex(address).substr(0, 16); }

MailMessage parse_message(const std::string& text) {
    MailMessage message;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A prefix counts only at the start of a line, and a later match replaces an earlier one.
        // The body lines pass through here too.
        auto take = [&](std::string_view prefix, std::string& out) {
            if (line.rfind(prefix, 0) == 0) out = line.substr(prefix.size());
        };
        take("To: ", message.to);
        take("X-Purpose: ", message.purpose);
        take("X-Code: ", message.code);
        if (line.rfind("X-Sent-At: ", 0) == 0) message.sent_at = std::strtoll(line.c_str() + 11, nullptr, 10);
    }
    return message;
}

}  // namespace

Mailbox::Mailbox(std::filesystem::path dir, RandomSource& random, MailEcho echo)
    : dir_(std::move(dir)), random_(random), echo_(echo) {
    // Started in the body, when all members are already constructed.
    sender_ = std::thread([this] { send_loop(); });
}

Mailbox::~Mailbox() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Stopping skips the delay, not the mails: the join lasts until the loop has tried to send
    // everything still queued.
    sender_.join();
}

void Mailbox::post(std::optional<MailMessage> message) {
    {
        std::lock_guard lock(mutex_);
        // An empty message is queued and delayed like a real one, but nothing is written for it.
        // The delay is the same for all, so the front of the queue is always the next one due.
        outbox_.push_back({std::move(message), std::chrono::steady_clock::now() + kDeliveryDelay});
    }
    changed_.notify_all();
}

void Mailbox::send_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !outbox_.empty(); });
        if (outbox_.empty()) return;
        // True means stopping began during the delay: a mail posted at 0 ms and due at 20 ms, with
        // a stop at 5 ms, goes round once more and is then sent without waiting.
        if (!stopping_ && changed_.wait_until(lock, outbox_.front().due, [this] { return stopping_; })) continue;
        std::optional<MailMessage> message = std::move(outbox_.front().message);
        outbox_.pop_front();
        // Set before the unlock: the message has left the queue but is not on disk yet, and
        // wait_until_sent must not take the empty queue for the end.
        sending_ = true;
        lock.unlock();
        if (message) {
            if (!deliver(*message)) std::fprintf(stderr, "plumweft-cloud: a mail could not be delivered\n");
            zero_secret_text(message->code);
        }
        lock.lock();
        sending_ = false;
        changed_.notify_all();
    }
}

void Mailbox::wait_until_sent() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return outbox_.empty() && !sending_; });
}

Result<void> Mailbox::deliver(const MailMessage& m) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return fail("mailbox_failed");
    // The service's clock counts whole seconds, so messages of one second
    // are ordered by the wall clock's nanoseconds: "oldest first" must hold
    // for a code asked for right after another.
    const auto written = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    char stamp[48];
    // Padding to 20 digits makes the names sort as text in the order of the numbers; unpadded, 10
    // would come before 9.
    std::snprintf(stamp, sizeof stamp, "%020lld-%020lld", static_cast<long long>(m.sent_at),
                  static_cast<long long>(written.count()));
    const std::string name = std::string(stamp) + "-" + address_tag(m.to) + "-" + random_hex_code(random_).substr(0, 8) + ".txt";
    const std::string text = "To: " + m.to + "\nSubject: Plumweft code " + m.code + "\nX-Purpose: " + m.purpose +
                             "\nX-Code: " + m.code + "\nX-Sent-At: " + std::to_string(m.sent_at) +
                             "\n\nYour Plumweft code is " + m.code + ".\n";
    if (!replace_file_atomically(dir_ / name, text)) return fail("mailbox_failed");
    if (echo_ == MailEcho::StandardError) {
        const std::string shown = "plumweft-cloud: mail delivered to " + (dir_ / name).string() + "\n" + text;
        std::fwrite(shown.data(), 1, shown.size(), stderr);
        std::fflush(stderr);
    }
    return {};
}

Result<std::vector<MailMessage>> Mailbox::messages_to(std::string_view address) {
    wait_until_sent();
    std::vector<std::string> names;
    std::error_code ec;
    std::string tag = "-";
    tag += address_tag(address);
    tag += "-";
    // If the directory is missing, ec is set and the loop does not run, so the result is an empty
    // list, not an error.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(tag) != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<MailMessage> messages;
    for (const auto& name : names) {
        auto text = read_small_file(dir_ / name, 4096);
        if (!text) continue;
        MailMessage message = parse_message(*text);
        if (message.to == address) messages.push_back(std::move(message));
    }
    return messages;
}

Result<void> Mailbox::clear() {
    wait_until_sent();
    std::error_code ec;
    // Removes the directory too; the next delivery creates it again. Clearing when there is none
    // succeeds.
    fs::remove_all(dir_, ec);
    if (ec) return fail("mailbox_failed");
    return {};
}

}  // namespace pw::service
