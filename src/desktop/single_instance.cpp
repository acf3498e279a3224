/*
 * Decides by a file lock which process is the instance and passes later launches to it over a Unix
 * socket. claim loops between trying the lock and handing its message over; whoever gets the lock
 * replaces the socket and listens, while adopt checks and takes over descriptors that already hold
 * both. After listen, GLib callbacks accept connections, feed the bytes to a reader for each
 * connection, and call on_launch_ once a message is complete. Connections live in a map keyed by
 * descriptor, and erasing an entry also ends its GLib sources. The callbacks and the map share no
 * mutex, so they belong on the main loop's thread.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/os_error.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryPause{10};

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Equal length is refused too, because the copy below includes the terminating zero.
    if (text.size() >= sizeof(address.sun_path)) return fail("the instance socket's path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// How an attempt ended, as claim needs it: the first two end the launch, the last two lead to
// another try.
enum class Handover { Acknowledged, Unconfirmed, NotListening, Dropped };

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// One attempt to give the message to whoever listens on the socket.
Handover hand_over(const sockaddr_un& address, std::string_view message, std::chrono::milliseconds ack_wait) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Handover::NotListening;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return Handover::NotListening;
    }
    // An instance that does not read must not hold this launch for long.
    timeval limit{static_cast<time_t>(ack_wait.count() / 1000), static_cast<suseconds_t>(ack_wait.count() % 1000 * 1000)};
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    // A send that runs into the timeout fails as well and ends as Dropped; the next attempt sends
    // the whole message again on a new connection.
    if (!send_all(fd.get(), message)) return Handover::Dropped;
    // Fixed once before the loop, so interrupted waits do not extend it.
    const auto deadline = Clock::now() + ack_wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The duration is cut to whole milliseconds, so less than one left already counts as over.
        if (left.count() <= 0) return Handover::Unconfirmed;
        pollfd wait{fd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready == 0 ? Handover::Unconfirmed : Handover::Dropped;
        char ack = 0;
        const ssize_t got = ::recv(fd.get(), &ack, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        // got is 0 when the instance closed without acknowledging; that message was not accepted,
        // so the launch may try again.
        return got == 1 && ack == kHandoverAck ? Handover::Acknowledged : Handover::Dropped;
    }
}

// To be called only with the lock held, because it removes whatever socket file is at the address.
Result<UniqueFd> listen_at(const sockaddr_un& address) {
    // Whatever is there was left by an instance that no longer holds the lock.
    if (::unlink(address.sun_path) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    // Non-blocking, so that accept_waiting can accept until nothing is left without stalling the
    // main loop.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail(os_error_text(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return fail(os_error_text(errno));
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail(os_error_text(errno));
    return fd;
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Compares device and inode of the open file and the name. lstat does not follow a link, so a link
// at the path never matches.
bool same_file(int fd, const fs::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(opened.st_mode) &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// True only for a socket in the listening state that is bound to exactly the expected path; a
// descriptor that is no socket fails at the first call.
bool listens_at(int fd, const sockaddr_un& expected) {
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) return false;
    sockaddr_un bound{};
    socklen_t bound_size = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) return false;
    return bound.sun_family == AF_UNIX && std::strcmp(bound.sun_path, expected.sun_path) == 0;
}

// get and set are a matching pair of fcntl commands, F_GETFD with F_SETFD or F_GETFL with F_SETFL;
// the flags already set are kept.
bool set_flag(int fd, int get, int set, int flag) {
    const int flags = ::fcntl(fd, get);
    return flags >= 0 && ::fcntl(fd, set, flags | flag) == 0;
}

}  // namespace

// State of one accepted client. GLib holds its bare address as callback data, so it must stay at
// one place on the heap, and the destructor removes both sources before the members, fd among
// them, are destroyed.
struct SingleInstance::Connection {
    SingleInstance* owner = nullptr;
    UniqueFd fd;
    HandoverReader reader;
    guint io_source = 0;
    guint deadline_source = 0;

    ~Connection() {
        if (io_source) g_source_remove(io_source);
        if (deadline_source) g_source_remove(deadline_source);
    }
};

Result<fs::path> single_instance_folder(std::string_view identifier, const GetEnv& get_env) {
    const char* runtime = get_env("XDG_RUNTIME_DIR");
    // A relative runtime path is ignored as if unset.
    if (runtime && *runtime == '/') return fs::path(runtime) / identifier;
    return resolve_data_folder(identifier, get_env).map([](const fs::path& data) { return data / "instance"; });
}

Result<void> prepare_private_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error) return fail(os_error_text(error));
    // An existing folder is fine at this point; the checks below apply to it and to a new one
    // alike. They use lstat, so a link is judged as a link and refused.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a folder");
    if (info.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
    // Any permission bit for group or others fails: 0755 leaves 055, 0700 leaves 0.
    if ((info.st_mode & 077) != 0) return fail(folder.string() + " is open to other users");
    return {};
}

// Ends in one of three ways: an instance when the lock was free, a null pointer when the message
// was handed over, or an error.
Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder, const SecondLaunch& self,
                                                              ClaimTimes times) {
    TRY(prepare_private_folder(folder));
    const sockaddr_un address = TRY(socket_address(folder / kInstanceSocketName));
    const fs::path lock_path = folder / kInstanceLockName;
    // The lock file is never removed here; only the lock on it counts, not its existence.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) return fail(os_error_text(errno));
    // Encoded before the first lock attempt, so arguments that cannot be encoded fail even when no
    // instance is running.
    const std::optional<std::string> message = encode_handover(self);
    if (!message) return fail("this launch's arguments cannot be handed over");

    const auto give_up = Clock::now() + times.give_up;
    for (;;) {
        // Tried again in each round, so this launch becomes the instance itself if the holder ends
        // meanwhile.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            UniqueFd listener = TRY(listen_at(address));
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(std::move(lock), std::move(listener), folder / kInstanceSocketName));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error_text(errno));
        switch (hand_over(address, *message, times.ack_wait)) {
            case Handover::Acknowledged:
            // Written in full: the instance reads it once its loop runs.
            case Handover::Unconfirmed:
                return std::unique_ptr<SingleInstance>();
            case Handover::NotListening:  // starting up, or just ending
            case Handover::Dropped:
                break;
        }
        // Looked at only after an attempt, so at least one hand-over is tried even with a give_up
        // of zero.
        if (Clock::now() >= give_up) return fail(std::string(kInstanceNotAnswering));
        std::this_thread::sleep_for(kRetryPause);
    }
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::adopt(const fs::path& folder, UniqueFd lock,
                                                              UniqueFd listener) {
    const sockaddr_un address = TRY(socket_address(folder / kInstanceSocketName));
    // Must come before the flock below: that call would also succeed on an unrelated file that
    // nobody has locked.
    if (!same_file(lock.get(), folder / kInstanceLockName)) return fail("the inherited lock is not this instance's");
    // Taking a lock this open file already holds succeeds at once; any other
    // holder makes it fail, and then the lock was never ours.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail("the inherited lock is not held");
    if (!listens_at(listener.get(), address)) return fail("the inherited socket does not listen at " + folder.string());
    // Descriptor flags and file status flags are separate sets, hence the two kinds of calls for
    // the listener.
    if (!set_flag(lock.get(), F_GETFD, F_SETFD, FD_CLOEXEC) || !set_flag(listener.get(), F_GETFD, F_SETFD, FD_CLOEXEC) ||
        !set_flag(listener.get(), F_GETFL, F_SETFL, O_NONBLOCK)) {
        return fail(os_error_text(errno));
    }
    return std::unique_ptr<SingleInstance>(
        new SingleInstance(std::move(lock), std::move(listener), folder / kInstanceSocketName));
}

SingleInstance::SingleInstance(UniqueFd lock, UniqueFd listener, fs::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    // The sources go first, since their callbacks hold bare pointers to this object and its
    // connections. lock_ is a member and so is released only after this body has run.
    if (accept_source_) g_source_remove(accept_source_);
    connections_.clear();
    // The socket goes while the lock is still held, so no newer instance's
    // socket is ever removed.
    listener_.close_now();
    (void)::unlink(socket_path_.c_str());
}

void SingleInstance::listen(std::function<void(SecondLaunch)> on_launch, std::chrono::milliseconds deadline) {
    on_launch_ = std::move(on_launch);
    connection_deadline_ = deadline;
    // A second call only replaces the callback and the deadline; connections already accepted keep
    // their old timer.
    if (accept_source_) return;
    accept_source_ = g_unix_fd_add(
        listener_.get(), G_IO_IN,
        +[](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<SingleInstance*>(self)->accept_waiting();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void SingleInstance::accept_waiting() {
    for (;;) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;  // nothing more waiting (or a failed accept: the next one may work)
        // With 32 connections open the next one is dropped here, and the loop goes on to empty the
        // queue.
        if (!peer_is_this_user(fd.get()) || connections_.size() >= kMaxConnections) continue;
        auto connection = std::make_unique<Connection>();
        // Stays valid after the unique_ptr moves into the map, since the object itself does not
        // move.
        Connection& c = *connection;
        c.owner = this;
        c.fd = std::move(fd);
        c.io_source = g_unix_fd_add(
            c.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            +[](gint, GIOCondition, gpointer data) -> gboolean {
                auto* self = static_cast<Connection*>(data);
                // read_from may destroy *self, so nothing may touch it afterwards. The source is
                // then already removed, and the return value has no effect.
                self->owner->read_from(*self);
                return G_SOURCE_CONTINUE;
            },
            &c);
        c.deadline_source = g_timeout_add(
            static_cast<guint>(connection_deadline_.count()),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Connection*>(data);
                // Cleared first, so that the Connection destructor leaves this running source to
                // be ended by G_SOURCE_REMOVE.
                self->deadline_source = 0;
                self->owner->close_connection(self->fd.get());
                return G_SOURCE_REMOVE;
            },
            &c);
        const int key = c.fd.get();
        // The key cannot already be present: each entry keeps its descriptor open, and an open
        // number is not given out again.
        connections_.emplace(key, std::move(connection));
    }
}

// Reads until the socket has nothing more for now; the reader keeps a partial message until the
// next callback. May destroy the connection, so callers must not use it afterwards.
void SingleInstance::read_from(Connection& connection) {
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::recv(connection.fd.get(), chunk, sizeof(chunk), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) break;  // the client gave up, or the connection failed
        const HandoverReader::State state = connection.reader.feed(std::string_view(chunk, static_cast<size_t>(got)));
        if (state == HandoverReader::State::NeedMore) continue;
        if (state == HandoverReader::State::Complete) {
            const char ack = kHandoverAck;
            (void)::send(connection.fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // Taken out before close_connection, which destroys the reader along with the
            // connection. The callback runs last, when the client already has its answer.
            SecondLaunch launch = connection.reader.launch();
            close_connection(connection.fd.get());
            if (on_launch_) on_launch_(std::move(launch));
            return;
        }
        break;
    }
    close_connection(connection.fd.get());
}

// Erasing runs the Connection destructor. The descriptor comes by value because the object it was
// read from is gone afterwards.
void SingleInstance::close_connection(int fd) { connections_.erase(fd); }

}  // namespace pw
