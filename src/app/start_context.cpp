// What the start knows before anything runs: the portal's addresses, the
// hidden-start flag, and the description object the main frame gets.
#include "app/start_context.hpp"

#include "app/config.hpp"

namespace kv {

namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view wanted)
{
    // The program path is no option, as for --automation.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == wanted)
            return true;
    }
    return false;
}

} // namespace

bool has_hidden_flag(const std::vector<std::string>& args) { return has_argument(args, "--hidden"); }

bool has_clear_site_data_flag(const std::vector<std::string>& args) { return has_argument(args, clear_site_data_argument); }

bool has_quit_flag(const std::vector<std::string>& args) { return has_argument(args, "--quit"); }

Result<StartContext> make_start_context(const std::string& portal_url, const std::vector<std::string>& args)
{
    // 1. The built-in portal URL; it always parses with the shipped value.
    auto url = url::Url::parse(portal_url);
    if (!url)
        return fail("invalid portal URL: " + portal_url);
    StartContext context { *url, url->with_root_path(), {}, false };
    // 3. The host of the origin, or the built-in host text when it has none.
    context.portal_host = context.portal_origin.hostname();
    if (context.portal_host.empty())
        context.portal_host = url->hostname();
    // 4. The hidden-start flag.
    context.hidden = has_hidden_flag(args);
    context.clear_site_data = has_clear_site_data_flag(args);
    return context;
}

std::string js_quote(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string description_object_script()
{
    auto const& config = builtin_config();
    return "window.__KV_OPS_DESKTOP__ = Object.freeze({ version: " + js_quote(config.version)
        + ", platform: " + js_quote("linux") + ", channel: " + js_quote("download") + " });";
}

} // namespace kv
