/*
 * Maps browser language tags onto the supported page languages. A header value is split into
 * elements at commas and into tag and parameters at semicolons; the weight is checked first, then
 * the lower-cased tag is matched, and the best match so far is kept. The exact tags used by
 * page_language_tag and page_language_of_tag take a separate path, which is case-sensitive.
 */
#include "cloud/page_language.h"

#include "core/ascii_text.h"
#include <charconv>
#include <span>
#include <string>
#include <vector>

namespace pw {
namespace {

constexpr std::size_t kAcceptLanguageLimit = 256;

// The weight of an Accept-Language element: 1 unless a "q=" parameter says
// otherwise; an unreadable number is out of range on purpose.
double element_weight(std::span<const std::string_view> parameters) {
    for (std::string_view parameter : parameters) {
        parameter = trim_spaces_and_tabs(parameter);
        if (!parameter.starts_with("q=")) continue;
        parameter.remove_prefix(2);
        double weight = 0;
        const auto [end, error] = std::from_chars(parameter.data(), parameter.data() + parameter.size(), weight);
        // The whole text must be a number: "q=0.5x" and a bare "q=" both give -1, which drops the
        // element.
        if (error != std::errc() || end != parameter.data() + parameter.size()) return -1;
        return weight;
    }
    return 1.0;
}

bool is_tag_or_subtag(std::string_view tag, std::string_view prefix) {
    // The hyphen check keeps "eng" from matching "en", while "en-gb" does.
    return tag == prefix || (tag.starts_with(prefix) && tag.size() > prefix.size() && tag[prefix.size()] == '-');
}

std::optional<PageLanguage> language_of_tag(std::string_view tag) {
    if (tag == "zh") return PageLanguage::ZhCn;
    if (tag.starts_with("zh-")) {
        // Traditional regions and script are picked out first; any other "zh-" tag, such as
        // "zh-sg" or "zh-hans-hk", falls through to ZhCn.
        for (std::string_view traditional : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"}) {
            if (is_tag_or_subtag(tag, traditional)) return PageLanguage::ZhTw;
        }
        return PageLanguage::ZhCn;
    }
    if (is_tag_or_subtag(tag, "en")) return PageLanguage::En;
    return std::nullopt;
}

}  // namespace

std::string_view page_language_tag(PageLanguage language) {
    switch (language) {
    case PageLanguage::ZhCn: return "zh-CN";
    case PageLanguage::ZhTw: return "zh-TW";
    case PageLanguage::En: break;
    }
    return "en";
}

std::optional<PageLanguage> page_language_of_tag(std::string_view tag) {
    for (PageLanguage language : {PageLanguage::ZhCn, PageLanguage::ZhTw, PageLanguage::En}) {
        if (tag == page_language_tag(language)) return language;
    }
    return std::nullopt;
}

PageLanguage accept_language_value_choice(std::string_view value) {
    value = trim_spaces_and_tabs(value);
    if (value.size() > kAcceptLanguageLimit) return PageLanguage::En;
    std::optional<PageLanguage> choice;
    double chosen_weight = 0;
    for (std::string_view element : split_at(value, ",")) {
        const std::vector<std::string_view> parts = split_at(element, ";");
        std::string tag(trim_spaces_and_tabs(parts.front()));
        for (char& c : tag) c = ascii_lower(c);
        const double weight = element_weight(std::span(parts).subspan(1));
        // Written as a negation so that a NaN, which from_chars accepts, is skipped too. A weight
        // of 0 means the language is not wanted.
        if (!(weight > 0 && weight <= 1)) continue;
        const auto language = language_of_tag(tag);
        if (!language) continue;
        // For "en;q=0.8, zh-TW, zh-CN", en is chosen at 0.8, zh-TW replaces it at 1, and zh-CN
        // only ties and loses.
        if (!choice || weight > chosen_weight) {
            choice = language;
            chosen_weight = weight;
        }
    }
    return choice.value_or(PageLanguage::En);
}

}  // namespace pw
