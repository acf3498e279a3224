// Canvas packages on real files: the hostile and good packages of
// testdata/packages (each answering its message and leaving no new file in
// the media folder), what an import renews, the free-space rule, and export
// with its checks, its fixed form, its faults and round trips through import.

#include "assets/canvas_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "core/unique_fd.h"
#include "support/file_fault_switch.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The fixture's fake clock stands at this second, so a renewed updatedAt can be compared as exact
// text: "2026-01-31T09:08:07.000Z".
constexpr std::int64_t kNow = 1'769'850'487;  // 2026-01-31T09:08:07Z

// Without PLUMWEFT_SOURCE_DIR the path is relative to the working directory, so the tests then
// have to run from the source root.
fs::path packages_folder() {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return fs::path(root ? root : ".") / "testdata" / "packages";
}

// Bare names of the direct entries, subfolders included. The set makes comparisons independent of
// the order in which the directory is read. A missing folder throws instead of giving an empty
// set.
std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Accepts only the lower-case version 4 form: the third group starts with 4, the fourth with 8, 9,
// a or b. regex_match covers the whole text, so anything but exactly 36 characters fails.
bool is_uuid(std::string_view text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(std::string(text), form);
}


// One temporary world per test: a media folder, an output folder and a PackageIo whose clock,
// faults and free space the test controls. Members are initialised in declaration order, so dir
// has to stay ahead of the paths built from it. The lambdas in io hold the fixture's address, so a
// fixture must stay where it was constructed.
struct Fixture {
    TempDir dir;
    fs::path media = dir / "assets";
    fs::path out = dir / "out";
    testing::FileFaultSwitch faults;
    // Called at each file step before the fault switch decides, so a test can look at or change
    // the files at that moment, even at a step that is about to fail.
    std::function<void(ReplaceStep)> on_step;
    // 1 TiB, enough that the free-space rule stays out of the way until a test lowers it.
    std::uint64_t free_bytes = std::uint64_t{1} << 40;
    PackageIo io;

    Fixture() {
        fs::create_directory(media);
        fs::create_directory(out);
        io.clock = std::make_shared<FakeClock>(kNow);
        // The hook is taken once, here, while tests call faults.fail() later; it therefore has to
        // follow the switch's current state. on_step is likewise looked up at every step, so it
        // can be set or cleared between calls.
        io.fault = [this, hook = faults.hook()](ReplaceStep step) {
            if (on_step) on_step(step);
            return hook(step);
        };
        // Reads free_bytes at the time of the call, so a test can change the answer between two
        // imports.
        io.free_space = [this](const fs::path&) -> Result<std::uint64_t> { return free_bytes; };
    }

    Result<Json> import(const fs::path& package) { return read_canvas_package(package, media, io); }
    Result<void> export_canvas(const Json& canvas, const fs::path& target) {
        return run_export_project_task(canvas, target, media, io);
    }
    void add_media(const std::string& id, std::string_view bytes) { testing::write_file_text(media / id, bytes); }
};

// One image item per id, numbered i1, i2 and so on, then a text item without media. A repeated id
// gives two items sharing one file, and an empty list gives a canvas with the text item alone. The
// type is image even for an .mp4 id.
Json canvas_with(const std::vector<std::string>& asset_ids) {
    Json items = Json::array();
    int n = 0;
    for (const std::string& id : asset_ids) {
        items.push_back({{"id", "i" + std::to_string(++n)}, {"type", "image"}, {"title", "T"},
                         {"createdAt", "2026-01-02T03:04:05.678Z"}, {"x", 0}, {"y", 0.5}, {"width", 10},
                         {"height", 10}, {"assetId", id}, {"groupId", "g"}});
    }
    // The tiny x is there for the manifest's number form: the export test looks for it written as
    // 1e-7.
    items.push_back({{"id", "note"}, {"type", "text"}, {"title", "文字"}, {"createdAt", "2026-01-02T03:04:05.678Z"},
                     {"x", 1e-7}, {"y", 0}, {"width", 10}, {"height", 10}, {"content", "hi"}});
    return {{"id", "p1"}, {"name", "Board"}, {"createdAt", "2026-01-02T03:04:05.678Z"},
            {"updatedAt", "2026-01-02T03:04:05.678Z"}, {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1.5}}},
            {"items", items}};
}

// Reads one entry through the same ZipArchive that import uses. "?" stands for an archive that
// cannot be opened or lacks the entry; an entry that fails to open gives an empty text, and a
// failed read gives the bytes up to there. The descriptor is declared first so that it outlives
// the archive reading through it.
std::string entry_data(const fs::path& package, std::string_view name) {
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    auto archive = ZipArchive::open(fd.get());
    if (!archive || !archive->read_directory()) return "?";
    const auto index = archive->find(name);
    if (!index) return "?";
    auto reader = archive->open_entry(*index);
    std::string out;
    std::string buffer(4096, '\0');
    while (reader) {
        auto got = reader->read(buffer);
        if (!got || *got == 0) break;
        out.append(buffer.data(), *got);
    }
    return out;
}

// Names in the order of the archive's directory, not sorted, because the export test checks that
// order. An unreadable archive gives an empty list.
std::vector<std::string> entry_names(const fs::path& package) {
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    auto archive = ZipArchive::open(fd.get());
    std::vector<std::string> names;
    if (!archive || !archive->read_directory()) return names;
    for (std::size_t i = 0; i < archive->size(); ++i) names.push_back(archive->entry(i).name);
    return names;
}

// Returns the status from std::system, which is 0 only when the shell ran the command and it
// succeeded. A tool that is not installed therefore fails the test. The redirection is appended at
// the end, so in a chain with && it silences the last command only.
int run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// ---- import ----

TEST(PackageImport, EveryPackageOfTheTableGivesItsAnswerAndRefusalsLeaveNoFile) {
    const Json table = *parse_json(testing::read_file_text(packages_folder() / "cases.json"));
    // Keeps the loop from passing on an emptied or badly shortened table: at least 61 cases have
    // to be there.
    ASSERT_GT(table["cases"].size(), 60u);
    for (const Json& c : table["cases"]) {
        const std::string file = c["file"];
        SCOPED_TRACE(file + ": " + c["about"].get<std::string>());
        // A new fixture per package, so the file counts below speak of this package alone.
        Fixture f;
        const auto result = f.import(packages_folder() / file);
        // A null "desktop" marks a package that has to be taken in, with "media" as the number of
        // files it must leave. Otherwise "desktop" holds the expected message.
        if (c["desktop"].is_null()) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(files_in(f.media).size(), c["media"].get<std::size_t>());
            continue;
        }
        ASSERT_FALSE(result) << "imported";
        const std::string expected = c["desktop"];
        // Cases compare the whole message unless they ask for "prefix", which leaves the tail of
        // the text open.
        if (c.value("match", "exact") == "prefix") {
            EXPECT_TRUE(result.error().text.starts_with(expected)) << result.error().text;
        } else {
            EXPECT_EQ(result.error().text, expected);
        }
        EXPECT_TRUE(files_in(f.media).empty());
    }
}

TEST(PackageImport, RenewsEveryIdentityAndCopiesTheReferencedMediaByteForByte) {
    Fixture f;
    const fs::path package = packages_folder() / "web-written.pweft";
    const Json canvas = *f.import(package);
    EXPECT_TRUE(is_uuid(canvas["id"].get<std::string>()));
    EXPECT_EQ(canvas["updatedAt"], "2026-01-31T09:08:07.000Z");
    EXPECT_EQ(canvas["createdAt"], "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(canvas["name"], "Board");
    std::map<std::string, std::string> old_of_new;
    ASSERT_EQ(canvas["items"].size(), 2u);
    // In the order of the canvas items, so index i pairs an old id with its renewed item.
    const std::vector<std::string> old_ids = {"b.png", "a.mp4"};
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& item = canvas["items"][i];
        EXPECT_TRUE(is_uuid(item["id"].get<std::string>()));
        // Group ids are not renewed: they only tie items together inside one canvas.
        EXPECT_EQ(item["groupId"], "g1");
        const std::string id = item["assetId"];
        EXPECT_TRUE(is_uuid(id.substr(0, 36))) << id;
        // A new asset id is a 36-character UUID followed by the extension. For b.png, substr(1)
        // gives ".png", which has to equal what follows the UUID.
        EXPECT_EQ(id.substr(36), old_ids[i].substr(1));
        EXPECT_EQ(testing::read_file_text(f.media / id), entry_data(package, "assets/" + old_ids[i]));
        struct stat st {};
        ASSERT_EQ(::stat((f.media / id).c_str(), &st), 0);
        // Imported media can be read and written by their owner alone, whereas an exported package
        // follows the umask.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // The stored form of the media table, and one copy for a shared file.
    const Json jpeg = *f.import(packages_folder() / "jpeg-capitals.pweft");
    EXPECT_TRUE(jpeg["items"][0]["assetId"].get<std::string>().ends_with(".jpg"));
    const Json oga = *f.import(packages_folder() / "oga.pweft");
    EXPECT_TRUE(oga["items"][0]["assetId"].get<std::string>().ends_with(".ogg"));
    // A second fixture, because the first media folder already holds the copies of the imports
    // above and would spoil the counts.
    Fixture g;
    const Json shared = *g.import(packages_folder() / "shared-asset.pweft");
    EXPECT_EQ(shared["items"][0]["assetId"], shared["items"][1]["assetId"]);
    EXPECT_NE(shared["items"][0]["id"], shared["items"][1]["id"]);
    EXPECT_EQ(files_in(g.media).size(), 1u);

    // The same package twice: two canvases, two copies.
    const Json again = *g.import(packages_folder() / "shared-asset.pweft");
    EXPECT_NE(again["id"], shared["id"]);
    EXPECT_NE(again["items"][0]["assetId"], shared["items"][0]["assetId"]);
    EXPECT_EQ(files_in(g.media).size(), 2u);
}

// Archives of another maker: deflated with extra fields, zip64 records in
// every header, data descriptors.
TEST(PackageImport, ReadsWhatInfoZipMakesOfTheSameFiles) {
    Fixture f;
    const fs::path source = f.dir / "source";
    fs::create_directories(source / "assets");
    std::string picture(300'000, '\0');
    // Repeatable bytes without a random source: index 1 gives 7919 >> 3 = 989, stored as 221. The
    // pattern repeats every 2048 bytes, so deflate has something to shorten, and 300,000 bytes
    // need many rounds of the 8 KiB copy buffer.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 7919) >> 3);
    testing::write_file_text(source / "assets" / "a.png", picture);
    Json manifest = {{"format", "plumweft-canvas"}, {"version", 2}, {"project", canvas_with({"a.png"})}};
    testing::write_file_text(source / "project.json", to_json_text(manifest));
    // Plain deflate, forced zip64 (-fz), forced data descriptors (-fd) and stored without
    // compression (-0).
    for (const char* options : {"-q", "-q -fz", "-q -fd", "-q -0"}) {
        SCOPED_TRACE(options);
        const fs::path package = f.dir / "made.pweft";
        // zip updates an archive that already exists, so without the removal entries from the
        // previous options could carry over.
        fs::remove(package);
        // The cd makes the entry names relative, project.json and assets/a.png, which is how a
        // package names its entries.
        ASSERT_EQ(run_quietly("cd " + source.string() + " && zip " + options + " " + package.string() +
                              " project.json assets/a.png"),
                  0);
        const auto canvas = f.import(package);
        ASSERT_TRUE(canvas) << canvas.error().text;
        EXPECT_EQ(testing::read_file_text(f.media / (*canvas)["items"][0]["assetId"].get<std::string>()), picture);
    }
}

TEST(PackageImport, NeedsFreeSpaceForTheDeclaredMediaPlus256MibBeforeAnyCopy) {
    Fixture f;
    const fs::path package = packages_folder() / "media-8gib.pweft";
    // 8 GiB plus 256 MiB is 8,858,370,048 bytes; this is one byte less, and the import has to stop
    // before it creates a file.
    f.free_bytes = (8ULL << 30) + (256ULL << 20) - 1;
    EXPECT_EQ(f.import(package).error().text, "素材解压失败：No space left on device (os error 28)");
    EXPECT_TRUE(files_in(f.media).empty());
    // Exactly the needed amount is enough: the import now gets past the space check and fails only
    // at the later comparison of sizes.
    f.free_bytes += 1;
    EXPECT_EQ(f.import(package).error().text, "画布素材大小不一致");

    // When the free space cannot be determined the import is refused too, with the system's text
    // behind the unpacking prefix.
    f.io.free_space = [](const fs::path&) -> Result<std::uint64_t> { return fail("Input/output error (os error 5)"); };
    EXPECT_EQ(f.import(package).error().text, "素材解压失败：Input/output error (os error 5)");
    EXPECT_TRUE(files_in(f.media).empty());

    // The real file system's answer.
    auto real = statvfs_free_space(f.dir.path());
    ASSERT_TRUE(real);
    EXPECT_GT(*real, 0u);
}

// Opening a FIFO for reading normally waits for a writer. There is none here, so a plain blocking
// open would hang the test instead of failing it.
TEST(PackageImport, APathThatIsNoRegularFileIsRefusedWithoutBlocking) {
    Fixture f;
    ASSERT_EQ(::mkfifo((f.dir / "fifo.pweft").c_str(), 0600), 0);
    EXPECT_EQ(f.import(f.dir / "fifo.pweft").error().text, "无法读取画布文件：not a regular file");
    EXPECT_EQ(f.import(f.dir.path()).error().text, "无法读取画布文件：not a regular file");
    EXPECT_EQ(f.import(f.dir / "gone.pweft").error().text,
              "无法读取画布文件：No such file or directory (os error 2)");
}

// Only a failed write carries the unpacking prefix; the other steps answer with the bare system
// text. The folder sync comes after the media have been written, so its case shows that finished
// copies are removed as well.
TEST(PackageImport, AFailedFileStepAnswersItsTextAndTakesBackEveryCopy) {
    const struct {
        ReplaceStep step;
        std::string expected;
    } cases[] = {
        {ReplaceStep::Create, "Permission denied (os error 13)"},
        {ReplaceStep::Write, "素材解压失败：No space left on device (os error 28)"},
        {ReplaceStep::Flush, "Input/output error (os error 5)"},
        {ReplaceStep::SyncFolder, "Input/output error (os error 5)"},
    };
    // Paired with the cases by position, so a case added or moved there needs the same change
    // here.
    const int errors[] = {EACCES, ENOSPC, EIO, EIO};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Fixture f;
        f.faults.fail(c.step, errors[i++]);
        EXPECT_EQ(f.import(packages_folder() / "desktop-written.pweft").error().text, c.expected);
        EXPECT_TRUE(files_in(f.media).empty());
    }
}

// ---- export ----

TEST(PackageExport, WritesTheManifestIndentedAndTheMediaSortedAndImportTakesItBack) {
    Fixture f;
    f.add_media("b.png", "BBBB");
    // Larger than the 8192-byte copy buffer: it takes two full pieces and one of 3616 bytes.
    f.add_media("a.mp4", std::string(20'000, 'a'));
    // No item names this file, so it must not turn up among the entries.
    f.add_media("unused.png", "U");
    // b.png comes first and twice, so the expected entry list proves both the sorting by id and
    // the single copy of a shared file.
    const Json canvas = canvas_with({"b.png", "a.mp4", "b.png"});
    const fs::path target = f.out / "board.pweft";
    // While the package is flushed it stands under its temporary name only.
    std::set<std::string> while_written;
    f.on_step = [&](ReplaceStep step) {
        if (step == ReplaceStep::Flush) while_written = files_in(f.out);
    };
    ASSERT_TRUE(f.export_canvas(canvas, target));
    f.on_step = nullptr;
    ASSERT_EQ(while_written.size(), 1u);
    const std::string temporary = *while_written.begin();
    // The prefix has 17 characters, the UUID 36 and ".tmp" 4. The check of the total, 57, rules
    // out anything extra between them.
    EXPECT_TRUE(temporary.starts_with(".plumweft-export-") && temporary.ends_with(".tmp") &&
                is_uuid(temporary.substr(17, 36)) && temporary.size() == 17 + 36 + 4)
        << temporary;

    EXPECT_EQ(entry_names(target), (std::vector<std::string>{"project.json", "assets/a.mp4", "assets/b.png"}));
    const std::string manifest = entry_data(target, "project.json");
    EXPECT_EQ(manifest, write_package_manifest(canvas));
    EXPECT_TRUE(manifest.starts_with("{\n  \"format\": \"plumweft-canvas\",\n  \"project\": {\n    \"createdAt\": "))
        << manifest.substr(0, 200);
    EXPECT_TRUE(manifest.ends_with("\n  },\n  \"version\": 2\n}")) << manifest.substr(manifest.size() - 100);
    EXPECT_NE(manifest.find("\"x\": 1e-7,"), std::string::npos);
    // No comma follows, because y is the last key of an item in byte order; x above has one
    // because y comes after it.
    EXPECT_NE(manifest.find("\"y\": 0.5\n"), std::string::npos);
    EXPECT_EQ(*parse_json(manifest), Json({{"format", "plumweft-canvas"}, {"version", 2}, {"project", canvas}}));
    // Another program's reading of the archive: unzip -t unpacks every entry and compares its CRC,
    // so an error shared by the writer and ZipArchive would still show.
    EXPECT_EQ(run_quietly("unzip -t " + target.string()), 0);
    EXPECT_EQ(run_quietly("zipinfo " + target.string()), 0);
    EXPECT_EQ(files_in(f.out), (std::set<std::string>{"board.pweft"}));

    // A user file: 0666 before the umask.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The umask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    // Desktop to desktop: new ids, the same bytes.
    Fixture g;
    const Json taken = *g.import(target);
    EXPECT_NE(taken["id"], canvas["id"]);
    EXPECT_EQ(files_in(g.media).size(), 2u);
    EXPECT_EQ(testing::read_file_text(g.media / taken["items"][0]["assetId"].get<std::string>()), "BBBB");
    EXPECT_EQ(testing::read_file_text(g.media / taken["items"][1]["assetId"].get<std::string>()),
              std::string(20'000, 'a'));
    EXPECT_EQ(taken["items"][0]["assetId"], taken["items"][2]["assetId"]);

    // Written again, the package is the same bytes.
    const fs::path second = f.out / "again.PWEFT";
    ASSERT_TRUE(f.export_canvas(canvas, second));
    EXPECT_EQ(testing::read_file_text(second), testing::read_file_text(target));
}

TEST(PackageExport, ACanvasWithoutMediaGivesTheManifestAloneWithItsVersion) {
    Fixture f;
    Json canvas = canvas_with({});
    // Images and text alone give version 2, as the test above shows; with this path shape in the
    // canvas the manifest has to say 4.
    canvas["items"].push_back({{"id", "pen"}, {"type", "shape"}, {"shape", "path"}, {"title", "Pen"},
                               {"createdAt", "2026-01-02T03:04:05.678Z"}, {"x", 0}, {"y", 0}, {"width", 5},
                               {"height", 5}, {"points", {0, 0, 1, 1}}, {"fill", "none"}, {"stroke", "#526fe8"},
                               {"strokeWidth", 3}, {"strokeOpacity", 1}});
    const fs::path target = f.out / "pen.pweft";
    ASSERT_TRUE(f.export_canvas(canvas, target));
    EXPECT_EQ(entry_names(target), std::vector<std::string>{"project.json"});
    EXPECT_EQ((*parse_json(entry_data(target, "project.json")))["version"], 4);
}

TEST(PackageExport, ChecksTheCanvasTargetAndMediaBeforeAnythingIsWritten) {
    Fixture f;
    f.add_media("a.png", "A");
    f.add_media("empty.png", "");
    // This folder, the FIFO and the empty file exist under valid ids, so mere existence must not
    // satisfy the media check.
    fs::create_directory(f.media / "folder.png");
    ASSERT_EQ(::mkfifo((f.media / "fifo.png").c_str(), 0600), 0);
    testing::write_file_text(f.dir / "file", "x");
    const fs::path good = f.out / "x.pweft";
    Json unsafe = canvas_with({"a.png"});
    // Joined to the media folder this would name a file outside it, so the id itself has to be
    // refused before any path is looked up.
    unsafe["items"][0]["assetId"] = "../a.png";
    // Two rows rest on how std::filesystem splits paths. ".pweft" counts as a name without an
    // extension, since its only dot is the leading one, and the bare "x.pweft" has an empty parent
    // path, so it names no folder to export into.
    const struct {
        const char* what;
        Json canvas;
        fs::path target;
        std::string expected;
    } cases[] = {
        {"an asset id with a separator", unsafe, good, "素材文件标识不安全"},
        {"a .tmp after .pweft", canvas_with({}), f.out / "x.pweft.tmp", "画布文件请使用 .pweft 扩展名"},
        {"no extension", canvas_with({}), f.out / "x", "画布文件请使用 .pweft 扩展名"},
        {"only a dot name", canvas_with({}), f.out / ".pweft", "画布文件请使用 .pweft 扩展名"},
        {"a missing folder", canvas_with({}), f.dir / "nowhere" / "x.pweft", "导出目录不存在"},
        {"a file as folder", canvas_with({}), f.dir / "file" / "x.pweft", "导出目录不存在"},
        {"a bare name", canvas_with({}), "x.pweft", "导出目录不存在"},
        {"missing media", canvas_with({"a.png", "gone.png"}), good, "素材 gone.png 丢失，无法完整导出画布"},
        {"a folder as media", canvas_with({"folder.png"}), good, "素材 folder.png 丢失，无法完整导出画布"},
        {"a FIFO as media", canvas_with({"fifo.png"}), good, "素材 fifo.png 丢失，无法完整导出画布"},
        {"empty media", canvas_with({"empty.png"}), good, "无法导入空文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.export_canvas(c.canvas, c.target).error().text, c.expected);
        // Neither a target nor a temporary file may appear, since every one of these checks comes
        // before the first write.
        EXPECT_TRUE(files_in(f.out).empty());
    }
}

TEST(PackageExport, MediaAndManifestTogetherStayWithin16GibAndOneFileWithin8Gib) {
    Fixture f;
    // Sparse files: the checks read sizes only.
    const auto sparse = [&](const std::string& id, std::uint64_t size) {
        // ftruncate sets the length without writing data, so gigabytes cost almost no disk space.
        // A failed ASSERT inside the lambda leaves only the lambda, not the test.
        UniqueFd fd(::open((f.media / id).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    };
    sparse("a.mp4", 8ULL << 30);
    sparse("b.mp4", 8ULL << 30);
    // One byte over the limit for a single file, while a.mp4 and b.mp4 sit exactly on it and are
    // accepted one by one.
    sparse("c.mp4", (8ULL << 30) + 1);
    EXPECT_EQ(f.export_canvas(canvas_with({"c.mp4"}), f.out / "x.pweft").error().text, "单个素材不能超过 8 GB");
    // Media of exactly 16 GiB: the manifest takes it over the limit.
    EXPECT_EQ(f.export_canvas(canvas_with({"a.mp4", "b.mp4"}), f.out / "x.pweft").error().text,
              "单个画布导出不能超过 16 GB");
    EXPECT_TRUE(files_in(f.out).empty());
}

// The target changes only through the rename, so a failure at or before that step has to leave
// "old" in place. SyncFolder is not in the table because it follows the rename, when the old
// content is already replaced.
TEST(PackageExport, AFailedStepKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    const struct {
        ReplaceStep step;
        int error_number;
        std::string expected;
    } cases[] = {
        {ReplaceStep::Create, EACCES, "无法创建导出文件：Permission denied (os error 13)"},
        {ReplaceStep::Write, ENOSPC, "No space left on device (os error 28)"},
        {ReplaceStep::Flush, EIO, "Input/output error (os error 5)"},
        {ReplaceStep::Rename, EXDEV, "无法完成画布导出：Invalid cross-device link (os error 18)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Fixture f;
        f.add_media("a.png", "A");
        const fs::path target = f.out / "kept.pweft";
        testing::write_file_text(target, "old");
        f.faults.fail(c.step, c.error_number);
        EXPECT_EQ(f.export_canvas(canvas_with({"a.png"}), target).error().text, c.expected);
        EXPECT_EQ(testing::read_file_text(target), "old");
        EXPECT_EQ(files_in(f.out), (std::set<std::string>{"kept.pweft"}));
    }
}

// The check records 10 bytes, and the copy has to find exactly that many: 11 and 3 both end in
// "size changed". A file that has vanished fails on opening instead, with the bare system text.
TEST(PackageExport, AMediaFileThatGrowsShrinksOrGoesAfterItsCheckFailsTheExport) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string expected;
    } cases[] = {
        {"grows", [](const fs::path& p) { testing::write_file_text(p, "AAAAAAAAAAB"); }, "导出素材失败：size changed"},
        {"shrinks", [](const fs::path& p) { testing::write_file_text(p, "AAA"); }, "导出素材失败：size changed"},
        {"goes", [](const fs::path& p) { fs::remove(p); }, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.add_media("a.png", "AAAAAAAAAA");
        // The temporary file is created after the checks, before the copy.
        f.on_step = [&](ReplaceStep step) {
            if (step == ReplaceStep::Create) c.change(f.media / "a.png");
        };
        EXPECT_EQ(f.export_canvas(canvas_with({"a.png"}), f.out / "x.pweft").error().text, c.expected);
        EXPECT_TRUE(files_in(f.out).empty());
    }
}

// An 8 GiB media file (sparse) exported as a zip64 entry and imported back.
// Seconds to write `bytes` to a file in the folder and flush it.
double seconds_to_write(const fs::path& folder, std::uint64_t bytes) {
    const fs::path probe = folder / "probe";
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::string piece(1 << 20, 'p');
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
        if (::write(fd.get(), piece.data(), piece.size()) < 0) break;
    }
    ::fsync(fd.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(probe);
    return seconds;
}

TEST(PackageExport, AMediaFileOf8GibMakesAZip64EntryThatImportReadsBack) {
    if (std::getenv("PLUMWEFT_SKIP_LARGE_FILE_TESTS")) GTEST_SKIP() << "PLUMWEFT_SKIP_LARGE_FILE_TESTS is set";
    Fixture f;
    // Emptying the function makes import ask statvfs, so this test runs against the real free
    // space rather than the fixture's fixed answer.
    f.io.free_space = {};
    struct statvfs st {};
    ASSERT_EQ(::statvfs(f.dir.path().c_str(), &st), 0);
    constexpr std::uint64_t kSize = 8ULL << 30;
    // Two files of 8 GiB, the package and the imported copy, plus 1 GiB to spare: 17 GiB. The
    // sparse source hardly counts. f_bavail is in units of f_frsize and leaves out blocks reserved
    // for the superuser.
    if (std::uint64_t{st.f_bavail} * st.f_frsize < 2 * kSize + (1ULL << 30)) {
        GTEST_SKIP() << "the temporary folder's disk lacks room for two files of 8 GiB";
    }
    // The package and the imported copy are 16 GiB of writes, which the
    // copies' reading and CRC-32 roughly double.
    constexpr std::uint64_t kProbe = 256ULL << 20;
    constexpr double kLongest = 300;
    // The factor is 32 GiB / 256 MiB = 128: 16 GiB of writes, doubled. A probe of 2 s projects 256
    // s and the test runs; one of 2.5 s projects 320 s and it is skipped.
    const double projected = seconds_to_write(f.dir.path(), kProbe) * (4 * kSize / kProbe);
    if (projected > kLongest) {
        GTEST_SKIP() << "it would take about " << static_cast<int>(projected) << " s on this disk (over "
                     << kLongest << " s)";
    }
    {
        UniqueFd fd(::open((f.media / "big.mp4").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kSize)), 0);
        // Real data in the last three bytes, after a hole of zeros, keeps the length at exactly 8
        // GiB. The surrounding block closes the file before the export opens it.
        ASSERT_EQ(::pwrite(fd.get(), "end", 3, static_cast<off_t>(kSize - 3)), 3);
    }
    const fs::path target = f.out / "big.pweft";
    ASSERT_TRUE(f.export_canvas(canvas_with({"big.mp4"}), target));
    EXPECT_EQ(run_quietly("unzip -tq " + target.string()), 0);
    // With the source gone, the import can take the bytes only from the package, and the media
    // folder holds just the new copy.
    fs::remove(f.media / "big.mp4");
    const Json taken = *f.import(target);
    const fs::path copy = f.media / taken["items"][0]["assetId"].get<std::string>();
    // Exactly 8 GiB is still allowed in both directions, and it is beyond the 4 GiB that a plain
    // zip header's 32-bit size fields can express.
    EXPECT_EQ(fs::file_size(copy), kSize);
}

}  // namespace
}  // namespace pw
