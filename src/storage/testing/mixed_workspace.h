/*
 * Builds a large workspace text whose content depends only on the target size and the seed, so a
 * run can be repeated exactly. A running number picks each item's kind and feeds its ids, titles
 * and geometry; every builder starts from the same base fields and adds its own. The outer
 * function measures each item in written form, fills canvases until the next item would pass the
 * budget, then writes the whole document once.
 */
#pragma once
// A workspace as a user's board grows it, for the benchmarks: canvases of a
// few thousand mixed items (notes with formatted runs, pictures, videos,
// links with previews, shapes and pen strokes), written in stored form, up to
// about target_bytes.

#include <cstddef>
#include <string>

#include "core/json.h"
#include "storage/canonical_json.h"

namespace pw::testing {

namespace mixed_detail {

inline std::string numbered(const char* prefix, std::size_t n) { return std::string(prefix) + std::to_string(n); }

// Fields shared by all kinds, with numbers that vary in sign and length. Width runs from 240 to
// 384 and repeats after 97 items; height goes up in thirds, so many values have long fractions to
// print.
inline Json base_item(std::size_t n, const char* type) {
    const double i = static_cast<double>(n);
    return Json{{"id", numbered("item-", n)},
                {"type", type},
                {"title", numbered("Reference ", n)},
                {"createdAt", "2026-03-14T09:26:53.589Z"},
                {"x", 37.25 * i - 1200.5},
                {"y", -0.75 * i + 33.125},
                {"width", 240 + static_cast<double>(n % 97) * 1.5},
                {"height", 180.0 + static_cast<double>(n % 31) / 3.0}};
}

inline Json note(std::size_t n) {
    Json item = base_item(n, "text");
    const std::string heading = numbered("第", n) + "条笔记：";
    // The quotes and the newline need escaping, and the emoji takes four bytes in UTF-8, so the
    // writer meets more than plain ASCII. The number ends in six decimals: n = 10 adds 1.428571.
    const std::string body = "Colour study for the north wall, \"warm\" light at 4 pm.\nKeep the 😀 sketch; " +
                             std::to_string(static_cast<double>(n) / 7.0);
    const std::string tail = " — see the ref board";
    item["content"] = heading + body + tail;
    // The runs joined in order must equal `content`, so a change to one of the three pieces has to
    // reach both places.
    item["textRuns"] = Json::array({Json{{"text", heading}, {"bold", true}},
                                    Json{{"text", body}},
                                    Json{{"text", tail}, {"italic", true}, {"highlight", "yellow"}}});
    item["textStyle"] = "note";
    item["fontSize"] = 18;
    item["fill"] = "#fff8c4";
    item["textColor"] = "#1f1f1f";
    if (n % 5 == 0) item["groupId"] = numbered("group-", n / 5);
    return item;
}

inline Json picture(std::size_t n, const char* type) {
    Json item = base_item(n, type);
    // Adding n to a twelve-digit base keeps the last group at twelve digits, so the ids have equal
    // length.
    item["assetId"] = "3f2c9a1e-7b4d-4e8a-9c61-" + std::to_string(100000000000 + n) + ".webp";
    item["assetName"] = numbered("IMG_", 4000 + n) + ".webp";
    item["mime"] = "image/webp";
    return item;
}

inline Json link(std::size_t n) {
    Json item = base_item(n, "link");
    item["url"] = "https://example.org/articles/" + std::to_string(n) + "?ref=board&utm_source=plumweft";
    item["linkTitle"] = numbered("An article about light and colour, part ", n);
    item["linkDescription"] =
        "A long description of the page as its metadata gives it, with a sentence or two about the subject.";
    item["linkPreviewUrl"] = "https://example.org/previews/" + std::to_string(n) + ".jpg";
    return item;
}

inline Json shape(std::size_t n) {
    static const char* const kinds[] = {"rectangle", "ellipse", "triangle", "diamond", "arrow"};
    Json item = base_item(n, "shape");
    item["shape"] = kinds[n % 5];
    item["fill"] = "#3d7eff";
    item["stroke"] = "none";
    item["fillOpacity"] = 0.35;
    item["strokeWidth"] = 2;
    // 4 is the index of "arrow" in `kinds`; reordering the array means changing this test too.
    if (n % 5 == 4) {
        item["arrowAxis"] = "diagonal";
        item["flipX"] = true;
    }
    return item;
}

// Stores 120 points as one flat array of 240 numbers, x and y in turn.
inline Json pen_stroke(std::size_t n) {
    Json item = base_item(n, "shape");
    item["shape"] = "path";
    item["stroke"] = "#d14b2b";
    item["strokeWidth"] = 3;
    item["strokeOpacity"] = 0.9;
    Json points = Json::array();
    for (std::size_t k = 0; k < 120; ++k) {
        // Dividing by 119, not 120, makes the last x exactly 1.
        const double t = static_cast<double>(k) / 119.0;
        points.push_back(t);
        // Stepping by 37 modulo 100 makes y jump about between 0.275 and 0.7205. For n = 9 the
        // first two are about 0.3155 and 0.482.
        points.push_back(0.5 + 0.45 * (static_cast<double>((k * 37 + n) % 100) / 100.0 - 0.5));
    }
    item["points"] = std::move(points);
    return item;
}

// Of ten items in a row, three are notes, two images, one a video, one a link, two shapes and one
// a pen stroke.
inline Json mixed_item(std::size_t n) {
    switch (n % 10) {
    case 0:
    case 1:
    case 2: return note(n);
    case 3:
    case 4: return picture(n, "image");
    case 5: return picture(n, "video");
    case 6: return link(n);
    case 7:
    case 8: return shape(n);
    default: return pen_stroke(n);
    }
}

}  // namespace mixed_detail

// Canvases of up to 4,000 items each; the stored form lands a little under
// target_bytes. `seed` changes every item's title, so two documents of the
// same size differ.
inline std::string mixed_workspace_text(std::size_t target_bytes, std::size_t seed = 0) {
    Json projects = Json::array();
    std::size_t approx = 0;
    std::size_t n = 0;
    for (std::size_t canvas = 0; approx < target_bytes; ++canvas) {
        Json items = Json::array();
        // n runs on across canvases, which keeps item ids unique in the whole document.
        for (std::size_t k = 0; k < 4000; ++k, ++n) {
            Json item = mixed_detail::mixed_item(n);
            // Set before measuring, so the size counts the final title. Seeds are a million
            // numbers apart.
            item["title"] = mixed_detail::numbered("Reference ", n + seed * 1'000'000);
            // The extra byte is for the comma between items.
            const std::size_t size = write_canonical_json(item).size() + 1;
            // Setting approx to the target ends the outer loop as well as this one. Only items are
            // counted in approx, so the check holds back 400 bytes.
            if (approx + size + 400 > target_bytes) {
                approx = target_bytes;
                break;
            }
            approx += size;
            items.push_back(std::move(item));
        }
        const std::string id = mixed_detail::numbered("canvas-", canvas);
        projects.push_back(Json{{"id", id},
                                {"name", mixed_detail::numbered("Board ", canvas + 1)},
                                {"createdAt", "2026-03-14T09:26:53.589Z"},
                                {"updatedAt", "2026-03-15T18:02:11.004Z"},
                                {"viewport", {{"x", -320.5}, {"y", 96}, {"zoom", 0.75}}},
                                {"items", std::move(items)}});
    }
    return write_canonical_json(
        Json{{"schemaVersion", 4}, {"activeProjectId", "canvas-0"}, {"projects", std::move(projects)}});
}

}  // namespace pw::testing
