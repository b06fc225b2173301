// The tray icon as an application indicator. The library has no stable
// development package on every distribution and is absent on some systems, so
// it is opened with dlopen and the few functions used are declared here.
#include "platform/tray/tray_indicator.hpp"

#include "base/atomic_file.hpp"
#include "app/config.hpp"
#include "platform/glib/gref.hpp"
#include "platform/glib/private_icon.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

// The library's enum values (AppIndicatorCategory, AppIndicatorStatus).
constexpr int category_application_status = 0;
constexpr int status_active = 1;

struct IndicatorLibrary {
    GType (*get_type)();
    GObject* (*new_with_path)(const char* id, const char* icon_name, int category, const char* icon_theme_path);
    void (*set_status)(GObject* indicator, int status);
    void (*set_menu)(GObject* indicator, GtkMenu* menu);
    void (*set_title)(GObject* indicator, const char* title);
};

constexpr const char* library_names[] = { "libayatana-appindicator3.so.1", "libappindicator3.so.1" };

Result<IndicatorLibrary> open_library()
{
    std::string reasons;
    for (const char* name : library_names) {
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : name);
            continue;
        }
        // Never closed: the library registers GObject types that cannot be unloaded.
        IndicatorLibrary library {
            reinterpret_cast<decltype(library.get_type)>(::dlsym(handle, "app_indicator_get_type")),
            reinterpret_cast<decltype(library.new_with_path)>(::dlsym(handle, "app_indicator_new_with_path")),
            reinterpret_cast<decltype(library.set_status)>(::dlsym(handle, "app_indicator_set_status")),
            reinterpret_cast<decltype(library.set_menu)>(::dlsym(handle, "app_indicator_set_menu")),
            reinterpret_cast<decltype(library.set_title)>(::dlsym(handle, "app_indicator_set_title")),
        };
        if (library.get_type && library.new_with_path && library.set_status && library.set_menu && library.set_title)
            return library;
        reasons += std::string(reasons.empty() ? "" : "; ") + name + ": missing functions";
    }
    return fail("no tray library could be loaded (libayatana-appindicator3.so.1 or libappindicator3.so.1): " + reasons);
}

Result<IndicatorLibrary> const& indicator_library()
{
    static const Result<IndicatorLibrary> library = open_library();
    return library;
}

// With no tray host the library falls back, after a moment, to a legacy
// status icon; on Wayland that icon cannot exist, and GTK reports criticals
// about its missing widget. The fallback is a class function: clearing it
// keeps the item exported for a host that comes later. The slot follows the
// eight signal slots after GObjectClass in the library's class struct;
// it is cleared only when both it and the next one point into the library.
void disable_status_icon_fallback(const IndicatorLibrary& library)
{
    auto* klass = static_cast<GObjectClass*>(g_type_class_ref(library.get_type()));
    GTypeQuery query {};
    g_type_query(library.get_type(), &query);
    using Slot = void (*)();
    constexpr size_t fallback_offset = sizeof(GObjectClass) + 8 * sizeof(Slot);
    if (query.class_size >= fallback_offset + 2 * sizeof(Slot)) {
        auto* slots = reinterpret_cast<Slot*>(reinterpret_cast<char*>(klass) + fallback_offset);
        Dl_info own {}, fallback {}, unfallback {};
        bool ours = ::dladdr(reinterpret_cast<void*>(library.get_type), &own) && slots[0] && slots[1]
            && ::dladdr(reinterpret_cast<void*>(slots[0]), &fallback)
            && ::dladdr(reinterpret_cast<void*>(slots[1]), &unfallback) && fallback.dli_fbase == own.dli_fbase
            && unfallback.dli_fbase == own.dli_fbase;
        if (ours) {
            slots[0] = nullptr;
            slots[1] = nullptr;
        }
    }
    // The class stays referenced: indicators are made from it until the end.
}

// With no tray host on X11 the library falls back, a moment after the
// indicator is made, to a legacy status icon, and adds the icon's folder to
// GTK's icon theme then. That change restyles and redraws every window; a
// redraw of the main window while its first page is still loading waits for
// the web process (up to half a second without GPU compositing), which waits
// for the page's response policy, which waits for the main loop: about every
// other start lost that half second. Added now, before the main window is
// first drawn, the folder is already in the theme when the library looks, and
// its fallback changes nothing.
void add_to_icon_theme(const std::string& folder)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme)
        return;
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i)
        present = g_strcmp0(path[i], folder.c_str()) == 0;
    g_strfreev(path);
    if (!present)
        gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// A tray that shows nothing: used when no indicator library is installed.
// Its items keep no state; the program runs as on a desktop without a tray.
class AbsentItem final : public TrayItem {
public:
    Result<void> set_text(const std::string&) override { return {}; }
    Result<void> set_checked(bool) override { return {}; }
    Result<void> set_enabled(bool) override { return {}; }
};

class AbsentTray final : public TrayIcon {
public:
    explicit AbsentTray(const TraySpec& spec)
    {
        for (auto const& entry : spec.entries) {
            if (entry.kind != TrayEntryKind::Separator)
                m_items[entry.id] = std::make_shared<AbsentItem>();
        }
    }
    Result<void> set_tooltip(const std::string&) override { return {}; }
    std::shared_ptr<TrayItem> item(const std::string& id) override
    {
        auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, std::shared_ptr<AbsentItem>> m_items;
};

struct IconFile {
    std::string theme_path;
    std::string name; // empty: no image
};

// Writes the built-in window icon as a PNG; the indicator takes an icon name
// and a directory to look it up in.
Result<IconFile> write_icon()
{
    // Without a built-in icon the tray item has no image.
    if (default_window_icon_rgba().empty())
        return IconFile {};
    std::string name = builtin_config().identifier + "-tray";
    auto written = write_private_icon_png(name, "tray");
    if (!written)
        return fail("the tray icon could not be created: " + written.error().message);
    return IconFile { written->parent_path().string(), name };
}

// Runs a change on the main-loop thread and waits for it when called elsewhere.
Result<void> on_main(MainLoop& loop, std::function<Result<void>()> change)
{
    return run_on_main<Result<void>>(loop, std::move(change));
}

// What the "activate" handler of one menu item needs.
struct MenuTarget {
    std::shared_ptr<std::function<void(const std::string&)>> on_menu;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) noexcept
{
    auto* target = static_cast<MenuTarget*>(data);
    if (*target->on_menu)
        (*target->on_menu)(target->id);
}

class IndicatorItem final : public TrayItem, public std::enable_shared_from_this<IndicatorItem> {
public:
    IndicatorItem(MainLoop& loop, GRef<GtkWidget> widget, gulong activate_handler)
        : m_loop(loop)
        , m_widget(std::move(widget))
        , m_activate_handler(activate_handler)
    {
    }

    Result<void> set_text(const std::string& text) override
    {
        return on_main(m_loop, [self = shared_from_this(), text] {
            gtk_menu_item_set_label(GTK_MENU_ITEM(self->m_widget.get()), text.c_str());
            return Result<void> {};
        });
    }

    Result<void> set_checked(bool checked) override
    {
        return on_main(m_loop, [self = shared_from_this(), checked]() -> Result<void> {
            GtkWidget* widget = self->m_widget.get();
            if (!GTK_IS_CHECK_MENU_ITEM(widget))
                return fail("the menu item has no check mark");
            // Setting the mark activates the item; that must not look like the user's choice.
            g_signal_handler_block(widget, self->m_activate_handler);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
            g_signal_handler_unblock(widget, self->m_activate_handler);
            return {};
        });
    }

    Result<void> set_enabled(bool enabled) override
    {
        return on_main(m_loop, [self = shared_from_this(), enabled] {
            gtk_widget_set_sensitive(self->m_widget.get(), enabled);
            return Result<void> {};
        });
    }

private:
    MainLoop& m_loop;
    GRef<GtkWidget> m_widget;
    gulong m_activate_handler;
};

// What an indicator is made from; kept to make it anew.
struct IndicatorSetup {
    std::string id;
    IconFile icon;
};

Result<GRef<GObject>> new_indicator(
    const IndicatorLibrary& library, const IndicatorSetup& setup, GtkWidget* menu, const std::string& title)
{
    auto indicator = GRef<GObject>::adopt(library.new_with_path(setup.id.c_str(), setup.icon.name.c_str(),
        category_application_status, setup.icon.theme_path.empty() ? nullptr : setup.icon.theme_path.c_str()));
    if (!indicator)
        return fail("the tray icon could not be created");
    library.set_title(indicator.get(), title.c_str());
    library.set_menu(indicator.get(), GTK_MENU(menu));
    library.set_status(indicator.get(), status_active);
    return indicator;
}

// The library (libayatana-appindicator3 0.5.92 at least) starts two
// independent asynchronous calls for a new indicator: one fetches the session
// bus, the other watches for the StatusNotifierWatcher, and when the watcher
// is seen it makes its watcher proxy on the connection the first call stored.
// When the watcher's answer comes first (the bus fetch takes a trip through a
// worker thread, the answer a round trip on the bus: under load, or at a login
// where the panel starts with the program), the library hands no connection to
// g_dbus_proxy_new and never registers the item, until the watcher restarts.
// The assertion that g_dbus_proxy_new then logs is the only trace of it, so
// the tray listens for it and makes the indicator anew.
constexpr const char* gio_log_domain = "GLib-GIO";
constexpr const char* lost_proxy_message = "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";

class IndicatorTray final : public TrayIcon {
public:
    IndicatorTray(MainLoop& loop, IndicatorSetup setup, GRef<GObject> indicator, GRef<GtkWidget> menu,
        std::map<std::string, std::shared_ptr<IndicatorItem>> items, std::string tooltip)
        : m_loop(loop)
        , m_setup(std::move(setup))
        , m_indicator(std::move(indicator))
        , m_menu(std::move(menu))
        , m_items(std::move(items))
        , m_tooltip(std::move(tooltip))
        , m_log_handler(g_log_set_handler(gio_log_domain,
              static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
              on_gio_critical, this))
    {
    }

    ~IndicatorTray() override { g_log_remove_handler(gio_log_domain, m_log_handler); }

    // Indicator hosts show no tooltip; the item's title is the nearest thing
    // they do show (as its name or hover text), so the text goes there too.
    Result<void> set_tooltip(const std::string& text) override
    {
        return on_main(m_loop, [this, text] {
            m_tooltip = text;
            indicator_library()->set_title(m_indicator.get(), text.c_str());
            return Result<void> {};
        });
    }

    std::shared_ptr<TrayItem> item(const std::string& id) override
    {
        auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }

private:
    // Any thread. The library's watcher callback runs on the main loop, so
    // only an assertion there can be its; every other message goes on as usual.
    static void on_gio_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) noexcept
    {
        auto* self = static_cast<IndicatorTray*>(data);
        if (g_strcmp0(message, lost_proxy_message) != 0 || !self->m_loop.on_main_thread()) {
            g_log_default_handler(domain, level, message, nullptr);
            return;
        }
        if (!self->m_renew)
            self->m_renew = SourceGuard(g_idle_add(renew, self));
    }

    static gboolean renew(gpointer data) noexcept
    {
        auto* self = static_cast<IndicatorTray*>(data);
        self->m_renew.release();
        std::fputs("Korvane Ops: das Tray-Symbol wird neu angemeldet (die Tray-Bibliothek fand den Tray-Dienst vor "
                   "ihrer Busverbindung)\n",
            stderr);
        // The library keeps a reference of its own to the old indicator (for
        // the proxy it never made), so it stays; disposing takes its item and
        // menu off the bus before the new one puts them there, and a bus
        // connection that reaches it later finds no menu and exports nothing.
        g_object_run_dispose(self->m_indicator.get());
        auto fresh = new_indicator(*indicator_library(), self->m_setup, self->m_menu.get(), self->m_tooltip);
        if (!fresh)
            std::fprintf(stderr, "Korvane Ops: kein Tray-Symbol (%s)\n", fresh.error().message.c_str());
        else
            self->m_indicator = std::move(*fresh);
        return G_SOURCE_REMOVE;
    }

    MainLoop& m_loop;
    IndicatorSetup m_setup;
    GRef<GObject> m_indicator;
    GRef<GtkWidget> m_menu;
    std::map<std::string, std::shared_ptr<IndicatorItem>> m_items;
    std::string m_tooltip;
    guint m_log_handler;
    SourceGuard m_renew;
};

GtkWidget* new_menu_widget(const TrayEntrySpec& entry)
{
    switch (entry.kind) {
    case TrayEntryKind::Separator:
        return gtk_separator_menu_item_new();
    case TrayEntryKind::Check: {
        GtkWidget* widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        return widget;
    }
    case TrayEntryKind::Plain:
        break;
    }
    return gtk_menu_item_new_with_label(entry.text.c_str());
}

} // namespace

bool indicator_library_available() { return indicator_library().has_value(); }

Result<std::unique_ptr<TrayIcon>> create_indicator_tray(MainLoop& loop, const TraySpec& spec)
{
    auto const& library = indicator_library();
    if (!library) {
        // The package only recommends the library: start without a tray.
        std::fprintf(stderr, "Korvane Ops: kein Tray-Symbol (%s); das Fenster wird minimiert statt versteckt\n",
            library.error().message.c_str());
        return std::unique_ptr<TrayIcon>(std::make_unique<AbsentTray>(spec));
    }
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
        disable_status_icon_fallback(*library);
#endif
    KV_ASSIGN_OR_RETURN(IconFile icon, write_icon());
    if (!icon.theme_path.empty())
        add_to_icon_theme(icon.theme_path);

    auto on_menu = std::make_shared<std::function<void(const std::string&)>>(spec.on_menu);
    auto menu = GRef<GtkWidget>::adopt(gtk_menu_new());
    std::map<std::string, std::shared_ptr<IndicatorItem>> items;
    for (auto const& entry : spec.entries) {
        auto widget = GRef<GtkWidget>::adopt(new_menu_widget(entry));
        if (!widget)
            return fail("the tray menu item could not be created: " + entry.id);
        gtk_widget_set_sensitive(widget.get(), entry.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget.get());
        if (entry.kind == TrayEntryKind::Separator)
            continue;
        gulong handler = g_signal_connect_data(widget.get(), "activate", G_CALLBACK(on_activate),
            new MenuTarget { on_menu, entry.id },
            [](gpointer data, GClosure*) noexcept { delete static_cast<MenuTarget*>(data); }, GConnectFlags(0));
        items[entry.id] = std::make_shared<IndicatorItem>(loop, widget, handler);
    }
    gtk_widget_show_all(menu.get());

    // The indicator's id names its D-Bus path and the hosts' per-item settings,
    // so it is fixed: the package name and the tray id ("korvane-ops-main"),
    // never the program name, which is set elsewhere and may change.
    IndicatorSetup setup { builtin_config().package_name + "-" + spec.id, std::move(icon) };
    KV_ASSIGN_OR_RETURN(auto indicator, new_indicator(*library, setup, menu.get(), spec.tooltip));
    // Indicator hosts open the menu on a left click by themselves
    // (menu_on_left_click); the icon has no click action of its own.
    return std::unique_ptr<TrayIcon>(std::make_unique<IndicatorTray>(
        loop, std::move(setup), std::move(indicator), std::move(menu), std::move(items), spec.tooltip));
}

} // namespace kv::platform
