#include "storage/workspace_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "storage/media_table.h"

namespace pw {
namespace msg = workspace_message;

namespace {

constexpr std::string_view kUnreadableJsonPrefix = "invalid JSON: ";

tl::unexpected<Error> fail_with(std::string_view message) {
    return fail(std::string(message));
}

const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// An optional text whose rule has its own message: any other JSON type, or
// a value outside `allowed`, gives that message.
template <std::size_t N>
Result<void> check_optional_choice(const Json& item, std::string_view key,
                                   const std::array<std::string_view, N>& allowed,
                                   std::string_view message) {
    const Json* value = find_key(item, key);
    if (value && !(value->is_string() && is_one_of(value->get_ref<const std::string&>(), allowed))) {
        return fail_with(message);
    }
    return {};
}

// The general number test first, then the field's own range.
Result<void> check_optional_number(const Json& item, std::string_view key, double min, double max,
                                   std::string_view message) {
    if (!find_key(item, key)) {
        return {};
    }
    const double value = TRY(read_number_field(item, key));
    if (value < min || value > max) {
        return fail_with(message);
    }
    return {};
}

Result<void> check_optional_text(const Json& item, std::string_view key, std::size_t max_bytes) {
    if (find_key(item, key)) {
        TRY(read_text_field(item, key, max_bytes));
    }
    return {};
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_color(const Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text == "none") {
        return true;
    }
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

// Decodes one code point of valid UTF-8 (the JSON reader guarantees it);
// stray bytes are taken one at a time so the walk always ends.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && lead < 0xC0) {
        length = 1;
    }
    if (i + length > text.size()) {
        length = 1;
    }
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

bool is_blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_white_space(next_code_point(text, i))) {
            return false;
        }
    }
    return true;
}

// Integers only: 2.0 is a fraction to this reader, as the stored text says.
bool is_integer_within(const Json& value, std::int64_t min, std::int64_t max) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u >= static_cast<std::uint64_t>(min) && u <= static_cast<std::uint64_t>(max);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        return i >= min && i <= max;
    }
    return false;
}

std::string_view item_type_of(const Json& item) {
    const Json* type = find_key(item, "type");
    return type && type->is_string() ? std::string_view(type->get_ref<const std::string&>())
                                     : std::string_view();
}

bool is_pen_path(const Json& item) {
    if (item_type_of(item) != "shape") {
        return false;
    }
    const Json* shape = find_key(item, "shape");
    return shape && shape->is_string() && shape->get_ref<const std::string&>() == "path";
}

constexpr std::array<std::string_view, 6> kItemTypes{"image", "video", "audio", "shape", "text", "link"};
constexpr std::array<std::string_view, 6> kShapes{"rectangle", "ellipse", "triangle",
                                                  "diamond",   "arrow",   "path"};
constexpr std::array<std::string_view, 3> kArrowAxes{"horizontal", "vertical", "diagonal"};
constexpr std::array<std::string_view, 2> kTextStyles{"plain", "note"};
constexpr std::array<std::string_view, 4> kRunMarks{"bold", "italic", "underline", "strike"};

Result<void> check_points(const Json& item, bool pen_path) {
    const Json* points = find_key(item, "points");
    if (!pen_path) {
        return points ? fail_with(msg::kBadPoints) : Result<void>{};
    }
    if (!points || !points->is_array()) {
        return fail_with(msg::kBadPoints);
    }
    const std::size_t count = points->size();
    if (count < 2 || count > kMaxPathNumbers || count % 2 != 0) {
        return fail_with(msg::kBadPoints);
    }
    for (const Json& p : *points) {
        if (!p.is_number()) {
            return fail_with(msg::kBadPoints);
        }
        const double v = p.get<double>();
        if (!(v >= 0.0 && v <= 1.0)) {
            return fail_with(msg::kBadPoints);
        }
    }
    return {};
}

bool is_highlight(const Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Runs must add up to the content exactly; compared piece by piece so no
// joined copy of up to 2 MiB is made.
Result<void> check_text_runs(const Json& item) {
    const Json* runs = find_key(item, "textRuns");
    if (!runs) {
        return {};
    }
    if (!runs->is_array()) {
        return fail_with(msg::kBadFormatting);
    }
    if (runs->size() > kMaxTextRuns) {
        return fail_with(msg::kTooManyRuns);
    }
    const Json* content_value = find_key(item, "content");
    // The content rule ran before this one, so a present content is a text.
    const std::string_view content = content_value && content_value->is_string()
                                         ? std::string_view(content_value->get_ref<const std::string&>())
                                         : std::string_view();
    std::size_t total = 0;
    bool matches = true;
    for (const Json& run : *runs) {
        const std::string_view text = TRY(read_text_field(run, "text", kMaxContentBytes));
        total += text.size();
        if (total > kMaxContentBytes) {
            return fail_with(msg::kRunsTooLong);
        }
        for (const auto mark : kRunMarks) {
            const Json* value = find_key(run, mark);
            if (value && !value->is_boolean()) {
                return fail_with(msg::kBadFormatting);
            }
        }
        const Json* highlight = find_key(run, "highlight");
        if (highlight && !is_highlight(*highlight)) {
            return fail_with(msg::kBadFormatting);
        }
        const std::size_t offset = total - text.size();
        if (matches && (total > content.size() || content.substr(offset, text.size()) != text)) {
            matches = false;
        }
    }
    if (!matches || total != content.size()) {
        return fail_with(msg::kRunsMismatch);
    }
    return {};
}

Result<void> check_item(const Json& item, std::unordered_set<std::string_view>& item_ids) {
    const std::string_view id = TRY(read_text_field(item, "id", kMaxIdBytes));
    if (id.empty() || !item_ids.insert(id).second) {
        return fail_with(msg::kBadItemId);
    }
    const std::string_view type = TRY(read_text_field(item, "type", kMaxItemTypeBytes));
    if (!is_one_of(type, kItemTypes)) {
        return fail_with(msg::kBadItemType);
    }
    TRY(read_text_field(item, "title", kMaxItemTitleBytes));
    TRY(read_text_field(item, "createdAt", kMaxTimestampBytes));
    TRY(read_number_field(item, "x"));
    TRY(read_number_field(item, "y"));
    if (TRY(read_number_field(item, "width")) <= 0.0) {
        return fail_with(msg::kBadItemSize);
    }
    if (TRY(read_number_field(item, "height")) <= 0.0) {
        return fail_with(msg::kBadItemSize);
    }
    if (find_key(item, "groupId") && TRY(read_text_field(item, "groupId", kMaxIdBytes)).empty()) {
        return fail_with(msg::kBadGroupId);
    }
    if (type == "shape") {
        const Json* shape = find_key(item, "shape");
        if (!shape || !shape->is_string() || !is_one_of(shape->get_ref<const std::string&>(), kShapes)) {
            return fail_with(msg::kBadShape);
        }
    }
    TRY(check_points(item, is_pen_path(item)));
    for (const auto key : {"fill", "stroke", "textColor"}) {
        const Json* color = find_key(item, key);
        if (color && !is_color(*color)) {
            return fail_with(msg::kBadColor);
        }
    }
    for (const auto key : {"textOpacity", "fillOpacity", "strokeOpacity"}) {
        TRY(check_optional_number(item, key, 0.0, 1.0, msg::kBadOpacity));
    }
    TRY(check_optional_choice(item, "arrowAxis", kArrowAxes, msg::kBadArrow));
    TRY(check_optional_number(item, "fontSize", 8.0, 200.0, msg::kBadStyleNumber));
    TRY(check_optional_number(item, "strokeWidth", 1.0, 20.0, msg::kBadStyleNumber));
    TRY(check_optional_choice(item, "textStyle", kTextStyles, msg::kBadTextStyle));
    for (const auto key : {"flipX", "flipY"}) {
        const Json* flip = find_key(item, key);
        if (flip && !flip->is_boolean()) {
            return fail_with(msg::kBadArrow);
        }
    }
    if (const Json* content = find_key(item, "content");
        content && !(content->is_string() && content->get_ref<const std::string&>().size() <= kMaxContentBytes)) {
        return fail_with(msg::kBadContent);
    }
    TRY(check_text_runs(item));
    for (const auto key : {"linkTitle", "linkDescription", "linkPreviewUrl"}) {
        TRY(check_optional_text(item, key, kMaxLinkMetadataBytes));
    }
    if (type == "image" || type == "video" || type == "audio" || find_key(item, "assetId")) {
        if (!is_valid_asset_id(TRY(read_text_field(item, "assetId", kMaxAssetIdBytes)))) {
            return fail_with(msg::kUnsafeAssetId);
        }
    }
    if (type == "link") {
        const std::string_view url = TRY(read_text_field(item, "url", kMaxUrlBytes));
        if (!url.starts_with("https://") && !url.starts_with("http://")) {
            return fail_with(msg::kBadUrl);
        }
    }
    return {};
}

}  // namespace

Result<std::string_view> read_text_field(const Json& object, std::string_view key,
                                         std::size_t max_bytes) {
    const Json* value = find_key(object, key);
    if (!value || !value->is_string()) {
        return fail("数据缺少文字字段 " + std::string(key));
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > max_bytes) {
        return fail("字段 " + std::string(key) + " 太长");
    }
    return std::string_view(text);
}

Result<double> read_number_field(const Json& object, std::string_view key) {
    const Json* value = find_key(object, key);
    if (!value || !value->is_number()) {
        return fail("数据缺少数值字段 " + std::string(key));
    }
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > kMaxAbsNumber) {
        return fail("字段 " + std::string(key) + " 超出范围");
    }
    return number;
}

int canvas_format_version(const Json& workspace) {
    const Json* projects = find_key(workspace, "projects");
    if (!projects || !projects->is_array()) {
        return 2;
    }
    int version = 2;
    for (const Json& project : *projects) {
        const Json* items = find_key(project, "items");
        if (!items || !items->is_array()) {
            continue;
        }
        for (const Json& item : *items) {
            if (is_pen_path(item)) {
                return 4;
            }
            if (item_type_of(item) == "audio") {
                version = 3;
            }
        }
    }
    return version;
}

Result<void> validate_project(const Json& project) {
    if (TRY(read_text_field(project, "id", kMaxIdBytes)).empty()) {
        return fail_with(msg::kEmptyProjectNameOrId);
    }
    if (is_blank(TRY(read_text_field(project, "name", kMaxProjectNameBytes)))) {
        return fail_with(msg::kEmptyProjectNameOrId);
    }
    TRY(read_text_field(project, "createdAt", kMaxTimestampBytes));
    TRY(read_text_field(project, "updatedAt", kMaxTimestampBytes));
    const Json* viewport = find_key(project, "viewport");
    if (!viewport || !viewport->is_object()) {
        return fail_with(msg::kNoViewport);
    }
    TRY(read_number_field(*viewport, "x"));
    TRY(read_number_field(*viewport, "y"));
    const double zoom = TRY(read_number_field(*viewport, "zoom"));
    if (zoom <= 0.0 || zoom > kMaxZoom) {
        return fail_with(msg::kZoomOutOfRange);
    }
    const Json* items = find_key(project, "items");
    if (!items || !items->is_array()) {
        return fail_with(msg::kNoItems);
    }
    if (items->size() > kMaxItemsPerProject) {
        return fail_with(msg::kTooManyItems);
    }
    std::unordered_set<std::string_view> item_ids;
    item_ids.reserve(items->size());
    for (const Json& item : *items) {
        TRY(check_item(item, item_ids));
    }
    return {};
}

Result<void> validate_workspace(const Json& workspace) {
    const Json* version = find_key(workspace, "schemaVersion");
    if (!version || !is_integer_within(*version, canvas_format_version(workspace), 4)) {
        return fail_with(msg::kUnsupportedVersion);
    }
    const Json* projects = find_key(workspace, "projects");
    if (!projects || !projects->is_array()) {
        return fail_with(msg::kNoProjects);
    }
    if (projects->empty() || projects->size() > kMaxProjects) {
        return fail_with(msg::kProjectCount);
    }
    const std::string_view active = TRY(read_text_field(workspace, "activeProjectId", kMaxIdBytes));
    std::unordered_set<std::string_view> project_ids;
    project_ids.reserve(projects->size());
    for (const Json& project : *projects) {
        TRY(validate_project(project));
        // validate_project has established that the id is a text.
        if (!project_ids.insert(project.find("id")->get_ref<const std::string&>()).second) {
            return fail_with(msg::kDuplicateProjectId);
        }
    }
    if (!project_ids.contains(active)) {
        return fail_with(msg::kNoActiveProject);
    }
    return {};
}

Result<Json> parse_workspace_text(std::string_view text) {
    if (text.size() > kMaxWorkspaceTextBytes) {
        return fail_with(msg::kTooLarge);
    }
    auto parsed = parse_json(text);
    if (!parsed) {
        std::string_view reason = parsed.error().text;
        if (reason.starts_with(kUnreadableJsonPrefix)) {
            reason.remove_prefix(kUnreadableJsonPrefix.size());
        }
        return fail(std::string(msg::kUnreadablePrefix) + std::string(reason));
    }
    Json document = std::move(*parsed);
    if (document.is_object()) {
        const auto version = document.find("schemaVersion");
        if (version != document.end() && is_integer_within(*version, 1, 1)) {
            *version = 2;
        }
    }
    TRY(validate_workspace(document));
    return document;
}

}  // namespace pw
