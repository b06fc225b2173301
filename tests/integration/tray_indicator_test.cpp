// The indicator tray against the real indicator library on a private session
// bus: the menu it exports over com.canonical.dbusmenu, item changes from a
// worker thread, clicks, and program-made check changes that must not look
// like clicks.
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/tray/tray_indicator.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kv::platform {
namespace {

constexpr const char* item_path = "/org/ayatana/NotificationItem/korvane_ops_main";
constexpr const char* menu_path = "/org/ayatana/NotificationItem/korvane_ops_main/Menu";

struct MenuEntry {
    int32_t id = 0;
    std::string label;
    bool enabled = true;
    int32_t toggle_state = -1;
};

// A desktop's side of the bus: its own connection, used from the test's worker thread.
class TrayClient {
public:
    explicit TrayClient(std::string owner)
        : m_owner(std::move(owner))
    {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        m_bus = g_dbus_connection_new_for_address_sync(address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~TrayClient()
    {
        if (m_bus)
            g_object_unref(m_bus);
    }

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply)
    {
        return g_dbus_connection_call_sync(m_bus, m_owner.c_str(), path, interface, method, args,
            reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    }

    // Top-level entries by label; empty while the menu is not exported.
    std::map<std::string, MenuEntry> layout()
    {
        std::map<std::string, MenuEntry> entries;
        GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!reply)
            return entries;
        GVariant* root = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuEntry entry;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
            const char* label = nullptr;
            gboolean enabled = TRUE;
            g_variant_lookup(props, "label", "&s", &label);
            g_variant_lookup(props, "enabled", "b", &enabled);
            g_variant_lookup(props, "toggle-state", "i", &entry.toggle_state);
            entry.label = label ? label : "";
            entry.enabled = enabled;
            if (!entry.label.empty())
                entries[entry.label] = entry;
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entries;
    }

    void click(int32_t id)
    {
        GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    std::string item_property(const char* name)
    {
        GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!reply)
            return "<unreadable>";
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

private:
    std::string m_owner;
    GDBusConnection* m_bus = nullptr;
};

template<class F>
bool wait_until(F&& predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TraySpec test_spec(std::function<void(const std::string&)> on_menu)
{
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Korvane Ops";
    spec.entries = {
        { TrayEntryKind::Plain, "open", "Korvane Ops öffnen", true, false },
        { TrayEntryKind::Plain, "status", "Verbinde \u2026", false, false },
        { TrayEntryKind::Separator, "", "", true, false },
        { TrayEntryKind::Check, "keep", "Beim Schließen in der Menüleiste bleiben", true, true },
    };
    spec.on_menu = std::move(on_menu);
    return spec;
}

TEST(IndicatorTray, ExportsTheMenuAndCarriesOutChangesFromAnyThread)
{
    // As in the program: the id must not follow the program name.
    g_set_prgname("org.korvane.ops");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkMainLoop loop;
    std::thread::id main_thread = std::this_thread::get_id();

    std::mutex mutex;
    std::vector<std::string> chosen;
    bool chosen_on_main = true;
    auto tray = create_indicator_tray(loop, test_spec([&](const std::string& id) {
        std::lock_guard lock(mutex);
        chosen.push_back(id);
        chosen_on_main = chosen_on_main && std::this_thread::get_id() == main_thread;
    }));
    ASSERT_TRUE(tray) << tray.error().message;
    TrayIcon& icon = **tray;
    EXPECT_EQ(icon.item("separator"), nullptr);
    EXPECT_EQ(icon.item("nothing"), nullptr);

    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    std::string owner = g_dbus_connection_get_unique_name(own);

    std::thread desktop([&] {
        TrayClient client(owner);
        auto finish = [&] { loop.post([&] { loop.exit(0); }); };
        if (!wait_until([&] { return client.layout().size() == 3; })) {
            ADD_FAILURE() << "the menu was not exported";
            return finish();
        }
        auto entries = client.layout();
        EXPECT_TRUE(entries["Korvane Ops öffnen"].enabled);
        EXPECT_FALSE(entries["Verbinde \u2026"].enabled);
        EXPECT_EQ(entries["Beim Schließen in der Menüleiste bleiben"].toggle_state, 1);
        EXPECT_EQ(client.item_property("Title"), "Korvane Ops");
        // Tray hosts keep their per-item settings under this id: it stays.
        EXPECT_EQ(client.item_property("Id"), "korvane-ops-main");

        // From this thread each change waits until the main loop has made it.
        EXPECT_TRUE(icon.item("status")->set_text("Offline · 3 Änderungen warten"));
        EXPECT_TRUE(icon.item("keep")->set_checked(false));
        EXPECT_TRUE(icon.item("open")->set_enabled(false));
        EXPECT_FALSE(icon.item("open")->set_checked(true)); // a plain item has no mark
        EXPECT_TRUE(icon.set_tooltip("Korvane Ops · Offline"));
        entries = client.layout();
        EXPECT_EQ(entries.count("Offline · 3 Änderungen warten"), 1u);
        EXPECT_EQ(entries["Beim Schließen in der Menüleiste bleiben"].toggle_state, 0);
        EXPECT_FALSE(entries["Korvane Ops öffnen"].enabled);
        EXPECT_EQ(client.item_property("Title"), "Korvane Ops · Offline");

        // A click reaches the handler once, on the main loop, and GTK flips the mark.
        client.click(entries["Beim Schließen in der Menüleiste bleiben"].id);
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(mutex);
            return !chosen.empty();
        }));
        EXPECT_EQ(client.layout()["Beim Schließen in der Menüleiste bleiben"].toggle_state, 1);

        // Marks set by the program, on the main loop itself, are not clicks.
        run_on_main<bool>(loop, [&] {
            auto keep = icon.item("keep");
            (void)keep->set_checked(false);
            (void)keep->set_checked(true);
            (void)keep->set_checked(false);
            return true;
        });
        EXPECT_EQ(client.layout()["Beim Schließen in der Menüleiste bleiben"].toggle_state, 0);

        EXPECT_EQ(client.item_property("IconName"), "org.korvane.ops-tray");
        EXPECT_EQ(client.item_property("IconThemePath"), std::string(std::getenv("XDG_RUNTIME_DIR")) + "/org.korvane.ops");
        finish();
    });
    EXPECT_EQ(loop.run(), 0);
    desktop.join();
    g_object_unref(own);

    std::lock_guard lock(mutex);
    EXPECT_EQ(chosen, std::vector<std::string>({ "keep" }));
    EXPECT_TRUE(chosen_on_main);

    // The icon the host loads: a PNG only this user can reach.
    std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "org.korvane.ops";
    struct stat info {};
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto file = dir / "org.korvane.ops-tray.png";
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
    g_object_unref(pixbuf);
}

} // namespace
} // namespace kv::platform
