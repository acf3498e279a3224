// The extension globs through GTK's own filter, which is what the dialogs run.

#include "host/file_filter.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

namespace pw {
namespace {

// A GtkFileFilter looks only at the info fields flagged in `contains`, so the flag and
// display_name must be set together for the pattern rules to match.
bool shown(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

TEST(FileFilter, ExtensionsMatchInAnyCase) {
    EXPECT_EQ(extension_pattern_any_case("pweft"), "*.[pP][wW][eE][fF][tT]");
    EXPECT_EQ(extension_pattern_any_case("mp4"), "*.[mM][pP]4");

    // A new filter has a floating reference; sinking it makes the test its owner, so the unref at
    // the end frees it.
    GtkFileFilter* filter = g_object_ref_sink(gtk_file_filter_new());
    gtk_file_filter_add_pattern(filter, extension_pattern_any_case("pweft").c_str());
    gtk_file_filter_add_pattern(filter, extension_pattern_any_case("JPG").c_str());
    struct Case {
        const char* name;
        bool shown;
    };
    // The glob must cover the whole name: "pweft" has no dot and "a.pweft.txt" goes on after the
    // extension, so both stay hidden.
    const Case cases[] = {
        {"a.pweft", true},       {"Board.PWEFT", true},  {"b.PwEfT", true},  {"photo.JPG", true},
        {"photo.jpg", true},     {"a.pweft.txt", false}, {"pweft", false},   {"a.pwef", false},
        {"a.jpeg", false},       {"图.Pweft", true},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(filter, c.name), c.shown) << c.name;
    g_object_unref(filter);
}

}  // namespace
}  // namespace pw
