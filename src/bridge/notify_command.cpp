// desktop_notify: shows a desktop notification and remembers where it
// points, for the follow-up when the user turns to the main window.
#include "bridge/handlers.hpp"

#include "window/main_window.hpp"
#include "page/navigation_policy.hpp"
#include "app/shell_state.hpp"

#include <string_view>

namespace kv {
namespace {

constexpr size_t title_limit = 120;
constexpr size_t body_limit = 400;

// The first `limit` Unicode scalar values of `text`. The text comes from
// JSON and is valid UTF-8, so counting the bytes that start a sequence
// counts scalar values.
std::string first_scalar_values(const std::string& text, size_t limit)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool starts_scalar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_scalar && count++ == limit)
            return text.substr(0, i);
    }
    return text;
}

// The target of a notification: the address relative to the portal origin,
// kept only when it belongs inside the main window.
std::optional<url::Url> notification_target(const url::Url& origin, const std::optional<std::string>& address)
{
    if (!address)
        return std::nullopt;
    auto target = url::Url::parse(*address, &origin);
    if (!target || classify_navigation(*target, origin.hostname()) != NavigationVerdict::InApp)
        return std::nullopt;
    return target;
}

// The main window had the focus and was visible; a failed query counts as no.
bool main_window_active(App& app)
{
    Window* window = app.shell().find_window(main_window_label);
    if (!window)
        return false;
    auto focused = window->is_focused();
    if (!focused || !*focused)
        return false;
    auto visible = window->is_visible();
    return visible && *visible;
}

} // namespace

void handle_desktop_notify(App& app, const CommandArgs& args, Responder responder)
{
    std::string title = first_scalar_values(args.string("title").value_or(""), title_limit);
    std::string body = first_scalar_values(args.string("body").value_or(""), body_limit);
    if (auto shown = app.notifier().notify(title, body); !shown) {
        responder.reject(shown.error().message);
        return;
    }
    Shell* shell = app.state_of<Shell>();
    if (!shell) {
        responder.resolve(nullptr);
        return;
    }
    auto target = notification_target(shell->origin, args.string("url"));
    bool window_was_active = main_window_active(app);
    auto posted_at = app.clock().monotonic_now();
    shell->notification_target.with([&](NotificationTarget& record) {
        record.url = std::move(target);
        record.posted_at = posted_at;
        record.window_was_active = window_was_active;
    });
    responder.resolve(nullptr);
}

} // namespace kv
