// The launcher as the desktop starts it: a copy beside a stand-in for the
// full program, in temporary XDG folders.
#include "app/launcher.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/inherited_instance.h"
#include "desktop/single_instance.h"
#include "support/temp_dir.h"

extern char** environ;

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Must equal the identifier the launcher claims under, since the tests look for its lock, socket
// and installed copy in folders of this name.
constexpr std::string_view kIdentifier = "com.brolt.reference";

// Records what it was given, then stays up on the inherited descriptors.
constexpr std::string_view kStandIn = R"(#!/bin/sh
{
  echo "$$"
  echo "$PLUMWEFT_INSTANCE_FDS"
  for fd in $(echo "$PLUMWEFT_INSTANCE_FDS" | tr , ' '); do readlink "/proc/$$/fd/$fd"; done
  echo "$*"
} > "$STAND_IN_RECORD.part"
mv "$STAND_IN_RECORD.part" "$STAND_IN_RECORD"
exec sleep 30
)";

// Each test gets its own folder tree with a real launcher binary in it and a list of the processes
// it spawned. Program and data folder are left out, so a test adds what its case needs.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::copy_file(PLUMWEFT_LAUNCHER_BINARY, bin() / kLauncherExecutableName);
        fs::create_directories(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    fs::path bin() const { return dir_ / "bin"; }
    fs::path record() const { return dir_ / "record"; }
    fs::path instance_folder() const { return dir_ / "run" / kIdentifier; }

    void add_stand_in() {
        std::ofstream(bin() / kProgramExecutableName) << kStandIn;
        ::chmod((bin() / kProgramExecutableName).c_str(), 0755);
    }

    // Spawns the launcher with an environment built from nothing, so the developer's own XDG
    // folders and running instance stay out of the test. extra_env is added on top, for example
    // XDG_DATA_HOME for the install test.
    pid_t start(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
        args.insert(args.begin(), (bin() / kLauncherExecutableName).string());
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                                        "HOME=" + dir_.path().string(), "PATH=/usr/bin:/bin",
                                        "STAND_IN_RECORD=" + record().string()};
        // The environment is replaced as a whole, so sanitizer settings reach the launcher only if
        // they are copied.
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argv, envp;
        // These pointers lead into the strings of args and env; neither vector may change between
        // here and the spawn.
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
        started_.push_back(pid);
        return pid;
    }

    // The exit code, once the process has ended by itself.
    std::optional<int> wait_exit(pid_t pid, bool run_glib_loop = false) {
        // Polls for up to ten seconds instead of blocking, so the GLib loop can run in between.
        // Empty means either death by a signal or a timeout; a timed-out process stays in started_
        // for TearDown.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started_, pid);
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            // Needed when the running instance lives in this test process: its listener is served
            // by the default main context, which nothing else is turning.
            if (run_glib_loop) g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    std::vector<std::string> wait_for_record() {
        for (int i = 0; i < 1000 && !fs::exists(record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Opens the file anew, because flock conflicts between separate opens of one file. A lock
    // gained here is dropped when fd closes on return. A missing lock file counts as not free, so
    // a true result also shows that a claim once created it.
    bool lock_is_free() {
        UniqueFd fd(::open((instance_folder() / kInstanceLockName).c_str(), O_RDWR | O_CLOEXEC));
        return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    }

    TempDir dir_;
    std::vector<pid_t> started_;
};

TEST_F(LauncherTest, BecomingTheInstanceItExecsTheProgramWithTheLockAndSocketHandedOn) {
    add_stand_in();
    // A stray value from outside is not taken for descriptors.
    const pid_t pid = start({"--background", "x"}, {std::string(kInheritedInstanceVariable) + "=0,1"});
    const std::vector<std::string> lines = wait_for_record();
    // The five lines are the pid, the variable's value, the targets of its two descriptors, and
    // the arguments.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::to_string(pid)) << "the same process, exec'd";
    EXPECT_TRUE(parse_inherited_instance(lines[1])) << lines[1];
    EXPECT_NE(lines[1], "0,1");
    EXPECT_EQ(lines[2], (instance_folder() / kInstanceLockName).string());
    // The kernel shows a socket descriptor as `socket:[inode]`, so only the prefix can be
    // compared.
    EXPECT_EQ(lines[3].rfind("socket:", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "--background x");
    EXPECT_FALSE(lock_is_free()) << "the program holds the lock from the launcher on";
    EXPECT_TRUE(fs::exists(instance_folder() / kInstanceSocketName));

    ::kill(pid, SIGKILL);
    // Empty because the process died by a signal. The wait also makes sure its descriptors are
    // closed before the lock is tried.
    ASSERT_FALSE(wait_exit(pid));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(LauncherTest, ALaterLaunchIsHandedToTheRunningInstanceAndEndsWithZero) {
    // The test process itself is the first instance, so the launcher's claim finds the lock taken.
    auto running = SingleInstance::claim(instance_folder(), {{"/first"}, "/"});
    ASSERT_TRUE(running && *running);
    std::vector<SecondLaunch> received;
    (*running)->listen([&](SecondLaunch launch) { received.push_back(std::move(launch)); });

    const pid_t pid = start({"plumweft://open?canvas=abc"});
    EXPECT_EQ(wait_exit(pid, true), 0);
    // The launcher may exit before the callback has run here, so the loop gets some more turns.
    for (int i = 0; i < 100 && received.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args,
              (std::vector<std::string>{(bin() / kLauncherExecutableName).string(), "plumweft://open?canvas=abc"}));
    EXPECT_FALSE(fs::exists(record())) << "no program was started";
}

TEST_F(LauncherTest, WithoutTheProgramBesideItItFailsAndLeavesNoInstanceBehind) {
    const pid_t pid = start({});
    EXPECT_EQ(wait_exit(pid), 1);
    // The claim succeeded and only the exec failed: the lock file remains, unlocked, while the
    // socket is gone.
    EXPECT_TRUE(lock_is_free());
    EXPECT_FALSE(fs::exists(instance_folder() / kInstanceSocketName));
}

TEST_F(LauncherTest, InstallCopiesItsFolderIntoTheUsersCopyWithTheLanguage) {
    add_stand_in();
    const std::string data_home = "XDG_DATA_HOME=" + (dir_ / "data").string();
    // The language is checked before any copying, so exit code 2 goes with an untouched data
    // folder.
    EXPECT_EQ(wait_exit(start({"--install", "--language", "fr"}, {data_home})), 2);
    EXPECT_FALSE(fs::exists(dir_ / "data" / kIdentifier / "app"));

    EXPECT_EQ(wait_exit(start({"--install", "--language", "zh-TW"}, {data_home})), 0);
    const fs::path current = dir_ / "data" / kIdentifier / "app/current";
    EXPECT_TRUE(fs::is_regular_file(current / kLauncherExecutableName));
    EXPECT_TRUE(fs::is_regular_file(current / kProgramExecutableName));
    EXPECT_TRUE(fs::exists(current / ".plumweft-install"));
    std::ifstream hint(current / "plumweft-language.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(hint), {}), "zh-TW");
    EXPECT_FALSE(fs::exists(record())) << "installing starts no program";
    EXPECT_TRUE(fs::exists(bin() / kProgramExecutableName)) << "the unpacked copy stays";
}

}  // namespace
}  // namespace pw
