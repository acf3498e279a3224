/*
 * Exercises the path from a service answer to a named file. Download answers and asset descriptors
 * are checked from in-memory tables, while the assembly tests write real files in a temporary
 * folder. Those tests go through the states in the order the code demands: create, then accept
 * parts by number (or copy and confirm each one), then finish. Between these steps they break one
 * rule at a time and look at both the error kind and the names left in the folder. The assets are
 * mostly one full part plus one byte, the smallest size that has a second part.
 */
#include "cloud/asset_assembly.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::FileSizeLimit;
using testing::TempDir;
using enum CloudTransferError;
namespace fs = std::filesystem;

// Leaves body_state at its default, so a case about a body that broke off sets it afterwards.
CloudResponse part_answer(std::uint16_t status, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers) {
    CloudResponse answer;
    answer.status = status;
    answer.headers = std::move(headers);
    answer.body = Secret(body);
    return answer;
}

// Folds success into a string of its own, so one table column can hold either outcome. The payload
// of an accepted answer is not compared.
std::string error_of(const Result<Secret>& result) { return result ? "(success)" : result.error().text; }

// The arguments are start 8388608, length 1 and total 8388609. The range's last byte is inclusive,
// so start and end are the same number: 8388608 + 1 - 1.
TEST(PartAnswers, MustCarryExactlyTheAskedRange) {
    // The second part of an asset of 8388609 bytes: one byte at 8388608.
    const std::string range = "bytes 8388608-8388608/8388609";
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Most refused rows differ from "exact" in a single header, so a failure points at the rule
    // that was lost. The last two change the status instead.
    struct Case {
        const char* label;
        CloudResponse answer;
        std::string error;
    } cases[] = {
        {"exact", part_answer(206, "x", Headers{{"content-length", "1"}, {"content-range", range}}), "(success)"},
        {"identity", part_answer(206, "x", Headers{{"content-length", "1"}, {"content-range", range},
                                                   {"content-encoding", "identity"}}),
         "(success)"},
        {"gzip", part_answer(206, "x", Headers{{"content-length", "1"}, {"content-range", range},
                                               {"content-encoding", "gzip"}}),
         "cloud_invalid_response"},
        {"no length", part_answer(206, "x", Headers{{"content-range", range}}), "cloud_invalid_response"},
        {"length one over", part_answer(206, "x", Headers{{"content-length", "2"}, {"content-range", range}}),
         "cloud_invalid_response"},
        {"other total", part_answer(206, "x", Headers{{"content-length", "1"},
                                                      {"content-range", "bytes 8388608-8388608/8388610"}}),
         "cloud_invalid_response"},
        {"no range", part_answer(206, "x", Headers{{"content-length", "1"}}), "cloud_invalid_response"},
        {"whole file as 200", part_answer(200, std::string(100, 'x'), Headers{{"content-length", "100"}}),
         "cloud_invalid_response"},
        {"416", part_answer(416, R"({"code":"range_not_satisfiable"})", Headers{}),
         "cloud_http_416:range_not_satisfiable:"},
    };
    // The reference is not const because each answer is moved into the check; a row can be used
    // once.
    for (Case& c : cases) {
        EXPECT_EQ(error_of(check_download_response(std::move(c.answer), 8388608, 1, 8388609)), c.error) << c.label;
    }
    // Status and headers are the right ones here, so the failed read alone decides the result. It
    // has to show up as a network failure, not as an invalid answer from the service.
    CloudResponse short_body = part_answer(206, "", Headers{{"content-length", "1"}, {"content-range", range}});
    short_body.body_state = CloudResponse::Body::ReadFailed;
    EXPECT_EQ(error_of(check_download_response(std::move(short_body), 8388608, 1, 8388609)),
              "cloud_network_unavailable");
}

// Splits the way the assembly expects: full parts, then the remainder. A string of kAssetPartBytes
// + 1 bytes gives parts of kAssetPartBytes and 1; an empty string gives none.
std::vector<AssetPart> parts_of(const std::string& bytes) {
    std::vector<AssetPart> parts;
    for (std::uint64_t start = 0; start < bytes.size(); start += kAssetPartBytes) {
        const std::string part = bytes.substr(start, kAssetPartBytes);
        parts.push_back({sha256(part), part.size()});
    }
    return parts;
}

// Lists temporary files as well as finished ones. Directory order is unspecified, so compare the
// result with an empty or one-name list, or sort it first.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Each refused state lives in its own block, so its destructor has run before the folder is
// checked for leftovers.
TEST(Assembly, AcceptsOnlyTheNextCheckedPartAndNamesOnlyACompleteFile) {
    TempDir dir;
    const std::string file(kAssetPartBytes + 1, 'q');
    const std::string first = file.substr(0, kAssetPartBytes);
    const auto parts = parts_of(file);
    {
        auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts);
        ASSERT_TRUE(state);
        EXPECT_TRUE(is_download_temporary_name(state->temporary_name())) << state->temporary_name();
        // "q" is the correct content of part 2, so the part number alone is what gets refused.
        EXPECT_EQ(accept_asset_part(*state, 2, "q").error(), InvalidDownload);
        // Once failed, the state takes nothing more, not even the right part.
        EXPECT_EQ(accept_asset_part(*state, 1, first).error(), InvalidDownload);
        EXPECT_EQ(finish_asset_download(std::move(*state)).error(), InvalidDownload);
    }
    {
        auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts);
        ASSERT_TRUE(state);
        // The length is right and the content is not, which separates a digest mismatch
        // (IntegrityFailed) from a part out of turn (InvalidDownload).
        EXPECT_EQ(accept_asset_part(*state, 1, std::string(kAssetPartBytes, 'r')).error(), IntegrityFailed);
    }
    {
        auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts);
        ASSERT_TRUE(state);
        ASSERT_TRUE(accept_asset_part(*state, 1, first));
        EXPECT_EQ(finish_asset_download(std::move(*state)).error(), InvalidDownload);  // incomplete
    }
    EXPECT_TRUE(names_in(dir.path()).empty());

    auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts);
    ASSERT_TRUE(state);
    ASSERT_TRUE(accept_asset_part(*state, 1, first));
    ASSERT_TRUE(accept_asset_part(*state, 2, "q"));
    // Started while "a.bin" is still free, so creation succeeds and the clash can come up only at
    // the link in finish.
    auto other = create_download_temp_file(dir.path(), "a.bin", file.size(), parts);
    ASSERT_TRUE(other);
    ASSERT_TRUE(accept_asset_part(*other, 1, first));
    ASSERT_TRUE(accept_asset_part(*other, 2, "q"));

    const auto done = finish_asset_download(std::move(*state));
    ASSERT_TRUE(done);
    // The answer is built on the resolved folder path, so a temporary directory reached through a
    // symbolic link still compares equal.
    EXPECT_EQ(*done, fs::canonical(dir.path()) / "a.bin");
    // The second of two downloads of one name never replaces the first.
    EXPECT_EQ(finish_asset_download(std::move(*other)).error(), DestinationExists);
    // `other` is still in scope, but finish took the state by value, so the loser's temporary file
    // went with the parameter.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.bin"});
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(testing::read_file_text(dir / "a.bin") == file);
    // With the name already taken, creation itself refuses, before any part would be transferred.
    EXPECT_EQ(create_download_temp_file(dir.path(), "a.bin", file.size(), parts).error(), DestinationExists);
}

TEST(Assembly, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    const std::string file(kAssetPartBytes + 1, 'q');
    auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts_of(file));
    ASSERT_TRUE(state);
    {
        // 1 << 20 is 1048576 bytes, an eighth of a full part, so the write cannot complete. The
        // block confines the limit to this one call.
        FileSizeLimit limit(1 << 20);
        EXPECT_EQ(accept_asset_part(*state, 1, file.substr(0, kAssetPartBytes)).error(), FileOperationFailed);
    }
    EXPECT_EQ(finish_asset_download(std::move(*state)).error(), InvalidDownload);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Assembly, EachFailedFileStepLeavesNeitherNameNorTemporaryFile) {
    const std::string file(kAssetPartBytes + 1, 'q');
    // SyncFolder fails after the link: the stored name exists for a moment
    // and must be taken back.
    using enum ReplaceStep;
    for (const ReplaceStep step : {Write, Flush, Link, SyncFolder}) {
        TempDir dir;
        // The fault returns the errno to fail with, and 0 lets a step go ahead.
        const int error_number = step == ReplaceStep::Write ? ENOSPC : EIO;
        // Captures by reference, so `step` and `error_number` must outlive the state. They do: the
        // state is declared later in the same iteration and destroyed earlier.
        const FileFault fault = [&](ReplaceStep at) { return at == step ? error_number : 0; };
        auto state = create_download_temp_file(dir.path(), "a.bin", file.size(), parts_of(file), fault);
        ASSERT_TRUE(state);
        const auto first = accept_asset_part(*state, 1, file.substr(0, kAssetPartBytes));
        // After a failed first part its result is carried over, so the second part is not offered
        // to a failed state.
        const auto second = first ? accept_asset_part(*state, 2, "q") : first;
        const auto done = finish_asset_download(std::move(*state));
        // A write fault already stops part 1. The other three steps run in finish, so both parts
        // are accepted and the error appears there.
        if (step == ReplaceStep::Write) {
            EXPECT_EQ(first.error(), FileOperationFailed);
            EXPECT_EQ(done.error(), InvalidDownload);  // the failed state takes no finish
        } else {
            EXPECT_TRUE(second);
            EXPECT_EQ(done.error(), FileOperationFailed) << static_cast<int>(step);
        }
        EXPECT_TRUE(names_in(dir.path()).empty()) << static_cast<int>(step);
    }
}

TEST(Assembly, ACopiedPartCountsOnlyOnceReadBackEqualToTheHashedBytes) {
    TempDir dir;
    std::string file(kAssetPartBytes + 1, 'q');
    // A different last byte makes the two parts distinguishable: copying part 2 from offset 0
    // would yield 'q' where 'z' is expected.
    file.back() = 'z';
    testing::write_file_text(dir / "source", file);
    const auto source = open_file_in_folder(dir.path(), "source");
    ASSERT_TRUE(source);
    // The copies go to a folder apart from the source, so listing it shows what the assembly left
    // and nothing else.
    const fs::path account = dir / "account";
    fs::create_directories(account);
    const std::string first = file.substr(0, kAssetPartBytes);
    const std::string last = file.substr(kAssetPartBytes);
    std::string check;
    {
        auto state = create_copy_temp_file(account, "a.bin", file.size());
        ASSERT_TRUE(state);
        ASSERT_TRUE(copy_asset_part(*state, 1, *source, first, sha256(first)));
        // Part 1 is copied but not confirmed, so the correct part 2 is refused.
        EXPECT_EQ(copy_asset_part(*state, 2, *source, last, sha256(last)).error(), InvalidDownload);
    }
    {
        auto state = create_copy_temp_file(account, "a.bin", file.size());
        ASSERT_TRUE(state);
        ASSERT_TRUE(copy_asset_part(*state, 1, *source, first, sha256(first)));
        ASSERT_TRUE(confirm_copied_part(*state, *source, first, check));
        ASSERT_TRUE(copy_asset_part(*state, 2, *source, last, sha256(last)));
        EXPECT_EQ(finish_asset_download(std::move(*state)).error(), InvalidDownload);  // part 2 not read back
    }
    {
        // The source held other bytes when it was hashed than when it was copied.
        std::string hashed = first;
        // Flips the lowest bit of one byte, turning 'q' (0x71) into 'p' (0x70). Bytes and digest
        // still agree with each other, so the copy step accepts them and the read-back finds the
        // difference. This depends on the part being copied from the source file: had `hashed`
        // been written instead, the read-back would match.
        hashed[5] ^= 1;
        auto state = create_copy_temp_file(account, "a.bin", file.size());
        ASSERT_TRUE(state);
        ASSERT_TRUE(copy_asset_part(*state, 1, *source, hashed, sha256(hashed)));
        EXPECT_EQ(confirm_copied_part(*state, *source, hashed, check).error(), IntegrityFailed);
        EXPECT_EQ(finish_asset_download(std::move(*state)).error(), InvalidDownload);
    }
    EXPECT_TRUE(names_in(account).empty());

    auto state = create_copy_temp_file(account, "a.bin", file.size());
    ASSERT_TRUE(state);
    // Copy and confirm alternate, because the next copy is taken only after the previous part is
    // confirmed.
    for (std::uint32_t n : {1u, 2u}) {
        const std::string& bytes = n == 1 ? first : last;
        ASSERT_TRUE(copy_asset_part(*state, n, *source, bytes, sha256(bytes)));
        ASSERT_TRUE(confirm_copied_part(*state, *source, bytes, check));
    }
    ASSERT_TRUE(finish_asset_download(std::move(*state)));
    EXPECT_EQ(names_in(account), std::vector<std::string>{"a.bin"});
    EXPECT_TRUE(testing::read_file_text(account / "a.bin") == file);
}

TEST(Assembly, RefusesTotalsAndPartsOutsideTheDivision) {
    TempDir dir;
    // Two valid parts, of kAssetPartBytes and 1 bytes; the cases below vary the total against
    // them.
    const auto two = parts_of(std::string(kAssetPartBytes + 1, 'q'));
    // Zero is reported with the same kind as a total that is too large, and the limit is reported
    // even though the part list is empty.
    EXPECT_EQ(create_download_temp_file(dir.path(), "a", 0, {}).error(), OverBetaLimit);
    EXPECT_EQ(create_download_temp_file(dir.path(), "a", kAssetMaxBytes + 1, {}).error(), OverBetaLimit);
    // The total would need a last part of 2 bytes, but the list gives 1.
    EXPECT_EQ(create_download_temp_file(dir.path(), "a", kAssetPartBytes + 2, two).error(), InvalidDownload);
    EXPECT_EQ(create_download_temp_file(dir.path(), "a", kAssetPartBytes, two).error(), InvalidDownload);
    // Total and parts agree here, so the missing folder is the sole cause, and it counts as a file
    // failure.
    EXPECT_EQ(create_download_temp_file(dir / "absent", "a", kAssetPartBytes + 1, two).error(), FileOperationFailed);
}

TEST(Assembly, DescriptorsFollowThePartDivision) {
    // One digest serves all parts, since a descriptor is parsed without the bytes it describes.
    const std::string digest = sha256_hex("x");
    const std::string id = "4e2a6c8e-1b3d-4f5a-8c7e-9d0f1a2b3c4d";
    auto part = [&](std::uint64_t n, std::uint64_t bytes) {
        return Json{{"partNumber", n}, {"bytes", bytes}, {"sha256", digest}};
    };
    // An empty error means the descriptor is accepted. "missing part" is well formed, but its
    // parts add up to 8388608 of 8388609 bytes, hence the different text. "over limit" is 64 full
    // parts plus one byte.
    struct Case {
        const char* label;
        Json body;
        std::string error;
    } cases[] = {
        {"no optional members", {{"assetId", id}, {"bytes", 8388609}, {"parts", {part(1, 8388608), part(2, 1)}}}, ""},
        {"part count", {{"assetId", id}, {"bytes", 1}, {"partCount", 1}, {"partBytes", 8388608}, {"parts", {part(1, 1)}}},
         ""},
        {"wrong part count", {{"assetId", id}, {"bytes", 1}, {"partCount", 2}, {"parts", {part(1, 1)}}},
         "cloud_invalid_response"},
        {"out of order", {{"assetId", id}, {"bytes", 8388609}, {"parts", {part(2, 8388608), part(1, 1)}}},
         "cloud_invalid_response"},
        {"float number", {{"assetId", id}, {"bytes", 1}, {"parts", {Json::parse(R"({"partNumber":1.0,"bytes":1,"sha256":")" + digest + "\"}")}}},
         "cloud_invalid_response"},
        {"missing part", {{"assetId", id}, {"bytes", 8388609}, {"parts", {part(1, 8388608)}}}, "Invalid cloud download"},
        {"over limit", {{"assetId", id}, {"bytes", 536870913}, {"parts", Json::array()}},
         "Cloud asset exceeds the beta limit"},
        {"not an object", Json::array(), "cloud_invalid_response"},
    };
    for (const Case& c : cases) {
        // As the service's text arrives: whole non-negative numbers read as unsigned.
        const auto parsed = parse_asset_descriptor(*parse_json(to_json_text(c.body)), id);
        // Success becomes an empty string to match the table's empty error.
        EXPECT_EQ(parsed ? std::string() : parsed.error().text, c.error) << c.label;
    }
}

}  // namespace
}  // namespace pw
