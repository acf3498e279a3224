/*
 * Tests both language sources against real files and the real environment. The hint cases write up
 * to two files into a fresh folder and compare the accepted language. The session cases first use
 * fixed name lists, then go through GLib with the locale variables set for each case.
 */
#include "desktop/install_language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

TEST(InstallLanguage, ExactLanguagesTrimmedAndTheOlderNameAsFallback) {
    struct Case {
        const char* current;  // nullptr: no such file
        const char* older;
        std::optional<std::string> expected;
    };
    // The last row is written as two literals because a hex escape would otherwise take the
    // following "e" as one more digit.
    const Case cases[] = {
        {"en", nullptr, "en"},
        {" zh-TW\n", nullptr, "zh-TW"},
        {"zh-CN\r\n", nullptr, "zh-CN"},
        {"EN", nullptr, std::nullopt},
        {"zh-cn", nullptr, std::nullopt},
        {"zh_TW", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {nullptr, "zh-TW", "zh-TW"},
        // The current name wins even when it says nothing usable.
        {"fr", "en", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {"\xff\xfe" "en", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        if (c.current) testing::write_file_text(dir / "plumweft-language.txt", c.current);
        if (c.older) testing::write_file_text(dir / "brolt-language.txt", c.older);
        EXPECT_EQ(install_language(dir.path()), c.expected) << (c.current ? c.current : "-");
    }
    EXPECT_EQ(install_language(std::nullopt), std::nullopt);
    testing::TempDir dir;
    // A folder under the current name is not a regular file, so the older name is read, unlike the
    // "fr" row where the current file exists and decides.
    fs::create_directory(dir / "plumweft-language.txt");
    testing::write_file_text(dir / "brolt-language.txt", "en");
    EXPECT_EQ(install_language(dir.path()), "en");
}

TEST(SystemLanguage, FirstNameThatIsNotTheCLocale) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(system_language_from(Names{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}), "zh_TW");
    EXPECT_EQ(system_language_from(Names{"sr_RS@latin", "sr_RS", "C"}), "sr_RS");
    // Both names cut down to "C", so nothing is left to choose.
    EXPECT_EQ(system_language_from(Names{"C.UTF-8", "C"}), std::nullopt);
    EXPECT_EQ(system_language_from(Names{"POSIX", "en_GB"}), "en_GB");
    EXPECT_EQ(system_language_from(Names{}), std::nullopt);
}

// GLib reads the environment again whenever it changed.
TEST(SystemLanguage, FromTheEnvironmentThroughGLib) {
    struct Case {
        const char* language;
        const char* lang;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "zh_TW.UTF-8", "zh_TW"},
        {"zh_HK:en", "en_US.UTF-8", "zh_HK"},
        {nullptr, "C.UTF-8", std::nullopt},
    };
    for (const Case& c : cases) {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        // Unset when the case has none, so that the value from the row before does not leak in;
        // GLib prefers LANGUAGE over LANG.
        if (c.language) ::setenv("LANGUAGE", c.language, 1); else ::unsetenv("LANGUAGE");
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(system_language(), c.expected) << c.lang;
    }
}

}  // namespace
}  // namespace pw
