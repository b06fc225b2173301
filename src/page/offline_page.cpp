// The built-in offline page, filled in with the portal's host and URL.
#include "page/offline_page.hpp"

#include "url/url.hpp"
#include "page/navigation_policy.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"
#include "url/url.hpp"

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

bool is_builtin_page_address(std::string_view address)
{
    auto url = url::Url::parse(address);
    return url && url->scheme() == shell_content_scheme && url->hostname() == shell_content_host
        && (url->pathname() == "/index.html" || url->pathname() == "/untrusted.html");
}

std::string render_offline_page(std::string_view portal_host, std::string_view portal_url)
{
    std::string page(offline_page_html());
    // Inside the script the URL is a string literal; "<" is escaped so that
    // no text can close the script element.
    std::string quoted = js_quote(portal_url);
    std::string literal;
    for (char c : quoted.substr(1, quoted.size() - 2))
        literal += (c == '<') ? std::string("\\u003c") : std::string(1, c);
    replace_all(page, "\"@PORTAL_URL@\"", "\"" + literal + "\"");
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

std::optional<std::string> builtin_page(std::string_view address, std::string_view portal_host, std::string_view portal_url)
{
    if (!is_builtin_page_address(address))
        return std::nullopt;
    auto url = url::Url::parse(address);
    std::string path = url->pathname();
    if (path == "/index.html")
        return render_offline_page(portal_host, portal_url);
    if (path == "/untrusted.html") {
        for (auto const& [name, value] : url::form_urlencoded_parse(url->query().value_or("")))
            if (name == "host")
                return render_untrusted_page(value);
        return render_untrusted_page("");
    }
    return std::nullopt;
}

} // namespace kv
