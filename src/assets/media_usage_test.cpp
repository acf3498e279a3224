// media_usage and remove_unused_media through the dispatcher, on a real store
// and media folder in a temp folder. Birth times cannot be set, so the stat
// seam replaces the times of the files a case ages, and now is injected.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "assets/media_usage.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/sqlite_db.h"
#include "storage/local_store.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::DispatchFixture;
using testing::error_reply;
using testing::json_call;
using testing::json_reply;
using testing::TempDir;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;
// A fixed time, so that ages are exact; at 1.8e18 ns it leaves ample room in a signed 64-bit
// number for adding days.
constexpr std::int64_t kNow = 1'800'000'000 * kSecond;

struct Times {
    std::int64_t modified;
    std::int64_t created;
};

// Cases that replace a function in `io` must do so before add_commands, which copies it. `times`
// may still change later, because the stat function reads it through `this`. That captured pointer
// is also why a fixture has to stay where it was built.
struct Fixture {
    TempDir dir;
    DispatchFixture dispatch;
    std::shared_ptr<LocalStore> store;
    MediaUsageIo io = system_media_usage_io();
    // Files not named here are eight days old by both times.
    std::map<std::string, Times> times;
    // Both records are made before the real deletion runs, so they hold attempts, including those
    // that fail.
    std::set<std::string> unlinked;
    std::atomic<int> unlink_calls{0};

    explicit Fixture(SessionState state = {}) : dispatch(std::move(state)) {
        store = std::shared_ptr<LocalStore>(open_local_store(dir.path()).value());
        // The dispatcher and the test share one store, so rows written through `sql` are what the
        // commands read.
        dispatch.app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(store));
        io.now = [] { return kNow; };
        // `real` copies the system function before the assignment replaces it; calling
        // io.stat_file from inside would call this wrapper again. Size and file kind stay real,
        // and only the two times are replaced.
        io.stat_file = [this, real = io.stat_file](const std::filesystem::path& path) -> Result<MediaFileStat> {
            MediaFileStat stat = TRY(real(path));
            const auto aged = times.find(path.filename().native());
            // Eight days is past the seven-day limit, so a file is old enough unless a case says
            // otherwise.
            const Times t = aged != times.end() ? aged->second : Times{kNow - 8 * kDay, kNow - 8 * kDay};
            stat.modified = t.modified;
            stat.created = t.created;
            return stat;
        };
        io.unlink_file = [this, real = io.unlink_file](const std::filesystem::path& path) {
            ++unlink_calls;
            unlinked.insert(path.filename().native());
            return real(path);
        };
    }

    void add_commands() { add_media_usage_commands(dispatch.dispatcher, io); }

    std::filesystem::path media(const std::string& name) const { return store->media_folder() / name; }
    void media_file(const std::string& name, std::size_t size) {
        testing::write_file_text(media(name), std::string(size, 'x'));
    }
    // The assertion ends only this helper when it fails; the calling test is marked as failed but
    // runs on.
    void sql(const std::string& statement) { ASSERT_TRUE(sqlite_run(store->db(), statement)); }

    // The default body has an empty keep list, so protection can come only from the stored texts,
    // the age or the name.
    BridgeReply call(const char* command, const std::string& body = R"({"keep":[]})") {
        return dispatch.call(json_call(command, body));
    }
};

std::string usage_json(int total_bytes, int total_files, int unused_bytes, int unused_files) {
    return R"({"totalBytes":)" + std::to_string(total_bytes) + R"(,"totalFiles":)" + std::to_string(total_files) +
           R"(,"unusedBytes":)" + std::to_string(unused_bytes) + R"(,"unusedFiles":)" +
           std::to_string(unused_files) + "}";
}

// Nine regular files of 10 to 90 bytes make 450 bytes. Only the first two are unused, 10 + 20 =
// 30, which leaves 420 bytes in seven files after the clean-up. The ".pending", ".txt" and
// non-UTF-8 names count in the totals but are no candidates.
TEST(MediaUsage, OnlyUnnamedOldMediaFilesOutsideTheKeepListAreRemoved) {
    Fixture f;
    f.add_commands();
    f.media_file("gone-1.png", 10);       // named nowhere
    f.media_file("gone-2.webp", 20);      // only inside a longer reference
    f.media_file("kept.png", 30);         // in the keep list
    f.media_file("in-row.jpg", 40);       // a note's text in the workspace row
    f.media_file("in-oldest.gif", 50);    // the oldest snapshot only
    f.media_file("in-recovery.png", 60);  // a recovery copy only
    f.media_file("0b4f8a52-5f0e-4e5c-9d67-2f43ad7c1f10.pending", 70);
    f.media_file("notes.txt", 80);       // no media extension
    f.media_file("\xff\xfe.png", 90);     // not UTF-8
    std::filesystem::create_directory(f.media("folder.png"));
    // Would add 1000 bytes if the listing went into subfolders.
    f.media_file("folder.png/inner.png", 1000);
    // The stat follows the link to a folder, so this entry is skipped although its name ends in
    // ".png".
    std::filesystem::create_directory_symlink(f.media("folder.png"), f.media("link.png"));
    // "xgone-2.webp" is one run, so it does not protect gone-2.webp, while the comma after
    // "in-row.jpg" ends that run and keeps the file.
    f.sql(R"(INSERT INTO workspace VALUES(1,'{"note":"see in-row.jpg, and xgone-2.webp"}','t'))");
    f.sql("INSERT INTO snapshots(data,created_at) VALUES('[\"in-oldest.gif\"]','t1')");
    f.sql("INSERT INTO snapshots(data,created_at) VALUES('{}','t2')");
    // The bytes that are not UTF-8 and the braces only end runs, so the name between them is still
    // found.
    testing::write_file_text(f.dir / "recovered-original-1700000000000.json", "\xff{in-recovery.png\xfe}");
    // The ".bak" ending keeps this text from being read, so gone-1.png stays unused although it is
    // named here.
    testing::write_file_text(f.dir / "recovered-original-2.json.bak", "gone-1.png");

    // A kept name without a file changes no figure.
    const std::string keep = R"({"keep":["kept.png","not-there.png"]})";
    EXPECT_EQ(f.call("media_usage", keep), json_reply(usage_json(450, 9, 30, 2)));
    EXPECT_EQ(f.call("remove_unused_media", keep),
              json_reply(R"({"removedFiles":2,"removedBytes":30,"failedFiles":0,"usage":)" +
                         usage_json(420, 7, 0, 0) + "}"));
    EXPECT_EQ(f.unlinked, (std::set<std::string>{"gone-1.png", "gone-2.webp"}));
    EXPECT_FALSE(std::filesystem::exists(f.media("gone-1.png")));
    EXPECT_TRUE(std::filesystem::exists(f.media("kept.png")));
    EXPECT_TRUE(std::filesystem::exists(f.media("folder.png/inner.png")));
    // Without the keep list the kept file is unused at last.
    EXPECT_EQ(f.call("media_usage"), json_reply(usage_json(420, 7, 30, 1)));
}

// References are whole runs wherever they stand in a text: at its very start
// or end, beside other runs, or inside a longer run with more dots.
TEST(MediaUsage, AReferenceIsAWholeRunWhereverItStands) {
    // A dot is itself a reference character, which is why "..b.png" and "b.pngb.png" are single
    // runs that name another file. "x b.png.png b.png" keeps the file through its last run only.
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {
        {"b.png", true},
        {"b.png and more", true},
        {"see:b.png", true},
        {"a.b.png", false},
        {"b.png.bak", false},
        {"b.pngb.png", false},
        {"x b.png.png b.png", true},
        {"..b.png", false},
        {"b.pn", false},
    };
    // Each text gets a new store, so a reference from one case cannot protect the file in the
    // next.
    for (const Case& c : cases) {
        Fixture f;
        f.media_file("b.png", 1);
        f.sql(std::string("INSERT INTO snapshots(data,created_at) VALUES('") + c.text + "','t')");
        f.add_commands();
        EXPECT_EQ(f.call("media_usage"), json_reply(usage_json(1, 1, c.kept ? 0 : 1, c.kept ? 0 : 1))) << c.text;
    }
}

// The later of the two times decides. In "a second short" the creation time is 30 days back, but
// the change time lies one second inside the limit, so the file stays. Exactly seven days is
// enough, as the comparison includes the limit.
TEST(MediaUsage, AFileIsUnusedOnlyWhenBothTimesAreSevenDaysPast) {
    struct Case {
        const char* label;
        Times times;
        bool unused;
    } cases[] = {
        {"6 days 23 hours", {kNow - 7 * kDay + kHour, kNow - 7 * kDay + kHour}, false},
        {"7 days exactly", {kNow - 7 * kDay, kNow - 7 * kDay}, true},
        {"a second short", {kNow - 7 * kDay + kSecond, kNow - 30 * kDay}, false},
        {"created lately", {kNow - 30 * kDay, kNow - kDay}, false},
        {"changed in the future", {kNow + kDay, kNow - 30 * kDay}, false},
        {"both long ago", {kNow - 400 * kDay, kNow - 30 * kDay}, true},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.add_commands();
        f.media_file("aged.png", 5);
        // Set after the commands were added, which works because the stat function looks the name
        // up at each call.
        f.times["aged.png"] = c.times;
        EXPECT_EQ(f.call("media_usage"), json_reply(usage_json(5, 1, c.unused ? 5 : 0, c.unused ? 1 : 0)))
            << c.label;
    }
}

// Only goes.png counts as removed, with its 13 bytes. fails.png stays on disk, so the closing
// figures still show 7 bytes in one unused file, and the 11 bytes of vanishes.png appear nowhere.
TEST(MediaUsage, FailedDeletionsAreCountedAndAFileGoneAlreadyIsNot) {
    Fixture f;
    f.media_file("fails.png", 7);
    f.media_file("vanishes.png", 11);
    f.media_file("goes.png", 13);
    f.io.unlink_file = [&, real = f.io.unlink_file](const std::filesystem::path& path) {
        const std::string name = path.filename().native();
        if (name == "fails.png") return UnlinkOutcome::Failed;
        // Removing the file first makes the real unlink meet ENOENT, as if something else had
        // deleted it in between.
        if (name == "vanishes.png") std::filesystem::remove(path);
        return real(path);
    };
    f.add_commands();
    EXPECT_EQ(f.call("remove_unused_media"),
              json_reply(R"({"removedFiles":1,"removedBytes":13,"failedFiles":1,"usage":)" + usage_json(7, 1, 7, 1) +
                         "}"));
}

TEST(MediaUsage, TotalsStayAtTheLargestNumberInsteadOfWrappingAround) {
    Fixture f;
    f.media_file("huge-1.png", 1);
    f.media_file("huge-2.png", 1);
    f.io.stat_file = [real = f.io.stat_file](const std::filesystem::path& path) -> Result<MediaFileStat> {
        MediaFileStat stat = TRY(real(path));
        // Two such sizes cannot be added in 64 bits: after the first, only 1 is left below the
        // maximum. Both the total and the unused bytes must therefore stop at the maximum.
        stat.size = std::numeric_limits<std::uint64_t>::max() - 1;
        return stat;
    };
    f.add_commands();
    const std::string most = std::to_string(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(f.call("media_usage"), json_reply(R"({"totalBytes":)" + most + R"(,"totalFiles":2,"unusedBytes":)" +
                                                most + R"(,"unusedFiles":2})"));
}

TEST(MediaUsage, AFailedListingAfterTheDeletionsLosesTheCountsButTheDeletionsStand) {
    Fixture f;
    f.media_file("old.png", 3);
    int listings = 0;
    f.io.list_folder = [&, real = f.io.list_folder](const std::filesystem::path& path) -> Result<std::vector<std::string>> {
        // The data folder is listed through the same function, so only media folder calls are
        // counted. The first belongs to the listing before the deletions, the second to the one
        // after them.
        if (path == f.store->media_folder() && ++listings == 2) return fail("device removed");
        return real(path);
    };
    f.add_commands();
    EXPECT_EQ(f.call("remove_unused_media"), error_reply("无法读取素材目录：device removed"));
    EXPECT_FALSE(std::filesystem::exists(f.media("old.png")));
}

// Each case breaks one source the listing reads. Both files are old and named nowhere, so without
// the failure the clean-up would delete them.
TEST(MediaUsage, AnyFailedReadStopsBeforeADeletion) {
    const auto failing = [](const char* text) {
        return [text](const std::filesystem::path&) -> Result<std::vector<std::string>> { return fail(text); };
    };
    struct Case {
        const char* label;
        std::function<void(Fixture&)> break_it;
        std::string message;
    } cases[] = {
        {"media folder",
         [&](Fixture& f) {
             // Media and data folder share this function, so the path picks which of the two
             // fails.
             f.io.list_folder = [&f, real = f.io.list_folder, failing](const std::filesystem::path& path) {
                 return path == f.store->media_folder() ? failing("denied")(path) : real(path);
             };
         },
         "无法读取素材目录：denied"},
        {"a file's metadata",
         [](Fixture& f) {
             f.io.stat_file = [real = f.io.stat_file](const std::filesystem::path& path) -> Result<MediaFileStat> {
                 // Only b.png fails, so whether or not a.png was already accepted as a candidate,
                 // it must survive.
                 if (path.filename() == "b.png") return fail("stale handle");
                 return real(path);
             };
         },
         "无法读取素材：stale handle"},
        {"data folder",
         [&](Fixture& f) {
             f.io.list_folder = [&f, real = f.io.list_folder, failing](const std::filesystem::path& path) {
                 return path == f.store->folder() ? failing("gone")(path) : real(path);
             };
         },
         "无法读取数据目录：gone"},
        {"a recovery copy",
         [](Fixture& f) {
             // The copy has to exist, because read_file is called only for names that match a
             // recovery copy.
             testing::write_file_text(f.dir / "recovered-original-5.json", "{}");
             f.io.read_file = [](const std::filesystem::path&) -> Result<std::string> { return fail("I/O error"); };
         },
         "无法读取恢复副本：I/O error"},
        {"the database", [](Fixture& f) { f.sql("DROP TABLE snapshots"); },
         "无法读写本地数据库，请保留数据目录并检查磁盘空间："},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.media_file("a.png", 1);
        f.media_file("b.png", 2);
        // Must come before add_commands, or the handlers would hold the unbroken functions.
        c.break_it(f);
        f.add_commands();
        for (const char* command : {"media_usage", "remove_unused_media"}) {
            const BridgeReply reply = f.call(command);
            EXPECT_EQ(reply.kind, BridgeReply::Kind::Error) << c.label;
            // Compares the beginning only, because the database message goes on with further text
            // after the colon.
            EXPECT_TRUE(reply.payload.starts_with(c.message)) << c.label << ": " << reply.payload;
        }
        EXPECT_EQ(f.unlink_calls.load(), 0) << c.label;
        EXPECT_TRUE(std::filesystem::exists(f.media("a.png"))) << c.label;
    }
}

// Three states in which no store can be used: a cloud session, a store lock left by an exception,
// and a slot that holds an error in place of a store. Each must answer with its own message.
TEST(MediaUsage, CloudModeAndAnUnavailableStoreReadNothing) {
    SessionState cloud;
    cloud.generation = 3;
    cloud.mode = WorkspaceMode::Cloud;
    cloud.session = testing::ContextFixture::session();
    Fixture in_cloud(cloud);
    in_cloud.media_file("a.png", 1);
    in_cloud.add_commands();
    for (const char* command : {"media_usage", "remove_unused_media"}) {
        // Generation 3 matches the session, so the call gets as far as the mode check. Generation
        // 2 below is answered as stale instead, which shows that the generation is checked first.
        EXPECT_EQ(in_cloud.call(command, R"({"keep":[],"expectedGeneration":3})"),
                  error_reply("cloud_local_backup_unavailable"));
        EXPECT_EQ(in_cloud.call(command, R"({"keep":[],"expectedGeneration":2})"), error_reply("cloud_stale_session"));
    }

    Fixture poisoned;
    poisoned.add_commands();
    try {
        // The exception leaves the block while `held` is alive, so the lock is released during
        // unwinding and the mutex counts as poisoned for the next call.
        auto held = poisoned.dispatch.app->store->lock("");
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(poisoned.call("remove_unused_media"), error_reply("存储任务异常中断，请重启苇匣"));

    Fixture unopened;
    // The reply is the error text stored in the slot, unchanged.
    unopened.dispatch.app->store =
        std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(fail("本地数据库完整性检查未通过。")));
    unopened.add_commands();
    EXPECT_EQ(unopened.call("media_usage"), error_reply("本地数据库完整性检查未通过。"));
    EXPECT_EQ(in_cloud.unlink_calls.load() + poisoned.unlink_calls.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(in_cloud.media("a.png")));
}

// Uses the system functions directly, without the fixture's replaced times and clock.
TEST(MediaUsage, TheSystemSeamFollowsLinksAndReadsBothTimes) {
    TempDir dir;
    testing::write_file_text(dir / "file.png", "12345");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file.png", dir / "link.png");
    const MediaUsageIo io = system_media_usage_io();
    const std::int64_t now = io.now();

    const MediaFileStat file = io.stat_file(dir / "link.png").value();
    EXPECT_TRUE(file.regular);
    EXPECT_EQ(file.size, 5u);
    for (const std::int64_t t : {file.modified, file.created}) {
        // The files were made a moment ago; a minute of slack covers slow runs and differences
        // between the clock and the file times.
        EXPECT_LE(std::abs(now - t), 60 * kSecond);
    }
    EXPECT_FALSE(io.stat_file(dir / "folder").value().regular);
    // ENOENT is number 2 on Linux.
    EXPECT_TRUE(io.stat_file(dir / "missing.png").error().text.ends_with("(os error 2)"));

    auto names = io.list_folder(dir.path()).value();
    // Directory order is not specified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file.png", "folder", "link.png"}));
    // Unlinking takes away the link and not its target, unlike the stat above, which follows it.
    // The last check confirms that file.png is still there.
    EXPECT_EQ(io.unlink_file(dir / "link.png"), UnlinkOutcome::Removed);
    EXPECT_EQ(io.unlink_file(dir / "link.png"), UnlinkOutcome::AlreadyGone);
    // unlink refuses a directory with an error other than ENOENT, so the outcome is Failed.
    EXPECT_EQ(io.unlink_file(dir / "folder"), UnlinkOutcome::Failed);
    EXPECT_TRUE(std::filesystem::exists(dir / "file.png"));
}

}  // namespace
}  // namespace pw
