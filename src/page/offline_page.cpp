// The documents of the built-in pages.
#include "page/offline_page.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"

namespace kv {
namespace {

void replace_all(std::string& text, std::string_view token, std::string_view value)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string render_offline_page(std::string_view portal_host, std::string_view target)
{
    std::string page(offline_page_html());
    // Inside the script the address is a string literal; "<" is escaped so
    // that no text can close the script element.
    std::string quoted = js_quote(target);
    std::string literal;
    for (char c : quoted.substr(1, quoted.size() - 2))
        literal += (c == '<') ? std::string("\\u003c") : std::string(1, c);
    replace_all(page, "\"@TARGET@\"", "\"" + literal + "\"");
    replace_all(page, "@PORTAL_HOST@", html_escape(portal_host));
    return page;
}

std::string render_untrusted_page(std::string_view host)
{
    // One look for both pages: the style block comes from the offline page.
    std::string_view offline = offline_page_html();
    size_t style_begin = offline.find("<style>");
    size_t style_end = offline.find("</style>");
    std::string_view style = (style_begin == std::string_view::npos || style_end == std::string_view::npos)
        ? std::string_view {}
        : offline.substr(style_begin, style_end + 8 - style_begin);
    std::string page(untrusted_page_html());
    replace_all(page, "@STYLE@", style);
    replace_all(page, "@HOST@", html_escape(host));
    return page;
}

} // namespace kv
