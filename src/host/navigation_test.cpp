/*
 * Checks decide_navigation against one table of named requests and expected decisions. Rows for
 * link clicks start from click, which gives an unmodified primary-button click, and pass through
 * with when modifier keys matter; rows for navigation by script are written out as plain requests
 * with no click. A new rule is covered by adding a row, as the single loop at the end runs them
 * all.
 */
#include "host/navigation.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

using enum NavigationDecision;

struct Case {
    const char* name;
    // The request holds only a view of its address, so rows are built from string literals, which
    // live as long as the program.
    NavigationRequest request;
    NavigationDecision expected;
};

// Navigate is the default kind; pass NewWindow for a link that asks for its own window.
NavigationRequest click(const char* uri, NavigationKind kind = NavigationKind::Navigate) {
    return {.uri = uri, .kind = kind, .link_click = true, .mouse_button = 1};
}

// Works on its own copy of the request and overwrites all four modifiers, so the order of the
// flags matters: ctrl, shift, meta, alt.
NavigationRequest with(NavigationRequest r, bool ctrl, bool shift, bool meta, bool alt) {
    r.ctrl = ctrl;
    r.shift = shift;
    r.meta = meta;
    r.alt = alt;
    return r;
}

TEST(Navigation, Decisions) {
    const Case cases[] = {
        {"app page", {.uri = "app://localhost/index.html"}, Allow},
        {"app root", {.uri = "app://localhost"}, Allow},
        {"app query", {.uri = "app://localhost?collector=1"}, Allow},
        {"look-alike host", {.uri = "app://localhost.evil/"}, Refuse},
        {"other app host", {.uri = "app://other/"}, Refuse},
        {"script navigation away", {.uri = "https://example.org/"}, Refuse},
        {"data page", {.uri = "data:text/html,hi"}, Refuse},
        {"dropped file", {.uri = "file:///tmp/a.png"}, Refuse},
        {"plain link away", click("https://example.org/"), Refuse},
        {"blank link", click("https://example.org/", NavigationKind::NewWindow), OpenExternally},
        {"blank mailto", click("mailto:a@b.c", NavigationKind::NewWindow), OpenExternally},
        {"blank tel", click("tel:+1", NavigationKind::NewWindow), OpenExternally},
        {"blank file", click("file:///etc/passwd", NavigationKind::NewWindow), Refuse},
        {"blank javascript", click("javascript:1", NavigationKind::NewWindow), Refuse},
        {"blank middle button",
         [] {
             // click always sets button 1, so the middle button has to be patched in afterwards,
             // inside a lambda that is called on the spot.
             auto r = click("https://example.org/", NavigationKind::NewWindow);
             r.mouse_button = 2;
             return r;
         }(),
         Refuse},
        {"window.open without click", {.uri = "https://example.org/", .kind = NavigationKind::NewWindow}, Refuse},
        {"ctrl click", with(click("https://example.org/"), true, false, false, false), OpenExternally},
        {"shift click", with(click("http://example.org/"), false, true, false, false), OpenExternally},
        {"meta click", with(click("https://example.org/"), false, false, true, false), Refuse},
        {"alt click", with(click("https://example.org/"), false, false, false, true), Refuse},
        {"ctrl+alt click", with(click("https://example.org/"), true, false, false, true), Refuse},
        {"blank with meta", with(click("https://x/", NavigationKind::NewWindow), false, false, true, false), Refuse},
        {"ctrl click file", with(click("file:///x"), true, false, false, false), Refuse},
        {"ctrl click in-app link", with(click("app://localhost/x"), true, false, false, false), Refuse},
        {"in-app blank link", click("app://localhost/x", NavigationKind::NewWindow), Refuse},
    };
    // EXPECT lets the loop carry on after a mismatch, and the printed name tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(decide_navigation(c.request), c.expected) << c.name;
}

}  // namespace
}  // namespace pw
