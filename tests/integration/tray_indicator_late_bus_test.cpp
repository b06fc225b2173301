// The indicator tray when the indicator library sees the StatusNotifierWatcher
// before its own session bus connection has arrived, an order a loaded
// machine (or a login where the panel starts with the program) produces now
// and then. This program holds the library's bus fetch back until the library
// has asked for its watcher proxy, so the order is the same on every run; the
// item must still reach the watcher, with a working menu.
//
// The hold is done by g_bus_get and g_dbus_proxy_new defined below: the test
// program exports them, so the dlopened library binds to them; calls from
// anyone else go straight through.
#include "platform/glib/gtk_main_loop.hpp"
#include "platform/tray/tray_indicator.hpp"
#include "tray_client.hpp"

#include <cstring>
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool called_from_indicator_library(void* return_address)
{
    Dl_info info {};
    return ::dladdr(return_address, &info) && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

// Main thread only: the library's calls and their callbacks run there.
struct HeldBusFetch {
    bool started = false;
    bool proxy_asked = false; // the library wanted its watcher proxy
    bool proxy_asked_before_bus = false;
    bool delivered = false;
    GAsyncReadyCallback callback = nullptr;
    gpointer user_data = nullptr;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr; // set while held
} held;

void deliver_held_fetch()
{
    held.delivered = true;
    GAsyncResult* result = std::exchange(held.result, nullptr);
    held.callback(held.source, result, held.user_data);
    g_object_unref(result);
}

void on_bus_fetched(GObject* source, GAsyncResult* result, gpointer) noexcept
{
    held.source = source;
    held.result = G_ASYNC_RESULT(g_object_ref(result));
    if (held.proxy_asked)
        deliver_held_fetch();
}

} // namespace

extern "C" {

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "g_bus_get"));
    if (held.started || !called_from_indicator_library(__builtin_return_address(0)))
        return real(bus_type, cancellable, callback, user_data);
    held.started = true;
    held.callback = callback;
    held.user_data = user_data;
    real(bus_type, cancellable, on_bus_fetched, nullptr);
}

void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info, const gchar* name,
    const gchar* object_path, const gchar* interface_name, GCancellable* cancellable, GAsyncReadyCallback callback,
    gpointer user_data)
{
    using Real = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
        const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
    static auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
    if (called_from_indicator_library(__builtin_return_address(0)) && !held.proxy_asked) {
        held.proxy_asked = true;
        held.proxy_asked_before_bus = !held.delivered;
        // The fetch goes on once the library is done with this call, and
        // after what the program does about it when idle: on a loaded
        // machine the fetch's worker thread may still be waiting then.
        if (held.result)
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer) noexcept -> gboolean {
                    deliver_held_fetch();
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
    }
    real(connection, flags, info, name, object_path, interface_name, cancellable, callback, user_data);
}

} // extern "C"

namespace kv::platform {
namespace {

    constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  </interface>
</node>)";

    // A desktop's StatusNotifierWatcher with a host, on a connection of its own;
    // it answers on the main loop and keeps who registered which item.
    class Watcher {
    public:
        Watcher()
            : m_bus(fake::new_session_connection())
            , m_info(g_dbus_node_info_new_for_xml(watcher_xml, nullptr))
        {
            static const GDBusInterfaceVTable vtable { on_call, on_get_property, nullptr, {} };
            m_object = g_dbus_connection_register_object(
                m_bus, "/StatusNotifierWatcher", m_info->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            m_owned = answer == 1; // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        }
        ~Watcher()
        {
            g_dbus_connection_unregister_object(m_bus, m_object);
            g_dbus_node_info_unref(m_info);
            g_object_unref(m_bus);
        }

        bool owned() const { return m_owned; }

        // Sender and argument of each registration so far.
        std::vector<std::pair<std::string, std::string>> registrations()
        {
            std::lock_guard lock(m_mutex);
            return m_registrations;
        }

    private:
        static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept
        {
            auto* self = static_cast<Watcher*>(data);
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                const char* item = nullptr;
                g_variant_get(parameters, "(&s)", &item);
                std::lock_guard lock(self->m_mutex);
                self->m_registrations.emplace_back(sender, item);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }

        static GVariant* on_get_property(
            GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) noexcept
        {
            if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
                return g_variant_new_boolean(TRUE);
            if (g_strcmp0(name, "ProtocolVersion") == 0)
                return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
        }

        GDBusConnection* m_bus;
        GDBusNodeInfo* m_info;
        guint m_object = 0;
        bool m_owned = false;
        std::mutex m_mutex;
        std::vector<std::pair<std::string, std::string>> m_registrations;
    };

    TEST(IndicatorTray, ReachesTheWatcherWhenTheLibrarySeesItBeforeItsBus)
    {
        g_set_prgname("org.korvane.ops");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        GtkMainLoop loop;
        Watcher watcher;
        ASSERT_TRUE(watcher.owned());

        std::mutex mutex;
        std::vector<std::string> chosen;
        TraySpec spec;
        spec.id = "main";
        spec.tooltip = "Korvane Ops";
        spec.entries = { { TrayEntryKind::Plain, "open", "Korvane Ops öffnen", true, false } };
        spec.on_menu = [&](const std::string& id) {
            std::lock_guard lock(mutex);
            chosen.push_back(id);
        };
        auto tray = create_indicator_tray(loop, spec);
        ASSERT_TRUE(tray) << tray.error().message;

        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(shared, nullptr);
        std::string owner = g_dbus_connection_get_unique_name(shared);

        std::thread desktop([&] {
            fake::TrayClient host(owner);
            auto finish = [&] { loop.post([&] { loop.exit(0); }); };
            if (!fake::wait_until([&] { return !watcher.registrations().empty(); })) {
                ADD_FAILURE() << "the item never registered with the watcher";
                return finish();
            }
            auto registered = watcher.registrations().back();
            EXPECT_EQ(registered.first, owner);
            EXPECT_EQ(registered.second, fake::tray_item_path);
            // The item the watcher was given answers there.
            EXPECT_EQ(host.item_property("Id"), "korvane-ops-main");

            std::map<std::string, fake::MenuEntry> entries;
            if (!fake::wait_until([&] { return (entries = host.layout()).count("Korvane Ops öffnen") == 1; })) {
                ADD_FAILURE() << "the menu was not exported";
                return finish();
            }
            host.click(entries["Korvane Ops öffnen"].id);
            EXPECT_TRUE(fake::wait_until([&] {
                std::lock_guard lock(mutex);
                return !chosen.empty();
            }));
            finish();
        });
        EXPECT_EQ(loop.run(), 0);
        desktop.join();
        g_object_unref(shared);

        // The order under test was the one that ran.
        EXPECT_TRUE(held.proxy_asked_before_bus);
        std::lock_guard lock(mutex);
        EXPECT_EQ(chosen, std::vector<std::string>({ "open" }));
    }

} // namespace
} // namespace kv::platform
