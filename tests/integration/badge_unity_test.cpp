// The launcher badge against the real libunity on a private session bus: the
// count and its visibility reach the bus as the Unity launcher API's Update
// signal for "application://Korvane Ops.desktop".
#include "platform/tray/badge_unity.hpp"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace kv::platform {
namespace {

// What the launcher would know: the merged properties of every Update seen
// for one application address.
struct LauncherView {
    std::map<std::string, std::map<std::string, GVariant*>> entries;
    ~LauncherView()
    {
        for (auto& [uri, properties] : entries)
            for (auto& [name, value] : properties)
                g_variant_unref(value);
    }
    GVariant* property(const std::string& uri, const std::string& name)
    {
        auto entry = entries.find(uri);
        if (entry == entries.end())
            return nullptr;
        auto it = entry->second.find(name);
        return it == entry->second.end() ? nullptr : it->second;
    }
};

void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
    gpointer data)
{
    auto* view = static_cast<LauncherView*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})")))
        return;
    const char* uri = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &uri, &properties);
    const char* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(properties, "{&sv}", &name, &value)) {
        auto& slot = view->entries[uri][name];
        if (slot)
            g_variant_unref(slot);
        slot = value;
    }
    g_variant_iter_free(properties);
}

// Runs the main context until `done` holds or a generous deadline passes.
template<class Predicate>
bool iterate_until(Predicate done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

TEST(LauncherBadge, CountAndVisibilityReachTheSessionBus)
{
    void* library = ::dlopen("libunity.so.9", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        GTEST_SKIP() << "libunity9 is not installed";
    ::dlclose(library);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "run inside tests/run-isolated";

    // A connection of its own, like a dock listening on the bus.
    GError* error = nullptr;
    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(listener, nullptr) << (error ? error->message : "");
    LauncherView view;
    guint subscription = g_dbus_connection_signal_subscribe(listener, nullptr, "com.canonical.Unity.LauncherEntry",
        "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &view, nullptr);
    // libunity publishes only while a launcher holds com.canonical.Unity; the
    // reply also means the bus has the match rule before anything is sent.
    GVariant* owned = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "com.canonical.Unity", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    g_variant_unref(owned);

    const std::string uri = "application://Korvane Ops.desktop";
    struct Step {
        const char* name;
        std::optional<uint32_t> count;
        std::optional<int64_t> shown_count; // nullopt: the count is hidden
    };
    static const Step steps[] = {
        { "show 5", 5u, 5 },
        { "remove", std::nullopt, std::nullopt },
        { "show again", 1u, 1 },
        { "largest count", 4294967295u, 4294967295 },
        { "remove again", std::nullopt, std::nullopt },
    };
    for (auto const& step : steps) {
        ASSERT_TRUE(set_launcher_badge(step.count)) << step.name;
        bool seen = iterate_until([&] {
            GVariant* visible = view.property(uri, "count-visible");
            if (!visible || static_cast<bool>(g_variant_get_boolean(visible)) != step.shown_count.has_value())
                return false;
            if (!step.shown_count)
                return true;
            GVariant* count = view.property(uri, "count");
            return count && g_variant_is_of_type(count, G_VARIANT_TYPE_INT64)
                && g_variant_get_int64(count) == *step.shown_count;
        });
        EXPECT_TRUE(seen) << step.name;
    }

    g_dbus_connection_signal_unsubscribe(listener, subscription);
    g_object_unref(listener);
}

} // namespace
} // namespace kv::platform
