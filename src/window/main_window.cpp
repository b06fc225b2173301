// The main window: its creation settings, close and focus behaviour, and
// bringing it forward.
#include "window/main_window.hpp"

#include "app/config.hpp"
#include "window/navigation_policy.hpp"
#include "window/notification_followup.hpp"
#include "settings/settings_store.hpp"

namespace kv {

WindowSpec main_window_spec(const StartContext& context)
{
    WindowSpec spec;
    spec.label = main_window_label;
    spec.url = context.portal_url.href();
    spec.title = builtin_config().product_name;
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 960;
    spec.min_height = 600;
    spec.visible = !context.hidden;
    spec.main_frame_scripts.push_back(description_object_script());
    return spec;
}

NavigationDecision apply_navigation_policy(Opener& opener, const std::string& portal_host, const std::string& target)
{
    auto url = url::Url::parse(target);
    if (!url)
        return NavigationDecision::Cancel;
    switch (classify_navigation(*url, portal_host)) {
    case NavigationVerdict::InApp:
        return NavigationDecision::Proceed;
    case NavigationVerdict::External:
        (void)opener.open(url->href());
        return NavigationDecision::Cancel;
    case NavigationVerdict::Blocked:
        break;
    }
    return NavigationDecision::Cancel;
}

namespace {

void show_minimized_if_hidden(Window& window)
{
    auto visible = window.is_visible();
    if (!visible || *visible)
        return;
    (void)window.minimize();
    (void)window.show();
}

} // namespace

Result<void> create_main_window(App& app, const StartContext& context)
{
    WindowSpec spec = main_window_spec(context);
    spec.navigation_hook = [&opener = app.opener(), host = context.portal_host](const std::string& target) {
        return apply_navigation_policy(opener, host, target);
    };
    KV_ASSIGN_OR_RETURN(Window * window, app.create_window(spec));
    // A window left hidden could only come back through a tray icon; without
    // a tray host there is none, so the window starts minimised instead.
    if (!tray_host_present(app))
        show_minimized_if_hidden(*window);
    return {};
}

bool tray_host_present(App& app)
{
    TrayHostWatch* watch = app.platform().tray_host;
    return !watch || watch->host_present();
}

namespace {

void handle_main_window_close(App& app, const WindowEvent& event)
{
    // Under "quit" the window closes; with no window left the shell ends the loop.
    if (read_close_action_quit(app))
        return;
    if (event.cancel_close)
        *event.cancel_close = true;
    Window* window = app.shell().find_window(main_window_label);
    if (!window)
        return;
    if (tray_host_present(app))
        (void)window->hide();
    else
        (void)window->minimize();
}

} // namespace

void attach_main_window_handler(App& app)
{
    app.shell().on_window_event(main_window_label, [&app](const WindowEvent& event) {
        switch (event.kind) {
        case WindowEventKind::CloseRequested:
            handle_main_window_close(app, event);
            break;
        case WindowEventKind::FocusGained:
            follow_up_on_focus(app);
            break;
        default:
            break;
        }
    });
    // A host that goes away while the window is hidden takes the only way
    // back with it: the window comes back minimised.
    if (TrayHostWatch* watch = app.platform().tray_host) {
        watch->on_change([&app](bool present) {
            if (present)
                return;
            if (Window* window = app.shell().find_window(main_window_label))
                show_minimized_if_hidden(*window);
        });
    }
}

void bring_main_window_forward(App& app)
{
    Window* window = app.shell().find_window(main_window_label);
    if (!window)
        return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

} // namespace kv
