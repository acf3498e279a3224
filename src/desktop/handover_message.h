#pragma once
// The one message a later launch sends to the running instance: its working
// directory and its argument list. On the wire: "PWI1", the payload's length
// as four big-endian bytes, then the payload, which is the working directory
// and every argument, each followed by one NUL byte. The reader takes the
// bytes as they arrive and refuses anything else before it grows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

struct SecondLaunch {
    std::vector<std::string> args;  // [0] is the program path
    std::string cwd;
};

inline constexpr std::string_view kHandoverMagic = "PWI1";
inline constexpr std::size_t kHandoverHeaderSize = 8;
// Far above any real command line; a longer message is never read.
inline constexpr std::size_t kMaxHandoverPayload = 1 << 20;
// The running instance's answer once it has the whole message.
inline constexpr char kHandoverAck = 0x06;

// nullopt when the message could not be read back (a NUL inside a text, or
// a payload over the limit).
std::optional<std::string> encode_handover(const SecondLaunch& launch);

class HandoverReader {
public:
    enum class State { NeedMore, Complete, Invalid };

    // Takes the next bytes. Once Complete or Invalid, any further byte makes
    // the message Invalid (a client sends one message and then waits).
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The message, once Complete.
    const SecondLaunch& launch() const { return launch_; }

private:
    State fail_now();
    State finish();

    State state_ = State::NeedMore;
    std::string buffer_;
    std::optional<std::size_t> payload_size_;
    SecondLaunch launch_;
};

}  // namespace pw
