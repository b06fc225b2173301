// The documents of the built-in pages.
#include "page/offline_page.hpp"

#include "app/config.hpp"
#include "app/start_context.hpp"

namespace kv {
namespace {

// Each search resumes after the inserted value, so a value that contains the token is not scanned
// again; every occurrence in the original text is replaced.
void replace_all(std::string& text, std::string_view token, std::string_view value)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

// A string literal for the inside of a script element: "<" is escaped so
// that no text can close the element.
std::string script_string(std::string_view text)
{
    std::string literal;
    for (char c : js_quote(text))
        literal += (c == '<') ? std::string("\\u003c") : std::string(1, c);
    return literal;
}

// One look for every built-in page: the style block of the offline page.
std::string_view offline_page_style()
{
    std::string_view offline = offline_page_html();
    // With either tag missing the result is empty, and @STYLE@ is then simply removed.
    size_t style_begin = offline.find("<style>");
    size_t style_end = offline.find("</style>");
    if (style_begin == std::string_view::npos || style_end == std::string_view::npos)
        return {};
    // Adding 8, the length of "</style>", makes the slice run from "<style>" through the closing
    // tag.
    return offline.substr(style_begin, style_end + 8 - style_begin);
}

} // namespace

// Only these five characters change, so "a<b" gives "a&lt;b"; every other byte is copied as it is.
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
    // The token includes its quotes, so the quoted script literal replaces the whole string in the
    // template. The host goes in as escaped text.
    replace_all(page, "\"@TARGET@\"", script_string(target));
    replace_all(page, "@PORTAL_HOST@", html_escape(portal_host));
    return page;
}

namespace {

struct TrustPageText {
    std::string_view heading;
    std::string_view message; // @HOST@ names the host
    std::string_view message_en;
};

// @HOST@ is replaced last because the messages inserted before it contain @HOST@ themselves.
// Heading and messages go in unescaped, since they carry span markup; only the host is escaped.
std::string render_trust_page(std::string_view host, const TrustPageText& text)
{
    std::string page(untrusted_page_html());
    replace_all(page, "@STYLE@", offline_page_style());
    replace_all(page, "@HEADING@", text.heading);
    replace_all(page, "@MESSAGE@", text.message);
    replace_all(page, "@MESSAGE_EN@", text.message_en);
    replace_all(page, "@HOST@", html_escape(host));
    return page;
}

} // namespace

std::string render_untrusted_page(std::string_view host)
{
    return render_trust_page(host,
        { "Verbindung nicht vertrauenswürdig",
            "Die App hat die Verbindung zu <span class=\"host\">@HOST@</span> abgebrochen: Das Zertifikat des "
            "Servers ist nicht vertrauenswürdig. Die Seite wird nicht geladen. Bitte wenden Sie sich an Ihre "
            "IT-Betreuung.",
            "Korvane Ops stopped the connection to <span class=\"host\">@HOST@</span>: the server's certificate "
            "is not trusted, so the page is not loaded." });
}

std::string render_certificate_missing_page(std::string_view host)
{
    return render_trust_page(host,
        { "Zertifikat nicht gefunden",
            "Für diese Seite ist ein Zertifikat nötig, das auf diesem Computer nicht gefunden wurde. "
            "<span class=\"host\">@HOST@</span> wird nicht geladen. Stecken Sie Ihre Smartcard ein und laden Sie "
            "die Seite neu, oder wenden Sie sich an Ihre IT-Betreuung.",
            "<span class=\"host\">@HOST@</span> asks for a client certificate that was not found on this "
            "computer, so the page is not loaded." });
}

std::string render_crashed_page(std::string_view target)
{
    // Same style and same script-literal target as the offline page.
    std::string page(crashed_page_html());
    replace_all(page, "@STYLE@", offline_page_style());
    replace_all(page, "\"@TARGET@\"", script_string(target));
    return page;
}

} // namespace kv
