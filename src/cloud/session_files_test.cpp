/*
 * Tests the cloud folder's files on real temporary folders, with a fake clock and a fake
 * credential store where time and secrets matter. The tests follow the order of a start: folders,
 * device id, session file, reading at start-up, and finally the full restore. Many of them are
 * tables whose rows change one thing about an otherwise good set-up, so that a failing row points
 * at one rule. Besides the returned value they check what is left on disk, since a refused or
 * failed operation must not damage or litter the folder.
 */
#include "cloud/session_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/identifiers.h"
#include "cloud/testing/fake_credential_store.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::FakeCredentialStore;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// Canonical lower-case form. The upper-case and braced variants below are built from this same id,
// so that the spelling alone decides.
constexpr const char* kDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAccount = "account_7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kSessionId = "9b2d7e4a-1c3f-4e8a-b5d6-0a1b2c3d4e5f";
// Carries a port, so that a test can change the port and keep the host.
constexpr const char* kOrigin = "https://cloud.test:8443";

// The default expiry lies 100 seconds after 1'700'000'000, the time the fake clocks below are set
// to.
PersistedSession sample_session(std::int64_t expires_at = 1'700'000'100,
                                std::optional<std::string> origin = kOrigin) {
    return PersistedSession{kAccount, kSessionId, kDevice, expires_at, std::move(origin)};
}

// Sorted because directory_iterator promises no order. Everything in the folder is listed, so a
// leftover temporary file makes a comparison fail.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes any result type. An unexpected success turns into a text that no expected error equals, so
// the mismatch is readable in the output.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

TEST(CloudFolders, CreatesTheEnvironmentBelowTheCanonicalDataFolder) {
    TempDir dir;
    fs::create_directory(dir / "data");
    // The detour through ".." shows that the returned paths are resolved and not just passed on.
    auto folders = prepare_cloud_folders(dir.path() / "data" / ".." / "data");
    ASSERT_TRUE(folders) << folders.error().text;
    EXPECT_EQ(folders->data_folder, fs::canonical(dir / "data"));
    EXPECT_EQ(folders->environment_folder, fs::canonical(dir / "data") / "cloud-v1" / "production");
    EXPECT_TRUE(fs::is_directory(folders->environment_folder));
    // The second call finds both folders in place and so takes the EEXIST way through make_folder.
    EXPECT_TRUE(prepare_cloud_folders(dir / "data")) << "existing folders are fine";
}

// Each row spoils one level. Where a link is used, it leads to a real folder, so a check that
// followed links would accept it and the row would fail.
TEST(CloudFolders, RefusesLinksAndWrongKindsAtEveryLevel) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> arrange;
    };
    const Case cases[] = {
        {"data folder missing", [](const fs::path& data) { fs::remove(data); }},
        {"data folder is a link",
         [](const fs::path& data) {
             // The folder lives on under another name, which leaves the link itself as the sole
             // reason to refuse.
             fs::rename(data, data.string() + "-real");
             fs::create_directory_symlink(data.string() + "-real", data);
         }},
        {"cloud-v1 is a file", [](const fs::path& data) { write_file_text(data / "cloud-v1", "x"); }},
        {"cloud-v1 is a link",
         [](const fs::path& data) {
             fs::create_directory(data / "elsewhere");
             fs::create_directory_symlink(data / "elsewhere", data / "cloud-v1");
         }},
        {"production is a link",
         [](const fs::path& data) {
             // Here "cloud-v1" is a proper folder, so the refusal has to come from the level below
             // it.
             fs::create_directories(data / "cloud-v1");
             fs::create_directory(data / "elsewhere");
             fs::create_directory_symlink(data / "elsewhere", data / "cloud-v1" / "production");
         }},
    };
    for (const auto& c : cases) {
        // A new folder per row keeps the links and files of one row out of the next.
        TempDir dir;
        fs::create_directory(dir / "data");
        c.arrange(dir / "data");
        EXPECT_EQ(error_of(prepare_cloud_folders(dir / "data")), "cloud_storage_failed") << c.what;
    }
}

TEST(DeviceId, IsCreatedOnceAsAJsonStringAndThenKept) {
    TempDir dir;
    auto created = load_or_create_device_id(dir.path());
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_TRUE(is_canonical_uuid(*created));
    // Index 14 is the version digit: eight hex digits, a dash, four hex digits and another dash
    // come before it.
    EXPECT_EQ((*created)[14], '4');
    EXPECT_EQ(read_file_text(dir / "device.json"), "\"" + *created + "\"");
    // A second random id would differ, so equality shows that this call read the file.
    EXPECT_EQ(load_or_create_device_id(dir.path()), created);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"device.json"});
}

TEST(DeviceId, StoredFileRules) {
    const std::string quoted = std::string("\"") + kDevice + "\"";
    // Pads with trailing spaces, which JSON allows, so that length alone decides. The quoted id
    // has 38 bytes, so the limit of 16384 takes 16346 spaces. The size must not be below 38, or
    // the unsigned subtraction wraps.
    auto padded_to = [&](std::size_t size) { return quoted + std::string(size - quoted.size(), ' '); };
    struct Case {
        std::string contents;
        // One column serves both outcomes, since an id and an error text cannot be mistaken for
        // each other.
        std::string expected;  // the id, or the error
    };
    // The error tells how far a row got. Contents that are not exactly one JSON string fail in
    // read_device_id or before it with the storage error; a string that is no canonical id gets
    // through and fails the identity check.
    const Case cases[] = {
        {quoted, kDevice},
        {" \n" + quoted + "\t\n", kDevice},
        {padded_to(kCloudFileLimit), kDevice},
        {padded_to(kCloudFileLimit + 1), "cloud_storage_failed"},
        {"\"0F8FAD5B-D9CB-469F-A165-70867728950E\"", "cloud_invalid_identity"},
        {"\"00000000-0000-0000-0000-000000000000\"", "cloud_invalid_identity"},
        {"\"{0f8fad5b-d9cb-469f-a165-70867728950e}\"", "cloud_invalid_identity"},
        {kDevice, "cloud_storage_failed"},  // not a JSON string
        {"", "cloud_storage_failed"},
        {"\x89PNG\r\n\x1a\n", "cloud_storage_failed"},
        {"[\"0f8fad5b-d9cb-469f-a165-70867728950e\"]", "cloud_storage_failed"},
        {quoted + quoted, "cloud_storage_failed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file_text(dir / "device.json", c.contents);
        auto id = load_or_create_device_id(dir.path());
        EXPECT_EQ(id ? *id : id.error().text, c.expected) << c.contents.substr(0, 60);
        // Holds for the bad rows as well: a damaged device file is reported and left in place, not
        // replaced by a new id.
        EXPECT_EQ(read_file_text(dir / "device.json"), c.contents) << "never rewritten";
    }
}

TEST(DeviceId, LinkOrFolderInItsPlaceIsRefused) {
    TempDir dir;
    // The link's target holds a valid id, so reading through the link would succeed and show up
    // here as "(success)".
    write_file_text(dir / "real.json", std::string("\"") + kDevice + "\"");
    fs::create_symlink(dir / "real.json", dir / "device.json");
    EXPECT_EQ(error_of(load_or_create_device_id(dir.path())), "cloud_storage_failed");
    TempDir other;
    // A folder under this name counts as present, so the call must refuse it rather than go on to
    // create an id.
    fs::create_directory(other / "device.json");
    EXPECT_EQ(error_of(load_or_create_device_id(other.path())), "cloud_storage_failed");
}

TEST(DeviceId, FailedWriteLeavesNoFile) {
    TempDir dir;
    ReplaceOptions faulty;
    // The hook is asked at each step; an errno value makes that step fail and 0 lets it go on.
    faulty.fault = [](ReplaceStep step) { return step == ReplaceStep::Flush ? EIO : 0; };
    EXPECT_EQ(error_of(load_or_create_device_id(dir.path(), system_random(), faulty)), "cloud_storage_failed");
    // Neither device.json nor a half-written temporary file may remain, so the next start can try
    // again from nothing.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SessionFile, WritesCompactJsonInKeyOrderAndReadsItBack) {
    TempDir dir;
    const auto file = dir / "session.json";
    // An expiry of -5 shows that writer and reader carry the number as it is; whether it has
    // passed is judged in the restore.
    ASSERT_TRUE(write_session_file(file, sample_session(-5)));
    // Left without its closing brace, so that the same text serves the form with an origin and the
    // one without.
    const std::string unmarked = std::string(R"({"accountId":")") + kAccount + R"(","sessionId":")" + kSessionId +
                                 R"(","deviceId":")" + kDevice + R"(","expiresAt":-5)";
    EXPECT_EQ(read_file_text(file), unmarked + R"(,"origin":"https://cloud.test:8443"})");
    // The star takes the optional out of the result. It is compared with a full optional, so a
    // file read as null would not match.
    EXPECT_EQ(*read_persisted_session(file), std::optional<PersistedSession>(sample_session(-5)));
    // A session without an origin, as files were written before sessions
    // recorded it, reads back as one without.
    ASSERT_TRUE(write_session_file(file, sample_session(-5, std::nullopt)));
    EXPECT_EQ(read_file_text(file), unmarked + "}");
    EXPECT_EQ(*read_persisted_session(file), std::optional<PersistedSession>(sample_session(-5, std::nullopt)));

    // Writing no session replaces the text with null and keeps the file, which then reads back as
    // a success without a session.
    ASSERT_TRUE(write_session_file(file, std::nullopt));
    EXPECT_EQ(read_file_text(file), "null");
    EXPECT_EQ(*read_persisted_session(file), std::optional<PersistedSession>());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(SessionFile, StrictReader) {
    // One fragment per key, from which the rows put together objects with keys moved, left out,
    // repeated or added.
    const std::string a = std::string("\"accountId\":\"") + kAccount + "\"";
    const std::string s = std::string("\"sessionId\":\"") + kSessionId + "\"";
    const std::string d = std::string("\"deviceId\":\"") + kDevice + "\"";
    const std::string e = "\"expiresAt\":1700000100";
    const std::string o = std::string("\"origin\":\"") + kOrigin + "\"";
    const std::string whole = "{" + a + "," + s + "," + d + "," + e + "}";
    struct Case {
        std::string text;
        bool readable;
    };
    // The integer rows mark the edges of the signed 64-bit range: its lowest value is accepted,
    // and 9223372036854775808, one above its highest, is refused. A fraction and a quoted number
    // are refused as well. Rows with a repeated key matter because dropping the repeat could leave
    // just the right number of keys.
    const Case cases[] = {
        {whole, true},
        {"{" + e + "," + d + "," + s + "," + a + "}", true},  // any key order
        {" null \n", true},
        {"{" + o + "," + a + "," + s + "," + d + "," + e + "}", true},
        {"{" + a + "," + s + "," + d + "," + e + "," + o + ",\"extra\":1}", false},
        {"{" + a + "," + s + "," + d + "," + e + "," + o + "," + o + "}", false},
        {"{" + a + "," + s + "," + d + "," + o + "}", false},  // the origin in place of a missing key
        {"{" + a + "," + s + "," + d + "," + e + ",\"origin\":null}", false},
        {"{" + a + "," + s + "," + d + "," + e + ",\"extra\":1}", false},
        {"{" + a + "," + s + "," + d + "," + e + "," + e + "}", false},  // repeated key
        {"{" + a + "," + s + "," + d + "," + a + "}", false},            // repeated in place of a missing one
        {"{" + a + "," + s + "," + d + "}", false},
        {"{" + a + "," + s + "," + d + ",\"expiresAt\":1.5}", false},
        {"{" + a + "," + s + "," + d + ",\"expiresAt\":\"1700000100\"}", false},
        {"{" + a + "," + s + "," + d + ",\"expiresAt\":9223372036854775808}", false},
        {"{" + a + "," + s + "," + d + ",\"expiresAt\":-9223372036854775808}", true},
        {"{" + a + "," + s + ",\"deviceId\":null," + e + "}", false},
        {"[" + whole + "]", false},
        {"", false},
        {"garbage", false},
        {whole + "x", false},
        {whole + std::string(kCloudFileLimit, ' '), false},  // over the size limit
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file_text(dir / "session.json", c.text);
        auto read = read_persisted_session(dir / "session.json");
        // The row's text is cut to 200 characters in the message, because the oversized row is
        // longer than 16384.
        EXPECT_EQ(read.has_value(), c.readable) << c.text.substr(0, 200);
        if (!read) {
            EXPECT_EQ(read.error().text, "cloud_storage_failed");
        }
    }
}

TEST(SessionFile, WriterRefusesALinkOrFolderBeforeWriting) {
    TempDir dir;
    write_file_text(dir / "target.json", "precious");
    fs::create_symlink(dir / "target.json", dir / "session.json");
    EXPECT_EQ(error_of(write_session_file(dir / "session.json", sample_session())), "cloud_storage_failed");
    // The target's text shows that nothing was written through the link; the next check shows that
    // the link was not replaced either.
    EXPECT_EQ(read_file_text(dir / "target.json"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "session.json"));

    TempDir other;
    fs::create_directory(other / "session.json");
    EXPECT_EQ(error_of(write_session_file(other / "session.json", std::nullopt)), "cloud_storage_failed");
    // The folder is still the single entry, so the refusal left no temporary file beside it.
    EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"session.json"});
}

TEST(SessionFile, FailedReplaceKeepsThePreviousSession) {
    TempDir dir;
    ASSERT_TRUE(write_session_file(dir / "session.json", sample_session()));
    ReplaceOptions faulty;
    // Fails the step that would put the new file in place, the last moment at which the old
    // session can still be kept.
    faulty.fault = [](ReplaceStep step) { return step == ReplaceStep::Rename ? EXDEV : 0; };
    EXPECT_EQ(error_of(write_session_file(dir / "session.json", std::nullopt, faulty)), "cloud_storage_failed");
    EXPECT_EQ(*read_persisted_session(dir / "session.json"), std::optional<PersistedSession>(sample_session()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(StoredSession, UnreadableOrForeignSessionsAreMovedAside) {
    // The clock is set in seconds and the file name uses milliseconds, hence the three extra zeros
    // in the expected name.
    const FakeClock clock(1'700'000'000);
    const std::string aside = "session-unreadable-1700000000000.json";
    // Takes the session by value and changes that copy, then returns the file text for it. This
    // lets a row spoil one field of a good session.
    auto with = [](PersistedSession s, auto change) {
        change(s);
        return session_file_text(s);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> arrange;
        StoredSessionState state;
    };
    // The returned lambda holds its own copy of the text, because the parameter is gone by the
    // time a row runs.
    auto text = [](std::string t) { return [t](const fs::path& file) { write_file_text(file, t); }; };
    // An expired session still counts as found, since expiry is judged later in the restore. Rows
    // with a bad id are well-formed JSON, so they pass the parser and fail the identity checks.
    const Case cases[] = {
        {"no file", [](const fs::path&) {}, StoredSessionState::None},
        {"null", text("null"), StoredSessionState::None},
        {"valid", text(session_file_text(sample_session())), StoredSessionState::Found},
        {"expired is still found", text(session_file_text(sample_session(1))), StoredSessionState::Found},
        {"empty", text(""), StoredSessionState::Unreadable},
        {"garbage", text("\x00\x01\x02"), StoredSessionState::Unreadable},
        {"extra key", text(R"({"accountId":"a","sessionId":"b","deviceId":"c","expiresAt":1,"x":0})"),
         StoredSessionState::Unreadable},
        {"bad account id",
         text(with(sample_session(), [](auto& s) { s.account_id = "account_7C9E6679-7425-40DE-944B-E07FC1F90AE7"; })),
         StoredSessionState::Unreadable},
        {"nil session id",
         text(with(sample_session(), [](auto& s) { s.session_id = "00000000-0000-0000-0000-000000000000"; })),
         StoredSessionState::Unreadable},
        {"another device",
         text(with(sample_session(), [](auto& s) { s.device_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427"; })),
         StoredSessionState::Unreadable},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, StoredSessionState::Unreadable},
        {"a link",
         [](const fs::path& file) {
             // The target is a valid session, so the link alone makes this row unreadable.
             write_file_text(file.parent_path() / "target", session_file_text(sample_session()));
             fs::create_symlink(file.parent_path() / "target", file);
         },
         StoredSessionState::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto file = dir / "session.json";
        c.arrange(file);
        // symlink_status does not follow links, so a folder or a link gives an empty text here and
        // the comparison of contents further down is skipped.
        const auto before = fs::exists(fs::symlink_status(file)) && fs::is_regular_file(fs::symlink_status(file))
                                ? read_file_text(file)
                                : std::string();

        StoredSession stored = read_stored_session(file, kDevice, clock);

        EXPECT_EQ(stored.state, c.state);
        if (c.state == StoredSessionState::Found) {
            ASSERT_TRUE(stored.session);
            EXPECT_EQ(stored.session->account_id, kAccount);
        } else {
            EXPECT_FALSE(stored.session);
        }
        if (c.state == StoredSessionState::Unreadable) {
            EXPECT_EQ(stored.moved_to, dir / aside);
            // Also looks at the link itself: fs::exists on the bare path would report a dangling
            // link as absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            if (!before.empty()) {
                EXPECT_EQ(read_file_text(dir / aside), before);
            }
            // What moved aside never blocks the next sign-in's write.
            EXPECT_TRUE(write_session_file(file, sample_session()));
        } else {
            // A readable file, or none at all, must not be reported as moved, and no file may
            // appear under the aside name.
            EXPECT_FALSE(stored.moved_to);
            EXPECT_FALSE(fs::exists(dir / aside));
        }
    }
}

TEST(StoredSession, SecondUnreadableFileInTheSameMillisecondDoesNotReplaceTheFirst) {
    // The clock stands still, so both calls start from the same millisecond and want the same
    // name.
    const FakeClock clock(1'700'000'000);
    TempDir dir;
    write_file_text(dir / "session.json", "first");
    read_stored_session(dir / "session.json", kDevice, clock);
    write_file_text(dir / "session.json", "second");
    StoredSession again = read_stored_session(dir / "session.json", kDevice, clock);
    // The first name is taken, so the second attempt adds 1 to the time. The texts below show that
    // neither file overwrote the other.
    EXPECT_EQ(again.moved_to, dir / "session-unreadable-1700000000001.json");
    EXPECT_EQ(read_file_text(dir / "session-unreadable-1700000000000.json"), "first");
    EXPECT_EQ(read_file_text(dir / "session-unreadable-1700000000001.json"), "second");
}

// Gives each restore test its own folder holding a good session for kOrigin, a clock and an empty
// credential store. A test adds the secret or spoils one part, then calls restore().
class RestoreTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the folder already exists. The session has 100 seconds
    // left.
    RestoreTest() { write_file_text(dir_ / "session.json", session_file_text(sample_session(now_ + 100))); }

    // The name under which the restore looks for the secret, made from the account and the device.
    // A secret put under another name would not be found.
    CredentialEntryName entry() const { return credential_entry_name(*check_account_id(kAccount), kDevice); }
    // Without an argument the configured origin matches the stored one; std::nullopt stands for no
    // configured origin.
    RestoredSession restore(std::optional<std::string> origin = kOrigin) {
        return restore_stored_session(dir_ / "session.json", kDevice, origin, clock_, store_);
    }

    static constexpr std::int64_t now_ = 1'700'000'000;
    TempDir dir_;
    FakeClock clock_{now_};
    FakeCredentialStore store_;
};

TEST_F(RestoreTest, SessionWithItsSecretIsInstalled) {
    // Without this entry the same session would be dropped as signed out.
    store_.put(entry(), "A-43-character-token-would-sit-here-in-real");
    const RestoredSession restored = restore();
    EXPECT_EQ(restored.session, std::optional<PersistedSession>(sample_session(now_ + 100)));
    EXPECT_FALSE(restored.sign_in_unreadable);
}

TEST_F(RestoreTest, SessionsThatCannotBeUsedAreDropped) {
    struct Case {
        const char* what;
        std::int64_t expires_at;
        std::function<void(FakeCredentialStore&, const CredentialEntryName&)> arrange;
        // Separates "signed out" from "could not tell": an expired session or a missing entry
        // leaves it false, while a failing store or a malformed secret sets it.
        bool unreadable_flag;
    };
    // The expired rows do have a secret, so time alone drops them. The first pins the boundary:
    // with the clock at 1'700'000'000, an expiry of 1'700'000'000 is already too late.
    const Case cases[] = {
        {"expires this very second", now_, [](auto& s, auto& e) { s.put(e, "secret"); }, false},
        {"expired", now_ - 1, [](auto& s, auto& e) { s.put(e, "secret"); }, false},
        {"no credential entry", now_ + 100, [](auto&, auto&) {}, false},
        {"credential store fails", now_ + 100, [](auto& s, auto&) { s.fail(FakeCredentialStore::Op::Read, -1); }, true},
        {"malformed secret", now_ + 100, [](auto& s, auto& e) { s.put(e, "has space"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string text = session_file_text(sample_session(c.expires_at));
        write_file_text(dir / "session.json", text);
        // A store per row, because a failure set up in one would carry over into the next and its
        // call counts would add up.
        FakeCredentialStore store;
        c.arrange(store, entry());

        const RestoredSession restored = restore_stored_session(dir / "session.json", kDevice, kOrigin, clock_, store);

        EXPECT_FALSE(restored.session);
        EXPECT_EQ(restored.sign_in_unreadable, c.unreadable_flag);
        EXPECT_EQ(read_file_text(dir / "session.json"), text) << "the file stays as it was";
        // No writes and no removals: a restore that drops a session leaves the stored secret as it
        // was.
        EXPECT_EQ(store.calls(FakeCredentialStore::Op::Store) + store.calls(FakeCredentialStore::Op::Remove), 0);
    }
}

TEST_F(RestoreTest, OnlyTheOriginThatIssuedASessionGetsIt) {
    // The secret is there for each row, so a refusal can come from the origin alone.
    store_.put(entry(), "secret");
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::optional<std::string> configured;
    } cases[] = {
        {"another origin", kOrigin, "https://elsewhere.test:8443"},
        {"the same host on another port", kOrigin, "https://cloud.test:8444"},
        {"no origin configured", kOrigin, std::nullopt},
        {"a session that records no origin", std::nullopt, kOrigin},
        {"neither records nor configures one", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = session_file_text(sample_session(now_ + 100, c.stored));
        write_file_text(dir_ / "session.json", text);
        // The rows share one store and its count keeps growing, so each row compares with the
        // value from just before its own call.
        const int reads_before = store_.calls(FakeCredentialStore::Op::Read);

        const RestoredSession restored = restore(c.configured);

        EXPECT_FALSE(restored.session);
        EXPECT_FALSE(restored.sign_in_unreadable);
        EXPECT_EQ(store_.calls(FakeCredentialStore::Op::Read), reads_before) << "its secret is not even read";
        EXPECT_EQ(read_file_text(dir_ / "session.json"), text) << "kept for its own origin";
        EXPECT_EQ(store_.secret_of(entry()), "secret");
    }
    // The counterpart to the rows: with the same store and secret, a matching origin does get its
    // session. The file is written anew because the last row left one without an origin.
    write_file_text(dir_ / "session.json", session_file_text(sample_session(now_ + 100)));
    EXPECT_EQ(restore(kOrigin).session, std::optional<PersistedSession>(sample_session(now_ + 100)));
}

TEST(SessionFile, EachOriginHasAFileOfItsOwn) {
    EXPECT_EQ(session_file_name("https://cloud.test:8443"), "session-cloud.test:8443.json");
    EXPECT_EQ(session_file_name("https://cloud.test"), "session-cloud.test.json");
    // Brackets, colons and a port that is written out stay in the name; nothing but the scheme is
    // cut off.
    EXPECT_EQ(session_file_name("https://[::1]:443"), "session-[::1]:443.json");
    EXPECT_EQ(session_file_name(std::nullopt), "session.json");
}

TEST_F(RestoreTest, UnreadableFileSetsTheFlagAndLeavesTheCredentialStoreAlone) {
    store_.put(entry(), "secret");
    // Cut off in the middle of an object, so the parser refuses it.
    write_file_text(dir_ / "session.json", "{\"accountId\":");
    const RestoredSession restored = restore();
    EXPECT_FALSE(restored.session);
    EXPECT_TRUE(restored.sign_in_unreadable);
    // The restore stops before it reaches the store, so the secret is still there although the
    // session that pointed to it is not.
    EXPECT_EQ(store_.calls(FakeCredentialStore::Op::Read), 0);
    EXPECT_EQ(store_.secret_of(entry()), "secret");
    // The file was moved aside, which leaves the name free for the next sign-in.
    EXPECT_FALSE(fs::exists(dir_ / "session.json"));
}

TEST_F(RestoreTest, NoSessionFileIsPlainlySignedOut) {
    // Takes away the file that the fixture's constructor wrote. Unlike a damaged file, a missing
    // one must not raise the flag.
    fs::remove(dir_ / "session.json");
    const RestoredSession restored = restore();
    EXPECT_FALSE(restored.session);
    EXPECT_FALSE(restored.sign_in_unreadable);
}

}  // namespace
}  // namespace pw
