/*
 * Checks link parsing and the handling of later launches with a real PendingOpenCanvas and a log
 * in place of the window. The log keeps shows and events in one list, so the tests see their order
 * as well as their number. The tables run from accepted forms to near misses, each differing from
 * a good link in one respect where possible.
 */
#include "desktop/deep_links.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// What the window would have seen, in order: "show" and the events.
struct MainWindowLog {
    std::vector<std::string> seen;
    // The actions write through this log's address, so the log must outlive them.
    MainWindowActions actions() {
        return {[this] { seen.push_back("show"); }, [this](std::string_view event) { seen.emplace_back(event); }};
    }
};

TEST(OpenCanvasLink, AcceptsOnlyAnIdAfterEitherPrefix) {
    // The longest id allowed; the table adds one more character to reach 129, which is refused.
    const std::string id128(128, 'a');
    struct Case {
        std::string url;
        std::optional<std::string> id;
    };
    // Two near misses fail for different reasons. "OPEN" parses, but only the scheme is put in
    // lower case, so the prefix does not match; "%26" stays three characters, and "%" is not
    // allowed in an id.
    const Case cases[] = {
        {"plumweft://open?canvas=abc", "abc"},
        {"plumweft://open/?canvas=abc", "abc"},
        {"PLUMWEFT://open?canvas=abc", "abc"},  // the scheme is compared in lower case
        {"plumweft://open?canvas=A1_b-c", "A1_b-c"},
        {"plumweft://open?canvas=" + id128, id128},
        {"plumweft://open?canvas=" + id128 + "a", std::nullopt},
        {"plumweft://open?canvas=", std::nullopt},
        {"plumweft://open/?canvas=", std::nullopt},
        {"plumweft://open?canvas=-abc", std::nullopt},
        {"plumweft://open?canvas=_abc", std::nullopt},
        {"plumweft://open?canvas=abc&x=1", std::nullopt},
        {"plumweft://open?canvas=abc#top", std::nullopt},
        {"plumweft://open?canvas=画布", std::nullopt},
        {"plumweft://open?canvas=%E7%94%BB", std::nullopt},
        {"plumweft://open?canvas=ab%26c", std::nullopt},  // an escaped "&" stays escaped
        {"plumweft://open?canvas=a%62c", "abc"},          // an escaped letter reads as the letter
        {"plumweft://open?canvas=a b", std::nullopt},
        {"plumweft://OPEN?canvas=abc", std::nullopt},
        {"plumweft://open?Canvas=abc", std::nullopt},
        {"plumweft://open?id=abc", std::nullopt},
        {"plumweft://other?canvas=abc", std::nullopt},
        {"plumweft:open?canvas=abc", std::nullopt},
        {"https://open?canvas=abc", std::nullopt},
        {"plumweft://open?canvas=abc\n", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(open_canvas_id(c.url), c.id) << c.url;
}

TEST(OpenCanvasLink, FirstAcceptableLinkWinsAndTheRestAreDropped) {
    PendingOpenCanvas pending;
    MainWindowLog window;
    // The first link has the right prefix but its id begins with "-", so it is skipped without any
    // effect. The second is taken, and the third is never looked at.
    handle_open_urls({"plumweft://open?canvas=-bad", "plumweft://open/?canvas=second", "plumweft://open?canvas=third"},
                     pending, window.actions());
    EXPECT_EQ(pending.take(), "second");
    EXPECT_EQ(window.seen, (std::vector<std::string>{"show", "desktop-open-canvas"}));
}

TEST(OpenCanvasLink, NothingAcceptableChangesNothing) {
    PendingOpenCanvas pending;
    // Filled beforehand, so the test can tell a slot left alone from one that was cleared.
    pending.put("kept");
    MainWindowLog window;
    // One link has an empty id, the other a foreign prefix; neither may touch the slot or the
    // window.
    handle_open_urls({"plumweft://open?canvas=", "https://example.com/"}, pending, window.actions());
    EXPECT_TRUE(window.seen.empty());
    EXPECT_EQ(pending.take(), "kept");
}

TEST(OpenCanvasLink, ALaterLinkReplacesOneNotYetTaken) {
    PendingOpenCanvas pending;
    MainWindowLog window;
    handle_open_urls({"plumweft://open?canvas=first"}, pending, window.actions());
    handle_open_urls({"plumweft://open?canvas=later"}, pending, window.actions());
    EXPECT_EQ(pending.take(), "later");
    // Taking empties the slot, so an id is handed out once.
    EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(SecondInstance, DeliversALinkShowsTheWindowAndHonoursBackground) {
    const std::string link = "plumweft://open?canvas=abc";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The id expected in the slot afterwards, not one put there before.
        std::optional<std::string> pending;
        std::vector<std::string> seen;
    };
    // A delivered link gives show, event, show: the link handler shows the window, and the launch
    // shows it again. With "--background" beside it there are three arguments, so the link is not
    // even read and nothing is shown.
    const Case cases[] = {
        {"no arguments: shown", {"/p"}, std::nullopt, {"show"}},
        {"background: nothing changes", {"/p", "--background"}, std::nullopt, {}},
        {"background later in the list", {"/p", "x", "--background"}, std::nullopt, {}},
        {"only an exact match is the option", {"/p", "--background=1", "--BACKGROUND"}, std::nullopt, {"show"}},
        {"the program path is no option", {"--background"}, std::nullopt, {"show"}},
        {"one link: delivered and shown", {"/p", link}, "abc", {"show", "desktop-open-canvas", "show"}},
        {"a link as second of two arguments is not delivered", {"/p", "x", link}, std::nullopt, {"show"}},
        {"a link beside background is not delivered", {"/p", link, "--background"}, std::nullopt, {}},
        {"a link of our scheme that is not acceptable", {"/p", "plumweft://open?canvas="}, std::nullopt, {"show"}},
        {"a link of another scheme", {"/p", "https://open?canvas=abc"}, std::nullopt, {"show"}},
    };
    for (const Case& c : cases) {
        // A new slot and log for each case, so no id or event carries over.
        PendingOpenCanvas pending;
        MainWindowLog window;
        handle_second_instance(c.args, "/tmp", pending, window.actions());
        EXPECT_EQ(pending.take(), c.pending) << c.what;
        EXPECT_EQ(window.seen, c.seen) << c.what;
    }
}

TEST(LaunchLinks, OnlyTheSoleArgumentOfOurSchemeIsALaunchLink) {
    // Only the scheme counts here; whether the link names a canvas is settled later by
    // open_canvas_id.
    EXPECT_EQ(deep_link_urls({"/p", "plumweft://anything"}), std::vector<std::string>{"plumweft://anything"});
    // The scheme matches whatever its case, and the text comes back unchanged.
    EXPECT_EQ(deep_link_urls({"/p", "PlumWeft://open?canvas=x"}), std::vector<std::string>{"PlumWeft://open?canvas=x"});
    EXPECT_TRUE(deep_link_urls({"/p"}).empty());
    EXPECT_TRUE(deep_link_urls({"/p", "https://x/"}).empty());
    // A hyphen is legal in a scheme, so this parses, but as the different scheme "plumweft-not".
    EXPECT_TRUE(deep_link_urls({"/p", "plumweft-not://x"}).empty());
    EXPECT_TRUE(deep_link_urls({"/p", "plumweft://a", "plumweft://b"}).empty());
    // A path has no scheme in front and so does not parse as an absolute URI, although the link
    // text stands inside it.
    EXPECT_TRUE(deep_link_urls({"/p", "/home/u/plumweft://x"}).empty());
}

}  // namespace
}  // namespace pw
