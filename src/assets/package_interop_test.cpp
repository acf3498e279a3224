// Packages between the editions, on committed files of testdata/packages/interop: the
// desktop takes in what the browser's writer made and the legacy format, and its own writer
// still makes the very file the browser's tests read. PLUMWEFT_WRITE_INTEROP=1 writes that
// file anew (scripts/dev/regenerate_package_interop runs both sides).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "assets/canvas_package.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path interop_folder() {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return fs::path(root ? root : ".") / "testdata" / "packages" / "interop";
}

Json interop_canvas() { return *parse_json(testing::read_file_text(interop_folder() / "canvas.json")); }

// The stored extension of an asset id the way the desktop's media table keeps it.
std::string stored_extension(const std::string& asset_id) {
    std::string extension = asset_id.substr(asset_id.rfind('.') + 1);
    return extension == "jpeg" ? "jpg" : extension;
}

// The canvas without what an import renews: its id, updatedAt, item ids and asset ids, the
// last replaced by their stored extension and the bytes they name.
Json comparable(Json canvas, const fs::path& media) {
    canvas.erase("id");
    canvas.erase("updatedAt");
    for (Json& item : canvas["items"]) {
        item.erase("id");
        auto asset = item.find("assetId");
        if (asset == item.end()) continue;
        const std::string id = asset->get<std::string>();
        item["assetId"] = stored_extension(id) + ":" + testing::read_file_text(media / id);
    }
    return canvas;
}

Json imported(const fs::path& package, const fs::path& media) {
    fs::create_directories(media);
    auto taken = read_canvas_package(package, media);
    EXPECT_TRUE(taken) << package << ": " << (taken ? std::string() : taken.error().text);
    return taken ? *taken : Json();
}

TEST(PackageInterop, TakesInWhatTheBrowserWroteEqualApartFromWhatImportRenews) {
    TempDir dir;
    const Json taken = imported(interop_folder() / "from-web.pweft", dir / "assets");
    EXPECT_NE(taken["id"], "interop-canvas");
    EXPECT_EQ(comparable(taken, dir / "assets"), comparable(interop_canvas(), interop_folder() / "media"));
    // Both items of the one picture still share one file.
    EXPECT_EQ(taken["items"][0]["assetId"], taken["items"][6]["assetId"]);
}

TEST(PackageInterop, TakesInTheLegacyFormat) {
    TempDir dir;
    const Json taken = imported(interop_folder() / "legacy-brolt-1.pweft", dir / "assets");
    Json legacy = interop_canvas();
    Json kept = Json::array();
    for (const Json& item : legacy["items"]) {
        if (item["type"] != "audio" && item.value("shape", "") != "path") kept.push_back(item);
    }
    legacy["items"] = kept;
    EXPECT_EQ(comparable(taken, dir / "assets"), comparable(legacy, interop_folder() / "media"));
}

TEST(PackageInterop, WritesTheCommittedDesktopPackage) {
    TempDir dir;
    const fs::path written = dir / "from-desktop.pweft";
    const auto exported = run_export_project_task(interop_canvas(), written, interop_folder() / "media");
    ASSERT_TRUE(exported) << exported.error().text;
    const fs::path committed = interop_folder() / "from-desktop.pweft";
    if (std::getenv("PLUMWEFT_WRITE_INTEROP") != nullptr) fs::copy_file(written, committed, fs::copy_options::overwrite_existing);
    EXPECT_EQ(testing::read_file_text(written), testing::read_file_text(committed))
        << "the desktop writer changed: run scripts/dev/regenerate_package_interop";
}

}  // namespace
}  // namespace pw
