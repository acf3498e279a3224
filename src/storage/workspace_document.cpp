/*
 * Checks a workspace document, its projects and their items against a fixed sequence of rules, and
 * hands back an accepted one as canonical text, as a value-model tree or just as a project count.
 * Text input passes a size limit, the JSON parser and a schemaVersion 1 test before
 * check_workspace, which descends through check_project and check_item to the small field readers.
 * The rules are templates over a view, so a Json value and a parsed tape obey the same code. TRY
 * hands the first failure straight up, so the order of statements decides which message is shown.
 * Texts and id sets are views into the document, which must outlive the check.
 */
#include "storage/workspace_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <unordered_set>

#include <simdjson.h>

#include "core/json_document.h"
#include "storage/canonical_json.h"
#include "storage/media_table.h"

namespace pw {
namespace msg = workspace_message;

namespace {

namespace dom = simdjson::dom;

// read_document_text strips this from the parser's reason before it puts kUnreadablePrefix in
// front, so the message does not carry two introductions.
constexpr std::string_view kUnreadableJsonPrefix = "invalid JSON: ";

tl::unexpected<Error> fail_with(std::string_view message) {
    return fail(std::string(message));
}

// The rules below read a document through one of two views with the same
// members: a value of the value model (documents built in memory), or a
// value of a JsonDocument's tape (texts read from storage or a call). An
// integer kind is told apart because the version rule takes integers only.
enum class NumberKind { NotANumber, Signed, Unsigned, Fraction };

// Holds a plain pointer, so the node must outlive the view. A pointer, unlike a reference, also
// keeps the view assignable, which the slots of ItemFields need. text(), number() and the integer
// readers expect the caller to have tested the kind first.
class TreeView {
public:
    explicit TreeView(const Json& node) : node_(&node) {}

    bool is_object() const { return node_->is_object(); }
    bool is_array() const { return node_->is_array(); }
    bool is_string() const { return node_->is_string(); }
    bool is_boolean() const { return node_->is_boolean(); }
    bool is_number() const { return node_->is_number(); }
    std::string_view text() const { return node_->get_ref<const std::string&>(); }
    double number() const { return node_->get<double>(); }
    NumberKind number_kind() const {
        // is_number_integer is also true for unsigned values, so unsigned must be asked first;
        // otherwise a number above the signed range would be read through signed_value.
        if (node_->is_number_unsigned()) return NumberKind::Unsigned;
        if (node_->is_number_integer()) return NumberKind::Signed;
        if (node_->is_number_float()) return NumberKind::Fraction;
        return NumberKind::NotANumber;
    }
    std::int64_t signed_value() const { return node_->get<std::int64_t>(); }
    std::uint64_t unsigned_value() const { return node_->get<std::uint64_t>(); }
    std::size_t size() const { return node_->size(); }

    std::optional<TreeView> member(std::string_view key) const {
        // A value that is not an object simply has no members. The rules can therefore ask any
        // value for a key, and an item that is the number 5 fails as one without an id.
        if (!node_->is_object()) return std::nullopt;
        const auto it = node_->find(key);
        if (it == node_->end()) return std::nullopt;
        return TreeView(*it);
    }
    template <class Visit>
    void each_member(Visit&& visit) const {
        if (!node_->is_object()) return;
        for (auto it = node_->begin(); it != node_->end(); ++it) visit(std::string_view(it.key()), TreeView(*it));
    }
    // Stops at the first failure and answers it.
    template <class Visit>
    Result<void> each_element(Visit&& visit) const {
        for (const Json& element : *node_) TRY(visit(TreeView(element)));
        return {};
    }

private:
    const Json* node_;
};

// A light handle on the tape of a JsonDocument, which must stay alive as long as the view and the
// texts taken from it. The value_unsafe calls skip simdjson's error check, so each accessor is
// valid only after the matching kind test.
class TapeView {
public:
    explicit TapeView(dom::element value) : value_(value) {}

    bool is_object() const { return value_.type() == dom::element_type::OBJECT; }
    bool is_array() const { return value_.type() == dom::element_type::ARRAY; }
    bool is_string() const { return value_.type() == dom::element_type::STRING; }
    bool is_boolean() const { return value_.type() == dom::element_type::BOOL; }
    bool is_number() const { return number_kind() != NumberKind::NotANumber; }
    std::string_view text() const { return value_.get_string().value_unsafe(); }
    double number() const {
        switch (value_.type()) {
        // Integers above 2^53 may round here, which changes no verdict: the range tests on these
        // doubles have limits of 1e9 or less.
        case dom::element_type::INT64: return static_cast<double>(value_.get_int64().value_unsafe());
        case dom::element_type::UINT64: return static_cast<double>(value_.get_uint64().value_unsafe());
        default: return value_.get_double().value_unsafe();
        }
    }
    NumberKind number_kind() const {
        switch (value_.type()) {
        // simdjson reports an integer as INT64 whenever it fits and as UINT64 only above that
        // range, so a plain 2 is Signed here. is_integer_within accepts both kinds for this
        // reason.
        case dom::element_type::INT64: return NumberKind::Signed;
        case dom::element_type::UINT64: return NumberKind::Unsigned;
        case dom::element_type::DOUBLE: return NumberKind::Fraction;
        default: return NumberKind::NotANumber;
        }
    }
    std::int64_t signed_value() const { return value_.get_int64().value_unsafe(); }
    std::uint64_t unsigned_value() const { return value_.get_uint64().value_unsafe(); }
    // simdjson keeps an array's count in 24 bits and answers 16,777,215 for anything longer. The
    // limits tested against it are 20,000 or less, so a capped count is still refused.
    std::size_t size() const { return value_.get_array().value_unsafe().size(); }

    // A repeated key keeps its last value, as in the value model.
    std::optional<TapeView> member(std::string_view key) const {
        if (!is_object()) return std::nullopt;
        std::optional<TapeView> found;
        // The loop must not stop at the first match: simdjson's own key lookup would read 1 from
        // {"a":1,"a":2}, while this reads 2. The cost is a full walk per lookup, which ItemFields
        // avoids for items.
        for (const dom::key_value_pair field : dom::object(value_.get_object().value_unsafe())) {
            if (field.key == key) found = TapeView(field.value);
        }
        return found;
    }
    template <class Visit>
    void each_member(Visit&& visit) const {
        if (!is_object()) return;
        // Members come in document order, repeats included; ItemFields relies on that to let the
        // last one win.
        for (const dom::key_value_pair field : dom::object(value_.get_object().value_unsafe())) visit(field.key, TapeView(field.value));
    }
    template <class Visit>
    Result<void> each_element(Visit&& visit) const {
        for (const dom::element element : dom::array(value_.get_array().value_unsafe())) TRY(visit(TapeView(element)));
        return {};
    }

private:
    dom::element value_;
};

// Reads a required text. The limit counts bytes, not characters, so a Chinese character usually
// takes three. An empty text passes, and callers that need more test for it themselves. The answer
// is a view into the document, not a copy.
template <class View>
Result<std::string_view> read_text(const std::optional<View>& value, std::string_view key, std::size_t max_bytes) {
    if (!value || !value->is_string()) {
        return fail("数据缺少文字字段 " + std::string(key));
    }
    const std::string_view text = value->text();
    if (text.size() > max_bytes) {
        return fail("字段 " + std::string(key) + " 太长");
    }
    return text;
}

template <class View>
Result<double> read_number(const std::optional<View>& value, std::string_view key) {
    if (!value || !value->is_number()) {
        return fail("数据缺少数值字段 " + std::string(key));
    }
    const double number = value->number();
    // NaN compares false with the limit, so only isfinite catches it. Exactly 1e9 in either
    // direction still passes.
    if (!std::isfinite(number) || std::fabs(number) > kMaxAbsNumber) {
        return fail("字段 " + std::string(key) + " 超出范围");
    }
    return number;
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// False for an absent value as well as a wrong one. Where a field is optional, the caller must
// test for presence first.
template <class View, std::size_t N>
bool is_text_among(const std::optional<View>& value, const std::array<std::string_view, N>& allowed) {
    return value && value->is_string() && is_one_of(value->text(), allowed);
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class View>
bool is_color(const View& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::string_view text = value.text();
    if (text == "none") {
        return true;
    }
    // The length is tested before text[0], so an empty text is never indexed. "#1a2B3c" passes;
    // the short form "#fff" has four characters and fails.
    return text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

// Decodes one code point of valid UTF-8 (the JSON reader guarantees it);
// stray bytes are taken one at a time so the walk always ends.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The caller must keep i below text.size(). Each call moves i forward by at least one byte.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A continuation byte (0x80 to 0xBF) falls into the two-byte case above, so it is put back to
    // length one here.
    if (lead >= 0x80 && lead < 0xC0) {
        length = 1;
    }
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the loop
    // below inside the view.
    if (i + length > text.size()) {
        length = 1;
    }
    // The lead byte gives its payload bits and each later byte adds six. For E3 80 80 the lead
    // leaves 3, then 3 << 6 is 0xC0, and 0xC0 << 6 is 0x3000, the ideographic space.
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

// An empty text counts as blank, so check_project refuses an empty name and one made only of
// spaces, including full-width ones, by the same test.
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
template <class View>
bool is_integer_within(const View& value, std::int64_t min, std::int64_t max) {
    switch (value.number_kind()) {
    case NumberKind::Unsigned: {
        // Comparing as unsigned keeps values above the signed range from turning negative. It also
        // means min must not be negative; the callers here pass bounds from 1 to 4.
        const std::uint64_t u = value.unsigned_value();
        return u >= static_cast<std::uint64_t>(min) && u <= static_cast<std::uint64_t>(max);
    }
    case NumberKind::Signed: {
        const std::int64_t i = value.signed_value();
        return i >= min && i <= max;
    }
    default: return false;
    }
}

constexpr std::array<std::string_view, 6> kItemTypes{"image", "video", "audio", "shape", "text", "link"};
constexpr std::array<std::string_view, 6> kShapes{"rectangle", "ellipse", "triangle",
                                                  "diamond",   "arrow",   "path"};
constexpr std::array<std::string_view, 3> kArrowAxes{"horizontal", "vertical", "diagonal"};
constexpr std::array<std::string_view, 2> kTextStyles{"plain", "note"};
constexpr std::array<std::string_view, 4> kRunMarks{"bold", "italic", "underline", "strike"};

// The keys the item rules read. An item's members are sorted into these
// slots in one pass, so each rule finds its value without a search.
enum Field : std::size_t {
    // The order must match kFieldNames entry for entry, and kFieldCount must stay last because it
    // sizes both the name table and the slots.
    kId, kType, kTitle, kCreatedAt, kX, kY, kWidth, kHeight, kGroupId, kShape, kPoints,
    kFill, kStroke, kTextColor, kTextOpacity, kFillOpacity, kStrokeOpacity, kArrowAxis,
    kFontSize, kStrokeWidth, kTextStyle, kFlipX, kFlipY, kContent, kTextRuns,
    kLinkTitle, kLinkDescription, kLinkPreviewUrl, kAssetId, kUrl, kFieldCount
};

// A new field needs its enumerator, its name at the same position here and a candidate in
// field_of. A missing name still compiles and leaves an empty entry at the end of the table.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "id",          "type",        "title",       "createdAt",     "x",          "y",
    "width",       "height",      "groupId",     "shape",         "points",     "fill",
    "stroke",      "textColor",   "textOpacity", "fillOpacity",   "strokeOpacity", "arrowAxis",
    "fontSize",    "strokeWidth", "textStyle",   "flipX",         "flipY",      "content",
    "textRuns",    "linkTitle",   "linkDescription", "linkPreviewUrl", "assetId", "url"};

// The first letter narrows the search to at most six names. An unknown key answers nothing, so
// ItemFields ignores it and extra item members do not fail the check.
std::optional<Field> field_of(std::string_view key) {
    // front() on an empty view is undefined, and an empty key is legal JSON.
    if (key.empty()) return std::nullopt;
    const auto among = [&](std::initializer_list<Field> candidates) -> std::optional<Field> {
        for (const Field f : candidates) {
            if (kFieldNames[f] == key) return f;
        }
        return std::nullopt;
    };
    switch (key.front()) {
    case 'a': return among({kArrowAxis, kAssetId});
    case 'c': return among({kCreatedAt, kContent});
    case 'f': return among({kFill, kFillOpacity, kFontSize, kFlipX, kFlipY});
    case 'g': return among({kGroupId});
    case 'h': return among({kHeight});
    case 'i': return among({kId});
    case 'l': return among({kLinkTitle, kLinkDescription, kLinkPreviewUrl});
    case 'p': return among({kPoints});
    case 's': return among({kShape, kStroke, kStrokeOpacity, kStrokeWidth});
    case 't': return among({kType, kTitle, kTextColor, kTextOpacity, kTextStyle, kTextRuns});
    case 'u': return among({kUrl});
    case 'w': return among({kWidth});
    case 'x': return among({kX});
    case 'y': return among({kY});
    default: return std::nullopt;
    }
}

// One pass over the item fills the slots, in place of a walk through all members for each rule. A
// slot stays empty when the key is absent or the item is not an object; a JSON null still fills
// its slot and counts as present.
template <class View>
struct ItemFields {
    std::array<std::optional<View>, kFieldCount> slots{};

    explicit ItemFields(const View& item) {
        item.each_member([&](std::string_view key, const View& value) {
            if (const auto field = field_of(key)) slots[*field] = value;  // a later repeat wins
        });
    }
    const std::optional<View>& operator[](Field f) const { return slots[f]; }
    bool has(Field f) const { return slots[f].has_value(); }
    Result<std::string_view> text(Field f, std::size_t max_bytes) const {
        return read_text(slots[f], kFieldNames[f], max_bytes);
    }
    Result<double> number(Field f) const { return read_number(slots[f], kFieldNames[f]); }
};

// Takes unchecked values and tests their kinds itself, because format_version_of calls it before
// any item has been validated.
template <class View>
bool is_pen_path(const std::optional<View>& type, const std::optional<View>& shape) {
    return type && type->is_string() && type->text() == "shape" && shape && shape->is_string() &&
           shape->text() == "path";
}

template <class View>
Result<void> check_points(const std::optional<View>& points, bool pen_path) {
    // Only a pen path may carry points. On any other item their mere presence is an error, even as
    // an empty list.
    if (!pen_path) {
        return points ? fail_with(msg::kBadPoints) : Result<void>{};
    }
    if (!points || !points->is_array()) {
        return fail_with(msg::kBadPoints);
    }
    const std::size_t count = points->size();
    // The numbers form pairs in one flat list: 2 is the shortest accepted, 3 is refused as odd,
    // and 4000 gives 2000 pairs.
    if (count < 2 || count > kMaxPathNumbers || count % 2 != 0) {
        return fail_with(msg::kBadPoints);
    }
    return points->each_element([](const View& p) -> Result<void> {
        if (!p.is_number()) {
            return fail_with(msg::kBadPoints);
        }
        const double v = p.number();
        // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
        if (!(v >= 0.0 && v <= 1.0)) {
            return fail_with(msg::kBadPoints);
        }
        return {};
    });
}

// The general number test first, then the field's own range.
template <class View>
Result<void> check_optional_number(const ItemFields<View>& item, Field f, double min, double max,
                                   std::string_view message) {
    if (!item.has(f)) {
        return {};
    }
    // Two different messages are possible. A fontSize of 2e9 fails here with the general text
    // naming the field, while 300 passes here and gets the caller's message below. Both ends of
    // the range are accepted.
    const double value = TRY(item.number(f));
    if (value < min || value > max) {
        return fail_with(message);
    }
    return {};
}

template <class View>
bool is_highlight(const View& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::string_view text = value.text();
    // Only the form is checked, not a list of known names: "yellow" passes, "light-blue" fails on
    // the hyphen.
    return !text.empty() && text.size() <= 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Runs must add up to the content exactly; compared piece by piece so no
// joined copy of up to 2 MiB is made.
template <class View>
Result<void> check_text_runs(const ItemFields<View>& item) {
    const std::optional<View>& runs = item[kTextRuns];
    if (!runs) {
        return {};
    }
    if (!runs->is_array()) {
        return fail_with(msg::kBadFormatting);
    }
    if (runs->size() > kMaxTextRuns) {
        return fail_with(msg::kTooManyRuns);
    }
    // The content rule ran before this one, so a present content is a text.
    const std::optional<View>& content_value = item[kContent];
    // Missing content counts as empty, so an empty run list, or runs whose texts are all empty,
    // still matches it.
    const std::string_view content =
        content_value && content_value->is_string() ? content_value->text() : std::string_view();
    std::size_t total = 0;
    bool matches = true;
    const auto check_run = [&](const View& run) -> Result<void> {
        const std::string_view text = TRY(read_text(run.member("text"), "text", kMaxContentBytes));
        // This cannot overflow: the sum so far is within kMaxContentBytes, or an earlier run would
        // have failed, and one text adds at most that much again.
        total += text.size();
        if (total > kMaxContentBytes) {
            return fail_with(msg::kRunsTooLong);
        }
        // A mark may be left out, but when present it must be a boolean; null or 1 is refused.
        for (const auto mark : kRunMarks) {
            const auto value = run.member(mark);
            if (value && !value->is_boolean()) {
                return fail_with(msg::kBadFormatting);
            }
        }
        const auto highlight = run.member("highlight");
        if (highlight && !is_highlight(*highlight)) {
            return fail_with(msg::kBadFormatting);
        }
        const std::size_t offset = total - text.size();
        // With content "abcd" and runs "ab" and "cd", the second run has total 4 and offset 2 and
        // is compared with "cd". The size test comes first because substr throws when the offset
        // lies past the end. A mismatch is only remembered, so a formatting error in a later run
        // is reported ahead of it.
        if (matches && (total > content.size() || content.substr(offset, text.size()) != text)) {
            matches = false;
        }
        return {};
    };
    TRY(runs->each_element(check_run));
    // The length test catches runs that stop early: "ab" agrees with the start of "abc", but 2 is
    // not 3.
    if (!matches || total != content.size()) {
        return fail_with(msg::kRunsMismatch);
    }
    return {};
}

// Applies the item rules in their fixed order. item_ids is shared by the items of one project, so
// the same id may appear in two projects.
template <class View>
Result<void> check_item(const View& item_value, std::unordered_set<std::string_view>& item_ids) {
    const ItemFields<View> item(item_value);
    const std::string_view id = TRY(item.text(kId, kMaxIdBytes));
    // insert answers false in second when the id is already in the set, so one call both records
    // the id and finds the duplicate.
    if (id.empty() || !item_ids.insert(id).second) {
        return fail_with(msg::kBadItemId);
    }
    const std::string_view type = TRY(item.text(kType, kMaxItemTypeBytes));
    if (!is_one_of(type, kItemTypes)) {
        return fail_with(msg::kBadItemType);
    }
    TRY(item.text(kTitle, kMaxItemTitleBytes));
    TRY(item.text(kCreatedAt, kMaxTimestampBytes));
    TRY(item.number(kX));
    TRY(item.number(kY));
    // x and y may be negative or zero, but width and height must be above zero.
    if (TRY(item.number(kWidth)) <= 0.0) {
        return fail_with(msg::kBadItemSize);
    }
    if (TRY(item.number(kHeight)) <= 0.0) {
        return fail_with(msg::kBadItemSize);
    }
    if (item.has(kGroupId) && TRY(item.text(kGroupId, kMaxIdBytes)).empty()) {
        return fail_with(msg::kBadGroupId);
    }
    // The shape value is required and checked for shape items only; on other types it is left
    // unread.
    if (type == "shape" && !is_text_among(item[kShape], kShapes)) {
        return fail_with(msg::kBadShape);
    }
    // Called for each item, not only pen paths, because it also refuses points where they do not
    // belong.
    TRY(check_points(item[kPoints], is_pen_path(item[kType], item[kShape])));
    for (const Field f : {kFill, kStroke, kTextColor}) {
        // Presence alone triggers the test, so a fill of null is refused rather than treated as
        // unset.
        if (item.has(f) && !is_color(*item[f])) {
            return fail_with(msg::kBadColor);
        }
    }
    for (const Field f : {kTextOpacity, kFillOpacity, kStrokeOpacity}) {
        TRY(check_optional_number(item, f, 0.0, 1.0, msg::kBadOpacity));
    }
    if (item.has(kArrowAxis) && !is_text_among(item[kArrowAxis], kArrowAxes)) {
        return fail_with(msg::kBadArrow);
    }
    TRY(check_optional_number(item, kFontSize, 8.0, 200.0, msg::kBadStyleNumber));
    TRY(check_optional_number(item, kStrokeWidth, 1.0, 20.0, msg::kBadStyleNumber));
    if (item.has(kTextStyle) && !is_text_among(item[kTextStyle], kTextStyles)) {
        return fail_with(msg::kBadTextStyle);
    }
    for (const Field f : {kFlipX, kFlipY}) {
        if (item.has(f) && !item[f]->is_boolean()) {
            return fail_with(msg::kBadArrow);
        }
    }
    // Must run before check_text_runs, which reads a present content of the wrong kind as empty
    // and would then answer with a different message.
    if (const auto& content = item[kContent];
        content && !(content->is_string() && content->text().size() <= kMaxContentBytes)) {
        return fail_with(msg::kBadContent);
    }
    TRY(check_text_runs(item));
    for (const Field f : {kLinkTitle, kLinkDescription, kLinkPreviewUrl}) {
        if (item.has(f)) TRY(item.text(f, kMaxLinkMetadataBytes));
    }
    // Media items must have an asset id. Other types may omit it, but one that is present has to
    // pass the same test.
    if (type == "image" || type == "video" || type == "audio" || item.has(kAssetId)) {
        if (!is_valid_asset_id(TRY(item.text(kAssetId, kMaxAssetIdBytes)))) {
            return fail_with(msg::kUnsafeAssetId);
        }
    }
    if (type == "link") {
        const std::string_view url = TRY(item.text(kUrl, kMaxUrlBytes));
        if (!url.starts_with("https://") && !url.starts_with("http://")) {
            return fail_with(msg::kBadUrl);
        }
    }
    return {};
}

template <class View>
int format_version_of(const View& workspace) {
    // Runs before the structure has been checked, so anything of the wrong kind is skipped and the
    // answer falls back to 2.
    const auto projects = workspace.member("projects");
    if (!projects || !projects->is_array()) {
        return 2;
    }
    int version = 2;
    (void)projects->each_element([&](const View& project) -> Result<void> {
        const auto items = project.member("items");
        if (!items || !items->is_array()) {
            return {};
        }
        return items->each_element([&](const View& item) -> Result<void> {
            const auto type = item.member("type");
            if (is_pen_path(type, item.member("shape"))) {
                // The failure below serves as a break: it ends both nested each_element walks. Its
                // result is thrown away, so the empty text reaches nobody.
                version = 4;
                return fail_with("");  // nothing can raise it further
            }
            // Audio does not end the walk, since a later pen path can still raise 3 to 4. The
            // reverse cannot happen, because the walk stops at 4.
            if (type && type->is_string() && type->text() == "audio") {
                version = 3;
            }
            return {};
        });
    });
    return version;
}

template <class View>
Result<void> check_project(const View& project) {
    if (TRY(read_text(project.member("id"), "id", kMaxIdBytes)).empty()) {
        return fail_with(msg::kEmptyProjectNameOrId);
    }
    if (is_blank(TRY(read_text(project.member("name"), "name", kMaxProjectNameBytes)))) {
        return fail_with(msg::kEmptyProjectNameOrId);
    }
    TRY(read_text(project.member("createdAt"), "createdAt", kMaxTimestampBytes));
    TRY(read_text(project.member("updatedAt"), "updatedAt", kMaxTimestampBytes));
    const auto viewport = project.member("viewport");
    if (!viewport || !viewport->is_object()) {
        return fail_with(msg::kNoViewport);
    }
    TRY(read_number(viewport->member("x"), "x"));
    TRY(read_number(viewport->member("y"), "y"));
    const double zoom = TRY(read_number(viewport->member("zoom"), "zoom"));
    // Exactly kMaxZoom is accepted; zero and negative values are not.
    if (zoom <= 0.0 || zoom > kMaxZoom) {
        return fail_with(msg::kZoomOutOfRange);
    }
    const auto items = project.member("items");
    if (!items || !items->is_array()) {
        return fail_with(msg::kNoItems);
    }
    if (items->size() > kMaxItemsPerProject) {
        return fail_with(msg::kTooManyItems);
    }
    std::unordered_set<std::string_view> item_ids;
    // Reserved only after the item limit has been tested, so a huge list cannot ask for a huge
    // table.
    item_ids.reserve(items->size());
    return items->each_element([&](const View& item) { return check_item(item, item_ids); });
}

// With version_raised, the document's schemaVersion 1 reads as 2.
template <class View>
Result<std::size_t> check_workspace(const View& workspace, bool version_raised) {
    const auto version = workspace.member("schemaVersion");
    const int format_version = format_version_of(workspace);
    // The declared version must be at least what the content needs. A document with audio needs 3,
    // so it may declare 3 or 4 but not 2. A raised version 1 stands for 2, so audio or a pen path
    // in it is refused.
    const bool version_ok = version_raised ? format_version <= 2
                                           : version && is_integer_within(*version, format_version, 4);
    if (!version_ok) {
        return fail_with(msg::kUnsupportedVersion);
    }
    const auto projects = workspace.member("projects");
    if (!projects || !projects->is_array()) {
        return fail_with(msg::kNoProjects);
    }
    const std::size_t count = projects->size();
    if (count == 0 || count > kMaxProjects) {
        return fail_with(msg::kProjectCount);
    }
    // Read before the projects but looked up after them: a missing field is reported ahead of any
    // project's fault, an id that matches no project only once all projects have passed.
    const std::string_view active = TRY(read_text(workspace.member("activeProjectId"), "activeProjectId", kMaxIdBytes));
    std::unordered_set<std::string_view> project_ids;
    project_ids.reserve(count);
    const auto check_listed_project = [&](const View& project) -> Result<void> {
        TRY(check_project(project));
        // check_project has established that the id is a text.
        if (!project_ids.insert(project.member("id")->text()).second) {
            return fail_with(msg::kDuplicateProjectId);
        }
        return {};
    };
    TRY(projects->each_element(check_listed_project));
    if (!project_ids.contains(active)) {
        return fail_with(msg::kNoActiveProject);
    }
    return count;
}

// A stored version 1 is read as 2: the text's own value must be the integer 1.
bool has_version_one(const TapeView& workspace) {
    const auto version = workspace.member("schemaVersion");
    return version && is_integer_within(*version, 1, 1);
}

Result<std::shared_ptr<const JsonDocument>> read_document_text(std::string_view text) {
    // Tested before parsing, so an oversized text costs no parser work. A text of exactly the
    // limit is accepted.
    if (text.size() > kMaxWorkspaceTextBytes) {
        return fail_with(msg::kTooLarge);
    }
    auto parsed = JsonDocument::parse(text);
    if (!parsed) {
        std::string_view reason = parsed.error().text;
        if (reason.starts_with(kUnreadableJsonPrefix)) {
            reason.remove_prefix(kUnreadableJsonPrefix.size());
        }
        return fail(std::string(msg::kUnreadablePrefix) + std::string(reason));
    }
    return std::move(*parsed);
}

// The tape is read-only, so the raised version is given to the writer as a replacement root
// member, with its value already in JSON form.
constexpr CanonicalRootMember kRaisedVersion{"schemaVersion", "2"};

}  // namespace

// An object argument of any other kind has no members and gets the missing-field message.
Result<std::string_view> read_text_field(const Json& object, std::string_view key, std::size_t max_bytes) {
    return read_text(TreeView(object).member(key), key, max_bytes);
}

Result<double> read_number_field(const Json& object, std::string_view key) {
    return read_number(TreeView(object).member(key), key);
}

int canvas_format_version(const Json& workspace) { return format_version_of(TreeView(workspace)); }

// Checks one project alone: no version rule, and no comparison of its id with those of other
// projects.
Result<void> validate_project(const Json& project) { return check_project(TreeView(project)); }

Result<void> validate_workspace(const Json& workspace) {
    // The project count is dropped. Passing false means schemaVersion 1 is not raised here but
    // refused.
    TRY(check_workspace(TreeView(workspace), false));
    return {};
}

// Below this size a second thread costs more than it saves.
constexpr std::size_t kSplitCheckBytes = 256 * 1024;

Result<CheckedWorkspace> check_workspace_value(const simdjson::dom::element& workspace, std::size_t expected_bytes) {
    // The default expected_bytes of 0 takes this path, as does anything under 262,144 bytes: the
    // rules run first and nothing is written for a refused document.
    if (expected_bytes < kSplitCheckBytes) {
        const std::size_t count = TRY(check_workspace(TapeView(workspace), false));
        return CheckedWorkspace{write_canonical_element(workspace, nullptr, expected_bytes), count};
    }
    // The rules and the stored form only read the tape, so a large document
    // is written on a second thread while the rules run; its text is kept
    // only when they all hold. Without a thread to spare, get() writes it here.
    std::future<std::string> written = std::async(std::launch::async | std::launch::deferred, [&] {
        return write_canonical_element(workspace, nullptr, expected_bytes);
    });
    const Result<std::size_t> count = check_workspace(TapeView(workspace), false);
    // Waits for the writer before the verdict is looked at, because the lambda refers to this
    // function's arguments. An exception thrown while writing comes out here.
    std::string text = written.get();
    if (!count) return fail(count.error());
    return CheckedWorkspace{std::move(text), *count};
}

Result<CheckedWorkspace> read_workspace_text(std::string_view text) {
    // Keep this local for the whole function: root, and the views taken from it, point into the
    // document it owns.
    const auto document = TRY(read_document_text(text));
    const TapeView root(document->root());
    const bool raised = has_version_one(root);
    const std::size_t count = TRY(check_workspace(root, raised));
    return CheckedWorkspace{write_canonical_element(document->root(), raised ? &kRaisedVersion : nullptr, text.size()),
                            count};
}

Result<std::size_t> count_workspace_canvases(std::string_view text) {
    const auto document = TRY(read_document_text(text));
    const TapeView root(document->root());
    // Makes the same checks in the same order as read_workspace_text and parse_workspace_text, so
    // all three accept and refuse the same texts with the same messages.
    return check_workspace(root, has_version_one(root));
}

Result<Json> parse_workspace_text(std::string_view text) {
    const auto document = TRY(read_document_text(text));
    const TapeView root(document->root());
    const bool raised = has_version_one(root);
    TRY(check_workspace(root, raised));
    // The tree is built only after the rules have passed, so a refused text does not pay for it.
    Json value = to_json(document->root());
    // Without this the tree would still say 1, and validate_workspace would refuse what this
    // function has just accepted.
    if (raised) value["schemaVersion"] = 2;
    return value;
}

}  // namespace pw
