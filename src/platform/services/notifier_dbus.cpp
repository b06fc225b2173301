// Desktop notifications over the session bus. The request is handed to GDBus
// and the call returns at once; the server is not asked to answer.
#include "platform/services/notifier_dbus.hpp"

#include "base/atomic_file.hpp"
#include "app/config.hpp"
#include "platform/glib/gref.hpp"
#include "platform/glib/private_icon.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform {
namespace {

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
// The server's own default display time.
constexpr gint32 server_default_timeout = -1;

std::string take_error(GError* error, const char* fallback)
{
    std::string message = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

// The built-in 32 x 32 icon as a PNG file; nullopt when it cannot be written.
std::optional<std::string> write_icon_png()
{
    auto path = write_private_icon_png(builtin_config().identifier + "-notification", "icons");
    if (!path)
        return std::nullopt;
    return path->string();
}

// D-Bus strings must be valid UTF-8 without NUL; GVariant refuses anything
// else, so a stray byte from a caller must not take the call down.
std::string bus_text(const std::string& text)
{
    if (g_utf8_validate(text.c_str(), -1, nullptr))
        return text.c_str();
    gchar* valid = g_utf8_make_valid(text.c_str(), -1);
    std::string result = valid;
    g_free(valid);
    return result;
}

} // namespace

DbusNotifier::DbusNotifier(std::optional<std::string> bus_address)
    : m_bus_address(std::move(bus_address))
{
}

struct NotifierCallbacks {
    // The answer to a Notify call with an action: the id to remember it by.
    struct Pending {
        DbusNotifier* notifier;
        DbusNotifier::Action on_activate;
    };

    static void sent(GObject* source, GAsyncResult* result, gpointer data) noexcept
    {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply)
            return;
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        pending->notifier->m_actions[id] = { std::move(pending->on_activate), {} };
    }

    static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
        GVariant* parameters, gpointer data) noexcept
    {
        auto* self = static_cast<DbusNotifier*>(data);
        guint32 id = 0;
        const gchar* text = nullptr;
        bool invoked = false;
        if (g_str_equal(name, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            g_variant_get(parameters, "(u&s)", &id, &text);
            invoked = true;
        } else if (g_str_equal(name, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            g_variant_get(parameters, "(u&s)", &id, &text);
        } else if (g_str_equal(name, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
        } else {
            return;
        }
        // Tokens for notifications of other programs are not ours to use.
        auto it = self->m_actions.find(id);
        if (it == self->m_actions.end())
            return;
        if (g_str_equal(name, "ActivationToken")) {
            it->second.activation_token = text;
            return;
        }
        auto shown = std::move(it->second);
        self->m_actions.erase(it);
        if (invoked && g_str_equal(text, "default")) {
            try {
                shown.on_activate(shown.activation_token);
            } catch (...) {
                // Nothing may cross into GLib.
            }
        }
    }
};

DbusNotifier::~DbusNotifier()
{
    if (m_watched) {
        g_dbus_connection_signal_unsubscribe(m_watched, m_invoked_watch);
        g_dbus_connection_signal_unsubscribe(m_watched, m_closed_watch);
        g_dbus_connection_signal_unsubscribe(m_watched, m_token_watch);
    }
    if (m_connection)
        g_object_unref(m_connection);
}

Result<GDBusConnection*> DbusNotifier::connection()
{
    if (m_connection && !g_dbus_connection_is_closed(m_connection))
        return m_connection;
    if (m_connection) {
        g_object_unref(m_connection);
        m_connection = nullptr;
    }
    m_body_markup.reset();
    GError* error = nullptr;
    std::string address;
    if (m_bus_address) {
        address = *m_bus_address;
    } else {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found)
            return fail(take_error(error, "no session bus"));
        address = found;
        g_free(found);
    }
    // A connection of our own: the shared one ends the process when the bus goes away.
    auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection
        = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (!connection)
        return fail(take_error(error, "the session bus could not be reached"));
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    m_connection = connection;
    return m_connection;
}

const std::string& DbusNotifier::app_icon()
{
    std::call_once(m_icon_once, [this] {
        // Without the file, the icon name lets an installed theme icon stand in.
        m_app_icon = write_icon_png().value_or(builtin_config().identifier);
    });
    return m_app_icon;
}

// Servers that advertise "body-markup" read the body as markup: a portal's
// text must not turn into links or images there. When the server cannot be
// asked, the body is escaped as well. The one question per connection blocks
// briefly; the answer is kept until the connection is reopened.
bool DbusNotifier::server_renders_markup(GDBusConnection* bus)
{
    if (m_body_markup)
        return *m_body_markup;
    GVariant* reply = g_dbus_connection_call_sync(bus, notifications_name, notifications_path, notifications_name,
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply)
        return true;
    GVariant* capabilities = g_variant_get_child_value(reply, 0);
    bool markup = false;
    for (gsize i = 0; i < g_variant_n_children(capabilities) && !markup; ++i) {
        const char* capability = nullptr;
        g_variant_get_child(capabilities, i, "&s", &capability);
        markup = capability && std::strcmp(capability, "body-markup") == 0;
    }
    g_variant_unref(capabilities);
    g_variant_unref(reply);
    m_body_markup = markup;
    return markup;
}

GVariant* DbusNotifier::notify_parameters(
    GDBusConnection* bus, const std::string& summary, const std::string& body, bool with_action)
{
    const std::string& icon = app_icon();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (with_action) {
        // "default" is what a click on the notification itself invokes.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Im Ordner zeigen");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::string shown_body = bus_text(body);
    if (server_renders_markup(bus)) {
        gchar* escaped = g_markup_escape_text(shown_body.c_str(), -1);
        shown_body = escaped;
        g_free(escaped);
    }
    return g_variant_new("(susssasa{sv}i)", bus_text(builtin_config().product_name).c_str(), 0u,
        bus_text(icon).c_str(), bus_text(summary).c_str(), shown_body.c_str(), &actions, &hints,
        server_default_timeout);
}

void DbusNotifier::watch_actions(GDBusConnection* bus)
{
    if (m_watched == bus)
        return;
    if (m_watched) {
        g_dbus_connection_signal_unsubscribe(m_watched, m_invoked_watch);
        g_dbus_connection_signal_unsubscribe(m_watched, m_closed_watch);
        g_dbus_connection_signal_unsubscribe(m_watched, m_token_watch);
        m_actions.clear();
    }
    m_watched = bus;
    // Only the server's own signals count: any other client of the bus could
    // send these with one of our ids. GDBus follows the name's owner.
    m_invoked_watch = g_dbus_connection_signal_subscribe(bus, notifications_name, notifications_name, "ActionInvoked",
        notifications_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, NotifierCallbacks::signal, this, nullptr);
    m_closed_watch = g_dbus_connection_signal_subscribe(bus, notifications_name, notifications_name, "NotificationClosed",
        notifications_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, NotifierCallbacks::signal, this, nullptr);
    // Notifications 1.2: sent just before ActionInvoked for the same id.
    m_token_watch = g_dbus_connection_signal_subscribe(bus, notifications_name, notifications_name, "ActivationToken",
        notifications_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, NotifierCallbacks::signal, this, nullptr);
}

Result<void> DbusNotifier::notify_with_action(const std::string& summary, const std::string& body, Action on_activate)
{
    std::lock_guard lock(m_mutex);
    auto bus = connection();
    if (!bus)
        return tl::unexpected(bus.error());
    GVariant* parameters = g_variant_ref_sink(notify_parameters(*bus, summary, body, true));
    // The answer and the signals arrive on the main loop, which calls this.
    watch_actions(*bus);
    auto* pending = new NotifierCallbacks::Pending { this, std::move(on_activate) };
    g_dbus_connection_call(*bus, notifications_name, notifications_path, notifications_name, "Notify", parameters,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, NotifierCallbacks::sent, pending);
    g_variant_unref(parameters);
    return {};
}

Result<void> DbusNotifier::notify(const std::string& summary, const std::string& body)
{
    std::lock_guard lock(m_mutex);
    auto bus = connection();
    if (!bus)
        return tl::unexpected(bus.error());
    GVariant* parameters = g_variant_ref_sink(notify_parameters(*bus, summary, body, false));
    // No callback: the message goes out marked as needing no reply, so no
    // thread's main context has to be around for an answer nobody reads.
    g_dbus_connection_call(*bus, notifications_name, notifications_path, notifications_name, "Notify", parameters,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_variant_unref(parameters);
    return {};
}

void DbusNotifier::flush()
{
    std::lock_guard lock(m_mutex);
    if (m_connection)
        (void)g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
}

} // namespace kv::platform
