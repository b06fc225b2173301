// The deep-link handler: validates a korvane-ops:// link and loads its target.
#include "links/deep_link_handler.hpp"

#include "app/config.hpp"
#include "window/main_window.hpp"
#include "window/notification_followup.hpp"
#include "app/shell_state.hpp"

#include <cstdio>

namespace kv {
namespace {

constexpr std::string_view default_path = "/operator";
constexpr std::string_view auth_link_path = "/auth/link/";
constexpr size_t min_token_length = 16;
constexpr size_t max_token_length = 200;

// Resolving removes dot segments ("/operator/../admin", "/operator/%2e%2e/admin"),
// so a text that passes the rule may still land outside the operator area:
// the rule is applied again to the path the resolved address really has.
std::optional<url::Url> resolve_in_operator_area(const url::Url& origin, std::string_view path)
{
    if (!passes_deep_link_path_rule(path))
        return std::nullopt;
    auto target = url::Url::parse(path, &origin);
    if (!target || !passes_deep_link_path_rule(target->pathname()))
        return std::nullopt;
    return target;
}

std::optional<std::string> open_target(const url::Url& origin, const url::FormPairs& params)
{
    std::string path = url::form_first(params, "path").value_or(std::string(default_path));
    auto target = resolve_in_operator_area(origin, path);
    if (!target)
        return std::nullopt;
    return target->href();
}

std::optional<std::string> auth_target(const url::Url& origin, const url::FormPairs& params)
{
    auto token = url::form_first(params, "link");
    if (!token || !is_valid_link_token(*token))
        return std::nullopt;
    std::string next(default_path);
    if (auto given = url::form_first(params, "next"); given && resolve_in_operator_area(origin, *given))
        next = *given;
    std::string query = url::form_urlencoded_serialize({ { "next", next } });
    auto target = url::Url::parse(std::string(auth_link_path) + *token + "?" + query, &origin);
    if (!target)
        return std::nullopt;
    return target->href();
}

} // namespace

bool passes_deep_link_path_rule(std::string_view text)
{
    if (text.empty() || text.front() != '/')
        return false;
    if (text.starts_with("//"))
        return false;
    if (text.find('\\') != std::string_view::npos)
        return false;
    std::string_view rest = text;
    // "/en" counts as a prefix only when a "/" follows it.
    if (rest.starts_with("/en/"))
        rest.remove_prefix(3);
    return rest == "/operator" || rest.starts_with("/operator/") || rest.starts_with("/operator?");
}

bool is_valid_link_token(std::string_view token)
{
    if (token.size() < min_token_length || token.size() > max_token_length)
        return false;
    for (char c : token) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<std::string> deep_link_target(const url::Url& origin, const url::Url& link)
{
    // 1-3. An absolute URL of our scheme whose host is the action, compared exactly.
    if (link.scheme() != builtin_config().deep_link_scheme)
        return std::nullopt;
    url::FormPairs params = url::form_urlencoded_parse(link.query().value_or(""));
    const std::string action = link.hostname();
    // 4. Open a page of the operator area.
    if (action == "open")
        return open_target(origin, params);
    // 5. Hand a link token to the portal's sign-in address.
    if (action == "auth")
        return auth_target(origin, params);
    return std::nullopt;
}

std::optional<std::string> deep_link_target(const url::Url& origin, std::string_view text)
{
    auto link = url::Url::parse(text);
    if (!link)
        return std::nullopt;
    return deep_link_target(origin, *link);
}

bool handle_deep_links(App& app, const std::vector<url::Url>& links, BringForward when)
{
    bool followed = false;
    // Shell.origin never changes once registered; without it nothing is followed.
    if (auto* shell = app.state_of<Shell>()) {
        for (auto const& link : links) {
            auto target = deep_link_target(shell->origin, link);
            if (!target)
                continue;
            followed = true;
            // One line per link followed, naming only its action: a sign-in
            // link's token must not reach a log.
            std::fprintf(stderr, "Korvane Ops: link followed (%s)\n", link.hostname().c_str());
            end_notification_follow_up(app);
            if (Window* window = app.shell().find_window(main_window_label))
                (void)window->load_url(*target);
        }
    }
    if ((followed && when != BringForward::Never) || when == BringForward::Always)
        bring_main_window_forward(app);
    return followed;
}

} // namespace kv
