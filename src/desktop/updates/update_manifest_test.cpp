/*
 * Feeds manifest text to read_update_manifest without any network: two builders make a well-formed
 * manifest, the tests vary its version, platform, URL or size, and a fixed local origin stands for
 * the update service. Three outcomes are told apart: an offer, a success that holds nothing, and a
 * failure with an exact text. The outer Result and the inner optional are therefore tested
 * separately.
 */
#include "desktop/updates/update_manifest.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

constexpr std::string_view kOrigin = "https://127.0.0.1:47443";

// The entry is Json, so a case can also put a value of the wrong type, such as a plain string,
// where the platform's object belongs.
Json manifest(Json entry, std::string version = "1.2.0") {
    return Json{{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-01-02T03:04:05Z"},
                {"platforms", {{"linux-x86_64", std::move(entry)}}}};
}

Json entry(std::string url = "https://127.0.0.1:47443/updates/v2/packages/plumweft-1.2.0-linux-x86_64.tar.xz",
           Json size = 1000) {
    return Json{{"url", url}, {"signature", "untrusted comment: x\n"}, {"size", size}};
}

TEST(UpdateManifest, OffersANewerReleaseForThisPlatform) {
    auto offered = read_update_manifest(to_json_text(manifest(entry())), "1.1.2", kOrigin);
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "1.2.0");
    EXPECT_EQ((*offered)->notes, "Fixes");
    EXPECT_EQ((*offered)->package_path, "/updates/v2/packages/plumweft-1.2.0-linux-x86_64.tar.xz");
    EXPECT_EQ((*offered)->size, 1000u);
    EXPECT_EQ((*offered)->manifest["pub_date"], "2026-01-02T03:04:05Z");
}

TEST(UpdateManifest, NoUpdateUnlessNewerAndListed) {
    // The version is newer here; only the platform key differs, so the missing listing alone must
    // suppress the offer.
    Json other = manifest(entry());
    other["platforms"] = Json{{"windows-x86_64", entry()}};
    // Against the running 1.1.2 these are the same version, an older one, two that do not parse as
    // a release, and one for another platform. None of them is an error.
    const Json cases[] = {manifest(entry(), "1.1.2"), manifest(entry(), "1.1.1"), manifest(entry(), "1.2"),
                          manifest(entry(), "1.2.0-beta 2"), other};
    for (const Json& m : cases) {
        auto offered = read_update_manifest(to_json_text(m), "1.1.2", kOrigin);
        ASSERT_TRUE(offered) << m;
        EXPECT_FALSE(*offered) << m;
    }
}

TEST(UpdateManifest, RefusesUnusableManifests) {
    struct Case {
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"[]", "Invalid update manifest"},
        {"{", "Invalid update manifest"},
        {to_json_text(Json{{"platforms", Json::object()}}), "Invalid update manifest"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/a", 0))), "Invalid update manifest"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/a", 536870913))), "Invalid update manifest"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/a", -5))), "Invalid update manifest"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/a", "12"))), "Invalid update manifest"},
        {to_json_text(manifest("a string")), "Invalid update manifest"},
        {to_json_text(manifest(entry("https://elsewhere.example/p.tar.xz"))), "Untrusted update source"},
        {to_json_text(manifest(entry("http://127.0.0.1:47443/p.tar.xz"))), "Untrusted update source"},
        {to_json_text(manifest(entry("https://127.0.0.1:47444/p.tar.xz"))), "Untrusted update source"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443.evil.example/p"))), "Untrusted update source"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/../p.tar.xz"))), "Untrusted update source"},
        {to_json_text(manifest(entry("https://127.0.0.1:47443/p?x=1"))), "Untrusted update source"},
        {std::string(65537, ' '), "Invalid update manifest"},
    };
    for (const Case& c : cases) {
        auto offered = read_update_manifest(c.body, "1.1.2", kOrigin);
        ASSERT_FALSE(offered) << c.body.substr(0, 200);
        EXPECT_EQ(offered.error().text, c.error) << c.body.substr(0, 200);
    }
    // The largest accepted package.
    EXPECT_TRUE(read_update_manifest(to_json_text(manifest(entry(
                                         "https://127.0.0.1:47443/p.tar.xz", 536870912))),
                                     "1.1.2", kOrigin));
}

}  // namespace
}  // namespace pw
