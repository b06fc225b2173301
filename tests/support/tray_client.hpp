// A desktop's side of the indicator tray on the session bus: a connection of
// its own, the exported menu read and clicked as a tray host does, and the
// item's properties. Used from a test's worker thread while the program's
// main loop runs.
#pragma once

#include <chrono>
#include <gio/gio.h>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace kv::fake {

inline constexpr const char* tray_item_path = "/org/ayatana/NotificationItem/korvane_ops_main";
inline constexpr const char* tray_menu_path = "/org/ayatana/NotificationItem/korvane_ops_main/Menu";

// A connection to the session bus apart from the program's shared one.
inline GDBusConnection* new_session_connection()
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

template<class F> bool wait_until(F&& predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct MenuEntry {
    int32_t id = 0;
    std::string label;
    bool enabled = true;
    int32_t toggle_state = -1;
};

class TrayClient {
public:
    explicit TrayClient(std::string owner)
        : m_owner(std::move(owner))
        , m_bus(new_session_connection())
    {
    }
    ~TrayClient()
    {
        if (m_bus)
            g_object_unref(m_bus);
    }
    TrayClient(const TrayClient&) = delete;
    TrayClient& operator=(const TrayClient&) = delete;

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, const char* reply)
    {
        return g_dbus_connection_call_sync(m_bus, m_owner.c_str(), path, interface, method, args,
            reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    }

    // Top-level entries by label; empty while the menu is not exported.
    std::map<std::string, MenuEntry> layout()
    {
        std::map<std::string, MenuEntry> entries;
        GVariant* reply = call(tray_menu_path, "com.canonical.dbusmenu", "GetLayout",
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
        GVariant* reply = call(tray_menu_path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    std::string item_property(const char* name)
    {
        GVariant* reply = call(tray_item_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!reply)
            return "<unreadable>";
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text
            = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

private:
    std::string m_owner;
    GDBusConnection* m_bus = nullptr;
};

} // namespace kv::fake
