/*
 * Packs a launch into one length-prefixed message and unpacks it again from chunks of any size.
 * The reader first gathers the fixed header, checks magic and length, then reuses the same buffer
 * for the payload. Once the announced length is reached, the payload is split and checked, and
 * only then does the launch become visible. Each failure goes through one function that drops
 * everything gathered so far.
 */
#include "desktop/handover_message.h"

#include <algorithm>

#include "core/utf8.h"

namespace pw {
namespace {

// The caller must supply at least four bytes. The cast stops a signed char from spreading its sign
// bits; 00 00 01 02 gives 258.
std::uint32_t read_be32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

}  // namespace

// For "/tmp" and the one argument "/p" the payload is 5 + 3 = 8 bytes, so the length bytes are 00
// 00 00 08 and the message is 16 bytes long.
std::optional<std::string> encode_handover(const SecondLaunch& launch) {
    std::string payload;
    auto add = [&payload](std::string_view text) {
        payload.append(text);
        payload.push_back('\0');
    };
    if (launch.cwd.find('\0') != std::string::npos) return std::nullopt;
    add(launch.cwd);
    for (const std::string& arg : launch.args) {
        if (arg.find('\0') != std::string::npos) return std::nullopt;
        add(arg);
    }
    if (payload.size() > kMaxHandoverPayload) return std::nullopt;
    std::string message(kHandoverMagic);
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<char>((size >> shift) & 0xff));
    return message + payload;
}

HandoverReader::State HandoverReader::fail_now() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    launch_ = {};
    return state_ = State::Invalid;
}

HandoverReader::State HandoverReader::feed(std::string_view bytes) {
    // An empty chunk changes nothing, even after the end; the next line refuses only real bytes.
    if (bytes.empty()) return state_;
    if (state_ != State::NeedMore) return fail_now();
    if (!payload_size_) {
        const std::size_t wanted = kHandoverHeaderSize - buffer_.size();
        // Takes no more than the header still lacks; what remains in `bytes` already belongs to
        // the payload.
        buffer_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(std::min(wanted, bytes.size()));
        if (buffer_.size() < kHandoverHeaderSize) {
            // A wrong start is refused as soon as it shows.
            if (!kHandoverMagic.starts_with(std::string_view(buffer_).substr(0, kHandoverMagic.size()))) return fail_now();
            return state_;
        }
        if (!std::string_view(buffer_).starts_with(kHandoverMagic)) return fail_now();
        const std::uint32_t size = read_be32(std::string_view(buffer_).substr(kHandoverMagic.size()));
        // Must come before the reserve below, so that an announced length cannot claim more memory
        // than the limit.
        if (size == 0 || size > kMaxHandoverPayload) return fail_now();
        payload_size_ = size;
        buffer_.clear();
        buffer_.reserve(size);
    }
    // The buffer never exceeds the announced size, so the subtraction cannot wrap.
    if (bytes.size() > *payload_size_ - buffer_.size()) return fail_now();
    buffer_.append(bytes);
    if (buffer_.size() < *payload_size_) return state_;
    return finish();
}

HandoverReader::State HandoverReader::finish() {
    std::string_view payload(buffer_);
    // The length is at least 1, so back() is valid. A closing NUL also means that each find below
    // succeeds and `end + 1` stays within the payload.
    if (payload.back() != '\0') return fail_now();
    std::vector<std::string> fields;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\0');
        const std::string_view field = payload.substr(0, end);
        if (!is_valid_utf8(field)) return fail_now();
        fields.emplace_back(field);
        payload.remove_prefix(end + 1);
    }
    // The working directory, then at least the program path.
    if (fields.size() < 2 || !fields[0].starts_with('/')) return fail_now();
    launch_.cwd = std::move(fields[0]);
    launch_.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    buffer_.clear();
    buffer_.shrink_to_fit();
    return state_ = State::Complete;
}

}  // namespace pw
