/*
 * Checks the rules the transfer code shares, each in a table or a small scene of its own: which
 * names, identifiers and digests are accepted, how a size is cut into parts, what the folder
 * opener refuses, and how the service's answers become results or error texts. The folder tests
 * work on real files, links and a pipe in a temporary directory, because the refusals depend on
 * what the kernel reports for the opened handle. A file is opened first and altered afterwards
 * through its path, so that the readers must notice the change from the size and mtime recorded at
 * opening. The source test needs a session, a stored credential and a matching generation before a
 * folder is given out.
 */
#include "cloud/cloud_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "cloud/testing/context_fixture.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::ContextFixture;
using testing::TempDir;
using enum CloudTransferError;
namespace fs = std::filesystem;

// The upper-case, braced, unhyphenated and urn spellings refused below are this same value, so the
// spelling alone is the cause of their refusal.
constexpr const char* kUuid = "3f2c8a1e-9b4d-4c7e-8a5f-1d2e3f4a5b6c";

// A size of 0 leaves an empty file, which grow_to can then extend without writing its content.
void write_bytes(const fs::path& path, std::size_t size, char fill = 'x') {
    testing::write_file_text(path, std::string(size, fill));
}

// truncate sets the length in either direction: it extends with zero bytes, or cuts, as when a
// test shrinks an opened file to 4 bytes. A failed ASSERT here returns from this helper alone; the
// calling test is marked failed but runs on.
void grow_to(const fs::path& path, std::uint64_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// The cases fix the edges of the extension: ten characters pass and eleven do not, a dot needs
// something after it, and a second dot, a capital or a hyphen is refused. The nil UUID is refused
// with and without an extension.
TEST(StoredNames, FollowTheRule) {
    const std::string bare = kUuid;
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {bare, true},
        {bare + ".png", true},
        {bare + ".abcdefghij", true},
        {bare + ".mp4", true},
        {"3F2C8A1E-9B4D-4C7E-8A5F-1D2E3F4A5B6C", false},
        {bare + ".PNG", false},
        {bare + ".abcdefghijk", false},
        {bare + ".", false},
        {bare + ".tar.gz", false},
        {bare + "..png", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"00000000-0000-0000-0000-000000000000.png", false},
        {"{" + bare + "}", false},
        {"3f2c8a1e9b4d4c7e8a5f1d2e3f4a5b6c", false},
        {"", false},
        {bare + ".p-g", false},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_stored_asset_name(c.name);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        // error() may be read only when no value is held, so a name wrongly accepted is reported
        // by the line above and skipped here.
        if (!c.accepted && !parsed) {
            EXPECT_EQ(parsed.error(), InvalidAsset);
        }
    }
    // An identifier follows the same UUID rule as the stem of a stored name.
    EXPECT_TRUE(check_cloud_identifier(kUuid));
    for (const char* refused : {"00000000-0000-0000-0000-000000000000", "3F2C8A1E-9B4D-4C7E-8A5F-1D2E3F4A5B6C",
                                "urn:uuid:3f2c8a1e-9b4d-4c7e-8a5f-1d2e3f4a5b6c", ""}) {
        EXPECT_EQ(check_cloud_identifier(refused).error().text, "cloud_invalid_identifier") << refused;
    }
}

TEST(Digests, AreSixtyFourLowerHexDigits) {
    const std::string good = sha256_hex("abc");
    const auto digest = check_file_digest(good);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256("abc"));
    std::string upper = good;
    // The SHA-256 of "abc" begins with the digit b, so this changes the case of one digit and
    // leaves the value the same.
    upper[0] = 'B';
    // In order: a capital, 63 digits, 65 digits, 64 characters of which the last is no hexadecimal
    // digit, and nothing at all.
    for (const std::string& bad : {upper, good.substr(1), good + "0", std::string(63, 'a') + "g", std::string()}) {
        EXPECT_EQ(check_file_digest(bad).error().text, "cloud_invalid_digest") << bad;
    }
}

// The count rounds up and the last part takes the rest: 8388609 bytes are one full part and one of
// a single byte, and 20 MiB are 8 + 8 + 4. A size that divides evenly ends in a full part, not an
// empty one, so 536870912 bytes give exactly 64.
TEST(PartDivision, CutsAtEightMebibytes) {
    struct Case {
        std::uint64_t size;
        std::uint32_t count;
        std::uint64_t last;
    } cases[] = {
        {1, 1, 1},
        {8388608, 1, 8388608},
        {8388609, 2, 1},
        {20 * 1048576, 3, 4 * 1048576},
        {536870912, 64, 8388608},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asset_part_count(c.size), c.count) << c.size;
        // An empty file has no parts, hence no last part whose length could be asked for.
        if (c.count > 0) {
            EXPECT_EQ(asset_part_length(c.size, c.count), c.last) << c.size;
        }
    }
}

// as_text hands these texts out as a command's error, so they are compared word for word; the
// project copy tests expect several of them in the command's answer.
TEST(ErrorTexts, AreTheSystemsOwn) {
    EXPECT_EQ(cloud_error_text(InvalidAsset), "Invalid cloud asset");
    EXPECT_EQ(cloud_error_text(OverBetaLimit), "Cloud asset exceeds the beta limit");
    EXPECT_EQ(cloud_error_text(InvalidUploadPart), "Invalid cloud upload part");
    EXPECT_EQ(cloud_error_text(ChangedDuringTransfer), "Local asset changed during transfer");
    EXPECT_EQ(cloud_error_text(InvalidDownload), "Invalid cloud download");
    EXPECT_EQ(cloud_error_text(IntegrityFailed), "Cloud asset integrity check failed");
    EXPECT_EQ(cloud_error_text(DestinationExists), "Cloud asset destination already exists");
    EXPECT_EQ(cloud_error_text(FileOperationFailed), "Cloud file operation failed");
}

// One folder holding every kind of thing a stored name may turn out to be.
class MediaFolderTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, which must therefore stay declared before it: members are initialised in the
    // order of their declaration.
    fs::path media = dir / "assets";

    void SetUp() override {
        fs::create_directory(media);
        write_bytes(media / "file.png", 10);
        write_bytes(media / "empty.png", 0);
        write_bytes(media / "limit.bin", 0);
        // Exactly at the limit, and the next file one byte over it. Growing an empty file gives
        // the size without writing 512 MiB.
        grow_to(media / "limit.bin", kAssetMaxBytes);
        write_bytes(media / "over.bin", 0);
        grow_to(media / "over.bin", kAssetMaxBytes + 1);
        // One link leads to a good file and the next to nothing. Both must be refused as links, so
        // neither the target's quality nor its absence may decide the kind.
        fs::create_symlink(media / "file.png", media / "link.png");
        fs::create_symlink(media / "gone.png", media / "dangling.png");
        fs::create_directory(media / "folder");
        // Opening a pipe for reading waits for a writer unless the open is non-blocking, so a lost
        // O_NONBLOCK would show here as a test that hangs.
        ASSERT_EQ(::mkfifo((media / "pipe").c_str(), 0600), 0);
    }
};

// The accepted sizes run from 1 to kAssetMaxBytes, and both ends share one kind: an empty file is
// answered with OverBetaLimit just like one that is too large. A missing name is a failed file
// operation, while a dangling link is an invalid asset.
TEST_F(MediaFolderTest, OpensOnlyRegularFilesWithinTheLimit) {
    struct Case {
        const char* name;
        // No kind means that the file must open.
        std::optional<CloudTransferError> kind;
    } cases[] = {
        {"file.png", std::nullopt},
        {"limit.bin", std::nullopt},
        {"empty.png", OverBetaLimit},
        {"over.bin", OverBetaLimit},
        {"link.png", InvalidAsset},
        {"dangling.png", InvalidAsset},
        {"folder", InvalidAsset},
        {"pipe", InvalidAsset},
        {"missing.png", FileOperationFailed},
    };
    for (const Case& c : cases) {
        const auto opened = open_file_in_folder(media, c.name);
        if (!c.kind) {
            EXPECT_TRUE(opened) << c.name;
        } else {
            ASSERT_FALSE(opened) << c.name;
            EXPECT_EQ(opened.error(), *c.kind) << c.name;
        }
    }
}

TEST_F(MediaFolderTest, RefusesFoldersThatAreLinksOrFiles) {
    fs::create_directory_symlink(media, dir / "linked");
    write_bytes(dir / "plain", 3);
    EXPECT_EQ(resolve_media_folder(dir / "linked").error(), InvalidAsset);
    EXPECT_EQ(resolve_media_folder(dir / "plain").error(), InvalidAsset);
    EXPECT_EQ(resolve_media_folder(dir / "absent").error(), FileOperationFailed);
    // The file itself is a good one, so the refusal comes from the linked folder it is reached
    // through.
    EXPECT_EQ(open_file_in_folder(dir / "linked", "file.png").error(), InvalidAsset);
    // The final path is the kernel's, even when reached through "..".
    EXPECT_EQ(*resolve_media_folder(media / "folder" / ".."), fs::canonical(media));
}

TEST_F(MediaFolderTest, ReadsPartsAndNoticesChanges) {
    write_bytes(media / "two.bin", 0);
    // 8388609 bytes: part 1 is full and part 2 holds one byte, which makes 0 and 3 the nearest
    // part numbers outside the range.
    grow_to(media / "two.bin", kAssetPartBytes + 1);
    auto file = open_file_in_folder(media, "two.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, kAssetPartBytes + 1);
    EXPECT_EQ(read_file_part(*file, 1)->size(), kAssetPartBytes);
    EXPECT_EQ(read_file_part(*file, 2)->size(), 1u);
    EXPECT_EQ(read_file_part(*file, 0).error(), InvalidUploadPart);
    EXPECT_EQ(read_file_part(*file, 3).error(), InvalidUploadPart);

    // Same size, new mtime: another writer was here.
    struct timeval times[2] = {{1000, 0}, {1000, 0}};
    // The times are set through the path while the handle stays open on the same file, so the next
    // fstat of the handle shows an mtime other than the recorded one.
    ASSERT_EQ(::utimes((media / "two.bin").c_str(), times), 0);
    EXPECT_EQ(read_file_part(*file, 1).error(), ChangedDuringTransfer);

    auto shrunk = open_file_in_folder(media, "file.png");
    ASSERT_TRUE(shrunk);
    // The handle still carries the recorded size of 10, which no longer matches the 4 bytes left.
    grow_to(media / "file.png", 4);
    EXPECT_EQ(read_file_part(*shrunk, 1).error(), ChangedDuringTransfer);
}

// The block-wise readers hash the part exactly as read_file_part reads it, across block and part
// boundaries, and refuse what it refuses.
TEST_F(MediaFolderTest, HashingReadersAgreeWithThePartTheyRead) {
    // One full part and a second of three bytes, so the readers cross many block boundaries and
    // also finish on a very short part.
    std::string content(kAssetPartBytes + 3, '\0');
    // The values repeat every 251 bytes and shift by one every 4099, so blocks of a round size
    // differ from each other: byte 0 is 0 and byte 4096 is 58. A block skipped, repeated or
    // swapped would change the digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 4099) % 251);
    testing::write_file_text(media / "mixed.bin", content);
    auto file = open_file_in_folder(media, "mixed.bin");
    ASSERT_TRUE(file);
    for (const std::uint32_t n : {1u, 2u}) {
        const std::string bytes = *read_file_part(*file, n);
        const auto hashed = hash_file_part(*file, n);
        const auto read = read_hashed_file_part(*file, n);
        ASSERT_TRUE(hashed && read) << n;
        EXPECT_EQ(hashed->bytes, bytes.size()) << n;
        EXPECT_EQ(hashed->sha256, sha256(bytes)) << n;
        EXPECT_EQ(read->sha256, sha256(bytes)) << n;
        // Compared inside EXPECT_TRUE so that a mismatch does not print 8 MiB of bytes.
        EXPECT_TRUE(read->bytes == bytes) << n;
    }
    for (const std::uint32_t n : {0u, 3u}) {
        EXPECT_EQ(hash_file_part(*file, n).error(), InvalidUploadPart) << n;
        EXPECT_EQ(read_hashed_file_part(*file, n).error(), InvalidUploadPart) << n;
    }
    grow_to(media / "mixed.bin", 4);
    EXPECT_EQ(hash_file_part(*file, 1).error(), ChangedDuringTransfer);
    EXPECT_EQ(read_hashed_file_part(*file, 1).error(), ChangedDuringTransfer);
}

TEST(MediaSources, PickTheFolderOfTheSource) {
    TempDir dir;
    SessionState state;
    state.session = ContextFixture::session();
    // Must equal the generation given to require_cloud_session below, or no snapshot is handed
    // out.
    state.generation = 3;
    ContextFixture fixture(std::move(state), dir.path().string());
    // The session check also wants a credential stored for this account and device.
    fixture.credentials->put(credential_entry_name(*check_account_id(testing::kTestAccount), testing::kTestDevice),
                             std::string(43, 'A'));
    auto snapshot = require_cloud_session(*fixture.context, 3);
    ASSERT_TRUE(snapshot) << snapshot.error().text;

    EXPECT_EQ(*check_asset_source(*fixture.context, *snapshot, "local"), dir / "assets");
    const fs::path cloud = dir / "cloud-v1" / "production" / testing::kTestAccount / "assets";
    // Asking for the cloud source creates the missing folder levels, which is why the directory
    // exists on the next line.
    EXPECT_EQ(*check_asset_source(*fixture.context, *snapshot, "cloud"), cloud);
    EXPECT_TRUE(fs::is_directory(cloud));
    EXPECT_EQ(check_asset_source(*fixture.context, *snapshot, "Cloud").error().text, "cloud_invalid_source");

    // A file where a level should be is an invalid asset, not a failure to create.
    fs::remove_all(dir / "cloud-v1" / "production" / testing::kTestAccount);
    // The account level is now a plain file, so the path cannot be continued to "assets".
    write_bytes(dir / "cloud-v1" / "production" / testing::kTestAccount, 1);
    EXPECT_EQ(check_asset_source(*fixture.context, *snapshot, "cloud").error().text, "Invalid cloud asset");

    // The state moves to generation 4 while the snapshot stays at 3. Even the local folder, whose
    // path does not depend on the account, is then refused.
    fixture.edit([](SessionState& edited) { ++edited.generation; });
    EXPECT_EQ(check_asset_source(*fixture.context, *snapshot, "local").error().text, "cloud_stale_session");
}

CloudResponse response(std::uint16_t status, std::string_view body,
                       CloudResponse::Body state = CloudResponse::Body::Complete) {
    CloudResponse answer;
    answer.status = status;
    answer.body = Secret(body);
    answer.body_state = state;
    return answer;
}

// A 200 must bring readable JSON and a redirect is refused even when it does. An error status is
// an answer in itself: a 500 with plain text or an oversized body still succeeds, just without a
// body, so that its status can be reported. A body lost on the way counts as a network failure.
TEST(TransferAnswers, ReadOnlyWhatIsUsable) {
    using B = CloudResponse::Body;
    // has_body is looked at only in the cases that expect no error.
    struct Case {
        const char* label;
        CloudResponse answer;
        std::optional<std::string> error;
        bool has_body;
    };
    Case cases[] = {
        {"json 200", response(200, R"({"a":1})"), std::nullopt, true},
        {"empty 200", response(200, ""), "cloud_invalid_response", false},
        {"empty 204", response(204, ""), "cloud_invalid_response", false},
        {"302", response(302, "{}"), "cloud_invalid_response", false},
        {"plain 500", response(500, "oops"), std::nullopt, false},
        {"json 404", response(404, R"({"code":"x"})"), std::nullopt, true},
        {"announced big 200", response(200, "", B::AnnouncedOverLimit), "cloud_invalid_response", false},
        {"big 500", response(500, std::string(65537, ' '), B::OverLimit), std::nullopt, false},
        {"lost body", response(200, "{", B::ReadFailed), "cloud_network_unavailable", false},
    };
    // Not const, because the answer is moved out of the case.
    for (Case& c : cases) {
        auto read = read_transfer_answer(std::move(c.answer));
        if (c.error) {
            ASSERT_FALSE(read) << c.label;
            EXPECT_EQ(read.error().text, *c.error) << c.label;
        } else {
            ASSERT_TRUE(read) << c.label << ": " << read.error().text;
            EXPECT_EQ(read->body.has_value(), c.has_body) << c.label;
        }
    }
}

TEST(HttpErrors, NameStatusCodeAndRequest) {
    const std::string id = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
    // Either usable field brings both colons, so a code alone ends in a colon and a request id
    // alone follows two. A code with a hyphen, of 65 characters or of another type is dropped, as
    // is a request id that is no UUID; the nil UUID is kept here, unlike in
    // check_cloud_identifier.
    struct Case {
        std::uint16_t status;
        std::optional<Json> body;
        std::string text;
    } cases[] = {
        {500, std::nullopt, "cloud_http_500"},
        {409, Json{{"code", "upload_closed"}}, "cloud_http_409:upload_closed:"},
        {409, Json{{"code", "upload-closed"}}, "cloud_http_409"},
        {404, Json{{"code", "not_found"}, {"requestId", id}}, "cloud_http_404:not_found:" + id},
        {404, Json{{"requestId", "00000000-0000-0000-0000-000000000000"}},
         "cloud_http_404::00000000-0000-0000-0000-000000000000"},
        {404, Json{{"code", std::string(65, 'a')}, {"requestId", "not-a-uuid"}}, "cloud_http_404"},
        {400, Json{{"code", 7}}, "cloud_http_400"},
        {400, Json::array({"code"}), "cloud_http_400"},
    };
    for (const Case& c : cases) EXPECT_EQ(map_cloud_http_error(c.status, c.body), c.text);
}

}  // namespace
}  // namespace pw
