/*
 * Runs the copy command through the dispatcher against real folders and databases, and compares
 * the answer with what is then on disk and in the session state. One test follows a successful
 * copy in full, one walks through a table of failures, and the others cover a sign-out during the
 * copy, the size limit and a destination that already exists. A fault hook called at the steps of
 * each file write lets a test fail a write, or change the source or the session between two parts.
 * Generations are written out as numbers because each successful switch raises them by one.
 */
#include "cloud/copy_local_project.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "cloud/outbox/cloud_workspace_commands.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_listing.h"
#include "cloud/outbox/testing/sample_description.h"
#include "cloud/testing/workspace_commands_fixture.h"
#include "commands/testing/dispatch_fixture.h"
#include "storage/workspace_commands.h"
#include "storage/workspace_document.h"
#include "support/patterned_bytes.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ContextFixture;

constexpr const char* kSourceId = "c3333333-3333-4333-8333-333333333333";
// Differs from kSourceId, so a test can tell whose identity the stored canvas carries.
constexpr const char* kDestination = "d4444444-4444-4444-8444-444444444444";
// The picture has an extension and the clip has none, which covers both forms of a stored name.
// The picture also sorts first, and files are copied in that order.
constexpr const char* kPicture = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.png";
constexpr const char* kClip = "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
// Has the fixed-width form of the timestamps the command writes, so a later time is also the
// greater string.
constexpr const char* kSourceTime = "2023-01-01T00:00:00.000Z";
// The length of one part, equal to kAssetPartBytes. File sizes are chosen around it to decide how
// many parts, and so how many writes, a copy takes.
constexpr std::uint64_t kPart = 8388608;

Json media_item(const std::string& id, const std::string& asset) {
    Json item = testing::sample_item(id, "image");
    item["assetId"] = asset;
    return item;
}

// A canvas using the picture three times, the clip once, a shape with no
// media and a pen path, which needs format 4.
Json source_project(const std::vector<std::string>& assets = {kPicture, kPicture, kClip, kPicture}) {
    Json project = testing::sample_description(kSourceId);
    project["createdAt"] = kSourceTime;
    project["updatedAt"] = kSourceTime;
    Json items = Json::array({testing::sample_item("plain")});
    Json pen = testing::sample_item("pen");
    pen["shape"] = "path";
    pen["points"] = {0, 0, 1, 0.5};
    items.push_back(pen);
    // The item ids m0, m1 and so on differ even where the asset repeats, so the canvas stays valid
    // while one file is used several times.
    for (std::size_t i = 0; i < assets.size(); ++i) items.push_back(media_item("m" + std::to_string(i), assets[i]));
    project["items"] = items;
    return project;
}

// The data commands with the copy and the workspace switch, and a stored
// credential so that the copy's session check passes.
struct CopyFixture : testing::WorkspaceCommandsFixture {
    CopyFixture() {
        // The command does not create the local media folder, so the tests need it before they
        // write files into it.
        fs::create_directories(local_media());
        const auto account = check_account_id(testing::kTestAccount);
        cloud.credentials->put(credential_entry_name(*account, testing::kTestDevice), std::string(43, 'A'));
        add_workspace_select_command(*dispatcher);
        add_copy_local_project_command(*dispatcher);
    }

    // Without a destination the request carries an explicit null, which the command treats as none
    // given. The fields are pasted into the request as raw JSON, hence the dump of both values.
    Json copy(const Json& project, std::uint64_t generation, const Json& destination = nullptr) {
        return answer("cloud_copy_local_project", generation,
                      R"("project":)" + project.dump() + R"(,"destinationId":)" + destination.dump());
    }

    fs::path local_media() const { return dir.path() / "assets"; }
    fs::path account_media() const { return account_folder() / "assets"; }

    // Every name in the account media folder, temporary ones included.
    std::vector<std::string> account_names() const {
        // A missing folder counts as empty, so a failure before its creation compares equal to the
        // state before. Sorting is needed because a directory is listed in no fixed order.
        std::vector<std::string> names;
        if (!fs::exists(account_media())) return names;
        for (const auto& entry : fs::directory_iterator(account_media())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string bytes_of(const fs::path& file) { return testing::read_file_text(file); }

// One byte of the file changed in place, its size and times as they were: a
// change that only the bytes themselves show.
void change_a_byte_keeping_times(const fs::path& file, std::uint64_t offset) {
    // The times must be read before the write, which moves them, and put back after it. utimensat
    // restores the nanoseconds as well; at a coarser resolution the mtime check could notice the
    // change and the byte comparison would go untested.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string bytes = bytes_of(file);
    // Flipping one bit is certain to give another value, and flipping it again gives the first one
    // back. The offset must lie within the file.
    bytes[offset] ^= 1;
    testing::write_file_text(file, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(CopyLocalProject, FirstCopyCreatesTheCloudWorkspaceAndSwitchesIntoIt) {
    CopyFixture f;
    // Two parts, the second of one byte; and exactly one whole part.
    const std::string picture = testing::patterned_bytes(kPart + 1, 1);
    const std::string clip = testing::patterned_bytes(kPart, 2);
    testing::write_file_text(f.local_media() / kPicture, picture);
    testing::write_file_text(f.local_media() / kClip, clip);
    const Json source = source_project();
    // Gives the clipboard something to lose, so that finding it empty after the switch proves it
    // was cleared.
    f.remember_a_copy();

    const Json answer = f.copy(source, 1);
    ASSERT_FALSE(answer.contains("error")) << answer;
    EXPECT_EQ(answer["generation"], 2);
    EXPECT_EQ(answer["accountId"], testing::kTestAccount);

    const Json& copy = answer["project"];
    const std::string id = copy["id"];
    // The new id must be a random UUID in canonical lower case: version digit 4, then 8, 9, a or b
    // at the variant place.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(id, kSourceId);
    const std::string stamp = copy["createdAt"];
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << stamp;
    EXPECT_EQ(copy["updatedAt"], stamp);
    EXPECT_GT(stamp, kSourceTime);
    Json rest = copy;
    // Puts the three renewed fields back to the source's values; whatever still differs was
    // changed by mistake.
    for (const char* key : {"id", "createdAt", "updatedAt"}) rest[key] = source[key];
    EXPECT_EQ(rest, source) << "only the identity is new; the asset ids stay";

    const Json& load = answer["loadResult"];
    // The workspace is new, so it holds the copy alone, and its format is 4 because of the pen
    // path.
    EXPECT_EQ(load["workspace"], Json({{"schemaVersion", 4}, {"activeProjectId", id}, {"projects", {copy}}}));
    EXPECT_EQ(load["assetsDir"], f.account_media().string());
    EXPECT_EQ(load["recovered"], false);
    EXPECT_EQ(load["backupAvailable"], false);

    // The files once each, byte for byte, and no temporary left; the local
    // ones untouched.
    EXPECT_EQ(f.account_names(), (std::vector<std::string>{kPicture, kClip}));
    // Equality inside EXPECT_TRUE keeps megabytes of bytes out of a failure message.
    EXPECT_TRUE(bytes_of(f.account_media() / kPicture) == picture);
    EXPECT_TRUE(bytes_of(f.account_media() / kClip) == clip);
    EXPECT_TRUE(bytes_of(f.local_media() / kPicture) == picture);

    const auto after = f.state();
    EXPECT_EQ(after.mode, WorkspaceMode::Cloud);
    EXPECT_EQ(after.generation, 2u);
    ASSERT_NE(after.store, nullptr);
    // The installed store must lead to the same folder the files were copied into.
    EXPECT_EQ(*account_media_folder(*after.store), f.account_media());
    EXPECT_FALSE(f.clipboard_remembers());

    // What is stored is what was answered, with the copy's outbox row; a call
    // prepared before the switch is refused.
    EXPECT_EQ(f.answer("load_workspace", 2)["workspace"], load["workspace"]);
    {
        // Opened in a scope of its own, so that the connection is closed again before the save
        // below.
        auto outbox = open_outbox_database(f.dir.path(), testing::kTestAccount);
        ASSERT_TRUE(outbox);
        const auto rows = list_canvas_ids(*outbox);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().canvas_id, id);
    }
    // Generation 1 ended with the switch, so a save prepared for the local workspace cannot land
    // in the cloud one.
    EXPECT_EQ(f.save(load["workspace"], 1), Json({{"error", "cloud_stale_session"}}));
}

// Each case breaks one thing and expects the same aftermath: mode and generation as before, no
// store, the clipboard kept and no temporary file. What may differ is whether the picture had
// already been copied.
TEST(CopyLocalProject, FailuresLeaveModeGenerationAndHandle) {
    const std::string picture = testing::patterned_bytes(kPart + 5, 3);
    Json upper = source_project({"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.png"});
    Json numeric_asset = source_project({});
    numeric_asset["items"].push_back(testing::sample_item("n"));
    numeric_asset["items"].back()["assetId"] = 5;
    // The expected texts for the broken canvases are taken from validate_project itself, so these
    // cases check that its error is passed on unchanged.
    Json unnamed = source_project({});
    unnamed["name"] = 7;
    struct Case {
        const char* name;
        std::function<void(CopyFixture&)> arrange;
        Json project;
        std::uint64_t generation = 1;
        Json destination = nullptr;
        std::string error;
        // Files go in byte order of their names: the picture, starting with 0a, is copied before a
        // failing 9f name but not before a failing 0000 one.
        bool picture_copied = false;  // before the failure; it stays
    } cases[] = {
        {"cloud mode, with a media file missing",
         [](CopyFixture& f) { f.cloud.edit([](SessionState& s) { s.mode = WorkspaceMode::Cloud; }); },
         source_project({"9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f.png"}), 1, nullptr, "cloud_local_workspace_required"},
        {"generation one below", {}, source_project(), 0, nullptr, "cloud_stale_session"},
        {"no credential",
         [](CopyFixture& f) {
             (void)f.cloud.credentials->remove(
                 credential_entry_name(*check_account_id(testing::kTestAccount), testing::kTestDevice));
         },
         source_project(), 1, nullptr, "cloud_session_required"},
        {"a canvas rule broken", {}, unnamed, 1, nullptr, validate_project(unnamed).error().text},
        {"a numeric asset id", {}, numeric_asset, 1, nullptr, validate_project(numeric_asset).error().text},
        {"an upper-case asset id", {}, upper, 1, nullptr, "Invalid cloud asset"},
        {"a media file missing", {}, source_project({"9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f.png"}), 1, nullptr,
         "Cloud file operation failed"},
        {"a media file missing before one that is there", {},
         source_project({kPicture, "00000000-0000-4000-8000-000000000001.png"}), 1, nullptr,
         "Cloud file operation failed"},
        {"an empty media file",
         [](CopyFixture& f) { testing::write_file_text(f.local_media() / "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f", ""); },
         source_project({"9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f"}), 1, nullptr, "Cloud asset exceeds the beta limit"},
        {"a link for a media file",
         [](CopyFixture& f) {
             // The link points to a good file, so being a link is the sole ground for refusal.
             fs::create_symlink(f.local_media() / kPicture, f.local_media() / "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f");
         },
         source_project({kPicture, "9f8e7d6c-5b4a-4c3d-8e2f-1a0b9c8d7e6f"}), 1, nullptr, "Invalid cloud asset", true},
        {"other bytes under the name in the account",
         [](CopyFixture& f) {
             fs::create_directories(f.account_media());
             std::string other = testing::patterned_bytes(kPart + 5, 3);
             // Same size as the source, with one bit changed at offset kPart + 2. The first part
             // is equal and the second, five bytes long, is not, so a comparison that stopped
             // after one part would miss it.
             other[kPart + 2] ^= 1;
             testing::write_file_text(f.account_media() / kPicture, other);
         },
         source_project({kPicture}), 1, nullptr, "cloud_cached_asset_mismatch"},
        {"destination not a UUID", {}, source_project({kPicture}), 1, "abc", "cloud_invalid_project", true},
        {"destination in upper case", {}, source_project({kPicture}), 1, "D4444444-4444-4444-8444-444444444444",
         "cloud_invalid_project", true},
        {"destination in braces", {}, source_project({kPicture}), 1, "{d4444444-4444-4444-8444-444444444444}",
         "cloud_invalid_project", true},
        {"no room at the second part",
         [](CopyFixture& f) {
             *f.fault = [writes = 0](ReplaceStep step) mutable {
                 // The counter lives in the closure and survives between calls. The first part is
                 // written, the second meets a full disk, and the half-written file must not
                 // remain.
                 return step == ReplaceStep::Write && ++writes == 2 ? ENOSPC : 0;
             };
         },
         source_project({kPicture}), 1, nullptr, "Cloud file operation failed"},
        {"the source's bytes change under the copy of a part",
         [](CopyFixture& f) {
             *f.fault = [source = f.local_media() / kPicture, changed = false](ReplaceStep step) mutable {
                 if (step == ReplaceStep::Write && !changed) {
                     // Limits the change to the first write. The picture takes two writes, and a
                     // second flip would restore the byte and hide the change.
                     changed = true;
                     // Size and times stay the same, so the checks around a part read see nothing
                     // and the digest must catch it.
                     change_a_byte_keeping_times(source, 17);
                 }
                 return 0;
             };
         },
         source_project({kPicture}), 1, nullptr, "Cloud asset integrity check failed"},
        {"the account folder is a file",
         [](CopyFixture& f) {
             // Creates the levels above the account folder, so that the account level itself can
             // be a plain file.
             fs::create_directories(f.account_folder().parent_path());
             testing::write_file_text(f.account_folder(), "x");
         },
         source_project({kPicture}), 1, nullptr, "Invalid cloud asset"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so files, mode and faults of one do not reach the next.
        CopyFixture f;
        testing::write_file_text(f.local_media() / kPicture, picture);
        // Cases without preparation hold an empty function, and calling that would throw.
        if (c.arrange) c.arrange(f);
        // Taken after the preparation, which may itself change the mode or put files into the
        // account folder.
        const auto before = f.state();
        const std::vector<std::string> names_before = f.account_names();
        f.remember_a_copy();

        EXPECT_EQ(f.copy(c.project, c.generation, c.destination), Json({{"error", c.error}})) << c.name;
        const auto after = f.state();
        EXPECT_EQ(after.mode, before.mode) << c.name;
        EXPECT_EQ(after.generation, 1u) << c.name;
        EXPECT_EQ(after.store, nullptr) << c.name;
        EXPECT_TRUE(f.clipboard_remembers()) << c.name;
        const std::vector<std::string> names = f.account_names();
        // Temporary files carry names that begin with a dot.
        EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("."); }))
            << c.name;
        EXPECT_EQ(names, c.picture_copied ? std::vector<std::string>{kPicture} : names_before) << c.name;
    }
}

TEST(CopyLocalProject, ASignOutWhileTheFilesAreCopiedStopsTheCopyInLocalMode) {
    CopyFixture f;
    // Three parts, so that more writing is due after the sign-out and the next session check has
    // something to stop.
    testing::write_file_text(f.local_media() / kPicture, testing::patterned_bytes(3 * kPart, 4));
    // The first part is written under the session lock, which this thread
    // then holds: the sign-out lands between that part and the next.
    SessionState* state = nullptr;
    // Takes the address of the state out of the edit, so that the hook can change it directly
    // during the write.
    f.cloud.edit([&state](SessionState& s) { state = &s; });
    *f.fault = [state, signed_out = false](ReplaceStep step) mutable {
        if (step == ReplaceStep::Write && !signed_out) {
            signed_out = true;
            // A sign-out as the copy sees it: no session, and a generation one higher than the one
            // the call was made with.
            state->session.reset();
            state->generation += 1;
        }
        return 0;
    };
    EXPECT_EQ(f.copy(source_project({kPicture}), 1), Json({{"error", "cloud_stale_session"}}));
    const auto after = f.state();
    EXPECT_EQ(after.mode, WorkspaceMode::Local);
    // This 2 comes from the sign-out; a switch on top of it would have made it 3.
    EXPECT_EQ(after.generation, 2u);
    EXPECT_EQ(after.store, nullptr);
    EXPECT_TRUE(f.account_names().empty());
}

TEST(CopyLocalProject, TheDescriptionLimitIsMeasuredOnTheCompactText) {
    CopyFixture f;
    Json project = source_project({});
    // Four text items of ≤ 2 MiB content, the last one trimmed to the byte.
    for (int i = 0; i < 4; ++i) {
        Json text = testing::sample_item("t" + std::to_string(i), "text");
        text["content"] = std::string(kMaxContentBytes, 'x');
        project["items"].push_back(text);
    }
    // The number of bytes above the limit with all four items at full content length.
    const std::size_t over = write_outbox_json(project).size() - kMaxDescriptionBytes;
    // A reference into the project, so the trimming here and the pop_back below change the
    // document itself. Adding items after this point could invalidate it.
    std::string& last = project["items"].back()["content"].get_ref<std::string&>();
    // An x takes one byte in the text and needs no escape, so each one removed shortens it by one.
    // Were the text 100 over, 99 would go and it would end one byte above the limit.
    last.resize(last.size() - over + 1);
    ASSERT_EQ(write_outbox_json(project).size(), kMaxDescriptionBytes + 1);
    EXPECT_EQ(f.copy(project, 1), Json({{"error", "cloud_project_too_large"}}));
    EXPECT_EQ(f.state().generation, 1u);

    // One byte less puts the text exactly at the limit, which is still accepted.
    last.pop_back();
    const Json answer = f.copy(project, 1);
    // The message is cut because the whole answer runs to megabytes.
    ASSERT_EQ(answer["generation"], 2) << answer.dump().substr(0, 300);
    // The new id and timestamps are as long as the old ones, so the renewed copy keeps the
    // measured size.
    EXPECT_EQ(write_outbox_json(answer["project"]).size(), kMaxDescriptionBytes);
}

// The generation rises with each switch: 2 and 3 for the visit to the cloud, 4 for the first copy,
// 5 for the return to local mode and 6 for the second copy.
TEST(CopyLocalProject, ADestinationAlreadyStoredIsKeptAndFilesFoundEqual) {
    CopyFixture f;
    testing::write_file_text(f.local_media() / kPicture, testing::patterned_bytes(kPart + 7, 5));
    // The account's cloud workspace already holds another canvas, at version 2.
    ASSERT_EQ(f.select("cloud", 1)["generation"], 2);
    Json other = testing::sample_description(testing::kSampleProject);
    const Json stored = {{"schemaVersion", 2}, {"activeProjectId", other["id"]}, {"projects", {other}}};
    ASSERT_EQ(f.save(stored, 2), nullptr);
    // The copy is refused in cloud mode, so the test has to go back to the local workspace first.
    ASSERT_EQ(f.select("local", 2)["generation"], 3);

    const Json source = source_project({kPicture});
    const Json first = f.copy(source, 3, kDestination);
    ASSERT_EQ(first["generation"], 4) << first;
    EXPECT_EQ(first["project"]["id"], kDestination);
    // The canvas stored earlier keeps its place, the copy is added behind it and becomes active,
    // and the format rises from 2 to 4 for the pen path.
    EXPECT_EQ(first["loadResult"]["workspace"],
              Json({{"schemaVersion", 4}, {"activeProjectId", kDestination}, {"projects", {other, first["project"]}}}));
    struct stat copied {};
    ASSERT_EQ(::stat((f.account_media() / kPicture).c_str(), &copied), 0);

    // Again from local mode: the stored canvas is kept and made active, and
    // the file found equal is not written again.
    ASSERT_EQ(f.select("local", 4)["generation"], 5);
    Json changed = source;
    // A new name and a clock moved on by a minute would both show if the second copy overwrote the
    // stored canvas.
    changed["name"] = "Renamed";
    f.cloud.clock->advance_seconds(60);
    const Json second = f.copy(changed, 5, kDestination);
    ASSERT_EQ(second["generation"], 6) << second;
    // The answer holds the canvas as stored by the first copy, with its old name and times, rather
    // than the one just sent.
    EXPECT_EQ(second["project"], first["project"]);
    EXPECT_EQ(second["loadResult"]["workspace"], first["loadResult"]["workspace"]);
    struct stat again {};
    ASSERT_EQ(::stat((f.account_media() / kPicture).c_str(), &again), 0);
    // A file replaced by a new one would have another inode, and one rewritten in place another
    // mtime, so the two checks together show that it was left alone.
    EXPECT_EQ(again.st_ino, copied.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, copied.st_mtim.tv_nsec);
    EXPECT_EQ(f.account_names(), std::vector<std::string>{kPicture});
}

}  // namespace
}  // namespace pw
