/*
 * Tests asset serving at two levels. A fixture compresses a handful of files in memory and lays
 * them out as a table, so that path resolution, headers and the failure case can be checked
 * against known content. The remaining tests read the table linked into the executable and compare
 * it with the UI build directory on disk, then check the application page and the files it depends
 * on. Those need the build output to be present and to be the one that was embedded.
 */
#include "web_assets/web_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <utility>

#include "web_assets/web_asset_types.h"

namespace pw {
namespace {

// A small table built the way the packer builds the real one.
class FixtureTable {
public:
    // The map hands over its keys in ascending byte order, which is the order find_web_asset
    // searches by, so no sort is needed here.
    explicit FixtureTable(const std::map<std::string, std::string>& files) {
        for (const auto& [key, plain] : files) {
            // Holds the buffer's capacity going into the encoder and the compressed length coming
            // out; only that many bytes of out go into the blob.
            size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
            std::string out(size, '\0');
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                  reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                  reinterpret_cast<uint8_t*>(out.data()));
            keys_.push_back(key);
            types_.emplace_back(web_asset_media_type(key, plain));
            // Taken before the append below, so it is the position where this file's bytes will
            // start; the first file gets 0.
            offsets_.push_back(static_cast<uint32_t>(blob_.size()));
            sizes_.push_back(static_cast<uint32_t>(size));
            plain_sizes_.push_back(static_cast<uint32_t>(plain.size()));
            blob_.append(out.data(), size);
        }
        // Entries hold views into keys_ and types_, so they are made only after both vectors have
        // stopped growing. A reallocation in the first loop would move the strings, and views of
        // short ones, whose characters may sit inside the string object, would dangle.
        for (size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back({keys_[i], offsets_[i], sizes_[i], plain_sizes_[i], types_[i]});
        }
    }
    // The returned table only points at the fixture's entries and blob, so the fixture has to stay
    // alive while the table or a served entry is in use.
    WebAssetTable table() const {
        return {entries_, reinterpret_cast<const unsigned char*>(blob_.data())};
    }

private:
    std::vector<std::string> keys_, types_;
    std::vector<uint32_t> offsets_, sizes_, plain_sizes_;
    std::vector<WebAssetEntry> entries_;
    std::string blob_;
};

// Keys such as "/bad%zz.txt" and the one spelled with the bytes of U+FFFD exist to be reached
// through particular escapes. The font's length is given explicitly because its content holds a
// NUL, at which a plain literal would be cut to four bytes.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><div id=\"root\"></div>"},
    {"/assets/app-1a2b3c4d.js", "export {};"},
    {"/assets/app-1a2b3c4d.css", "body{}"},
    {"/robots.txt", "User-agent: *\nAllow: /\n"},
    {"/_headers", "/*\n  X-Robots-Tag: noindex, nofollow\n"},
    {"/docs.html", "<p>docs</p>"},
    {"/guide/index.html", "<p>guide</p>"},
    {"/a b.txt", "space"},
    {"/bad%zz.txt", "literal percent"},
    {"/\xE5\xBE\xAE.txt", "utf8 name"},
    {"/\xEF\xBF\xBD.txt", "replacement name"},
    {"/font.woff2", std::string("wOF2\0\1", 6)},
};

TEST(WebAssetServing, RequestPathsResolveToEntries) {
    FixtureTable fixture(kFiles);
    // A long path that matches no file, so it must end at the application page.
    const std::string shared = "/s/" + std::string(43, 'A');
    struct Case {
        std::string path;
        std::string key;
        std::string type;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {shared, "/index.html", "text/html"},
        {"/assets/missing-00000000.js", "/index.html", "text/html"},
        {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
        {"/assets/app-1a2b3c4d.css", "/assets/app-1a2b3c4d.css", "text/css"},
        {"/robots.txt", "/robots.txt", "text/plain"},
        {"/robots.txt/", "/robots.txt", "text/plain"},
        {"/_headers", "/_headers", "text/plain"},
        {"/font.woff2", "/font.woff2", "font/woff2"},
        {"/docs", "/docs.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/guide/", "/guide/index.html", "text/html"},
        {"/a%20b.txt", "/a b.txt", "text/plain"},
        {"/bad%zz.txt", "/bad%zz.txt", "text/plain"},
        {"/bad%25zz.txt", "/bad%zz.txt", "text/plain"},
        {"/%E5%BE%AE.txt", "/\xE5\xBE\xAE.txt", "text/plain"},
        {"/%e5%be%ae.txt", "/\xE5\xBE\xAE.txt", "text/plain"},
        {"/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain"},
        {"/%C0%AF.txt", "/index.html", "text/html"},  // overlong "/" is two replacements, no entry
        {"/Robots.txt", "/index.html", "text/html"},  // keys are case-sensitive
        {"/robots.txt%", "/index.html", "text/html"},
        {"//robots.txt", "/index.html", "text/html"},
    };
    // A fallback counts as success: "/assets/missing-00000000.js" misses on its first three
    // candidates and is answered with index.html as text/html. The expected key therefore says
    // which candidate won, and the body is compared with the uncompressed original.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_web_asset(fixture.table(), c.path);
        ASSERT_TRUE(served) << served.error().text;
        EXPECT_EQ(served->entry->key, c.key);
        EXPECT_EQ(served->media_type, c.type);
        EXPECT_EQ(served->body, kFiles.at(c.key));
        bool has_csp = !served->headers.empty() && served->headers[0].first == "Content-Security-Policy";
        // Compared both ways: HTML must have the policy as its first header, and other types must
        // not.
        EXPECT_EQ(has_csp, c.type == "text/html");
    }
}

TEST(WebAssetServing, HtmlCarriesThePolicyWithHostAdditions) {
    FixtureTable fixture(kFiles);
    // The inner braces fill media_src, the first member; connect_src stays empty.
    auto served = serve_web_asset(fixture.table(), "/", CspAdditions{{"http://127.0.0.1:41234"}});
    ASSERT_TRUE(served);
    ASSERT_EQ(served->headers.size(), 1u);
    EXPECT_EQ(served->headers[0].second, content_security_policy(CspAdditions{{"http://127.0.0.1:41234"}}));
    EXPECT_NE(served->headers[0].second.find("media-src 'self' cloudasset: asset: blob: http://127.0.0.1:41234;"),
              std::string::npos);
}

TEST(WebAssetServing, TableWithoutApplicationPageFails) {
    // With no index.html the last candidate misses as well, which is the one way a lookup can
    // fail.
    FixtureTable fixture(std::map<std::string, std::string>{{"/robots.txt", "x"}});
    auto served = serve_web_asset(fixture.table(), "/nothing");
    ASSERT_FALSE(served);
    // The message holds the normalised path, so the leading slash of the request is gone.
    EXPECT_EQ(served.error().text, "asset not found: nothing");
    // An exact hit does not depend on the application page.
    EXPECT_TRUE(serve_web_asset(fixture.table(), "/robots.txt"));
}

// The table linked into the executable holds exactly the files of the UI build.
TEST(EmbeddedWebAssets, EveryEntryMatchesTheBuildOutput) {
    namespace fs = std::filesystem;
    const fs::path dist = PLUMWEFT_UI_DIST_DIR;
    const auto& table = embedded_web_assets();
    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        // generic_string uses forward slashes on every platform, so "assets/x.js" becomes
        // "/assets/x.js", the form of the table's keys.
        if (item.is_regular_file()) on_disk.insert("/" + fs::relative(item.path(), dist).generic_string());
    }
    std::set<std::string> in_table;
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const auto& entry = table.entries[i];
        if (i > 0) {
            // Strictly less, so a duplicate key fails as well as a wrong order.
            EXPECT_LT(table.entries[i - 1].key, entry.key) << "table not sorted";
        }
        in_table.emplace(entry.key);
        auto plain = decompress_web_asset(table, entry);
        ASSERT_TRUE(plain) << entry.key;
        // The leading slash is cut off because joining an absolute path to dist would replace
        // dist. Binary mode keeps line endings as they are on disk.
        std::ifstream in(dist / std::string(entry.key.substr(1)), std::ios::binary);
        std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message.
        EXPECT_TRUE(*plain == expected) << entry.key << " differs from the build output";
        // Compares addresses: the search must land on this very entry.
        EXPECT_EQ(find_web_asset(table, entry.key), &entry);
    }
    // Equal sets rule out both files missing from the table and entries with no file behind them.
    EXPECT_EQ(in_table, on_disk);
}

// The test pages are built for the desktop test host alone; the product's
// answer to their address is its own application page.
TEST(EmbeddedWebAssets, HoldsNoTestPages) {
    const auto& table = embedded_web_assets();
    for (const auto& entry : table.entries) EXPECT_FALSE(entry.key.starts_with("/harness")) << entry.key;
    auto served = serve_web_asset(table, "/harness/index.html");
    ASSERT_TRUE(served);
    // Success alone would prove little, since unknown paths are answered too; the entry has to be
    // the application page's own.
    EXPECT_EQ(served->entry, find_web_asset(table, "/index.html"));
}

TEST(EmbeddedWebAssets, ApplicationPageAndFixedFiles) {
    const auto& table = embedded_web_assets();
    auto page = serve_web_asset(table, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->media_type, "text/html");
    for (const char* expected : {"<html lang=\"zh-CN\">", "<meta charset=\"UTF-8\"",
                                 "content=\"width=device-width, initial-scale=1.0\"",
                                 "<meta name=\"theme-color\" content=\"#f4f6f4\"", "<title>苇匣 · 参考画布</title>",
                                 "<div id=\"root\"></div>"}) {
        EXPECT_NE(page->body.find(expected), std::string::npos) << expected;
    }
    // Every script, stylesheet and icon the page names is in the table.
    std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
    int refs = 0;
    // The capture keeps the leading slash, so it can be used as a key unchanged. The iterator
    // refers to the body and to ref, and both must outlive the loop.
    for (std::sregex_iterator it(page->body.begin(), page->body.end(), ref), end; it != end; ++it, ++refs) {
        // Looked up directly, because serve_web_asset would hide a missing file behind the
        // application page.
        auto* entry = find_web_asset(table, (*it)[1].str());
        ASSERT_NE(entry, nullptr) << (*it)[1].str();
        if (entry->key.ends_with(".js")) {
            EXPECT_EQ(entry->media_type, "text/javascript");
        }
    }
    // Without a minimum, a page in which the expression matched nothing would pass the loop
    // unchecked.
    EXPECT_GE(refs, 3);

    auto robots = serve_web_asset(table, "/robots.txt");
    ASSERT_TRUE(robots);
    EXPECT_EQ(robots->body, "User-agent: *\nAllow: /\n");
    EXPECT_TRUE(robots->headers.empty());
    auto headers = serve_web_asset(table, "/_headers");
    ASSERT_TRUE(headers);
    // "/_headers" is served like any other file: its text arrives as the body and is not applied
    // as headers.
    EXPECT_NE(headers->body.find("X-Robots-Tag: noindex, nofollow"), std::string::npos);
    for (const char* notice : {"/licenses/roboto-OFL.txt", "/licenses/montserrat-OFL.txt",
                               "/licenses/noto-sans-sc-OFL.txt", "/licenses/noto-sans-tc-OFL.txt"}) {
        EXPECT_NE(find_web_asset(table, notice), nullptr) << notice;
    }
    // The welcome canvas fetches its pictures from the page's own origin.
    for (const auto& [picture, type] : {std::pair{"/welcome/welcome-drag-desktop.gif", "image/gif"},
                                        std::pair{"/welcome/welcome-devices.webp", "image/webp"},
                                        std::pair{"/welcome/welcome-together.webp", "image/webp"}}) {
        const auto* entry = find_web_asset(table, picture);
        // Stops the test here, since the next line dereferences the pointer.
        ASSERT_NE(entry, nullptr) << picture;
        EXPECT_EQ(entry->media_type, type) << picture;
    }
}

}  // namespace
}  // namespace pw
