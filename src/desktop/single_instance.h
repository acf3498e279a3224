#pragma once
// One running program per user. The first launch holds a lock file for its
// whole life and listens on a Unix stream socket beside it; a later launch,
// before it makes any window or opens any database, connects, sends its
// arguments and working directory as one message (desktop/handover_message.h),
// waits briefly for the one-byte acknowledgement and ends. Both live in a
// folder only this user may enter: $XDG_RUNTIME_DIR/<identifier>/, or
// without a runtime folder <data folder>/instance/.
//
// The lock decides who is the instance, so a socket left behind by a killed
// instance (lock free, nobody listening) is simply replaced. The instance
// reads each connection on the GLib main loop with a deadline of its own, so
// a client that sends nothing or garbage holds up neither the loop nor the
// next launch.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "desktop/handover_message.h"
#include "desktop/xdg_dirs.h"

namespace pw {

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstanceSocketName = "instance.socket";
// The lock is held, yet nobody took the hand-over in time.
inline constexpr std::string_view kInstanceNotAnswering = "the running instance does not answer";

Result<std::filesystem::path> single_instance_folder(std::string_view identifier, const GetEnv& get_env = process_env);

// Creates the folder (mode 0700) when it is missing; fails unless it is a
// real folder, not a link, owned by this user and closed to everyone else.
Result<void> prepare_private_folder(const std::filesystem::path& folder);

// What makes a process the instance: the descriptor holding the lock, and
// the listening socket.
struct InstanceDescriptors {
    int lock = -1;
    int listener = -1;
};

struct ClaimTimes {
    // How long a later launch waits for the running instance's answer.
    std::chrono::milliseconds ack_wait{2000};
    // How long it keeps trying while the lock is held but nobody answers
    // (an instance that is still starting or just ending).
    std::chrono::milliseconds give_up{5000};
};

class SingleInstance {
public:
    // Makes this process the instance, or hands `self` over to the running
    // one: then the answer holds no instance and the process should end.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder,
                                                         const SecondLaunch& self, ClaimTimes times = {});

    // Takes over an instance that another executable claimed and then exec'd
    // into this one: the lock must be held on `folder`'s lock file and the
    // listener must listen on its socket. Both become close-on-exec again.
    static Result<std::unique_ptr<SingleInstance>> adopt(const std::filesystem::path& folder, UniqueFd lock,
                                                         UniqueFd listener);

    // The held lock and the listening socket, for handing on across an exec.
    InstanceDescriptors descriptors() const { return {lock_.get(), listener_.get()}; }

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts reading later launches on the default GLib main context; each
    // complete message is acknowledged and then given to on_launch there.
    // Connections that arrived before this call are read too. Each connection
    // is dropped `deadline` after it was accepted.
    void listen(std::function<void(SecondLaunch)> on_launch,
                std::chrono::milliseconds deadline = kConnectionDeadline);

    static constexpr std::chrono::milliseconds kConnectionDeadline{2000};
    // Beyond this many open connections new ones are closed at once.
    static constexpr std::size_t kMaxConnections = 32;

private:
    struct Connection;

    SingleInstance(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path);
    void accept_waiting();
    void read_from(Connection& connection);
    void close_connection(int fd);

    UniqueFd lock_;
    UniqueFd listener_;
    std::filesystem::path socket_path_;
    unsigned accept_source_ = 0;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::function<void(SecondLaunch)> on_launch_;
    std::chrono::milliseconds connection_deadline_ = kConnectionDeadline;
};

}  // namespace pw
