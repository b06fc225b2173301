// The main window: its creation settings, close and focus behaviour, and
// bringing it forward.
#include "window/main_window.hpp"

#include "app/config.hpp"
#include "page/builtin_pages.hpp"
#include "page/client_certificates.hpp"
#include "page/load_failure.hpp"
#include "page/navigation_policy.hpp"
#include "window/notification_followup.hpp"
#include "page/rendering.hpp"
#include "window/site_data.hpp"
#include "page/zoom.hpp"
#include "settings/settings_store.hpp"

namespace kv {

WindowSpec main_window_spec(const StartContext& context)
{
    WindowSpec spec;
    spec.label = main_window_label;
    spec.url = context.clear_site_data ? blank_page : context.portal_url.href();
    spec.title = builtin_config().product_name;
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 960;
    spec.min_height = 600;
    spec.visible = !context.hidden;
    spec.main_frame_scripts.push_back(description_object_script());
    return spec;
}

NavigationDecision apply_navigation_policy(
    Opener& opener, const NavigationRules& rules, const NavigationRequest& request)
{
    auto url = url::Url::parse(request.url);
    if (!url)
        return NavigationDecision::Cancel;
    // The program's own pages: only where it sent the window itself. A step
    // through the history is a page's as often as the user's.
    if (is_shell_content(*url)) {
        const bool opened = rules.builtin_pages && rules.builtin_pages->opened(*url);
        return opened && !request.history_step ? NavigationDecision::Proceed : NavigationDecision::Cancel;
    }
    switch (classify_navigation(*url, rules.portal_host, rules.signin_hosts)) {
    case NavigationVerdict::InApp:
    case NavigationVerdict::SignIn:
        return NavigationDecision::Proceed;
    case NavigationVerdict::External:
        if (request.user_gesture || request.frame == NavigationFrame::Main) {
            (void)opener.open(url->href());
            return NavigationDecision::Cancel;
        }
        // A frame's load starts no program by itself. Whether the main frame
        // navigates shows only once its load has started, which a web
        // address allows without showing anything; other schemes have no
        // such start, and a program they would open cannot be taken back.
        if (request.frame == NavigationFrame::Unknown && (url->scheme() == "https" || url->scheme() == "http"))
            return NavigationDecision::ProceedUntilFrameKnown;
        return NavigationDecision::Cancel;
    case NavigationVerdict::Blocked:
        break;
    }
    return NavigationDecision::Cancel;
}

NewWindowDecision apply_new_window_policy(Opener& opener, Window* main, const std::string& portal_host,
    std::span<const std::string> signin_hosts, const NewWindowRequest& request)
{
    auto url = url::Url::parse(request.url);
    if (!url)
        return NewWindowDecision::Ignore;
    const NewWindowAction action = decide_new_window(*url, portal_host, signin_hosts,
        request.popup ? NewWindowKind::PopUp : NewWindowKind::Plain,
        request.user_gesture ? UserGesture::Yes : UserGesture::No);
    switch (action) {
    case NewWindowAction::LoadInMain:
        if (main)
            (void)main->load_url(url->href());
        break;
    case NewWindowAction::OpenExternal:
        (void)opener.open(url->href());
        break;
    case NewWindowAction::OpenPopUp:
        return NewWindowDecision::OpenPopUp;
    case NewWindowAction::Nothing:
        break;
    }
    return NewWindowDecision::Ignore;
}

std::vector<std::string> description_object_exclusions(
    std::string_view portal_host, std::span<const std::string> signin_hosts)
{
    std::vector<std::string> patterns;
    for (const std::string& entry : signin_hosts) {
        // The web view's patterns name hosts without ports.
        std::string host = entry;
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos)
            host.resize(colon);
        if (is_portal_host(host, portal_host))
            continue;
        patterns.push_back("https://" + host + "/*");
    }
    return patterns;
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
    spec.software_rendering = use_software_rendering(read_rendering_setting(app), gpu_render_node_present());
    std::vector<std::string> signin_hosts;
    for (auto& host : signin_hosts_in_force(builtin_config().signin_hosts, policy_of(app).signin_hosts))
        signin_hosts.push_back(std::move(host.value));
    spec.main_frame_scripts_excluded = description_object_exclusions(context.portal_host, signin_hosts);
    // The built-in pages live as long as the program; a second main window
    // (there is none) would share them.
    (void)app.state().manage<BuiltinPages>(context.portal_host, context.portal_url.href());
    BuiltinPages* pages = app.state_of<BuiltinPages>();
    app.shell().set_builtin_content([pages](const std::string& address) { return pages->document(address); });
    spec.navigation_hook
        = [&opener = app.opener(), rules = NavigationRules { context.portal_host, signin_hosts, pages }](
              const NavigationRequest& request) { return apply_navigation_policy(opener, rules, request); };
    spec.new_window_hook = [&app, host = context.portal_host, signin_hosts](const NewWindowRequest& request) {
        return apply_new_window_policy(
            app.opener(), app.shell().find_window(main_window_label), host, signin_hosts, request);
    };
    spec.load_failure_hook = [host = context.portal_host, pages](const LoadError& error) -> std::optional<std::string> {
        auto page = load_failure_page(error.url, error.domain, error.code, host);
        if (!page)
            return std::nullopt;
        return pages->open(*page);
    };
    spec.crashed_page_hook
        = [pages](const std::string& address) { return pages->open({ BuiltinPageKind::Crashed, address }); };
    add_client_certificate_hooks(spec, policy_of(app), context.portal_host, pages);
    // One zoom for the whole program, kept across starts.
    spec.zoom = valid_zoom(read_zoom(app).value_or(default_zoom));
    spec.zoom_changed = [&app](double zoom) { write_zoom(app, zoom); };
    spec.open_externally = [&opener = app.opener()](const std::string& url) { (void)opener.open(url); };
    KV_ASSIGN_OR_RETURN(Window * window, app.create_window(spec));
    // A window left hidden could only come back through a tray icon; without
    // a tray host there is none, so the window starts minimised instead.
    if (!tray_host_present(app))
        show_minimized_if_hidden(*window);
    if (context.clear_site_data)
        clear_site_data_then_load(app, context.portal_url.href());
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
