/*
 * Tests the media handler against real files in a temporary account folder and a session state
 * that can be edited. Most tests send a complete request through Board::ask and compare status,
 * headers and body. A few call the opening, reading and finishing steps themselves, to change the
 * file or the session between them. The budget tests run requests on several threads and watch how
 * much is held at once.
 */
#include "cloud/cloud_media_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "assets/picture_probe.h"
#include "assets/testing/picture_fixtures.h"
#include "cloud/testing/context_fixture.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ContextFixture;
using testing::TempDir;

constexpr const char* kId = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Gives each fixture the same id and lets the extension tell the files apart, so a test can hold
// one file per media type.
std::string id_with(std::string_view ext) { return std::string(kId) + "." + std::string(ext); }

// Byte i of every fixture file is i % 251, so any slice shows where it came from.
std::string pattern(std::uint64_t from, std::uint64_t length) {
    std::string out(length, '\0');
    // 251 does not divide the 8 MiB part size, so parts do not begin alike: the byte at offset
    // 8388608 is 188, not 0. A part read from the wrong place therefore shows up in the
    // comparison.
    for (std::uint64_t i = 0; i < length; ++i) out[i] = static_cast<char>((from + i) % 251);
    return out;
}

// Generation 7 is the live one throughout; targets built with 6, or a state moved to 8, stand for
// a URL that has gone stale.
SessionState cloud_state(std::uint64_t generation = 7) {
    SessionState state;
    state.session = ContextFixture::session();
    state.generation = generation;
    state.mode = WorkspaceMode::Cloud;
    return state;
}

// One account folder with a live cloud session. `temp` has to be declared first, because the other
// two members are built from its path. `assets` must match the folder the handler derives from the
// scope by default, or every request would answer 404.
struct Board {
    TempDir temp;
    ContextFixture fixture{cloud_state(), temp.path().string()};
    fs::path assets = temp.path() / "cloud-v1" / "production" / testing::kTestAccount / "assets";

    Board() { fs::create_directories(assets); }

    // A file of `size` bytes; a large one is sparse with the pattern only at its start.
    void put(const std::string& name, std::uint64_t size) {
        std::ofstream out(assets / name, std::ios::binary);
        // Writing stops at 20 MiB, so body comparisons against pattern() hold only up to that
        // offset.
        const std::string head = pattern(0, std::min<std::uint64_t>(size, 20 * kMiB));
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        // Closing flushes the buffered bytes; a later flush could otherwise undo or blur the size
        // set next.
        out.close();
        // Leaves files of up to 20 MiB as they are and extends larger ones with zeros, so a file
        // just over the upload limit needs little disk space where sparse files are supported.
        fs::resize_file(assets / name, size);
    }

    MediaAnswer ask(std::string method, std::string target, MediaHeaders headers = {},
                    const CloudMediaServices& services = {}) {
        return serve_cloudasset_request(fixture.context, {std::move(method), std::move(target), std::move(headers)},
                                        services);
    }
};

// Compares names exactly, unlike the handler's own lookup of request headers, so a change in an
// answer's spelling fails the tests. An absent header gives nothing, which differs from an empty
// value.
std::optional<std::string> header(const MediaAnswer& answer, std::string_view name) {
    for (const auto& [n, v] : answer.headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// Encodes the slash between the segments, as in "/7%2F<id>.png", so nearly every test also runs
// the decoding step.
std::string target(std::uint64_t generation, std::string_view id) {
    return "/" + std::to_string(generation) + "%2F" + std::string(id);
}

// One row per way to be refused, mixed with near misses that must succeed. The rows also pin the
// order of the checks, since many requests could fail for more than one reason.
TEST(CloudMediaRequest, AnswersEveryRowOfTheRefusalTable) {
    Board board;
    board.put(id_with("png"), 1000);
    board.put(id_with("mp4"), 65 * kMiB);
    board.put(id_with("gif"), 1);
    // The folder, link, FIFO and empty file all have valid names and listed extensions, so only
    // the kind of file can be the reason for their 404.
    fs::create_directory(board.assets / id_with("webp"));
    // The link points to a file that is itself served with 200, which shows that the link is
    // refused and not its target.
    fs::create_symlink(board.assets / id_with("png"), board.assets / id_with("jpg"));
    ::mkfifo((board.assets / id_with("wav")).c_str(), 0600);
    { std::ofstream(board.assets / id_with("bmp")); }  // empty
    // One byte over the limit, so the row checks the exact boundary.
    board.put(id_with("mkv"), kMaxCloudMediaFile + 1);
    const std::string png = target(7, id_with("png"));

    struct Case {
        const char* what;
        std::string method;
        std::string target;
        MediaHeaders headers;
        int status;
        // True by default because only a refused Origin drops the CORS headers; a stale generation
        // also gives 403 but keeps them.
        bool cors = true;
        std::optional<std::string> content_range = std::nullopt;
    };
    // Some rows need a closer look. The 64-bit row swaps the "0" after the first slash for
    // 18446744073709551616, one more than fits, and so gets 400 and not 403. "PNG" fails the
    // stored-name rule with 400, while "heic" passes it and gets 415. The 65 MiB file is 68157440
    // bytes, above the whole-file limit of 67108864, so GET gets 416 and HEAD 200.
    const Case cases[] = {
        {"no Origin: answered for the app origin", "GET", png, {}, 200},
        {"the app origin", "GET", png, {{"Origin", "app://localhost"}}, 200},
        {"Origin header name in any case", "GET", png, {{"origin", "app://localhost"}}, 200},
        {"Origin null", "GET", png, {{"Origin", "null"}}, 403, false},
        {"another origin", "GET", png, {{"Origin", "http://127.0.0.1:8080"}}, 403, false},
        {"Origin repeated with the same value", "GET", png,
         {{"Origin", "app://localhost"}, {"Origin", "app://localhost"}}, 403, false},
        {"Origin with a byte above 0x7E", "GET", png, {{"Origin", "app://localhost\xc3\xa9"}}, 403, false},
        {"POST", "POST", png, {}, 405},
        {"OPTIONS", "OPTIONS", png, {}, 405},
        {"a query", "GET", png + "?x", {}, 400},
        {"an empty query", "GET", png + "?", {}, 400},
        {"the slash unencoded", "GET", "/7/" + id_with("png"), {}, 200},
        {"a leading zero", "GET", "/0007/" + id_with("png"), {}, 400},
        {"a sign", "GET", "/+7/" + id_with("png"), {}, 400},
        {"a trailing slash", "GET", "/7/" + id_with("png") + "/", {}, 400},
        {"one segment", "GET", "/7", {}, 400},
        {"empty path", "GET", "", {}, 400},
        {"an empty id", "GET", "/7/", {}, 400},
        {"upper-case id", "GET", "/7/0F8E6C1A-3B2D-4C5E-9F70-1A2B3C4D5E6F.png", {}, 400},
        {"a bad escape", "GET", "/7%2G" + id_with("png"), {}, 400},
        {"an escape that is not UTF-8", "GET", "/7%2F%FF", {}, 400},
        {"a stale generation", "GET", target(6, id_with("png")), {}, 403},
        {"generation above 64 bits", "GET", target(0, id_with("png")).replace(1, 1, "18446744073709551616"), {},
         400},
        {"extension PNG: the stored-name rule refuses it first", "GET", target(7, std::string(kId) + ".PNG"), {}, 400},
        {"extension heic", "GET", target(7, id_with("heic")), {}, 415},
        {"no extension", "GET", target(7, kId), {}, 415},
        {"missing file", "GET", target(7, id_with("tif")), {}, 404},
        {"a folder", "GET", target(7, id_with("webp")), {}, 404},
        {"a link", "GET", target(7, id_with("jpg")), {}, 404},
        {"a FIFO", "GET", target(7, id_with("wav")), {}, 404},
        {"an empty file", "GET", target(7, id_with("bmp")), {}, 404},
        {"over 512 MiB", "HEAD", target(7, id_with("mkv")), {}, 404},
        {"Range repeated", "GET", png, {{"Range", "bytes=0-1"}, {"range", "bytes=0-1"}}, 416, true, "bytes */1000"},
        {"Range above 0x7E", "GET", png, {{"Range", "bytes=0-1\x80"}}, 416, true, "bytes */1000"},
        {"bytes=5-2", "GET", png, {{"Range", "bytes=5-2"}}, 416, true, "bytes */1000"},
        {"a list of ranges", "GET", png, {{"Range", "bytes=0-1,4-5"}}, 416, true, "bytes */1000"},
        {"start at the size", "GET", png, {{"Range", "bytes=1000-"}}, 416, true, "bytes */1000"},
        {"another unit", "GET", png, {{"Range", "items=0-1"}}, 416, true, "bytes */1000"},
        {"suffix of zero", "GET", png, {{"Range", "bytes=-0"}}, 416, true, "bytes */1000"},
        {"no dash", "GET", png, {{"Range", "bytes=5"}}, 416, true, "bytes */1000"},
        {"spaces", "GET", png, {{"Range", "bytes= 0-1"}}, 416, true, "bytes */1000"},
        {"GET of 65 MiB without Range", "GET", target(7, id_with("mp4")), {}, 416, true, "bytes */68157440"},
        {"HEAD of 65 MiB without Range", "HEAD", target(7, id_with("mp4")), {}, 200},
        {"a 1-byte file", "GET", target(7, id_with("gif")), {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one board, which works because a request here changes neither the files
        // nor the session.
        MediaAnswer answer = board.ask(c.method, c.target, c.headers);
        EXPECT_EQ(answer.status, c.status);
        // Checks absence as well as presence: a refused origin must not get the header at all.
        EXPECT_EQ(header(answer, "Access-Control-Allow-Origin").has_value(), c.cors);
        if (c.cors) { EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "app://localhost"); }
        EXPECT_EQ(header(answer, "Cache-Control"), "no-store");
        // Compares optionals, so rows without an expected value also prove that no Content-Range
        // was sent.
        EXPECT_EQ(header(answer, "Content-Range"), c.content_range);
        if (c.status == 405) { EXPECT_EQ(header(answer, "Allow"), "GET, HEAD"); }
        if (c.status != 200) { EXPECT_EQ(answer.body, ""); }
    }
}

// Checks the numbers in the headers and the bytes themselves, so a range that is labelled
// correctly but read from the wrong offset still fails.
TEST(CloudMediaRequest, RangesAnswer206WithTheRightBytesAndHeaders) {
    Board board;
    board.put(id_with("png"), 1000);
    board.put(id_with("mp4"), 20 * kMiB);
    struct Case {
        std::string id;
        std::string range;
        std::uint64_t start, end, size;
    };
    // Covers the cap, the part boundary and the clamping. "bytes=0-" of 20 MiB stops at 8388607,
    // one part's length. A suffix of 20971520 equals the file size, so it starts at 0 and is
    // capped in the same way. Of 1000 bytes, "-5000" starts at 0 and "990-5000" ends at 999.
    const Case cases[] = {
        {id_with("mp4"), "bytes=0-", 0, 8388607, 20 * kMiB},
        {id_with("mp4"), "bytes=8388000-8389000", 8388000, 8389000, 20 * kMiB},  // parts 1 and 2
        {id_with("mp4"), "bytes=-20971520", 0, 8388607, 20 * kMiB},
        {id_with("png"), "bytes=-500", 500, 999, 1000},
        {id_with("png"), "bytes=-5000", 0, 999, 1000},
        {id_with("png"), "bytes=990-5000", 990, 999, 1000},
        {id_with("png"), "bytes=999-999", 999, 999, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        MediaAnswer answer = board.ask("GET", target(7, c.id), {{"Range", c.range}});
        ASSERT_EQ(answer.status, 206);
        EXPECT_EQ(header(answer, "Content-Range"), "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) +
                                                       "/" + std::to_string(c.size));
        EXPECT_EQ(header(answer, "Content-Length"), std::to_string(c.end - c.start + 1));
        EXPECT_EQ(answer.body, pattern(c.start, c.end - c.start + 1));
        // HEAD must report the length GET would send, although its own body stays empty.
        MediaAnswer head = board.ask("HEAD", target(7, c.id), {{"Range", c.range}});
        EXPECT_EQ(head.status, 206);
        EXPECT_EQ(header(head, "Content-Length"), std::to_string(c.end - c.start + 1));
        EXPECT_EQ(head.body, "");
    }
}

TEST(CloudMediaRequest, AWholeFileCarriesTheCommonHeadersInOrder) {
    Board board;
    board.put(id_with("png"), 1000);
    MediaAnswer answer = board.ask("GET", target(7, id_with("png")));
    EXPECT_EQ(answer.status, 200);
    // Compared as a list, so order and count matter. Content-Length holds fifth place although its
    // value is filled in last, because it is replaced and not appended.
    const MediaHeaders expected = {{"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Accept-Ranges", "bytes"},
                                   {"Vary", "Origin"},
                                   {"Content-Length", "1000"},
                                   {"Access-Control-Allow-Origin", "app://localhost"},
                                   {"Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges"},
                                   {"Content-Type", "image/png"}};
    EXPECT_EQ(answer.headers, expected);
    EXPECT_EQ(answer.body, pattern(0, 1000));

    // Above the whole-file limit, so the length can only be learned by HEAD or from a 416.
    MediaAnswer big_head = [&] {
        board.put(id_with("mov"), 65 * kMiB);
        return board.ask("HEAD", target(7, id_with("mov")));
    }();
    EXPECT_EQ(header(big_head, "Content-Length"), "68157440");
    EXPECT_EQ(header(big_head, "Content-Type"), "video/quicktime");
    EXPECT_EQ(big_head.body, "");
}

// The URL stays at generation 7 while the session changes around it, so each refusal comes from
// the session state alone.
TEST(CloudMediaRequest, RefusesOutsideALiveCloudSessionOfThatGeneration) {
    struct Case {
        const char* what;
        std::function<void(SessionState&)> change;
    };
    // The expired case sets the expiry to exactly the test clock's time, so the boundary itself
    // must already count as expired.
    const Case cases[] = {
        {"local mode", [](SessionState& s) { s.mode = WorkspaceMode::Local; }},
        {"no session", [](SessionState& s) { s.session.reset(); }},
        {"expired session", [](SessionState& s) { s.session->expires_at = testing::kTestNow; }},
        {"generation moved", [](SessionState& s) { s.generation = 8; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, because an edit lasts and would otherwise carry over into the
        // next one.
        Board board;
        board.put(id_with("png"), 10);
        board.fixture.edit(c.change);
        EXPECT_EQ(board.ask("GET", target(7, id_with("png"))).status, 403);
    }

    Board poisoned;
    poisoned.put(id_with("png"), 10);
    try {
        // The callback changes nothing before it throws, so the session data still looks valid.
        // The request must be refused all the same, because the edit did not finish.
        poisoned.fixture.edit([](SessionState&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(poisoned.ask("GET", target(7, id_with("png"))).status, 403);
}

TEST(CloudMediaRequest, AScaledVersionIsServedUnderTheSameChecksAsTheFile) {
    Board board;
    const std::string photo = testing::halves_jpeg(1200, 800);
    // 1200 by 800 is larger than 256 and smaller than 2048, so one picture covers both a version
    // that has to be made and one answered by the file itself.
    std::ofstream(board.assets / id_with("jpg"), std::ios::binary) << photo;
    // A png in name only. It passes the name, type and file checks and fails when the version is
    // made, which gives the 422 below.
    std::ofstream(board.assets / id_with("png"), std::ios::binary) << "not a picture";
    const std::string jpg = target(7, id_with("jpg"));

    MediaAnswer small = board.ask("GET", jpg + "?w=256");
    ASSERT_EQ(small.status, 200);
    EXPECT_EQ(header(small, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header(small, "Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(header(small, "Content-Length"), std::to_string(small.body.size()));
    MemorySource bytes(small.body);
    // Reads the size from the returned bytes, not from a header. The longer side becomes 256 and
    // the other follows: 800 * 256 / 1200 is 170.67, rounded to 171.
    EXPECT_EQ(probe_jpeg(bytes), (PictureSize{256, 171}));

    MediaAnswer head = board.ask("HEAD", jpg + "?w=256");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(small.body.size()));
    // The range counts within the scaled version, not within the original file.
    MediaAnswer ranged = board.ask("GET", jpg + "?w=256", {{"Range", "bytes=0-9"}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, small.body.substr(0, 10));
    EXPECT_EQ(board.ask("GET", jpg + "?w=2048").body, photo);  // no larger than the side: the file

    // The query must match exactly: another width, a second parameter or a capital W gives 400.
    // The other rows show which check comes first: a stale generation gives 403 before any picture
    // work, and a missing gif gives 404 because the file is opened before a version is looked for.
    const std::pair<std::string, int> refusals[] = {
        {jpg + "?w=300", 400},
        {jpg + "?w=256&x=1", 400},
        {jpg + "?W=256", 400},
        {target(6, id_with("jpg")) + "?w=256", 403},
        {target(7, id_with("png")) + "?w=256", 422},
        {target(7, id_with("gif")) + "?w=256", 404},
    };
    for (const auto& [request_target, status] : refusals) {
        SCOPED_TRACE(request_target);
        EXPECT_EQ(board.ask("GET", request_target).status, status);
    }
    EXPECT_EQ(board.ask("GET", jpg + "?w=256", {{"Origin", "null"}}).status, 403);

    // A session that moved or ended refuses the version too, and none is made.
    fs::remove_all(board.assets / ".versions");
    const std::function<void(SessionState&)> changes[] = {
        [](SessionState& s) { s.generation = 8; },
        [](SessionState& s) { s.session->expires_at = testing::kTestNow; },
        [](SessionState& s) { s.mode = WorkspaceMode::Local; },
    };
    for (const auto& change : changes) {
        // Every change gets an untouched folder, so a ".versions" directory found afterwards could
        // only come from the refused request.
        Board moved;
        std::ofstream(moved.assets / id_with("jpg"), std::ios::binary) << photo;
        moved.fixture.edit(change);
        EXPECT_EQ(moved.ask("GET", jpg + "?w=256").status, 403);
        // The status alone would not show it: a version could be made first and the request
        // refused later.
        EXPECT_FALSE(fs::exists(moved.assets / ".versions"));
    }
}

TEST(CloudMediaRequest, BeforeTheContextExistsEveryRequestIs503WithOnlyNoStore) {
    const Result<std::shared_ptr<CloudContext>> unavailable = fail("cloud set-up failed");
    // The target is otherwise well formed, so the missing context is the only reason for the
    // refusal.
    MediaAnswer answer = serve_cloudasset_request(unavailable, {"GET", target(7, id_with("png")), {}});
    EXPECT_EQ(answer.status, 503);
    // The full list is compared, which also proves that no CORS header is sent at this stage.
    EXPECT_EQ(answer.headers, (MediaHeaders{{"Cache-Control", "no-store"}}));
    EXPECT_EQ(answer.body, "");
}

TEST(CloudMediaRequest, TheMediaFolderComesFromTheSeamWhenGiven) {
    Board board;
    TempDir other;
    // The file exists only in this other folder, so a 200 cannot come from the default one.
    std::ofstream(other / id_with("png")) << "elsewhere";
    CloudMediaServices services;
    services.media_folder = [&](const WorkspaceScope& scope) -> Result<fs::path> {
        // The callback receives the scope that was already checked, with the generation taken from
        // the URL.
        EXPECT_EQ(scope.generation, 7u);
        return other.path();
    };
    MediaAnswer answer = board.ask("GET", target(7, id_with("png")), {}, services);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "elsewhere");

    // A failing callback gives 404 like a missing file; there is no fallback to the default
    // folder.
    services.media_folder = [](const WorkspaceScope&) -> Result<fs::path> { return fail("no account store"); };
    EXPECT_EQ(board.ask("GET", target(7, id_with("png")), {}, services).status, 404);
}

// Calls the steps one by one, since a single request offers no point at which to change the file
// or the session in between.
TEST(CloudMediaRequest, AChangedFileOrAMovedSessionAfterOpeningRefusesTheAnswer) {
    Board board;
    board.put(id_with("png"), 100);
    auto scope = check_workspace_scope(*board.fixture.context, 7);
    ASSERT_TRUE(scope);
    auto media = open_cloud_media(*board.fixture.context, *scope, board.assets, id_with("png"));
    ASSERT_TRUE(media);
    // The same read succeeds first, so the failure after the append can only come from the change.
    EXPECT_EQ(read_cloud_media_part(*board.fixture.context, *scope, *media, 1, 0, 99).value(), pattern(0, 100));

    // Appends to the file that `media` already holds open. The 100 bytes asked for are still
    // there, yet the read must fail, because the file is no longer the one that was opened.
    std::ofstream(board.assets / id_with("png"), std::ios::app) << "grown";
    EXPECT_FALSE(read_cloud_media_part(*board.fixture.context, *scope, *media, 1, 0, 99));

    // Moved only after the changed-file check, so that the earlier failure cannot be blamed on the
    // session.
    board.fixture.edit([](SessionState& s) { s.generation = 8; });
    // The range and size are valid, which leaves the moved generation as the reason for the
    // failure.
    EXPECT_FALSE(finish_media_response(*board.fixture.context, *scope, {0, 9, false}, 100, "image/png", "", kCloudMediaOrigin));
    auto stale = open_cloud_media(*board.fixture.context, *scope, board.assets, id_with("png"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text, kCloudMediaUnavailable);
}

TEST(CloudMediaRequest, BodiesInFlightShareOneBudget) {
    Board board;
    board.put(id_with("png"), 3 * kMiB);
    // Room for two bodies of 3 MiB but not three: 6 are in use and a third would need 9 of 8.
    ByteBudget budget(8 * kMiB);
    CloudMediaServices services;
    services.budget = &budget;
    // Holding the answers keeps their shares taken; dropping them is the only thing that gives the
    // room back.
    std::vector<MediaAnswer> held;
    held.push_back(board.ask("GET", target(7, id_with("png")), {}, services));
    held.push_back(board.ask("GET", target(7, id_with("png")), {}, services));
    EXPECT_EQ(budget.in_use(), 6 * kMiB);  // each answer holds its share while its body lives

    std::atomic<bool> third_done{false};
    std::thread third([&] {
        MediaAnswer answer = board.ask("GET", target(7, id_with("png")), {}, services);
        EXPECT_EQ(answer.status, 200);
        third_done = true;
    });
    // Gives the third request time to finish if it were not waiting. A thread that starts late
    // cannot make the check fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third_done.load());
    // Has to come before join: the third request waits for this room, and joining first would
    // block forever.
    held.clear();
    third.join();
    EXPECT_LE(budget.peak(), 8 * kMiB);
    // The third answer is destroyed at the end of its thread function, so after join no share is
    // left.
    EXPECT_EQ(budget.in_use(), 0u);
}

// Together the requests ask for 1200 MiB against a budget of 256, so at most four bodies (240 MiB)
// fit at once and the rest must wait their turn. Each file is 60 MiB, below the whole-file limit
// of 64, so it is answered with 200 without a Range header.
TEST(CloudMediaRequest, TwentyParallelWholeFileGetsStayWithinTheBudget) {
    Board board;
    board.put(id_with("mp4"), 60 * kMiB);
    ByteBudget budget(kCloudMediaBodyBudget);
    CloudMediaServices services;
    services.budget = &budget;
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 20; ++i) {
        clients.emplace_back([&] {
            MediaAnswer answer = board.ask("GET", target(7, id_with("mp4")), {}, services);
            if (answer.status == 200 && answer.body.size() == 60 * kMiB) ++served;
            // Keeps the answer, and so its share, alive a little longer, which makes the requests
            // overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the body is still being handed over
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(served.load(), 20);
    // More than one body's worth shows that answers really ran side by side; without it the upper
    // bound could hold simply because they ran one after another.
    EXPECT_GT(budget.peak(), 60 * kMiB);
    EXPECT_LE(budget.peak(), kCloudMediaBodyBudget);
}

TEST(ParseMediaRange, SaturatesNearTheTopAndRefusesNumbersThatDoNotFit) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Adding a part's length to max - 2 would wrap to a small number. The limit stays at the
    // maximum instead, and the end is the last byte, max - 1.
    auto top = parse_media_range("bytes=" + std::to_string(max - 2) + "-", max);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->end, max - 1);
    // This is 2^64, one more than the type can hold, so it must be refused and not wrap to 0.
    EXPECT_FALSE(parse_media_range("bytes=18446744073709551616-", max));
    EXPECT_FALSE(parse_media_range(std::nullopt, 0));
    // Both sides of the whole-file limit: a file of exactly that size is still answered whole, one
    // byte more is not.
    EXPECT_FALSE(parse_media_range(std::nullopt, kMaxWholeMediaGet + 1));
    EXPECT_TRUE(parse_media_range(std::nullopt, kMaxWholeMediaGet));
}

}  // namespace
}  // namespace pw
