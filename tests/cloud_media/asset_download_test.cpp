// Bringing assets onto the device through the dispatcher, against the real
// service: part by part with exact ranges, a part that does not match its
// digest, a file already in place, a session that ends mid-download, and
// the copy into the local media folder, a failed write, flush or naming of
// the file. Leftovers of killed calls go once they are a day old.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <regex>

#include <set>

#include "assets/picture_probe.h"
#include "assets/testing/picture_fixtures.h"
#include "cloud/asset_assembly.h"
#include "assets/picture_versions.h"
#include "core/unique_fd.h"
#include "cloud_media/media_suite.h"
#include "support/file_size_limit.h"

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalId = "2d8e4f6a-1b3c-4d5e-8f7a-9b0c1d2e3f4a.png";
// The * takes the place of the asset id, so a fault set on this path does not have to name the
// asset.
const std::string kDownloadPath = std::string(kApiPrefix) + "/assets/*/download";

// Each test acts through the program's commands and then looks at what can be seen from outside:
// the answer, the files in the media folders and the requests the service logged.
class AssetDownload : public MediaSuite {
protected:
    // Sends the generation current at the moment of the call, so a test that wants a stale session
    // has to end it after the call has begun.
    Result<Json> download(const std::string& asset, const std::string& local = kLocalId) {
        return program().run("cloud_asset_download",
                             {{"expectedGeneration", generation()}, {"localAssetId", local}, {"assetId", asset}});
    }
    // Names in the folder other than the stored ones.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        // A folder not made yet has no leftovers; without this check the iterator would throw.
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Every name with a leading dot counts, which would include the .versions folder of a
            // downloaded picture.
            if (name.starts_with(".")) names.push_back(name);
        }
        return names;
    }
    // Sets both access and modification time back by the given seconds. The assertion inside ends
    // just this helper, not the test that called it.
    static void age(const fs::path& file, std::int64_t seconds) {
        const std::int64_t when = std::time(nullptr) - seconds;
        struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    }
};

TEST_F(AssetDownload, FetchesEveryPartByItsExactRange) {
    // 64 MiB in eight equal parts makes 8 MiB a part. The size is an exact multiple, so the last
    // part is full as well and one range formula fits them all.
    const std::string file = patterned_bytes(64 * 1048576, 11);
    const std::string asset = upload_asset(file);
    ASSERT_FALSE(asset.empty());
    // Empties the request log after the upload, so that what is read back below belongs to the
    // download.
    control("DELETE", "/__test/requests");

    const auto answer = download(asset);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, Json({{"bytes", file.size()}, {"id", kLocalId}}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 64 MiB strings.
    EXPECT_TRUE(read_file_text(cloud_media() / kLocalId) == file);
    EXPECT_TRUE(leftovers(cloud_media()).empty());

    const auto parts = logged("GET", "/assets/" + asset + "/download");
    ASSERT_EQ(parts.size(), 8u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Range ends are inclusive, hence the minus one: part 0 asks for bytes=0-8388607 and part
        // 7 for bytes=58720256-67108863. Matching by index also requires the parts to be requested
        // in file order.
        const std::uint64_t start = i * kPartBytes;
        EXPECT_EQ(parts[i]["headers"]["range"],
                  "bytes=" + std::to_string(start) + "-" + std::to_string(start + kPartBytes - 1));
        // Ranges and digests refer to the stored bytes, so the answer must not arrive in a
        // compressed encoding.
        EXPECT_EQ(parts[i]["headers"]["accept-encoding"], "identity");
        EXPECT_EQ(parts[i]["status"], 206);
    }
}

TEST_F(AssetDownload, LeavesNoFileWhenAPartIsTampered) {
    const std::string file = patterned_bytes(2 * kPartBytes + 5, 12);
    const std::string asset = upload_asset(file);
    // Each part request takes one fault, at an offset within its answer: the
    // first part passes untouched, the second arrives with a changed byte.
    control("POST", "/__test/downloads", {{"kind", "corrupt"}, {"assetId", asset}, {"atByte", kPartBytes + 3}});
    // Offset 3 lies inside the second answer, whereas the offset of the fault before it lies past
    // the last byte of a full part and so changes nothing.
    control("POST", "/__test/downloads", {{"kind", "corrupt"}, {"assetId", asset}, {"atByte", 3}});
    EXPECT_EQ(error_of(download(asset)), "Cloud asset integrity check failed");
    // symlink_status looks at the name itself, so even a dangling link left there would fail the
    // test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cloud_media() / kLocalId)));
    EXPECT_TRUE(leftovers(cloud_media()).empty());

    // Nothing of the failed call is reused: the next one starts over and completes.
    ASSERT_TRUE(download(asset));
    EXPECT_TRUE(read_file_text(cloud_media() / kLocalId) == file);
}

TEST_F(AssetDownload, VerifiesAFileAlreadyInPlaceWithoutFetchingIt) {
    const std::string file = patterned_bytes(kPartBytes + 9, 13);
    const std::string asset = upload_asset(file);
    fs::create_directories(cloud_media());
    write_file_text(cloud_media() / kLocalId, file);
    control("DELETE", "/__test/requests");
    ASSERT_TRUE(download(asset));
    // No part was requested, so the file was accepted from what is on disk.
    EXPECT_TRUE(logged("GET", "/assets/" + asset + "/download").empty());

    std::string changed = file;
    // Flips one bit in the 9-byte second part and keeps the length. A check of the size alone, or
    // of the first part alone, would miss it.
    changed[kPartBytes + 2] ^= 1;
    write_file_text(cloud_media() / kLocalId, changed);
    EXPECT_EQ(error_of(download(asset)), "cloud_cached_asset_mismatch");
    // The mismatching file is reported and left as it was, neither overwritten nor removed.
    EXPECT_TRUE(read_file_text(cloud_media() / kLocalId) == changed);

    // A dangling link is no cached file, and no name to download into.
    fs::create_symlink(cloud_media() / "gone", cloud_media() / "4f0a6b8c-3d5e-4f7a-9b1c-2d3e4f5a6b7c.png");
    // The name is taken although its target does not exist, and the error differs from the one for
    // a cached file with wrong content.
    EXPECT_EQ(error_of(download(asset, "4f0a6b8c-3d5e-4f7a-9b1c-2d3e4f5a6b7c.png")),
              "Cloud asset destination already exists");
}

TEST_F(AssetDownload, ADownloadedPictureGetsItsVersionsAndNeverAStaleOne) {
    const std::string photo_id = "7c2e4a6b-8d1f-4e3a-9b5c-6d7e8f9a0b1c.jpg";
    const std::string asset = upload_asset(halves_jpeg(3000, 2000));
    const fs::path versions = cloud_media() / ".versions" / photo_id;
    auto sides_made = [&] {
        // Versions are made in the background, so the folder is listed after that work has
        // finished; otherwise the set could be incomplete.
        program().picture_versions().wait_idle();
        std::set<std::string> sides;
        if (!fs::exists(versions)) return sides;
        for (const auto& entry : fs::directory_iterator(versions)) {
            const std::string name = entry.path().filename().string();
            // Keeps what stands before the first hyphen, which is the side length, so the set
            // compares sides and ignores the rest of each name.
            sides.insert(name.substr(0, name.find('-')));
        }
        return sides;
    };
    // The 256 version as the cloudasset scheme finds it for the file now under the name.
    auto shown_size = [&]() -> std::optional<PictureSize> {
        // The version is looked up with a descriptor of the file as it is now, which is what lets
        // a replaced picture be told from the earlier one under the same name.
        UniqueFd source(::open((cloud_media() / photo_id).c_str(), O_RDONLY | O_CLOEXEC));
        auto version = picture_version(cloud_media(), photo_id, source.get(), 256);
        if (!version) return std::nullopt;
        return probe_picture_file("jpg", version->path);
    };
    // The longer side of the test picture is 3000, above the largest of these, so all three are
    // reductions.
    const std::set<std::string> every_side{"256", "1024", "2048"};

    ASSERT_TRUE(download(asset, photo_id));
    EXPECT_EQ(sides_made(), every_side);
    // 3000 by 2000 scaled to a longer side of 256 gives 2000 * 256 / 3000 = 170.67, rounded to
    // 171.
    EXPECT_EQ(shown_size(), (PictureSize{256, 171}));

    // A picture cached before versions were made ahead gets them on its next download.
    fs::remove_all(cloud_media() / ".versions");
    // The picture itself is still in place and just its versions were removed, so this covers the
    // path where the file is already cached.
    ASSERT_TRUE(download(asset, photo_id));
    EXPECT_EQ(sides_made(), every_side);

    // Another picture under the same name is shown as itself, not through the versions of the first.
    write_file_text(cloud_media() / photo_id, halves_jpeg(2000, 3000));
    // The new picture is upright, so its sides come out swapped. The versions of the first picture
    // are still on disk, and using one would give 256 by 171 again.
    EXPECT_EQ(shown_size(), (PictureSize{171, 256}));
}

TEST_F(AssetDownload, StopsWhenTheSessionEndsWhileAPartIsOnItsWay) {
    const std::string asset = upload_asset(patterned_bytes(3000, 14));
    // The service holds the answer to one part request, which gives the test a fixed point in the
    // middle of the download.
    control("POST", "/__test/faults", {{"method", "GET"}, {"path", kDownloadPath}, {"hold", true}, {"times", 1}});
    // Started without waiting for its answer, because run() would block on the held request while
    // the test still has to sign out.
    auto call = program().start("cloud_asset_download",
                                {{"expectedGeneration", generation()}, {"localAssetId", kLocalId}, {"assetId", asset}});
    // Returns once the request is held, so the checks below do not race with the start of the
    // download.
    const int hold = await_hold();
    EXPECT_EQ(leftovers(cloud_media()).size(), 1u);  // the download's own temporary file
    // The sign-out has to come before the release. The other way round, the part could arrive and
    // the download complete in a session that is still valid.
    ASSERT_TRUE(sign_out());
    control("POST", "/__test/holds/release", {{"id", hold}});
    EXPECT_EQ(error_of(Program::answer_of(call->wait(kAnswerBound))), "cloud_stale_session");
    EXPECT_TRUE(leftovers(cloud_media()).empty());
    EXPECT_FALSE(fs::exists(cloud_media() / kLocalId));
}

TEST_F(AssetDownload, RefusesDescriptorsAndIdentifiersThatDoNotHold) {
    const std::string asset = upload_asset(patterned_bytes(10, 15));
    EXPECT_EQ(error_of(download("00000000-0000-0000-0000-000000000000")), "cloud_invalid_identifier");
    EXPECT_EQ(error_of(download(asset, "not-a-name.png")), "Invalid cloud asset");
    // A well-formed identifier that names no asset gets as far as the service, and its 404 comes
    // back in the error text.
    EXPECT_TRUE(error_of(download("5e1f7a9b-4c6d-4e8f-9a2b-3c4d5e6f7a8b")).starts_with("cloud_http_404"));
    const std::string path = std::string(kApiPrefix) + "/assets/" + asset;
    const std::string digest = sha256_hex(patterned_bytes(10, 15));
    // Each descriptor is served once in place of the asset's own. The first is the true one and
    // shows that the shape is accepted; the others each depart from it: an unexpected partBytes,
    // zero bytes, a part of 9 bytes against a total of 10, a digest that is too short, and the id
    // of another asset.
    struct Case {
        Json descriptor;
        std::string error;
    } cases[] = {
        {{{"assetId", asset}, {"bytes", 10}, {"parts", {{{"partNumber", 1}, {"bytes", 10}, {"sha256", digest}}}}},
         ""},
        {{{"assetId", asset}, {"bytes", 10}, {"partBytes", 4194304},
          {"parts", {{{"partNumber", 1}, {"bytes", 10}, {"sha256", digest}}}}},
         "cloud_invalid_response"},
        {{{"assetId", asset}, {"bytes", 0}, {"parts", Json::array()}}, "Cloud asset exceeds the beta limit"},
        {{{"assetId", asset}, {"bytes", 10}, {"parts", {{{"partNumber", 1}, {"bytes", 9}, {"sha256", digest}}}}},
         "Invalid cloud download"},
        {{{"assetId", asset}, {"bytes", 10}, {"parts", {{{"partNumber", 1}, {"bytes", 10}, {"sha256", "AB"}}}}},
         "cloud_invalid_digest"},
        {{{"assetId", "5e1f7a9b-4c6d-4e8f-9a2b-3c4d5e6f7a8b"}, {"bytes", 10}, {"parts", Json::array()}},
         "cloud_invalid_response"},
    };
    int round = 0;
    for (const Case& c : cases) {
        control("POST", "/__test/faults",
                {{"method", "GET"}, {"path", path}, {"status", 200}, {"json", c.descriptor}, {"times", 1}});
        char local[64];
        // Round 1 gives 7a3b5c7d-9e1f-4a2b-8c4d-000000000001, 36 characters, well within the
        // buffer. A fresh name for each round keeps a file stored by an earlier one from being
        // taken as already in place.
        std::snprintf(local, sizeof local, "7a3b5c7d-9e1f-4a2b-8c4d-%012d", ++round);
        const auto answer = download(asset, local);
        // A success is mapped to an empty text, so one comparison serves accepted and refused
        // descriptors alike.
        EXPECT_EQ(answer ? std::string() : answer.error().text, c.error) << c.descriptor.dump();
    }

    // An error answer to a part far shorter than the answer is still read.
    control("POST", "/__test/faults",
            {{"method", "GET"}, {"path", kDownloadPath}, {"status", 503}, {"code", "busy"}, {"times", 1}});
    EXPECT_TRUE(error_of(download(asset, "7a3b5c7d-9e1f-4a2b-8c4d-100000000000")).starts_with("cloud_http_503:busy:"));
}

TEST_F(AssetDownload, SweepsOnlyAgedLeftoversOfItsOwnForms) {
    const std::string asset = upload_asset(patterned_bytes(10, 16));
    fs::create_directories(cloud_media());
    fs::create_directories(local_media());
    // The limit is a day, 86400 seconds: 25 hours is 90000 and past it, an hour or a minute is
    // not. The aged entries expected to stay fail on their form: five characters where six belong,
    // a hyphen among the six, or the local folder's .tmp form in the cloud folder.
    const struct {
        fs::path path;
        std::int64_t age;
        bool swept;
    } files[] = {
        {cloud_media() / ".download-aB3xY9.part", 25 * 3600, true},
        {cloud_media() / ".download-aB3xY8.part", 3600, false},
        {cloud_media() / ".download-aB3xY.part", 25 * 3600, false},
        {cloud_media() / ".tmpaB3xY9", 25 * 3600, false},
        {local_media() / ".tmpaB3xY9", 25 * 3600, true},
        {local_media() / ".tmpaB3xY8", 60, false},
        {local_media() / ".tmp-aB3xY", 25 * 3600, false},
    };
    for (const auto& f : files) {
        write_file_text(f.path, "left");
        // Done after the write, which would otherwise set the modification time back to now.
        age(f.path, f.age);
    }
    // The download comes first because the copy below takes the file it stores as its source. The
    // two calls together cover both folders, so the results are checked after both.
    ASSERT_TRUE(download(asset));
    const auto copied =
        program().run("cloud_copy_asset_to_device", {{"expectedGeneration", generation()}, {"assetId", kLocalId}});
    ASSERT_TRUE(copied) << copied.error().text;
    for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), !f.swept) << f.path;
}

TEST_F(AssetDownload, CopiesToTheDeviceUnderANewName) {
    const std::string file = patterned_bytes(kPartBytes + 100, 17);
    fs::create_directories(cloud_media());
    fs::create_directories(local_media());
    write_file_text(cloud_media() / "3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e6f.webm", file);
    write_file_text(cloud_media() / "3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e60", "bare");
    const auto copy = [&](const std::string& id) {
        return program().run("cloud_copy_asset_to_device", {{"expectedGeneration", generation()}, {"assetId", id}});
    };
    // The extension is carried over while the rest of the name is new.
    const auto named = copy("3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e6f.webm");
    ASSERT_TRUE(named) << named.error().text;
    // Version 4 form: the third group begins with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string name = named->get<std::string>();
    EXPECT_TRUE(std::regex_match(name, std::regex(std::string(".*") + "\\.webm"))) << name;
    // The first 36 characters are the identifier: 32 hex digits and 4 hyphens.
    EXPECT_TRUE(std::regex_match(name.substr(0, 36), uuid4)) << name;
    EXPECT_TRUE(read_file_text(local_media() / name) == file);

    const auto bare = copy("3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e60");
    ASSERT_TRUE(bare) << bare.error().text;
    // A source without an extension gives a bare identifier, so the whole name has to match.
    EXPECT_TRUE(std::regex_match(bare->get<std::string>(), uuid4)) << bare->dump();
    EXPECT_EQ(read_file_text(local_media() / bare->get<std::string>()), "bare");
    EXPECT_TRUE(leftovers(local_media()).empty());

    {
        // The source is larger than this 1 MiB limit, so the copy fails during its writing. The
        // enclosing block keeps the limit from reaching the steps that follow.
        FileSizeLimit full_disk(1 << 20);
        EXPECT_EQ(error_of(copy("3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e6f.webm")), "cloud_storage_failed");
    }
    EXPECT_TRUE(leftovers(local_media()).empty());
    // Just the two successful copies remain. This counts all entries, so a partial file under an
    // ordinary name would show up here, which leftovers() would not see.
    EXPECT_EQ(std::distance(fs::directory_iterator(local_media()), fs::directory_iterator()), 2);

    // A well-formed identifier with no file behind it fails on the source.
    EXPECT_EQ(error_of(copy("5d6e7f8a-9b0c-4d1e-8f2a-3b4c5d6e7f8a")), "Cloud file operation failed");
    fs::remove_all(local_media());
    // This source was copied successfully above, so the failure comes from the missing destination
    // folder.
    EXPECT_EQ(error_of(copy("3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e60")), "Cloud file operation failed");
}

TEST_F(AssetDownload, AFailedFileStepLeavesNoNameAndNoTemporaryFile) {
    const std::string file = patterned_bytes(5000, 18);
    const std::string asset = upload_asset(file);
    constexpr const char* kSource = "3c9d5e7f-2a4b-4c6d-8e0f-1a2b3c4d5e6f.png";
    fs::create_directories(cloud_media());
    fs::create_directories(local_media());
    write_file_text(cloud_media() / kSource, file);
    const auto copy = [&] {
        return program().run("cloud_copy_asset_to_device",
                             {{"expectedGeneration", generation()}, {"assetId", kSource}});
    };
    // Each case makes one step of storing a file fail. Writing, flushing and syncing the folder
    // are expected to fail both calls; the two naming steps each belong to one call, since a
    // download gets its name by a link and a copy by a rename.
    struct Case {
        ReplaceStep step;
        int error_number;
    } cases[] = {
        {ReplaceStep::Write, ENOSPC},
        {ReplaceStep::Flush, EIO},
        {ReplaceStep::Link, EIO},    // the download's naming
        {ReplaceStep::Rename, EIO},  // the copy's naming
        {ReplaceStep::SyncFolder, EIO},
    };
    for (const Case& c : cases) {
        // The number labels the failure messages below with the step being tried.
        const int step = static_cast<int>(c.step);
        // Set once for both calls below, so the fault has to last until clear().
        media_faults().fail(c.step, c.error_number);
        const bool download_names_by_link = c.step != ReplaceStep::Rename;
        const bool copy_names_by_rename = c.step != ReplaceStep::Link;
        // A call that does not use the failing step is left out: it would succeed and leave a
        // file, and the checks for empty folders below would fail.
        if (download_names_by_link) {
            EXPECT_EQ(error_of(download(asset)), "Cloud file operation failed") << step;
        }
        if (copy_names_by_rename) {
            EXPECT_EQ(error_of(copy()), "cloud_storage_failed") << step;
        }
        media_faults().clear();
        EXPECT_FALSE(fs::exists(fs::symlink_status(cloud_media() / kLocalId))) << step;
        EXPECT_TRUE(leftovers(cloud_media()).empty()) << step;
        // The local folder started empty, so it can be checked for any entry at all. The cloud
        // folder holds the source of the copy and is checked by name instead.
        EXPECT_TRUE(fs::is_empty(local_media())) << step;
    }

    // The steps that failed above are the ones that work once nothing fails.
    ASSERT_TRUE(download(asset));
    EXPECT_TRUE(read_file_text(cloud_media() / kLocalId) == file);
    const auto copied = copy();
    ASSERT_TRUE(copied) << copied.error().text;
    EXPECT_TRUE(read_file_text(local_media() / copied->get<std::string>()) == file);
}

// A canvas copied into the account gets a new identity and nothing else new.
TEST_F(AssetDownload, RenewsACopiedProjectsIdentityOnly) {
    const auto& context = program().cloud();
    ASSERT_TRUE(context) << context.error().text;
    const Json project = {{"id", "canvas-7"},
                          {"name", "Studio wall"},
                          {"createdAt", "2025-03-01T10:00:00.000Z"},
                          {"updatedAt", "2025-03-02T10:00:00.000Z"},
                          {"viewport", {{"x", 1.5}, {"y", -2}, {"zoom", 0.75}}},
                          {"items", {{{"id", "i1"}, {"type", "image"}, {"assetId", "2d8e4f6a-1b3c-4d5e-8f7a-9b0c1d2e3f4a.png"}}}}};
    // The snapshot is kept and used again after the sign-out at the end, where it has become
    // stale.
    auto snapshot = require_cloud_session(**context, generation());
    ASSERT_TRUE(snapshot) << snapshot.error().text;
    const auto first = renew_copied_project(**context, *snapshot, project);
    // The same project is renewed twice to show that the identifier is new each time and not
    // derived from the project.
    const auto second = renew_copied_project(**context, *snapshot, project);
    ASSERT_TRUE(first && second);
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex stamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z");
    const std::string id = (*first)["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, uuid4)) << id;
    EXPECT_NE(id, (*second)["id"].get<std::string>());
    EXPECT_TRUE(std::regex_match((*first)["createdAt"].get<std::string>(), stamp)) << first->dump();
    // A renewed project counts as just created, so both stamps must be the same to the
    // millisecond.
    EXPECT_EQ((*first)["createdAt"], (*first)["updatedAt"]);
    Json rest = *first;
    // Puts the three renewed values back to the originals and compares the whole document, so a
    // change to the name, the viewport or an item, its id "i1" included, would be noticed.
    for (const char* key : {"id", "createdAt", "updatedAt"}) rest[key] = project[key];
    EXPECT_EQ(rest, project);

    ASSERT_TRUE(sign_out());
    // The context, snapshot and project are the ones that worked above; just the session has
    // ended, so the refusal comes from that.
    EXPECT_EQ(error_of(renew_copied_project(**context, *snapshot, project)), "cloud_stale_session");
}

}  // namespace
}  // namespace pw::testing
