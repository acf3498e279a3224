/*
 * Checks the deadline helper alone, the store without a reachable service, and the store against a
 * real GNOME Keyring. The keyring cases need a session bus of their own, so
 * WorksAgainstARealKeyring starts this same binary again under dbus-run-session with kInnerFlag
 * set and a filter that selects them. In an ordinary run they skip themselves. The outer case then
 * judges the inner run by its exit status and its printed summary.
 */
#include "cloud/secret_service_store.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "cloud/identifiers.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using namespace std::chrono_literals;

// Environment variable that marks the inner run; the outer case sets it in the command it starts.
constexpr const char* kInnerFlag = "PLUMWEFT_KEYRING_SESSION";

// The account must pass check_account_id, as the result is used unchecked. The second argument is
// the same for every entry, so two entries differ by account alone.
CredentialEntryName entry_for(const char* account) {
    return credential_entry_name(*check_account_id(account), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

const char* const kAccount = "account_7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* const kOtherAccount = "account_1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// The first work function returns only once it sees the cancellation, so a watchdog that failed to
// cancel would hang this case. The second finishes at once under a 10 s limit and must be reported
// as on time.
TEST(RunWithDeadline, CancelsWorkThatOutlastsItsDeadline) {
    const auto start = std::chrono::steady_clock::now();
    bool saw_cancel = false;
    const bool late = run_with_deadline(100ms, [&](GCancellable* cancellable) {
        while (!g_cancellable_is_cancelled(cancellable)) std::this_thread::sleep_for(5ms);
        saw_cancel = true;
    });
    EXPECT_TRUE(late);
    EXPECT_TRUE(saw_cancel);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    bool ran = false;
    EXPECT_FALSE(run_with_deadline(10s, [&](GCancellable* cancellable) {
        ran = !g_cancellable_is_cancelled(cancellable);
    }));
    EXPECT_TRUE(ran);
}

TEST(SecretServiceStore, NoServiceMeansEveryCallFails) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plumweft-test-bus", 1);
    ::unsetenv("DISPLAY");
    // The bus address set above names a socket that does not exist, so connecting is what fails in
    // each call.
    SecretServiceCredentialStore store(SecretServiceDeadlines{2s, 2s, 2s});
    const auto entry = entry_for(kAccount);
    EXPECT_FALSE(store.read(entry));
    EXPECT_FALSE(store.store(entry, "secret"));
    EXPECT_FALSE(store.remove(entry));
    auto account = check_account_id(kAccount);
    // Through read_credential the store's detailed text gives way to one fixed code.
    auto read = read_credential(store, *account, "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "cloud_credential_unavailable");
}

// Starts a private session bus with a fresh, unlocked GNOME Keyring in a
// temporary home and runs the keyring cases of this binary inside it.
TEST(SecretServiceStore, WorksAgainstARealKeyring) {
    // Keeps the binary from starting itself again when the flag is already set.
    if (::getenv(kInnerFlag) != nullptr) GTEST_SKIP() << "this is the inner run";
    testing::TempDir home;
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // readlink adds no terminating zero; the zeroed buffer and the one byte held back supply it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

    // The shell script receives the path of this binary as its $0. The password is piped in to
    // unlock the new keyring, and && keeps the tests from starting if the daemon did not. Standard
    // error joins the output so that a failure message shows it.
    const std::string command =
        "env HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
        "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_RUNTIME_DIR='" + (home / "run").string() +
        "' " + kInnerFlag + "=1 dbus-run-session -- sh -c '"
        "printf keyring-test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null"
        " && exec \"$0\" --gtest_filter=SecretServiceInKeyring.*' '" + std::string(self) + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    // pclose gives a wait status, not an exit code, hence the WIFEXITED and WEXITSTATUS below.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A zero exit status is not enough, since a run in which the cases were skipped also ends with
    // zero. The count must be changed along with the number of SecretServiceInKeyring cases.
    EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
}

class SecretServiceInKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getenv(kInnerFlag) == nullptr) GTEST_SKIP() << "runs inside WorksAgainstARealKeyring";
    }
    SecretServiceCredentialStore store_{SecretServiceDeadlines{5s, 5s, 5s}};
};

TEST_F(SecretServiceInKeyring, StoresReadsReplacesAndRemoves) {
    const auto entry = entry_for(kAccount);
    const auto other = entry_for(kOtherAccount);
    auto missing = store_.read(entry);
    ASSERT_TRUE(missing) << missing.error().text;
    // A missing entry is a successful read with an empty optional, unlike a failed one.
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(store_.store(entry, "first-secret"));
    ASSERT_TRUE(store_.store(entry, "second-secret")) << "a second store replaces the entry";
    ASSERT_TRUE(store_.store(other, "other-secret"));
    auto read = store_.read(entry);
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->view(), "second-secret");

    // One item per entry, named so a person can find it by the device hint.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    // This table has no free functions because it borrows its strings; entry outlives it.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(entry.user.c_str()));
    // The search names no schema and asks for all matches, so a second item left by the repeated
    // store would make the count 2.
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    ASSERT_EQ(g_list_length(items), 1u);
    gchar* label = secret_item_get_label(static_cast<SecretItem*>(items->data));
    EXPECT_STREQ(label, (entry.user + ".com.plumweft.cloud.v1.production").c_str());
    g_free(label);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);

    ASSERT_TRUE(store_.remove(entry));
    auto gone = store_.read(entry);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(store_.remove(entry)) << "removing a missing entry succeeds";
    // The other account shares the service attribute, so this shows that removal matches on the
    // user as well.
    auto kept = store_.read(other);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->view(), "other-secret");

    // The rules on top refuse a secret no service would have issued.
    ASSERT_TRUE(store_.store(entry, "not a token"));
    // The store itself takes any text; it is read_credential that refuses this one.
    auto malformed = read_credential(store_, *check_account_id(kAccount), "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().text, "cloud_credential_unavailable");
}

// Nothing unlocks the keyring again, so a case that needs it unlocked has to run before this one.
TEST_F(SecretServiceInKeyring, LockedKeyringFailsReadsWithoutPrompting) {
    const auto entry = entry_for(kAccount);
    ASSERT_TRUE(store_.store(entry, "locked-away"));

    // The collections must be loaded with the service, or there would be no list to lock.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    ASSERT_NE(collections, nullptr);
    ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, nullptr), 1);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);

    const auto start = std::chrono::steady_clock::now();
    auto read = store_.read(entry);
    EXPECT_FALSE(read) << "a locked entry is no answer";
    // The clear passes over locked items without an error; the search that follows it finds the
    // entry still there.
    EXPECT_FALSE(store_.remove(entry)) << "a locked entry is not reported as removed";
    // The limit covers both calls together and equals one call's deadline, so a single call that
    // waited for a prompt until its deadline would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "nothing waited for a person";
}

}  // namespace
}  // namespace pw
