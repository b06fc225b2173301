// The built-in offline page, filled in with the portal's host and URL.
#include "window/offline_page.hpp"

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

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

bool is_builtin_page_address(std::string_view address)
{
    auto url = url::Url::parse(address);
    return url && url->scheme() == shell_content_scheme && url->hostname() == shell_content_host
        && url->pathname() == "/index.html";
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

} // namespace kv
