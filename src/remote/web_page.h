#pragma once
// One HTML page fetched under the remote policy and handed on undecoded:
// its bytes (at most 2 MiB, a longer page cut there), the address that
// answered and the character set its Content-Type declared. The web UI
// decodes it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "remote/remote_client.h"

namespace pw {

inline constexpr std::string_view kUnsupportedPageType = "Unsupported page content type";
inline constexpr std::size_t kMaxWebPageBytes = 2'097'152;
// 15 s per request and per read; the whole page at most 2 minutes.
inline constexpr RemoteLimits kWebPageLimits{std::chrono::seconds(10), std::chrono::seconds(15),
                                             std::chrono::minutes(2)};
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct WebPageBody {
    std::string html;  // the bytes as UTF-8, invalid sequences as U+FFFD
    std::string url;
    std::string raw;
    std::optional<std::string> charset;
};

// The bytes as UTF-8, as the WHATWG decoder reads them: one U+FFFD for each
// maximal invalid subpart.
std::string replace_invalid_utf8(std::string_view bytes);

// The declared charset of a Content-Type value, lower case, or none.
std::optional<std::string> content_type_charset(std::string_view value);

Result<WebPageBody> fetch_web_page_body(std::string_view address, const RemotePolicy& policy,
                                        const RemoteLimits& limits = kWebPageLimits);

}  // namespace pw
