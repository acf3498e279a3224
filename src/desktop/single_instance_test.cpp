/*
 * Tests claiming, handing over and adopting an instance with real locks and sockets in a temporary
 * folder. Instance and later launch share one process, which works because flock belongs to each
 * separate opening of the file, so a second claim conflicts with the first just as another process
 * would. Later launches mostly run on their own thread while the test thread turns the GLib loop
 * that answers them. Raw sockets stand in for clients that are silent or send garbage, and dup
 * stands in for an exec.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the default main context until `done` holds (or 10 s passed).
template <class Done>
bool run_loop_until(Done done) {
    const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // The condition is tested before each turn of the loop. An iteration does not block, so the
    // limit is noticed even when no event arrives, and the short sleep keeps the wait from
    // spinning.
    while (!done()) {
        if (g_get_monotonic_time() > until) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A raw client of the instance socket.
UniqueFd connect_to(const fs::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    // Succeeds as soon as the instance listens, even before it accepts, because the kernel queues
    // the connection.
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// True once the other side has closed the connection.
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of zero makes this a snapshot that never waits; end of stream counts as readable,
    // and recv then returns 0.
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Collects what the instance delivers. The function from sink points at this object, so it must
// stay in place while the loop can still deliver.
struct Received {
    std::vector<SecondLaunch> launches;
    std::function<void(SecondLaunch)> sink() {
        return [this](SecondLaunch launch) { launches.push_back(std::move(launch)); };
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    // The "run" folder does not exist at first, so claim has to create the parent as well.
    fs::path folder() const { return home_ / "run" / "com.example.test"; }
    fs::path socket() const { return folder() / kInstanceSocketName; }

    // A later launch on a thread of its own, as a second process would.
    std::future<Result<std::unique_ptr<SingleInstance>>> launch_later(SecondLaunch launch, ClaimTimes times = {}) {
        // The launch and the times are copied into the thread's function, since the caller's
        // arguments end before the thread does.
        return std::async(std::launch::async, [this, launch, times] { return SingleInstance::claim(folder(), launch, times); });
    }

    TempDir home_;
};

TEST_F(SingleInstanceTest, ALaterLaunchIsHandedOverWithItsArgumentsAndDirectory) {
    auto first = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(first && *first);
    Received received;
    (*first)->listen(received.sink());

    auto later = launch_later({{"/p", "plumweft://open?canvas=abc"}, "/home/u"});
    // The loop has to turn here: the later launch is waiting for an acknowledgement that only this
    // thread sends.
    ASSERT_TRUE(run_loop_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto outcome = later.get();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(*outcome, nullptr) << "handed over, not a second instance";
    // No further waiting is needed. The acknowledgement and the callback happen in the same loop
    // iteration, so the launch is already recorded when the condition is next tested.
    ASSERT_EQ(received.launches.size(), 1u);
    EXPECT_EQ(received.launches[0].args, (std::vector<std::string>{"/p", "plumweft://open?canvas=abc"}));
    EXPECT_EQ(received.launches[0].cwd, "/home/u");

    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, LaunchesBeforeTheLoopListensAreReadOnceItDoes) {
    auto first = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(first && *first);
    // Nobody reads yet: the later launch ends unconfirmed, its message queued.
    auto outcome = SingleInstance::claim(folder(), {{"/p", "--background"}, "/"}, {.ack_wait = std::chrono::milliseconds(50)});
    // Claimed on this thread, so nothing can answer: the 50 ms run out and the attempt ends as
    // Unconfirmed, which claim reports as success with no instance.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, nullptr);
    Received received;
    (*first)->listen(received.sink());
    // The connection is closed on the client's side by now, but its bytes stay readable until the
    // instance has taken them.
    ASSERT_TRUE(run_loop_until([&] { return !received.launches.empty(); }));
    EXPECT_EQ(received.launches[0].args, (std::vector<std::string>{"/p", "--background"}));
}

TEST_F(SingleInstanceTest, ASilentClientDoesNotHoldUpTheNextLaunch) {
    auto first = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(first && *first);
    Received received;
    (*first)->listen(received.sink());
    UniqueFd silent = connect_to(socket());
    run_loop_until([] { return true; });

    auto later = launch_later({{"/p", "next"}, "/"});
    // Both connections are served by the same loop, and a read that would block returns at once,
    // so the silent one delays nothing.
    ASSERT_TRUE(run_loop_until([&] { return !received.launches.empty(); }));
    // Served while the silent client was still connected, not after its deadline.
    EXPECT_FALSE(closed_by_peer(silent.get()));
    EXPECT_EQ(received.launches[0].args[1], "next");
    ASSERT_TRUE(run_loop_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The silent one is dropped at its deadline.
    ASSERT_TRUE(run_loop_until([&] { return closed_by_peer(silent.get()); }));
}

TEST_F(SingleInstanceTest, GarbageIsDroppedAndTheInstanceGoesOn) {
    auto first = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(first && *first);
    Received received;
    (*first)->listen(received.sink());
    // The lengths are given explicitly because a string_view made from a bare literal stops at the
    // first zero byte; the third value has several of them in its 11 bytes.
    for (std::string_view garbage : {std::string_view("GET / HTTP/1.1\r\n\r\n"), std::string_view("PWI1\xff\xff\xff\xff", 8),
                                     std::string_view("PWI1\0\0\0\x03/\0\xff", 11)}) {
        UniqueFd client = connect_to(socket());
        ASSERT_EQ(::send(client.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL), ssize_t(garbage.size()));
        // The close may come from the reader refusing the bytes or from the 2 s deadline; both
        // fall within the 10 s limit of the helper.
        ASSERT_TRUE(run_loop_until([&] { return closed_by_peer(client.get()); })) << garbage;
    }
    EXPECT_TRUE(received.launches.empty());
    auto later = launch_later({{"/p"}, "/"});
    // Exactly one launch shows that none of the garbage was delivered late.
    ASSERT_TRUE(run_loop_until([&] { return received.launches.size() == 1; }));
    later.wait();
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplacedAndAnEndedInstanceMakesRoom) {
    ASSERT_TRUE(prepare_private_folder(folder()));
    {
        // What a killed instance leaves: the socket file, nobody listening, no lock.
        UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket().c_str());
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    // Closing a bound Unix socket leaves its file behind, and the test depends on that.
    ASSERT_TRUE(fs::exists(socket()));
    auto first = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().text);
    // Destroying the instance removes the socket file and frees the lock; the next claim in this
    // same process needs both.
    first->reset();
    EXPECT_FALSE(fs::exists(socket()));
    auto next = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(next && *next);
}

TEST_F(SingleInstanceTest, AHeldLockWithNobodyListeningIsReportedNotTakenOver) {
    ASSERT_TRUE(prepare_private_folder(folder()));
    // A separate opening of the lock file, so its lock conflicts with the one that claim tries to
    // take.
    UniqueFd holder(::open((folder() / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    // No socket file exists, so each attempt fails at connect without using ack_wait. With pauses
    // of 10 ms, at most about 20 tries fit into the 200 ms.
    auto outcome = SingleInstance::claim(folder(), {{"/p"}, "/"}, {.ack_wait = std::chrono::milliseconds(50),
                                                                   .give_up = std::chrono::milliseconds(200)});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, kInstanceNotAnswering);
}

TEST_F(SingleInstanceTest, TheFolderMustBeOursClosedAndNoLink) {
    fs::create_directories(home_ / "run");
    fs::create_directories(home_ / "elsewhere");
    ::chmod((home_ / "elsewhere").c_str(), 0700);
    // The target belongs to this user and has mode 0700, so being a link is the only reason left
    // to refuse it.
    fs::create_directory_symlink(home_ / "elsewhere", folder());
    EXPECT_FALSE(SingleInstance::claim(folder(), {{"/p"}, "/"}));
    // Removes the link itself, not the folder it points to.
    fs::remove(folder());
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0755);
    EXPECT_FALSE(SingleInstance::claim(folder(), {{"/p"}, "/"}));
    ::chmod(folder().c_str(), 0700);
    // The same folder passes once its mode is 0700, which shows that the mode was what failed
    // before.
    EXPECT_TRUE(SingleInstance::claim(folder(), {{"/p"}, "/"}));
}

// What an exec leaves: copies of the launcher's descriptors on the same open
// files, close-on-exec cleared.
UniqueFd inherited_copy(int fd) {
    // dup shares the open file, and with it the flock, and returns a descriptor without
    // close-on-exec, as one that came through an exec has.
    UniqueFd copy(::dup(fd));
    EXPECT_TRUE(copy.valid());
    return copy;
}

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST_F(SingleInstanceTest, AnInheritedInstanceIsTakenOverAndServesLaterLaunches) {
    auto launcher = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(launcher && *launcher);
    const InstanceDescriptors handed = (*launcher)->descriptors();
    // The launcher object still exists but never listens, so the later launch below can only be
    // answered by the adopted one.
    auto adopted = SingleInstance::adopt(folder(), inherited_copy(handed.lock), inherited_copy(handed.listener));
    ASSERT_TRUE(adopted) << adopted.error().text;
    EXPECT_TRUE(closes_on_exec((*adopted)->descriptors().lock));
    EXPECT_TRUE(closes_on_exec((*adopted)->descriptors().listener));

    Received received;
    (*adopted)->listen(received.sink());
    auto later = launch_later({{"/p", "later"}, "/"});
    ASSERT_TRUE(run_loop_until([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto outcome = later.get();
    ASSERT_TRUE(outcome && *outcome == nullptr);
    ASSERT_EQ(received.launches.size(), 1u);
    EXPECT_EQ(received.launches[0].args[1], "later");
}

// Each row breaks one condition of adopt, except the last, which has no valid descriptor at all.
TEST_F(SingleInstanceTest, OnlyThisFoldersHeldLockAndListeningSocketAreTakenOver) {
    auto held = SingleInstance::claim(folder(), {{"/p"}, "/"});
    ASSERT_TRUE(held && *held);
    const InstanceDescriptors ours = (*held)->descriptors();
    const fs::path other_folder = home_ / "run" / "other";
    auto other = SingleInstance::claim(other_folder, {{"/p"}, "/"});
    ASSERT_TRUE(other && *other);
    UniqueFd unbound(::socket(AF_UNIX, SOCK_STREAM, 0));

    struct Case {
        const char* what;
        // Functions rather than descriptors, so that each adopt call gets fresh copies it can own.
        std::function<UniqueFd()> lock;
        std::function<UniqueFd()> listener;
    };
    // The first row fails at flock, the second at the comparison of device and inode. The next
    // three pass both lock checks and fail in listens_at: by a different path, by not listening,
    // and by not being a socket. The last fails at fstat.
    const Case cases[] = {
        // The same file opened again does not hold the lock: the instance does.
        {"a lock not held", [&] { return UniqueFd(::open((folder() / kInstanceLockName).c_str(), O_RDWR)); },
         [&] { return inherited_copy(ours.listener); }},
        {"another folder's lock", [&] { return inherited_copy((*other)->descriptors().lock); },
         [&] { return inherited_copy(ours.listener); }},
        {"another folder's socket", [&] { return inherited_copy(ours.lock); },
         [&] { return inherited_copy((*other)->descriptors().listener); }},
        {"a socket that does not listen", [&] { return inherited_copy(ours.lock); },
         [&] { return inherited_copy(unbound.get()); }},
        {"the lock as the socket", [&] { return inherited_copy(ours.lock); },
         [&] { return inherited_copy(ours.lock); }},
        {"closed descriptors", [] { return UniqueFd(); }, [] { return UniqueFd(); }},
    };
    for (const Case& c : cases) {
        // Closing the rejected copies does not free the lock, because a flock lasts until the last
        // descriptor of that open file is closed.
        EXPECT_FALSE(SingleInstance::adopt(folder(), c.lock(), c.listener())) << c.what;
    }
    // Nothing was disturbed: the instance still answers.
    Received received;
    (*held)->listen(received.sink());
    // Shows that the lock, the socket file and the listener all came through the rejected
    // attempts.
    auto later = launch_later({{"/p"}, "/"});
    ASSERT_TRUE(run_loop_until([&] { return received.launches.size() == 1; }));
    later.wait();
}

TEST(SingleInstanceFolder, RuntimeFolderOrThePerUserFolderUnderTheDataFolder) {
    auto env = [](std::map<std::string, std::string> vars) {
        // The map is captured by value, so the returned pointers stay valid as long as this
        // function object lives.
        return [vars](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    };
    EXPECT_EQ(*single_instance_folder("id", env({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}})),
              "/run/user/7/id");
    EXPECT_EQ(*single_instance_folder("id", env({{"HOME", "/h"}})), "/h/.local/share/id/instance");
    // The relative runtime path is passed over, and XDG_DATA_HOME then gives the base folder.
    EXPECT_EQ(*single_instance_folder("id", env({{"XDG_RUNTIME_DIR", "relative"}, {"XDG_DATA_HOME", "/d"}})),
              "/d/id/instance");
}

}  // namespace
}  // namespace pw
