#pragma once
// The transport of the byte-body commands: the payload is the request body,
// everything else travels in request headers. Each reader answers the exact
// text the UI expects for its fault.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.h"

namespace pw {

inline constexpr std::string_view kGenerationHeader = "x-plumweft-generation";
inline constexpr std::string_view kNameHeader = "x-name";
inline constexpr std::string_view kWidthHeader = "x-width";
inline constexpr std::string_view kHeightHeader = "x-height";

inline constexpr std::string_view kBinaryTooLarge = "Binary payload too large";
inline constexpr std::string_view kInvalidBinaryData = "Invalid binary data";
inline constexpr std::string_view kExpectedBinaryData = "Expected binary data";
inline constexpr std::string_view kInvalidEncodedHeader = "Invalid encoded header";
inline constexpr std::string_view kInvalidClipboardImage = "剪贴板图片数据无效";

// Names in lower case, as the bridge hands them over.
using HeaderView = std::span<const std::pair<std::string, std::string>>;

// The header's value when present and made only of 0x20-0x7E and tabs (an
// empty value counts); otherwise "Missing " + name.
Result<std::string> read_header_text(HeaderView headers, std::string_view name);

// Absent: none. Present: an unsigned decimal below 2^64 with at most one
// leading "+"; anything else is "cloud_stale_session".
Result<std::optional<std::uint64_t>> read_generation_header(HeaderView headers);

// read_header_text, then an unsigned decimal below 2^32 in the same form;
// anything else, empty included, is "剪贴板图片数据无效".
Result<std::uint32_t> read_dimension_header(HeaderView headers, std::string_view name);

// "%XY" (either case) becomes that byte, everything else stays ("+" too); a
// lone "%" or a result that is not UTF-8 is "Invalid encoded header".
Result<std::string> percent_decode_header(std::string_view text);

// The body's bytes: the raw body itself (viewed, not copied), or the bytes a
// JSON array of integers 0-255 spells out.
class BinaryBody {
public:
    explicit BinaryBody(std::string_view raw) : bytes_(raw) {}
    explicit BinaryBody(std::string decoded) : bytes_(std::move(decoded)) {}
    std::string_view bytes() const;

private:
    std::variant<std::string_view, std::string> bytes_;
};

// A JSON call is read as a JSON array (an element count above the cap is
// "Binary payload too large", also when an earlier element was bad; an
// element that is not an integer 0-255, or a broken array, is "Invalid binary
// data"; any other value is "Expected binary data"). Any other call is raw
// bytes, refused above the cap. The body must outlive the answer.
Result<BinaryBody> read_binary_body(std::string_view body, bool json_call, std::size_t cap);

// The array form alone, converted as it is scanned: no JSON value is built.
Result<std::string> scan_byte_array(std::string_view json, std::size_t cap);

}  // namespace pw
