/*
 * Pins down the address rules that stand between a text from outside and a fetch. The first test
 * feeds a shared table of vectors through parse_url and compares the serialised results; the next
 * two take IpAddress::parse into is_public_ip at the edges of the address ranges. The later tests
 * go through check_remote_url, which joins parsing, length limit and host test, and look at which
 * message comes back. The tests share no state, so they may run in any order, but the vector test
 * reads its table from the source tree.
 */
#include "remote/remote_url.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using namespace remote_message;

// Folds the outcomes into one text so that a single comparison covers them. A broken base gets its
// own text: a vector that expects "(failure)" can't pass merely because its base was unreadable.
std::string href_of(std::string_view input, std::optional<std::string> base_text) {
    std::optional<Url> base;
    if (base_text) {
        base = parse_url(*base_text);
        if (!base) return "(base does not parse)";
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    return url ? url->href() : "(failure)";
}

// The vectors are shared with the browser check of tests/web, which runs
// the same file through Chromium's URL parser.
TEST(RemoteUrl, ParsesTheSharedVectorsLikeTheUrlStandard) {
    // The variable must name the source root before the test runs: getenv answers null when it is
    // unset, and a path can't be built from null.
    const fs::path file = fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) / "testdata/remote/url_vectors.json";
    auto vectors = parse_json(testing::read_file_text(file));
    ASSERT_TRUE(vectors && vectors->is_array());
    // A loop over an emptied or cut table would pass without testing anything.
    ASSERT_GT(vectors->size(), 50u);
    for (const Json& v : *vectors) {
        const std::string input = v.at("input").get<std::string>();
        std::optional<std::string> base;
        if (v.contains("base")) base = v.at("base").get<std::string>();
        // A null href marks an input that must not parse.
        const std::string expected = v.at("href").is_null() ? "(failure)" : v.at("href").get<std::string>();
        EXPECT_EQ(href_of(input, base), expected) << "input " << input << " base " << base.value_or("-");
    }
}

TEST(RemoteUrl, PublicIpv4Ranges) {
    const std::pair<const char*, bool> cases[] = {
        {"0.1.2.3", false},         {"10.0.0.1", false},        {"100.63.255.255", true},  {"100.64.0.0", false},
        {"100.127.255.255", false}, {"100.128.0.0", true},      {"127.0.0.1", false},      {"169.254.1.1", false},
        {"169.253.1.1", true},      {"172.15.0.1", true},       {"172.16.0.1", false},     {"172.31.255.255", false},
        {"172.32.0.1", true},       {"192.0.0.1", false},       {"192.0.1.1", true},       {"192.0.2.1", false},
        {"192.168.1.10", false},    {"198.17.0.1", true},       {"198.18.0.1", false},     {"198.19.255.1", false},
        {"198.20.0.1", true},       {"198.51.100.7", false},    {"198.51.101.7", true},    {"203.0.113.9", false},
        {"203.0.114.9", true},      {"223.255.255.255", true},  {"224.0.0.0", false},      {"255.255.255.255", false},
        {"8.8.8.8", true},
    };
    for (const auto& [text, expected] : cases) {
        auto address = IpAddress::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(is_public_ip(*address), expected) << text;
    }
}

TEST(RemoteUrl, PublicIpv6Rules) {
    const std::pair<const char*, bool> cases[] = {
        {"::", false},           {"::1", false},          {"::a00:1", false},        {"::8.8.8.8", false},
        {"::ffff:8.8.8.8", true}, {"::ffff:10.0.0.1", false}, {"64:ff9b::808:808", true}, {"64:ff9b::c0a8:1", false},
        {"64:ff9b:1::808:808", true}, {"ff02::1", false},   {"fc00::1", false},        {"fd12::1", false},
        {"fe80::1", false},      {"febf::1", false},      {"fec0::1", true},         {"2001:db8::1", false},
        {"2001:db9::1", true},   {"2606:4700::1111", true},
    };
    for (const auto& [text, expected] : cases) {
        auto address = IpAddress::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(is_public_ip(*address), expected) << text;
    }
}

// The expected texts fix the order of the checks: parsing, then scheme and credentials, then the
// host. Numeric hosts must be normalised before the host test, since 0x7f.1 and 2130706433 (127 x
// 2^24 + 1) both mean 127.0.0.1.
TEST(RemoteUrl, CheckRemoteUrlAnswersTheFirstFailingCheck) {
    const std::pair<std::string, std::string_view> refused[] = {
        {"not a url", kAddressInvalid},
        {"/relative/path", kAddressInvalid},
        {"http://exa mple.com/", kAddressInvalid},
        {"ftp://example.com/a.png", kNotPlainHttp},
        {"javascript:alert(1)", kNotPlainHttp},
        {"http://user@example.com/a.png", kNotPlainHttp},
        {"http://:pw@example.com/a.png", kNotPlainHttp},
        {"http://127.0.0.1/a.png", kNotPublic},
        {"http://[::1]/", kNotPublic},
        {"http://[::ffff:10.0.0.1]/", kNotPublic},
        {"http://[64:ff9b::c0a8:1]/", kNotPublic},
        {"http://0x7f.1/", kNotPublic},
        {"http://2130706433/", kNotPublic},
        {"http://localhost./a", kNotPublic},
        {"http://LOCALHOST/a", kNotPublic},
        {"http://a.b.localhost/a", kNotPublic},
        {"http://a.b.localhost../a", kNotPublic},
        {"http://10.0.0.5/a", kNotPublic},
    };
    for (const auto& [text, expected] : refused) {
        auto checked = check_remote_url(text);
        ASSERT_FALSE(checked) << text;
        EXPECT_EQ(checked.error().text, expected) << text;
    }
    // The name contains "localhost" without a dot before it, so a bare suffix comparison would
    // wrongly refuse it. The query stays and the fragment goes.
    auto named = check_remote_url("https://mylocalhost.example/p.png?x=1#frag");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->href(), "https://mylocalhost.example/p.png?x=1");
}

TEST(RemoteUrl, LengthLimitCountsUtf8Bytes) {
    const std::string prefix = "https://example.com/";
    // The prefix has 20 bytes, so 32,748 letters fill the limit exactly; one more must fail.
    const std::string exact = prefix + std::string(kMaxRemoteAddressBytes - prefix.size(), 'a');
    EXPECT_TRUE(check_remote_url(exact));
    auto over = check_remote_url(exact + "a");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, kAddressTooLong);
    // Multi-byte characters count by their bytes.
    std::string umlauts = prefix;
    while (umlauts.size() <= kMaxRemoteAddressBytes) umlauts += "\xc3\xa4";
    // The loop stops at 32,770 bytes but only 16,395 characters, so a limit that counted
    // characters would let this text through.
    EXPECT_EQ(check_remote_url(umlauts).error().text, kAddressTooLong);
}

TEST(RemoteUrl, TheInjectedPredicateDecidesLiteralHosts) {
    auto loopback_public = [](const IpAddress& a) { return a.unmapped().v4_value() == 0x7f000002; };
    EXPECT_TRUE(check_remote_url("https://127.0.0.2:8443/x", loopback_public));
    EXPECT_EQ(check_remote_url("https://127.0.0.1:8443/x", loopback_public).error().text, kNotPublic);
    EXPECT_EQ(check_remote_url("https://8.8.8.8/x", loopback_public).error().text, kNotPublic);
}

TEST(RemoteUrl, UnmapsAndPrintsAddresses) {
    EXPECT_EQ(IpAddress::parse("::ffff:127.0.0.1")->unmapped(), *IpAddress::parse("127.0.0.1"));
    // Of two zero runs of equal length the first is shortened.
    EXPECT_EQ(IpAddress::parse("2001:db8:0:0:1:0:0:1")->text(), "2001:db8::1:0:0:1");
    // IpAddress::parse is stricter than the host parser of a URL, which accepts both of these
    // forms.
    EXPECT_FALSE(IpAddress::parse("[::1]"));
    EXPECT_FALSE(IpAddress::parse("0x7f.1"));
}

}  // namespace
}  // namespace pw
