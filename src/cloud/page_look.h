/*
 * Holds a style sheet and an inline logo as constant text for pages to embed. The two work
 * together: the sheet gives the logo its size and colour through the ".brand svg" rule, and the
 * pages' markup has to use the sheet's class names.
 */
#pragma once
// The look of the pages a browser is shown outside the program: the sign-in's
// result page and the cloud service's own pages share it, so that both read
// as the program's.

#include <string_view>

namespace pw {

// Bare CSS, so the page supplies the style element. The pieces join with nothing between them. The
// media rule must stay last: it has the same specificity as the rules it overrides, so at 500px
// wide h1 becomes 27px instead of 29px.
inline constexpr std::string_view kResultPageStyle =
    ":root{color-scheme:light;--ink:#203d32;--muted:#52675e;--line:#dce6df;--brand:#2fac6c}"
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;background:#f4f7f5;color:var(--ink);"
    "font-family:Roboto,\"Noto Sans SC\",\"Noto Sans TC\",system-ui,-apple-system,\"Segoe UI\",sans-serif}"
    ".shell{min-height:100vh;display:flex;flex-direction:column}"
    ".topbar{padding:18px 24px;border-bottom:1px solid var(--line);background:#fff}"
    ".brand{display:flex;align-items:center;gap:10px;font-weight:600;font-size:16px;color:var(--ink)}"
    ".brand svg{width:28px;height:28px;color:var(--brand)}"
    "main{flex:1;display:flex;align-items:center;justify-content:center;padding:32px 16px}"
    ".card{width:100%;max-width:454px;background:#fff;border:1px solid var(--line);border-radius:18px;"
    "padding:40px 32px;text-align:center}"
    ".mark{width:96px;height:96px;border-radius:50%;margin:0 auto 24px;display:flex;align-items:center;"
    "justify-content:center;background:#fff4ee;color:#803c20}"
    ".mark.waiting{background:#eef5f0;color:var(--muted)}"
    ".mark svg{width:44px;height:44px}"
    "h1{font-size:29px;line-height:1.25;margin:0 0 12px}"
    "p{margin:0;font-size:16px;line-height:1.6;color:var(--muted)}"
    "@media (max-width:520px){h1{font-size:27px}.card{padding:32px 20px}}";

// The square is drawn in currentColor, so it follows the surrounding text colour. Screen readers
// skip the drawing, so a name has to stand beside it as text.
inline constexpr std::string_view kBrandLogo =
    "<svg viewBox=\"0 0 32 32\" aria-hidden=\"true\" focusable=\"false\">"
    "<rect x=\"2\" y=\"2\" width=\"28\" height=\"28\" rx=\"7\" fill=\"currentColor\"/>"
    "<path d=\"M9 22V10h8a4 4 0 0 1 0 8h-8\" fill=\"none\" stroke=\"#fff\" stroke-width=\"3\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

}  // namespace pw
