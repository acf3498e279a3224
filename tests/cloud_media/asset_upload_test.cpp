// Describing a stored media file and sending its parts through the
// dispatcher, against the real service: the descriptor the web UI hashes, a
// resumed upload, what is never sent, what the service must confirm, and a
// sign-out that lands while a part is on its way.

#include "cloud_media/media_suite.h"

namespace pw::testing {
namespace {

// Each test puts a file into a media folder, calls cloud_asset_info or cloud_asset_upload_part
// through the program, and compares the answer or error text with values worked out from the same
// bytes. For an upload, the file is stored and an upload reserved before the program is asked to
// send a part. Calls to the service's /__test paths clear its request log, set the answer to a
// coming PUT or hold that PUT back, so they must come before the call they are meant to affect.
constexpr const char* kStored = "0b6f3c2a-7d4e-4f5a-9b8c-1d2e3f4a5b6c.webm";
// The asterisks stand where the upload id and part number go, so a fault can be set before reserve
// has returned an id.
const std::string kPartsPath = std::string(kApiPrefix) + "/assets/uploads/*/parts/*";

class AssetUpload : public MediaSuite {
protected:
    std::string store(const std::string& bytes, const std::string& name = kStored) {
        std::filesystem::create_directories(cloud_media());
        write_file_text(cloud_media() / name, bytes);
        return name;
    }
    // The digest is the caller's claim about the part and is not computed here, which lets a test
    // pass one that does not fit the stored file.
    Json upload_args(const std::string& upload, std::uint32_t n, const std::string& digest) {
        return {{"expectedGeneration", generation()}, {"assetId", kStored}, {"source", "cloud"},
                {"uploadId", upload}, {"partNumber", n}, {"sha256", digest}};
    }
};

TEST_F(AssetUpload, ResumesWithOnlyTheMissingPart) {
    // 20 MiB is 20971520 bytes: two full parts of 8388608 and a last one of 4194304, hence three.
    const std::string file = patterned_bytes(20 * 1048576, 3);
    store(file);
    const auto info = program().run("cloud_asset_info",
                                    {{"expectedGeneration", generation()}, {"assetId", kStored}, {"source", "cloud"}});
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ((*info)["bytes"], file.size());
    EXPECT_EQ((*info)["partBytes"], kPartBytes);
    EXPECT_EQ((*info)["partCount"], 3);
    ASSERT_EQ((*info)["parts"].size(), 3u);
    for (std::uint32_t n = 1; n <= 3; ++n) {
        // Part numbers start at 1 but the array at 0. For n = 3 the offset is 16777216, and substr
        // stops at the end of the file, giving the 4194304 bytes that are left.
        const std::string part = file.substr((n - 1) * kPartBytes, kPartBytes);
        EXPECT_EQ((*info)["parts"][n - 1], Json({{"bytes", part.size()}, {"partNumber", n}, {"sha256", sha256_hex(part)}}));
    }

    // An earlier run sent two parts before it was cut off.
    const std::string upload = reserve(file.size());
    // These two parts go straight to the service under the program's credential, so part 3 is the
    // only one the program sends.
    ASSERT_EQ(put_part(upload, 1, file.substr(0, kPartBytes)).status, 200);
    ASSERT_EQ(put_part(upload, 2, file.substr(kPartBytes, kPartBytes)).status, 200);
    const Json third = (*info)["parts"][2];
    const auto sent = program().run("cloud_asset_upload_part", upload_args(upload, 3, third["sha256"]));
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(*sent, third);

    const Json done = api_json("POST", "/assets/uploads/" + upload + "/complete");
    ASSERT_EQ(done.value("bytes", 0u), file.size()) << done.dump();
    const Json descriptor = api_json("GET", "/assets/" + done.value("assetId", ""));
    // Equal lists show that program and service cut the file at the same offsets and give the same
    // digests.
    EXPECT_EQ(descriptor["parts"], (*info)["parts"]) << descriptor.dump();
}

TEST_F(AssetUpload, SendsNothingWhenThePartNoLongerMatches) {
    const std::string file = patterned_bytes(100, 4);
    store(file);
    const std::string upload = reserve(file.size());
    control("DELETE", "/__test/requests");
    // The file has 100 bytes, so part 1 is its only part and both 0 and 2 are out of range. A
    // well-formed digest of other bytes is told apart from a malformed one, here with an
    // upper-case first character.
    struct Case {
        const char* label;
        Json args;
        std::string error;
    } cases[] = {
        {"other digest", upload_args(upload, 1, sha256_hex("something else")), "cloud_content_changed"},
        {"part 0", upload_args(upload, 0, sha256_hex(file)), "Invalid cloud upload part"},
        {"part 2", upload_args(upload, 2, sha256_hex(file)), "Invalid cloud upload part"},
        {"upper digest", upload_args(upload, 1, "A" + sha256_hex(file).substr(1)), "cloud_invalid_digest"},
        {"nil upload", upload_args("00000000-0000-0000-0000-000000000000", 1, sha256_hex(file)),
         "cloud_invalid_identifier"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(program().run("cloud_asset_upload_part", c.args)), c.error) << c.label;
    }
    // The prefix covers every upload id and part number, so one check after the loop serves all
    // the cases.
    EXPECT_TRUE(logged("PUT", "/assets/uploads/").empty());
}

TEST_F(AssetUpload, RefusesAnAnswerThatDoesNotConfirmThePart) {
    const std::string file = patterned_bytes(100, 5);
    store(file);
    const std::string digest = sha256_hex(file);
    std::string upper = digest;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Each answer departs from the expected one in a single field. The part numbers 2.0 and 1.0
    // are parsed from text to stay floating point: 1.0 equals 1 as a number, yet must be refused.
    const Json answers[] = {
        Json::parse(R"({"bytes":100,"partNumber":2.0,"sha256":")" + digest + "\"}"),
        Json::parse(R"({"bytes":100,"partNumber":1.0,"sha256":")" + digest + "\"}"),
        Json{{"bytes", 100}, {"partNumber", 1}, {"sha256", upper}},
        Json{{"bytes", 99}, {"partNumber", 1}, {"sha256", digest}},
        Json{{"bytes", 100}, {"sha256", digest}},
    };
    for (const Json& answer : answers) {
        // With times 1 the fault is spent on this round's PUT, leaving the next round to its own
        // answer. The POST that reserves the upload does not match it.
        control("POST", "/__test/faults",
                {{"method", "PUT"}, {"path", kPartsPath}, {"phase", "after"}, {"status", 200}, {"json", answer},
                 {"times", 1}});
        const std::string upload = reserve(file.size());
        EXPECT_EQ(program().run("cloud_asset_upload_part", upload_args(upload, 1, digest)).error().text,
                  "cloud_invalid_response")
            << answer.dump();
    }
    // A refusal by the service keeps its status and code at the front of the error text; what
    // follows the second colon is not checked.
    control("POST", "/__test/faults",
            {{"method", "PUT"}, {"path", kPartsPath}, {"status", 409}, {"code", "upload_closed"}, {"times", 1}});
    const std::string upload = reserve(file.size());
    const auto refused = program().run("cloud_asset_upload_part", upload_args(upload, 1, digest));
    EXPECT_TRUE(refused.error().text.starts_with("cloud_http_409:upload_closed:")) << refused.error().text;
}

TEST_F(AssetUpload, StopsWhenTheSessionEndsWhileThePartIsOnItsWay) {
    const std::string file = patterned_bytes(1000, 6);
    store(file);
    const std::string upload = reserve(file.size());
    control("POST", "/__test/faults", {{"method", "PUT"}, {"path", kPartsPath}, {"hold", true}, {"times", 1}});
    // Started without waiting, because the answer cannot come until the hold is released further
    // down.
    auto call = program().start("cloud_asset_upload_part", upload_args(upload, 1, sha256_hex(file)));
    // Signing out before the PUT has reached the service would test a call refused early, not one
    // under way.
    const int hold = await_hold();
    ASSERT_TRUE(sign_out());
    control("POST", "/__test/holds/release", {{"id", hold}});
    EXPECT_EQ(Program::answer_of(call->wait(kAnswerBound)).error().text, "cloud_stale_session");
}

// Before a local canvas goes into the cloud, each of its media files is described from the
// local media folder: one past the upload limit is told by its real size, so the web UI can
// refuse it, and describing sends nothing to the service.
TEST_F(AssetUpload, DescribesALocalFileByItsRealSizeWithoutSending) {
    // Five full parts make 41943040 bytes, which leaves 8056961 for the sixth.
    constexpr std::uint64_t kPastLimit = 50'000'001;
    std::filesystem::create_directories(local_media());
    write_file_text(local_media() / kStored, std::string(kPastLimit, 'x'));
    std::filesystem::create_directories(cloud_media());
    // The same name in the cloud folder holds only 5 bytes, so a lookup in the wrong folder would
    // show in the size.
    write_file_text(cloud_media() / kStored, "other");
    control("DELETE", "/__test/requests");

    const auto info = program().run("cloud_asset_info",
                                    {{"expectedGeneration", generation()}, {"assetId", kStored}, {"source", "local"}});
    ASSERT_TRUE(info) << info.error().text;
    EXPECT_EQ((*info)["bytes"], kPastLimit);
    EXPECT_EQ((*info)["partCount"], 6);
    ASSERT_EQ((*info)["parts"].size(), 6u);
    EXPECT_EQ((*info)["parts"][5]["bytes"], kPastLimit - 5 * kPartBytes);
    EXPECT_TRUE(logged("POST", "/assets").empty());
    EXPECT_TRUE(logged("PUT", "/assets").empty());
}

TEST_F(AssetUpload, ChecksTheSourceOfTheFile) {
    store(patterned_bytes(10, 7));
    const auto info = [&](const std::string& source, const std::string& name = kStored) {
        return program().run("cloud_asset_info",
                             {{"expectedGeneration", generation()}, {"assetId", name}, {"source", source}});
    };
    EXPECT_EQ(info("Cloud").error().text, "cloud_invalid_source");
    EXPECT_EQ(info("local").error().text, "Cloud file operation failed");  // no local media folder
    EXPECT_EQ(info("cloud", "0B6F3C2A-7D4E-4F5A-9B8C-1D2E3F4A5B6C.webm").error().text, "Invalid cloud asset");
    // The link leads to the stored file itself, and is still refused.
    std::filesystem::create_symlink(cloud_media() / kStored, cloud_media() / "1c7a4d3b-8e5f-4a6b-9c7d-2e3f4a5b6c7d");
    EXPECT_EQ(info("cloud", "1c7a4d3b-8e5f-4a6b-9c7d-2e3f4a5b6c7d").error().text, "Invalid cloud asset");
    // Everything but the generation is valid here, so the error can only come from that mismatch.
    EXPECT_EQ(program().run("cloud_asset_info", {{"expectedGeneration", generation() + 1}, {"assetId", kStored},
                                                 {"source", "cloud"}}).error().text,
              "cloud_stale_session");
}

}  // namespace
}  // namespace pw::testing
