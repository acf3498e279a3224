#pragma once
// The three languages of the pages a browser is shown (the sign-in's result
// page here, the cloud service's own pages), and the choice among them from
// what a browser asks for.

#include <optional>
#include <string_view>

namespace pw {

enum class PageLanguage { ZhCn, ZhTw, En };

// "zh-CN", "zh-TW" or "en".
std::string_view page_language_tag(PageLanguage language);

// Exactly one of those tags, or none.
std::optional<PageLanguage> page_language_of_tag(std::string_view tag);

// The language an Accept-Language value asks for most: the first accepted
// element, replaced only by one of strictly greater weight; "en" when it names
// none of ours, or is longer than 256 bytes.
PageLanguage accept_language_value_choice(std::string_view value);

}  // namespace pw
