#pragma once
// The rules of the workspace document, shared by everything that reads or
// writes one: the local store, canvas packages, the clipboard copy of items,
// the outbox and the cloud service. No database here, on purpose.
//
// Each check stops at the first broken rule and answers its exact message;
// the order of the checks is part of the contract (callers and the web UI
// show those texts).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace pw {

// Limits in UTF-8 bytes.
inline constexpr std::size_t kMaxWorkspaceTextBytes = 33'554'432;
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxProjectNameBytes = 600;
inline constexpr std::size_t kMaxTimestampBytes = 80;
inline constexpr std::size_t kMaxItemTypeBytes = 12;
inline constexpr std::size_t kMaxItemTitleBytes = 2000;
inline constexpr std::size_t kMaxContentBytes = 2'097'152;
inline constexpr std::size_t kMaxLinkMetadataBytes = 32'768;
inline constexpr std::size_t kMaxAssetIdBytes = 180;
inline constexpr std::size_t kMaxUrlBytes = 8192;
inline constexpr std::size_t kMaxProjects = 2000;
inline constexpr std::size_t kMaxItemsPerProject = 20'000;
inline constexpr std::size_t kMaxTextRuns = 20'000;
inline constexpr std::size_t kMaxPathNumbers = 4000;
inline constexpr double kMaxAbsNumber = 1'000'000'000.0;
inline constexpr double kMaxZoom = 32.0;

namespace workspace_message {
inline constexpr std::string_view kTooLarge = "画布数据超出允许大小";
inline constexpr std::string_view kUnreadablePrefix = "画布数据无法解析：";
inline constexpr std::string_view kUnsupportedVersion = "不支持的数据版本，请使用兼容的苇匣版本打开";
inline constexpr std::string_view kNoProjects = "缺少画布列表";
inline constexpr std::string_view kProjectCount = "画布数量无效";
inline constexpr std::string_view kNoActiveProject = "当前画布不存在";
inline constexpr std::string_view kDuplicateProjectId = "画布标识重复";
inline constexpr std::string_view kEmptyProjectNameOrId = "画布名称或标识为空";
inline constexpr std::string_view kNoViewport = "缺少画布位置";
inline constexpr std::string_view kZoomOutOfRange = "画布缩放超出范围";
inline constexpr std::string_view kNoItems = "缺少画布素材列表";
inline constexpr std::string_view kTooManyItems = "单个画布最多支持 20000 项素材";
inline constexpr std::string_view kBadItemId = "素材标识为空或重复";
inline constexpr std::string_view kBadItemType = "不支持的素材类型";
inline constexpr std::string_view kBadItemSize = "素材尺寸无效";
inline constexpr std::string_view kBadGroupId = "编组标识无效";
inline constexpr std::string_view kBadShape = "图形类型无效";
inline constexpr std::string_view kBadPoints = "画笔线条无效";
inline constexpr std::string_view kBadColor = "图形颜色无效";
inline constexpr std::string_view kBadOpacity = "透明度数值无效";
inline constexpr std::string_view kBadArrow = "箭头方向无效";
inline constexpr std::string_view kBadStyleNumber = "样式数值无效";
inline constexpr std::string_view kBadTextStyle = "文字样式无效";
inline constexpr std::string_view kBadContent = "文字内容太长或无效";
inline constexpr std::string_view kUnsafeAssetId = "素材文件标识不安全";
inline constexpr std::string_view kBadUrl = "网页仅支持 http 或 https 链接";
inline constexpr std::string_view kTooManyRuns = "Too many text runs";
inline constexpr std::string_view kBadFormatting = "Invalid text formatting";
inline constexpr std::string_view kRunsTooLong = "Text too long";
inline constexpr std::string_view kRunsMismatch = "Text formatting does not match content";
}  // namespace workspace_message

// Reads stored text: size limit, JSON, schemaVersion 1 raised to 2, then
// validate_workspace. The result is the (possibly raised) document.
Result<Json> parse_workspace_text(std::string_view text);

// The verdict of parse_workspace_text and, for a readable text, its number
// of canvases, without building the document or its stored form.
Result<std::size_t> count_workspace_canvases(std::string_view text);

// A document that passed every rule, in its stored form (canonical_json.h).
struct CheckedWorkspace {
    std::string text;
    std::size_t project_count = 0;
};

// parse_workspace_text and the stored form of its result in one, without
// building the document in the value model.
Result<CheckedWorkspace> read_workspace_text(std::string_view text);

// validate_workspace and the stored form, for a value read by JsonDocument
// (the workspace argument of a call); expected_bytes as for
// write_canonical_element.
Result<CheckedWorkspace> check_workspace_value(const simdjson::dom::element& workspace, std::size_t expected_bytes = 0);

Result<void> validate_workspace(const Json& workspace);
Result<void> validate_project(const Json& project);

// 4 when any item is a pen path, else 3 when any item is audio, else 2.
// Total over any JSON value: non-lists and non-objects contribute nothing.
int canvas_format_version(const Json& workspace);

// The text of `key`, refused when missing, not a text, or over max_bytes.
// The view points into `object`.
Result<std::string_view> read_text_field(const Json& object, std::string_view key,
                                         std::size_t max_bytes);

// The number of `key` (integers read as floating point), refused when
// missing, not a number, not finite or beyond 1e9 in absolute value.
Result<double> read_number_field(const Json& object, std::string_view key);

}  // namespace pw
