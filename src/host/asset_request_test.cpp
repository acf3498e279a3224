/*
 * Drives the request handler against a small folder tree built under /tmp for each fixture test,
 * and the range parser directly for an empty file. The tree is reached through a link and holds
 * links leading both inside and outside the allowed folder, so the cases show that real paths
 * decide. Bodies are checked by reading the returned slice back from disk.
 */
#include "host/asset_request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace pw {
namespace {
namespace fs = std::filesystem;

// The name must match in exact case. An absent header gives an empty string, which the range table
// relies on to state that no Content-Range was sent.
std::string header(const AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "";
}

// Escapes the slashes of the path too, so /tmp/a becomes /%2Ftmp%2Fa. The first slash belongs to
// the URL, which is why the decoded text begins with two.
std::string encode(const fs::path& path) {
    std::string out = "/";
    // Unsigned, because isalnum is undefined for negative values and a sign-extended byte would
    // print more than two hex digits.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += char(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// A data folder that is itself reached through a link, with an assets folder,
// a secret beside it and links pointing in and out.
class AssetScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a literal pointer, since mkdtemp replaces the XXXXXX in place.
        char tmpl[] = "/tmp/pw-asset-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "real-data" / "assets" / "deep");
        fs::create_symlink(root_ / "real-data", root_ / "data");
        write(root_ / "real-data" / "assets" / "a.png", "0123456789");
        write(root_ / "real-data" / "assets" / "deep" / "b c%.mp4", "video");
        write(root_ / "real-data" / "secret.txt", "secret");
        fs::create_symlink(root_ / "real-data" / "secret.txt", root_ / "real-data" / "assets" / "out.png");
        fs::create_symlink(root_ / "real-data" / "assets" / "a.png", root_ / "real-data" / "assets" / "in.png");
        // Allowed by way of the data link, so the stored root is the folder below real-data.
        // Requests by either path should then match it.
        ASSERT_TRUE(scope_.allow_directory(root_ / "data" / "assets"));
    }
    // remove_all deletes links themselves and does not follow them.
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

    AssetResponse get(const fs::path& p, std::optional<std::string_view> range = std::nullopt,
                      std::string_view method = "GET") {
        // AssetRequest holds only a view of the path, so the encoded text is kept in a member for
        // as long as the request uses it.
        path_text_ = encode(p);
        return handle_asset_request(scope_, {method, path_text_, range});
    }

    fs::path root_;
    AssetScope scope_;
    std::string path_text_;
};

TEST_F(AssetScopeTest, ServesFilesInsideByEitherSpelling) {
    // All three lead to real-data/assets/a.png, the last one through the link in.png, so each must
    // give the same ten bytes.
    for (const fs::path& p : {root_ / "data" / "assets" / "a.png", root_ / "real-data" / "assets" / "a.png",
                              root_ / "data" / "assets" / "in.png"}) {
        AssetResponse r = get(p);
        ASSERT_EQ(r.status, 200) << p;
        EXPECT_EQ(header(r, "Content-Type"), "image/png");
        EXPECT_EQ(header(r, "Content-Length"), "10");
        EXPECT_EQ(read_file_slice(*r.file).value(), "0123456789");
    }
    // The space and the percent sign in this name travel as %20 and %25 and must be decoded back
    // for the file to be found.
    AssetResponse deep = get(root_ / "data" / "assets" / "deep" / "b c%.mp4");
    EXPECT_EQ(deep.status, 200);
    EXPECT_EQ(header(deep, "Content-Type"), "video/mp4");
}

TEST_F(AssetScopeTest, RefusesEverythingOutside) {
    const std::string base = encode(root_ / "data" / "assets");
    // Passed to the handler as written and not through get(), which would escape their percent
    // signs again. The relative path and the one with %00 are refused while decoding, the others
    // when resolved against the scope.
    const std::string raw_paths[] = {
        base + "/../secret.txt",             // dot-dot after decoding
        base + "/%2e%2e/secret.txt",         // encoded dot-dot
        base + "%2F%2E%2E%2Fsecret.txt",     // encoded slashes too
        encode(root_ / "data" / "assets" / "out.png"),  // a link pointing outside
        encode(root_ / "data" / "secret.txt"),
        encode(root_ / "data" / "assets"),   // the folder itself is no file
        encode(root_ / "data" / "assets" / "deep"),
        encode(root_ / "data" / "assets" / "missing.png"),
        "/etc/passwd",
        "relative/a.png",
        base + "%00/a.png",
    };
    for (const auto& raw : raw_paths) {
        AssetResponse r = handle_asset_request(scope_, {"GET", raw, std::nullopt});
        EXPECT_EQ(r.status, 403) << raw;
        EXPECT_FALSE(r.file) << raw;
    }
}

TEST_F(AssetScopeTest, AFolderThatAppearsLaterIsInScope) {
    AssetScope later;
    // Only media-later is absent; data exists and is a link. The root is therefore stored as
    // real-data/media-later, where the folder is created next.
    ASSERT_TRUE(later.allow_directory(root_ / "data" / "media-later"));
    fs::create_directories(root_ / "real-data" / "media-later");
    write(root_ / "real-data" / "media-later" / "x.mp3", "abc");
    path_text_ = encode(root_ / "data" / "media-later" / "x.mp3");
    EXPECT_EQ(handle_asset_request(later, {"GET", path_text_, std::nullopt}).status, 200);
}

TEST_F(AssetScopeTest, Ranges) {
    const fs::path file = root_ / "data" / "assets" / "a.png";
    // A null body marks a case where no file may be returned, and an empty content_range one where
    // the header must be absent.
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        const char* body;
    };
    // The file has 10 bytes, so positions run from 0 to 9: "8-100" is clamped to 8-9, while "10-"
    // starts just past the end and cannot be met.
    const Case cases[] = {
        {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
        {"bytes=4-", 206, "bytes 4-9/10", "456789"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=8-100", 206, "bytes 8-9/10", "89"},
        {"bytes=9-9", 206, "bytes 9-9/10", "9"},
        {"bytes=10-", 416, "bytes */10", nullptr},
        {"bytes=-0", 416, "bytes */10", nullptr},
        {"bytes=5-2", 200, "", "0123456789"},       // malformed: whole file
        {"bytes=0-1,4-5", 200, "", "0123456789"},   // several ranges: whole file
        {"items=0-1", 200, "", "0123456789"},
        {"bytes=x-1", 200, "", "0123456789"},
    };
    for (const Case& c : cases) {
        AssetResponse r = get(file, c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
        if (c.body) {
            // Asserted and not merely expected, because the next line dereferences the optional.
            ASSERT_TRUE(r.file) << c.range;
            EXPECT_EQ(read_file_slice(*r.file).value(), c.body) << c.range;
            EXPECT_EQ(header(r, "Content-Length"), std::to_string(std::string_view(c.body).size())) << c.range;
        } else {
            EXPECT_FALSE(r.file) << c.range;
        }
    }
}

TEST_F(AssetScopeTest, HeadAndOtherMethods) {
    const fs::path file = root_ / "data" / "assets" / "a.png";
    // Bytes 2 to 9 make 8, so the length must be announced as for a GET although no file comes
    // with it.
    AssetResponse head = get(file, "bytes=2-", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(header(head, "Content-Length"), "8");
    EXPECT_FALSE(head.file);
    EXPECT_EQ(get(file, std::nullopt, "POST").status, 405);
}

TEST(AssetRange, EmptyFile) {
    // An empty file has no position 0, so even "0-" asks for a byte that is not there. Both calls
    // would also show a size - 1 that wrapped around, as the range would then look satisfiable.
    EXPECT_EQ(parse_range_header("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
    EXPECT_EQ(parse_range_header("bytes=-5", 0).kind, RangeKind::Unsatisfiable);
}

}  // namespace
}  // namespace pw
