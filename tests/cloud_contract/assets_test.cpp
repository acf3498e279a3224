// Media assets against the real service over TLS: reservations, parts,
// completion, descriptors and ranged downloads, with the desktop's bearer
// credential and with the web edition's cookie; the checks made from a part
// request's head alone; concurrency on parts; expiry by the service's clock;
// isolation between accounts; a part store that fails; the audit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_contract/contract_fixture.h"
#include "cloud_contract/raw_connection.h"
#include "core/sha256.h"
#include "support/patterned_bytes.h"

namespace pw::testing {
namespace {

// Caller::send puts this prefix before its paths. Requests built with http_request, the login and
// the calls through control and control_client spell out their full paths.
const std::string kApi = "/api/cloud/v1";
// 8 MiB, the size of each part but the last. It is 64-bit so that offsets and products such as 3 *
// kPart stay in the type of the file sizes.
constexpr std::int64_t kPart = 8'388'608;
// A mutation id names one reservation: sent again with the same size it finds the same upload,
// with another size it is a conflict. Tests that reserve twice for one account therefore need the
// second id.
constexpr const char* kMutationA = "5b0c7a3e-2f14-4d8b-9e6a-0c1d2e3f4a5b";
constexpr const char* kMutationB = "7d2e9c4f-3a15-4e8c-8f7b-1d2e3f4a5b6c";

// Accepts lower-case version 4 UUIDs: the third group starts with 4 and the fourth with 8, 9, a or
// b. The static regex is built once.
bool is_uuid(const Json& value) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

using pw::testing::patterned_bytes;

// Part numbers start at 1, and substr cuts the last part short. For a file of 8'388'609 bytes,
// part 2 starts at offset 8'388'608 and holds 1 byte. A start beyond the end of the file would
// throw.
std::string part_of(const std::string& file, std::int64_t n) {
    return file.substr(std::size_t((n - 1) * kPart), std::size_t(kPart));
}

// One signed-in caller: the desktop's bearer credential or a browser's
// cookie (which adds the CSRF header to what it sends).
struct Caller {
    // The unique_ptr makes a Caller movable but not copyable, so callers are moved into lists or
    // reached by pointer or reference.
    std::unique_ptr<WebClient> client;
    // For a desktop caller the first entry is the Authorization header. The tests that write raw
    // requests take auth[0] from here, so the order matters.
    WebClient::Headers auth;

    WebAnswer send(const std::string& method, const std::string& path, const std::string& body = "",
                   WebClient::Headers headers = {}) const {
        // The credentials go after the request's own headers, so every helper below is signed in
        // without naming them.
        headers.insert(headers.end(), auth.begin(), auth.end());
        return client->send(method, kApi + path, body, headers);
    }
    // A GET goes out without a body, while other methods send "{}" unless given something else.
    // The JSON content type is sent in both cases.
    WebAnswer json(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
        return send(method, path, method == "GET" ? "" : to_json_text(body), {"Content-Type: application/json"});
    }
    // An empty digest means the true digest of the bytes is computed. Passing one lets a test
    // announce a digest that the bytes do not match.
    WebAnswer put_part(const std::string& upload, std::int64_t n, const std::string& bytes,
                       const std::string& digest = "") const {
        return send("PUT", "/assets/uploads/" + upload + "/parts/" + std::to_string(n), bytes,
                    {"Content-Type: application/octet-stream",
                     "X-Content-SHA256: " + (digest.empty() ? sha256_hex(bytes) : digest)});
    }
    // An empty range leaves the Range header out altogether instead of sending an empty one. The
    // test of refused ranges relies on this.
    WebAnswer download(const std::string& asset, const std::string& range) const {
        return send("GET", "/assets/" + asset + "/download", "",
                    range.empty() ? WebClient::Headers{} : WebClient::Headers{"Range: " + range});
    }
};

// A body that is not JSON becomes null. Looking up "code" in it then gives null, so the comparison
// fails as an ordinary expectation.
Json body_of(const WebAnswer& answer) { return answer.json().value_or(Json()); }

// The helpers check their own steps with EXPECT, so a failed preparation is reported but the test
// goes on. Tests use ASSERT themselves where the next step would be meaningless.
class AssetsContract : public CloudContract {
protected:
    // Creates the account as well, so it is called once for an email. The sign-in's accountId is
    // not kept: tests that need it for the audit or the quota sign in once more as kDeviceB.
    Caller desktop(const std::string& email) {
        create_account(email);
        return Caller{browser(), {"Authorization: Bearer " + sign_in(email, kDeviceA)["credential"].get<std::string>()}};
    }
    // Unlike desktop(), this does not create the account, so it must exist already. The session
    // lives in the client's cookie, and the header list carries just the CSRF header.
    Caller web(const std::string& email) {
        Caller caller{browser(), {"X-Plumweft-CSRF: 1"}};
        const WebAnswer login = caller.client->json("POST", kApi + "/auth/password/login",
                                                    {{"email", email}, {"password", "correct horse"}});
        EXPECT_EQ(login.status, 200) << login.body;
        return caller;
    }
    // Expects 201, which means a new upload. A replayed mutation answers 200 and would fail here,
    // so each further reservation of an account needs its own mutation id.
    Json reserve(const Caller& caller, std::int64_t bytes, const std::string& mutation = kMutationA) {
        const WebAnswer answer = caller.json("POST", "/assets/uploads", {{"mutationId", mutation}, {"bytes", bytes}});
        EXPECT_EQ(answer.status, 201) << answer.body;
        return body_of(answer);
    }

    // A completed asset of the file's bytes: {uploadId, assetId}.
    Json upload_file(const Caller& caller, const std::string& file, const std::string& mutation = kMutationA) {
        const Json upload = reserve(caller, std::int64_t(file.size()), mutation);
        const std::string id = upload.value("uploadId", "");
        // The loop runs while the part's start lies inside the file. For 20'000'000 bytes, part 3
        // starts at 16'777'216 and is sent, while part 4 would start at 25'165'824 and ends the
        // loop. A file of exactly whole parts gets no empty part after them.
        for (std::int64_t n = 1; (n - 1) * kPart < std::int64_t(file.size()); ++n) {
            EXPECT_EQ(caller.put_part(id, n, part_of(file, n)).status, 200);
        }
        EXPECT_EQ(caller.json("POST", "/assets/uploads/" + id + "/complete").status, 200);
        return upload;
    }

    Json quota(const Caller& caller) { return body_of(caller.json("GET", "/quota")); }

    // Asks through the control client, not as a signed-in caller, so it can inspect any account by
    // its id. Tests look at its "problems" and "uploads".
    Json audit(const std::string& account) {
        return body_of(control_client().send("GET", "/__test/assets/audit?accountId=" + account));
    }

    // Reaches into the service's own storage: the CA file lies one folder below the data root, and
    // each upload has a folder under "parts" there. A change to that layout must be followed here,
    // or the checks for leftover files would look in the wrong place.
    std::filesystem::path upload_folder(const std::string& upload) {
        return service().ca_file().parent_path().parent_path() / "parts" / upload;
    }
    // Counts every entry, temporary files included. A folder that does not exist counts as 0,
    // because the error code turns the iterator into the end iterator instead of throwing.
    std::size_t files_in(const std::filesystem::path& folder) {
        std::error_code ec;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            ++count;
        }
        return count;
    }
};

TEST_F(AssetsContract, AReservationAnswersItsShapeReplaysAndReservesQuota) {
    const Caller a = desktop("ra@example.com");
    // Read before the reservation, so the expiry cannot be earlier than this plus one day (86400
    // seconds). The upper bound below allows 5 seconds for the request itself.
    const std::int64_t now = service_now();
    const Json upload = reserve(a, 9'000'000);
    EXPECT_TRUE(is_uuid(upload["uploadId"])) << upload;
    EXPECT_TRUE(is_uuid(upload["assetId"])) << upload;
    EXPECT_NE(upload["uploadId"], upload["assetId"]);
    EXPECT_EQ(upload["state"], "open");
    EXPECT_EQ(upload["bytes"], 9'000'000);
    EXPECT_GE(upload["expiresAt"].get<std::int64_t>(), now + 86400);
    EXPECT_LE(upload["expiresAt"].get<std::int64_t>(), now + 86400 + 5);
    // The whole announced size is reserved at once, before any part has arrived.
    EXPECT_EQ(quota(a)["reservedBytes"], 9'000'000);

    // The same mutation answers the same upload and reserves nothing more.
    const WebAnswer again = a.json("POST", "/assets/uploads", {{"mutationId", kMutationA}, {"bytes", 9'000'000}});
    // 200 instead of 201 tells a replay from a new reservation.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(body_of(again)["uploadId"], upload["uploadId"]);
    EXPECT_EQ(body_of(again)["assetId"], upload["assetId"]);
    EXPECT_EQ(quota(a)["reservedBytes"], 9'000'000);
    // One byte more under the same mutation id is another request, so it is refused instead of
    // being answered with the first upload.
    const WebAnswer other = a.json("POST", "/assets/uploads", {{"mutationId", kMutationA}, {"bytes", 9'000'001}});
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(body_of(other)["code"], "mutation_conflict");
    EXPECT_TRUE(is_error_body(body_of(other)));

    // The size limits: 1 byte to 512 MiB.
    struct Case {
        // Held as Json so that the table can also send a fraction, a string and null.
        Json bytes;
        int status;
    };
    // 536'870'912 is 512 * 1024 * 1024, or 64 full parts. Together with the 9'000'000 bytes above,
    // the accepted cases reserve 545'870'913 bytes, so a new account's quota must hold at least
    // that much.
    const Case cases[] = {{1, 201},          {536'870'912, 201}, {536'870'913, 400}, {0, 400},
                          {-1, 400},         {1.5, 400},         {"10", 400},        {nullptr, 400}};
    int mutation = 0;
    for (const auto& c : cases) {
        // 24 fixed characters and 12 digits make 36, plus the terminating null. Each case gets a
        // new id, as a repeated one would meet the mutation check instead of the size check.
        char id[37];
        std::snprintf(id, sizeof id, "9a8b7c6d-0000-4000-8000-%012d", ++mutation);
        const WebAnswer answer = a.json("POST", "/assets/uploads", {{"mutationId", id}, {"bytes", c.bytes}});
        EXPECT_EQ(answer.status, c.status) << c.bytes << " " << answer.body;
    }
    // The second value is kMutationA in upper case: a mutation id is accepted in its lower-case
    // form only.
    for (const Json& bad : {Json("not-a-uuid"), Json("5B0C7A3E-2F14-4D8B-9E6A-0C1D2E3F4A5B"), Json(7)}) {
        EXPECT_EQ(a.json("POST", "/assets/uploads", {{"mutationId", bad}, {"bytes", 10}}).status, 400) << bad;
    }
}

// Each route reads at most its own limit: JSON routes 1 MiB, while a part
// of 8 MiB on the same listener passes.
TEST_F(AssetsContract, AJsonRouteKeepsItsOwnBodyLimit) {
    const Caller a = desktop("bl@example.com");
    const std::string padded = R"({"mutationId":")" + std::string(kMutationA) + R"(","bytes":10,"pad":")";
    // The filler brings the body to 1'048'577 bytes, one over 1 MiB: the padded start, then
    // 1'048'576 less that start less 1, then the two closing characters. The JSON stays well
    // formed, so its length is what gets it refused.
    const std::string over = padded + std::string((1u << 20) - padded.size() - 1, 'x') + "\"}";
    const WebAnswer refused = a.send("POST", "/assets/uploads", over, {"Content-Type: application/json"});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(body_of(refused)["code"], "payload_too_large");
    const std::string file = patterned_bytes(std::size_t(kPart), 15);
    // Uses the mutation id of the refused body and still expects 201, so a request refused for its
    // length must not have reserved anything under that id.
    const std::string upload = reserve(a, kPart)["uploadId"];
    EXPECT_EQ(a.put_part(upload, 1, file).status, 200);
}

// The quota counts used and reserved bytes together, and a reservation may fill it exactly.
TEST_F(AssetsContract, AReservationPastTheQuotaIsRefused) {
    const Caller a = desktop("qa@example.com");
    const std::string account = sign_in("qa@example.com", kDeviceB)["accountId"];
    // Sets both the limit and the bytes already used, so the sums below do not depend on a new
    // account's default quota.
    control("POST", "/__test/quota", {{"accountId", account}, {"quotaBytes", 20'000'000}, {"usedBytes", 5'000'000}});
    reserve(a, 10'000'000, kMutationA);
    // 5 MB used + 10 MB reserved: 5 MB fit, one byte more does not.
    const WebAnswer over = a.json("POST", "/assets/uploads", {{"mutationId", kMutationB}, {"bytes", 5'000'001}});
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(body_of(over)["code"], "quota_exceeded");
    // The sum is now exactly 20'000'000. The mutation id is the refused one with another size, and
    // it gets 201 rather than a conflict: a refused reservation does not use up its id.
    EXPECT_EQ(a.json("POST", "/assets/uploads", {{"mutationId", kMutationB}, {"bytes", 5'000'000}}).status, 201);
}

// Identical reservations and completions arriving at the same instant make
// one upload and one asset, counted once.
TEST_F(AssetsContract, SimultaneousRepeatsMakeOneUploadAndOneAsset) {
    const Caller a = desktop("sr@example.com");
    const std::string body = to_json_text(Json{{"mutationId", kMutationA}, {"bytes", 300}});
    // Eight copies of one complete request text, written out beforehand so that send_at_once has
    // nothing left to prepare.
    const std::vector<std::string> reservations(
        8, http_request("POST", kApi + "/assets/uploads", body, {a.auth[0], "Content-Type: application/json"}));
    std::set<std::string> uploads;
    int created = 0;
    for (const auto& answer : send_at_once(service().https_port(), service().ca_file().string(), reservations)) {
        ASSERT_TRUE(answer.status == 201 || answer.status == 200) << answer.head << answer.body;
        // Adds 1 for each 201. One request may create the upload and the other seven must be
        // answered as replays.
        created += answer.status == 201;
        // The set folds equal ids together, so more than one entry means that the race made more
        // than one upload.
        uploads.insert(answer.json().value_or(Json()).value("uploadId", ""));
    }
    EXPECT_EQ(created, 1);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(quota(a)["reservedBytes"], 300);

    const std::string id = *uploads.begin();
    ASSERT_EQ(a.put_part(id, 1, patterned_bytes(300, 17)).status, 200);
    const std::vector<std::string> completions(
        8, http_request("POST", kApi + "/assets/uploads/" + id + "/complete", "{}",
                        {a.auth[0], "Content-Type: application/json"}));
    std::set<std::string> assets;
    for (const auto& answer : send_at_once(service().https_port(), service().ca_file().string(), completions)) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        assets.insert(answer.json().value_or(Json()).value("assetId", ""));
    }
    EXPECT_EQ(assets.size(), 1u);
    // Completion moves the 300 bytes from reserved to used. Counting a second completion as well
    // would show 600 here.
    EXPECT_EQ(quota(a)["usedBytes"], 300);
    EXPECT_EQ(quota(a)["reservedBytes"], 0);
}

// Both callers through the whole way: parts, listing, completion and its
// repeat, the counters, the descriptor and ranges across a part's end.
TEST_F(AssetsContract, AnUploadBecomesAnAssetReadBackByRanges) {
    // The account is created once here because both callers sign in to it. desktop() would create
    // it again for the second caller, and web() expects it to exist.
    create_account("wa@example.com");
    // The list is filled inside a lambda so that it can be const afterwards. Braces would have to
    // copy the callers, which their unique_ptr does not allow.
    const std::vector<std::pair<std::string, Caller>> callers = [&] {
        std::vector<std::pair<std::string, Caller>> list;
        list.emplace_back("bearer",
                          Caller{browser(), {"Authorization: Bearer " +
                                             sign_in("wa@example.com", kDeviceA)["credential"].get<std::string>()}});
        list.emplace_back("cookie", web("wa@example.com"));
        return list;
    }();
    // Runs on across both callers because they share one account: 8'388'609 after the first and
    // 16'777'218 after the second.
    std::int64_t used = 0;
    std::uint32_t seed = 1;
    for (const auto& [kind, caller] : callers) {
        SCOPED_TRACE(kind);
        // One byte more than a full part, so the file has two parts and the second holds 1 byte.
        // The seed changes so that the callers upload different bytes.
        const std::string file = patterned_bytes(8'388'609, seed++);
        // Each caller needs its own mutation id. In one account the second caller would otherwise
        // get the first one's upload replayed.
        const Json upload = reserve(caller, 8'388'609, kind == "bearer" ? kMutationA : kMutationB);
        const std::string id = upload["uploadId"];

        const WebAnswer first = caller.put_part(id, 1, part_of(file, 1));
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(body_of(first), Json({{"bytes", kPart}, {"partNumber", 1}, {"sha256", sha256_hex(part_of(file, 1))}}));
        // Completing with part 2 still missing is refused and must leave the upload open, since
        // part 2 is accepted right after.
        const WebAnswer early = caller.json("POST", "/assets/uploads/" + id + "/complete");
        EXPECT_EQ(early.status, 409);
        EXPECT_EQ(body_of(early)["code"], "upload_incomplete");
        ASSERT_EQ(caller.put_part(id, 2, part_of(file, 2)).status, 200);

        const Json listed = body_of(caller.json("GET", "/assets/uploads/" + id));
        EXPECT_EQ(listed["state"], "open");
        EXPECT_EQ(listed["parts"], Json::array({{{"bytes", kPart}, {"partNumber", 1}, {"sha256", sha256_hex(part_of(file, 1))}},
                                                {{"bytes", 1}, {"partNumber", 2}, {"sha256", sha256_hex(part_of(file, 2))}}}));

        // The second completion must answer the same as the first. The used bytes checked after
        // the loop show that it was not counted twice.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const WebAnswer done = caller.json("POST", "/assets/uploads/" + id + "/complete");
            ASSERT_EQ(done.status, 200) << done.body;
            EXPECT_EQ(body_of(done), Json({{"assetId", upload["assetId"]}, {"bytes", 8'388'609}}));
        }
        used += 8'388'609;
        EXPECT_EQ(quota(caller)["usedBytes"], used);
        EXPECT_EQ(quota(caller)["reservedBytes"], 0);
        EXPECT_EQ(body_of(caller.json("GET", "/assets/uploads/" + id))["state"], "complete");
        EXPECT_EQ(caller.put_part(id, 2, part_of(file, 2)).status, 409) << "a completed upload takes no parts";

        const std::string asset = upload["assetId"];
        const Json descriptor = body_of(caller.json("GET", "/assets/" + asset));
        // Compares the whole object, so a field added to the descriptor fails here too. The parts
        // must be the ones listed while the upload was open.
        EXPECT_EQ(descriptor, Json({{"assetId", asset},
                                    {"bytes", 8'388'609},
                                    {"partBytes", kPart},
                                    {"partCount", 2},
                                    {"parts", listed["parts"]}}));

        struct Range {
            std::int64_t first, last;
        };
        // Both ends are inclusive: the whole first part, the single byte of part 2, 11 bytes
        // across the boundary (10 from part 1 and 1 from part 2), the first byte alone, and
        // 8'388'509 bytes from offset 100 to the end.
        for (const Range r : {Range{0, kPart - 1}, Range{kPart, kPart}, Range{kPart - 10, kPart}, Range{0, 0},
                              Range{100, 8'388'607 + 1}}) {
            const std::string text = std::to_string(r.first) + "-" + std::to_string(r.last);
            const WebAnswer part = caller.download(asset, "bytes=" + text);
            ASSERT_EQ(part.status, 206) << text << " " << part.body.substr(0, 200);
            EXPECT_EQ(part.header("content-range"), "bytes " + text + "/8388609");
            EXPECT_EQ(part.header("content-length"), std::to_string(r.last - r.first + 1));
            // No content encoding may be applied, as the length and the range count the file's own
            // bytes.
            EXPECT_EQ(part.header("content-encoding"), "");
            // Compared inside EXPECT_TRUE so that a mismatch names the range instead of printing
            // megabytes of bytes.
            EXPECT_TRUE(part.body == file.substr(std::size_t(r.first), std::size_t(r.last - r.first + 1))) << text;
        }
    }
}

// A range needs both ends written out, must lie within the file and may cover at most 8 MiB.
// Anything else gets 416 with a JSON error.
TEST_F(AssetsContract, ARangeOutsideTheRulesIsRefusedWithJson) {
    const Caller a = desktop("rr@example.com");
    const std::string file = patterned_bytes(20'000'000, 3);
    const std::string asset = upload_file(a, file)["assetId"];
    // The empty entry sends no Range header at all. An end at 20'000'000 is one past the last byte
    // and is refused, not shortened to fit, and 0-8388608 asks for 8'388'609 bytes, one over the
    // limit. Another unit, a space and a leading zero are refused as well.
    for (const std::string range :
         {"", "bytes=0-", "bytes=-5", "bytes=0-1,4-5", "bytes=5-4", "bytes=0-20000000", "bytes=19999999-20000000",
          "bytes=0-8388608", "items=0-5", "bytes= 0-5", "bytes=00-5"}) {
        const WebAnswer refused = a.download(asset, range);
        EXPECT_EQ(refused.status, 416) << range;
        EXPECT_TRUE(is_error_body(body_of(refused))) << range << " " << refused.body;
        EXPECT_EQ(body_of(refused)["code"], "range_not_satisfiable");
    }
    // The largest range there is: 8 MiB at the end of the file.
    const WebAnswer last = a.download(asset, "bytes=11611392-19999999");
    EXPECT_EQ(last.status, 206);
    EXPECT_TRUE(last.body == file.substr(11'611'392));
}

// What the head tells is checked before a byte of the body is sent: each
// case sends the head alone and gets its answer. (Refusals that do not call
// the request malformed, such as an unknown part, read the body first.)
TEST_F(AssetsContract, APartIsJudgedByItsHeadBeforeItsBody) {
    const Caller a = desktop("ph@example.com");
    // The big upload has 64 full parts. The small one has two, the second of a single byte, so 1
    // is the right length for its part 2.
    const std::string big = reserve(a, 536'870'912)["uploadId"];
    const std::string small = reserve(a, 8'388'609, kMutationB)["uploadId"];
    const std::string bearer = a.auth[0];
    // Has the form of a digest without being that of any body here, which is enough for checks
    // that never reach the bytes.
    const std::string digest(64, 'a');
    struct Case {
        std::string name, upload, part;
        std::vector<std::string> headers;
        int status;
        std::string code;
    };
    const std::string octets = "Content-Type: application/octet-stream";
    const std::string sha = "X-Content-SHA256: " + digest;
    // Each case breaks one rule and keeps the others, so the code names the check that refused it.
    // A part must have exactly the size its number calls for: part 64 of the big upload takes
    // 8'388'608 bytes, part 2 of the small one takes 1, and shorter is refused like longer.
    const Case cases[] = {
        {"last part one over", big, "64", {octets, sha, "Content-Length: 8388609"}, 413, "part_size_mismatch"},
        {"full part of 2 announced as 8 MiB", small, "2", {octets, sha, "Content-Length: 8388608"}, 413,
         "part_size_mismatch"},
        {"short", small, "1", {octets, sha, "Content-Length: 8388607"}, 413, "part_size_mismatch"},
        {"536870913 in all", big, "1", {octets, sha, "Content-Length: 536870913"}, 413, "part_size_mismatch"},
        {"no length", small, "2", {octets, sha}, 411, "length_required"},
        {"chunked", small, "2", {octets, sha, "Transfer-Encoding: chunked"}, 411, "length_required"},
        {"no digest", small, "2", {octets, "Content-Length: 1"}, 400, "invalid_digest"},
        {"upper-case digest", small, "2", {octets, "X-Content-SHA256: " + std::string(64, 'A'), "Content-Length: 1"},
         400, "invalid_digest"},
        {"JSON type", small, "2", {"Content-Type: application/json", sha, "Content-Length: 1"}, 415,
         "unsupported_media_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case: the announced body never follows, so a later request on
        // the same one could be read as that body.
        auto connection = RawConnection::open(service().https_port(), service().ca_file().string());
        ASSERT_TRUE(connection);
        std::vector<std::string> headers = c.headers;
        headers.push_back(bearer);
        ASSERT_TRUE(connection->send(http_request("PUT", kApi + "/assets/uploads/" + c.upload + "/parts/" + c.part, "",
                                                  headers)));
        // A service that waited for the body would never answer, so running out of these 10
        // seconds fails the case.
        const auto answer = connection->read_answer(std::chrono::seconds(10));
        ASSERT_TRUE(answer) << "no answer without the body";
        EXPECT_EQ(answer->status, c.status) << answer->head;
        EXPECT_EQ(answer->json().value_or(Json())["code"], c.code) << answer->body;
    }
    // Part 0, one past the last part of each upload, a number with a leading zero, and a
    // well-formed id that names no upload. The digest does not match the body "x" either, so 404
    // must come before the digest check.
    for (const auto& [upload, part] : {std::pair{small, "0"}, std::pair{small, "3"}, std::pair{big, "65"},
                                       std::pair{small, "02"},
                                       std::pair{std::string("0f0e0d0c-0b0a-4908-8706-050403020100"), "1"}}) {
        const WebAnswer answer = a.send("PUT", "/assets/uploads/" + upload + "/parts/" + part, "x",
                                        {"Content-Type: application/octet-stream", sha});
        EXPECT_EQ(answer.status, 404) << part;
        EXPECT_EQ(body_of(answer)["code"], "not_found");
    }
    // None of them left a part behind.
    EXPECT_TRUE(body_of(a.json("GET", "/assets/uploads/" + small))["parts"].empty());
}

// The digest can be checked only once the bytes have arrived, so unlike the malformed digests
// refused from the head this answers 422, and what was received has to be cleaned up.
TEST_F(AssetsContract, APartWhoseBytesMissTheirDigestIsNotKept) {
    const Caller a = desktop("pd@example.com");
    const std::string file = patterned_bytes(100, 4);
    const std::string upload = reserve(a, 100)["uploadId"];
    // A well-formed digest of other bytes: it passes the check of the head and fails against the
    // body.
    const WebAnswer wrong = a.put_part(upload, 1, file, sha256_hex(file + "x"));
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(body_of(wrong)["code"], "digest_mismatch");
    EXPECT_TRUE(body_of(a.json("GET", "/assets/uploads/" + upload))["parts"].empty());
    EXPECT_EQ(files_in(upload_folder(upload)), 0u) << "no temporary file stays";
    // The same part with its true digest is accepted, so the refusal did not keep the part number
    // occupied.
    EXPECT_EQ(a.put_part(upload, 1, file).status, 200);
}

// A part replaced by other bytes shows its new digest, and the old file goes.
TEST_F(AssetsContract, APartIsReplacedWhole) {
    const Caller a = desktop("pr@example.com");
    const std::string upload = reserve(a, 1000)["uploadId"];
    const std::string one = patterned_bytes(1000, 5), two = patterned_bytes(1000, 6);
    ASSERT_EQ(a.put_part(upload, 1, one).status, 200);
    ASSERT_EQ(a.put_part(upload, 1, two).status, 200);
    EXPECT_EQ(body_of(a.json("GET", "/assets/uploads/" + upload))["parts"][0]["sha256"], sha256_hex(two));
    // One file for the one part: the first version must be removed, not merely dropped from the
    // listing.
    EXPECT_EQ(files_in(upload_folder(upload)), 1u);
    const std::string asset = body_of(a.json("POST", "/assets/uploads/" + upload + "/complete"))["assetId"];
    EXPECT_TRUE(a.download(asset, "bytes=0-999").body == two);
}

// Distinct parts may arrive in parallel without refusing one another. Two requests for the same
// number may collide, but must not leave a mixed or doubled part.
TEST_F(AssetsContract, ThreePartsAtOnceAndARepeatLandWhole) {
    const Caller a = desktop("pc@example.com");
    const std::string file = patterned_bytes(3 * kPart, 7);
    const std::string upload = reserve(a, 3 * kPart)["uploadId"];
    const std::string account = sign_in("pc@example.com", kDeviceB)["accountId"];
    std::vector<std::future<long>> sent;
    for (std::int64_t n : {1, 2, 3, 1}) {
        // n is captured by value because the loop changes it. The rest is captured by reference
        // and outlives the threads, since every future is waited for below. Each thread has its
        // own client, so the four requests do not share one connection.
        sent.push_back(std::async(std::launch::async, [&, n] {
            Caller own{browser(), a.auth};
            return own.put_part(upload, n, part_of(file, n)).status;
        }));
    }
    int accepted = 0, busy = 0;
    for (auto& f : sent) {
        const long status = f.get();
        accepted += status == 200;
        busy += status == 409;
    }
    // The repeat of part 1 either met the first in flight or came after it.
    EXPECT_GE(accepted, 3);
    // Every answer is 200 or 409: either all four were accepted, or three were and the repeat was
    // busy.
    EXPECT_EQ(accepted + busy, 4);
    ASSERT_EQ(a.json("POST", "/assets/uploads/" + upload + "/complete").status, 200);
    const Json report = audit(account);
    EXPECT_TRUE(report["problems"].empty()) << report.dump(2);
    // The repeat replaced part 1 or was refused, and did not add a fourth entry.
    EXPECT_EQ(report["uploads"][0]["parts"].size(), 3u);
}

// A part in flight holds its number: another request for it is "part_busy"
// until the first ends; other parts go on meanwhile.
TEST_F(AssetsContract, APartInFlightIsBusyForAnotherRequest) {
    const Caller a = desktop("pb@example.com");
    const std::string file = patterned_bytes(kPart + 10, 8);
    const std::string upload = reserve(a, kPart + 10)["uploadId"];
    const std::string part = part_of(file, 1);
    auto slow = RawConnection::open(service().https_port(), service().ca_file().string());
    ASSERT_TRUE(slow);
    const std::string request =
        http_request("PUT", kApi + "/assets/uploads/" + upload + "/parts/1", part,
                     {a.auth[0], "Content-Type: application/octet-stream", "X-Content-SHA256: " + sha256_hex(part)});
    // Holds back the last 4096 bytes, so the service has the head and most of the body but cannot
    // finish the part.
    ASSERT_TRUE(slow->send(std::string_view(request).substr(0, request.size() - 4096)));

    WebAnswer busy;
    // The service may not have read the slow request yet, so an early try can still be accepted.
    // It sends the same bytes and changes nothing. The sleeps add up to at most 2.5 seconds.
    for (int tries = 0; tries < 50 && busy.status != 409; ++tries) {
        busy = a.put_part(upload, 1, part);
        if (busy.status != 409) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(busy.status, 409);
    // A part sent to a completed upload is also answered with 409, so the code is checked to tell
    // the two apart.
    EXPECT_EQ(body_of(busy)["code"], "part_busy");
    // The hold belongs to the part number and not to the upload.
    EXPECT_EQ(a.put_part(upload, 2, part_of(file, 2)).status, 200);

    ASSERT_TRUE(slow->send(std::string_view(request).substr(request.size() - 4096)));
    const auto answer = slow->read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(a.put_part(upload, 1, part).status, 200) << "free again once the first ended";
}

// A part sent again while the upload completes is refused, and the asset
// keeps the file it was made of (the repeat named the very same file).
TEST_F(AssetsContract, APartResentWhileTheUploadCompletesLeavesTheAssetWhole) {
    const Caller a = desktop("rc@example.com");
    const std::string account = sign_in("rc@example.com", kDeviceB)["accountId"];
    const std::string file = patterned_bytes(kPart + 5, 16);
    const Json upload = reserve(a, kPart + 5);
    const std::string id = upload["uploadId"];
    ASSERT_EQ(a.put_part(id, 1, part_of(file, 1)).status, 200);
    ASSERT_EQ(a.put_part(id, 2, part_of(file, 2)).status, 200);

    auto resend = RawConnection::open(service().https_port(), service().ca_file().string());
    ASSERT_TRUE(resend);
    const std::string part = part_of(file, 1);
    const std::string request =
        http_request("PUT", kApi + "/assets/uploads/" + id + "/parts/1", part,
                     {a.auth[0], "Content-Type: application/octet-stream", "X-Content-SHA256: " + sha256_hex(part)});
    // All but the last byte, so the resend is still unfinished when the upload completes.
    ASSERT_TRUE(resend->send(std::string_view(request).substr(0, request.size() - 1)));
    // Once the resend holds the part, complete the upload under it.
    for (int tries = 0; tries < 50 && a.put_part(id, 1, part).status != 409; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Part 1 is already stored from its first sending, so completion does not wait for the
    // unfinished resend and is not refused because of it.
    ASSERT_EQ(a.json("POST", "/assets/uploads/" + id + "/complete").status, 200);
    // The last byte arrives when the upload is already complete. The service must look at the
    // upload's state again at this point, not just when the request began.
    ASSERT_TRUE(resend->send(std::string_view(request).substr(request.size() - 1)));
    const auto refused = resend->read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);

    // Reads exactly part 1, the file that the refused resend could have replaced or deleted while
    // cleaning up.
    const WebAnswer read = a.download(upload["assetId"], "bytes=0-" + std::to_string(kPart - 1));
    EXPECT_EQ(read.status, 206) << read.body.substr(0, 200);
    EXPECT_TRUE(read.body == part);
    EXPECT_TRUE(audit(account)["problems"].empty()) << audit(account).dump(2);
}

// An abort gives back the reserved bytes and deletes the stored parts. The upload's id stays known
// as gone, so later requests get 410 rather than the 404 of an unknown id.
TEST_F(AssetsContract, AnAbortedUploadIsGoneAndReleased) {
    const Caller a = desktop("ab@example.com");
    const std::string file = patterned_bytes(5000, 9);
    const std::string upload = reserve(a, 5000)["uploadId"];
    ASSERT_EQ(a.put_part(upload, 1, file).status, 200);
    const WebAnswer aborted = a.send("DELETE", "/assets/uploads/" + upload);
    EXPECT_EQ(aborted.status, 200) << aborted.body;
    EXPECT_EQ(quota(a)["reservedBytes"], 0);
    EXPECT_FALSE(std::filesystem::exists(upload_folder(upload)));
    // All three requests are sent while the list is built, before the first check runs.
    for (const WebAnswer& gone : {a.json("GET", "/assets/uploads/" + upload), a.put_part(upload, 1, file),
                                  a.json("POST", "/assets/uploads/" + upload + "/complete")}) {
        EXPECT_EQ(gone.status, 410) << gone.body;
        EXPECT_EQ(body_of(gone)["code"], "upload_gone");
    }
    EXPECT_EQ(a.send("DELETE", "/assets/uploads/" + upload).status, 200) << "a second abort changes nothing";
    EXPECT_EQ(quota(a)["reservedBytes"], 0);

    // A completed upload cannot be aborted: its asset stays.
    const Json done = upload_file(a, file, kMutationB);
    const WebAnswer late = a.send("DELETE", "/assets/uploads/" + done["uploadId"].get<std::string>());
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(a.json("GET", "/assets/" + done["assetId"].get<std::string>()).status, 200);
}

// move_clock shifts the service's time by the given seconds, so a day passes without waiting. Each
// step is worked out from service_now(), which includes the earlier shifts and the time the test
// itself has taken.
TEST_F(AssetsContract, AnUnfinishedUploadExpiresByTheServiceClock) {
    const Caller a = desktop("ex@example.com");
    const std::string file = patterned_bytes(3000, 10);
    const Json upload = reserve(a, 3000);
    const std::string id = upload["uploadId"];
    ASSERT_EQ(a.put_part(id, 1, file).status, 200);
    const std::int64_t expires = upload["expiresAt"];
    const Json later = reserve(a, 4000, kMutationB);
    const std::string untouched = later["uploadId"];
    // Reserved a moment after the first, it may expire a second after it.
    const std::int64_t both_expired = std::max(expires, later["expiresAt"].get<std::int64_t>()) + 1;

    // Two seconds before the first expiry, which leaves time for the two checks that follow while
    // both uploads are open: 3000 + 4000 = 7000 bytes reserved.
    move_clock(expires - service_now() - 2);
    EXPECT_EQ(body_of(a.json("GET", "/assets/uploads/" + id))["state"], "open") << "not yet";
    EXPECT_EQ(quota(a)["reservedBytes"], 7000);
    move_clock(both_expired - service_now());
    // The quota is asked before either upload is looked at again, so it must leave out expired
    // reservations by itself and not rely on a request that finds the upload expired.
    EXPECT_EQ(quota(a)["reservedBytes"], 0) << "the quota shows no stale reservation";
    EXPECT_EQ(a.json("GET", "/assets/uploads/" + untouched).status, 410);
    const WebAnswer expired = a.json("GET", "/assets/uploads/" + id);
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(body_of(expired)["code"], "upload_gone");
    EXPECT_EQ(quota(a)["reservedBytes"], 0);
    EXPECT_FALSE(std::filesystem::exists(upload_folder(id)));
    EXPECT_EQ(a.json("POST", "/assets/uploads/" + id + "/complete").status, 410);
    // A completed upload does not expire.
    const Json done = upload_file(a, file, "8e3f0d5a-4b26-4f9d-9a8c-2e3f4a5b6c7d");
    // Ten days, well past the one day an unfinished upload gets. The same credential is used
    // afterwards, so the session has to outlast the jump as well.
    move_clock(10 * 86400);
    EXPECT_EQ(body_of(a.json("GET", "/assets/uploads/" + done["uploadId"].get<std::string>()))["state"], "complete");
    EXPECT_EQ(a.download(done["assetId"], "bytes=0-2999").status, 206);
}

// Account B, with either session, finds none of A's uploads or assets, and
// nothing it tries changes A's records.
TEST_F(AssetsContract, AnotherAccountFindsNothingOfA) {
    const Caller a = desktop("ia@example.com");
    const std::string account_a = sign_in("ia@example.com", kDeviceB)["accountId"];
    const std::string file = patterned_bytes(2000, 11);
    const Json done = upload_file(a, file);
    // A now has one completed and one open upload, so account B tries its requests against both
    // states.
    const std::string open_upload = reserve(a, 2000, kMutationB)["uploadId"];
    ASSERT_EQ(a.put_part(open_upload, 1, file).status, 200);
    // Taken before account B does anything and compared whole at the end, so the audit may not
    // contain values that change by themselves, such as the current time.
    const Json before = audit(account_a);

    const Caller b_desktop = desktop("ib@example.com");
    // Has to come after desktop(), which creates the account that this signs in to.
    const Caller b_web = web("ib@example.com");
    const std::string asset = done["assetId"];
    // Pointers, because a Caller cannot be copied into the list.
    for (const Caller* b : {&b_desktop, &b_web}) {
        for (const std::string& upload : {done["uploadId"].get<std::string>(), open_upload}) {
            EXPECT_EQ(b->json("GET", "/assets/uploads/" + upload).status, 404);
            EXPECT_EQ(b->put_part(upload, 1, file).status, 404);
            EXPECT_EQ(b->json("POST", "/assets/uploads/" + upload + "/complete").status, 404);
            EXPECT_EQ(b->send("DELETE", "/assets/uploads/" + upload).status, 404);
        }
        // 404, as for an id that does not exist, so the answer does not tell account B that the
        // asset is there.
        EXPECT_EQ(b->json("GET", "/assets/" + asset).status, 404);
        const WebAnswer read = b->download(asset, "bytes=0-10");
        EXPECT_EQ(read.status, 404);
        EXPECT_TRUE(is_error_body(body_of(read)));
    }
    EXPECT_EQ(audit(account_a), before);
    EXPECT_TRUE(before["problems"].empty()) << before.dump(2);
}

// A cookie session must send the CSRF header with a request that changes something, while reading
// works on the cookie alone.
TEST_F(AssetsContract, WebRequestsThatChangeAssetsNeedTheCsrfHeader) {
    create_account("cs@example.com");
    Caller cookie = web("cs@example.com");
    const std::string upload = reserve(cookie, 10)["uploadId"];
    // Moving the client takes the cookie session along and leaves the CSRF header behind. The old
    // caller has no client afterwards and must not be used again.
    const Caller bare{std::move(cookie.client), {}};
    // Size and digest are right for the reserved 10 bytes, so the missing header is the one reason
    // to refuse.
    const WebAnswer put = bare.put_part(upload, 1, "0123456789");
    EXPECT_EQ(put.status, 403);
    EXPECT_EQ(body_of(put)["code"], "csrf_required");
    EXPECT_EQ(bare.send("DELETE", "/assets/uploads/" + upload).status, 403);
    EXPECT_EQ(bare.json("GET", "/assets/uploads/" + upload).status, 200) << "reading needs no header";
}

// A full disk or a failed rename while a part is stored: 503, and the part
// is nowhere (not listed, no file, no temporary file); the next try works.
TEST_F(AssetsContract, APartStoreFailureAnswers503AndLeavesNoPart) {
    const Caller a = desktop("fs@example.com");
    const std::string account = sign_in("fs@example.com", kDeviceB)["accountId"];
    // 3 MiB fits in one part, so part 1 is the whole file.
    const std::string file = patterned_bytes(3 * 1024 * 1024, 12);
    const std::string upload = reserve(a, std::int64_t(file.size()))["uploadId"];
    for (const auto& [fault, code] : {std::pair{"no_space", "storage_full"}, std::pair{"rename", "storage_failed"}}) {
        SCOPED_TRACE(fault);
        // The fault is set for one store only, so each round arms its own and the last try below
        // meets none.
        control("POST", "/__test/part-store", {{"fault", fault}, {"times", 1}});
        const WebAnswer failed = a.put_part(upload, 1, file);
        EXPECT_EQ(failed.status, 503) << failed.body;
        EXPECT_EQ(body_of(failed)["code"], code);
        EXPECT_TRUE(body_of(a.json("GET", "/assets/uploads/" + upload))["parts"].empty());
        EXPECT_EQ(files_in(upload_folder(upload)), 0u);
        EXPECT_TRUE(audit(account)["problems"].empty());
    }
    EXPECT_EQ(a.put_part(upload, 1, file).status, 200);
    EXPECT_EQ(body_of(a.json("GET", "/assets/uploads/" + upload))["parts"].size(), 1u);
}

// Checks the test service's own download faults, on which tests of a client's error handling can
// build: a cut answer shows as a transport error, while a damaged one looks like a success.
TEST_F(AssetsContract, TestControlCutsOrDamagesADownload) {
    const Caller a = desktop("dl@example.com");
    const std::string file = patterned_bytes(100'000, 13);
    const std::string asset = upload_file(a, file)["assetId"];
    control("POST", "/__test/downloads", {{"kind", "truncate"}, {"assetId", asset}, {"atByte", 50'000}});
    const WebAnswer cut = a.download(asset, "bytes=0-99999");
    EXPECT_FALSE(cut.transport_error.empty()) << "the answer ends before its length";
    // Names no asset and so applies to the next download, here the same asset again.
    control("POST", "/__test/downloads", {{"kind", "corrupt"}, {"atByte", 7}});
    const WebAnswer damaged = a.download(asset, "bytes=0-99999");
    EXPECT_EQ(damaged.status, 206);
    // Status and length are both right, so the damage shows only when the content is compared.
    // This is an ASSERT because byte 7 is read next.
    ASSERT_EQ(damaged.body.size(), file.size());
    EXPECT_NE(damaged.body[7], file[7]);
    // Everything after byte 7 is unchanged: the fault alters a byte and does not shift the rest.
    EXPECT_EQ(damaged.body.substr(8), file.substr(8));
    EXPECT_TRUE(a.download(asset, "bytes=0-99999").body == file) << "each fault once";
}

// The log of requests describes a part's body by its length and digest instead of holding the
// bytes.
TEST_F(AssetsContract, PartBodiesAreLoggedAsLengthAndDigest) {
    const Caller a = desktop("lg@example.com");
    const std::string file = patterned_bytes(4096, 14);
    const std::string upload = reserve(a, 4096)["uploadId"];
    // Cleared after the reservation, so that the part is the single entry. Reading the log must
    // not add an entry of its own.
    control("DELETE", "/__test/requests");
    ASSERT_EQ(a.put_part(upload, 1, file).status, 200);
    const Json log = body_of(control_client().send("GET", "/__test/requests"));
    ASSERT_EQ(log["requests"].size(), 1u) << log;
    EXPECT_EQ(log["requests"][0]["body"], "4096 bytes, sha256 " + sha256_hex(file));
}

}  // namespace
}  // namespace pw::testing
