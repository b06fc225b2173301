// The single-instance bus object with GDBus. The first copy registers the
// object on a private session-bus connection, claims the name without
// queueing and answers calls on its own thread; a later copy calls the
// method over a new connection of its own.
#include "platform/links/instance_bus_gdbus.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kv::platform {
namespace {

// What other programs rely on: one interface with one method.
constexpr const char* interface_name = "org.SingleInstance.DBus";
constexpr const char* method_name = "ExecuteCallback";
// The same call with the caller's activation token, so that the running copy
// may raise its window on desktops that require one. An interface of our own
// at the same object, so the one above stays exactly as others know it.
constexpr const char* token_interface_name = "org.korvane.ops.Activation";
constexpr const char* token_method_name = "ExecuteCallbackWithActivationToken";
constexpr const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
  <interface name="org.korvane.ops.Activation">
    <method name="ExecuteCallbackWithActivationToken">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
      <arg name="activation_token" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// RequestName flag and replies (D-Bus specification).
constexpr guint32 name_flag_do_not_queue = 4;
constexpr guint32 name_reply_primary_owner = 1;
constexpr guint32 name_reply_exists = 3;
constexpr guint32 name_reply_already_owner = 4;

std::string take_message(GError* error)
{
    std::string message = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return message;
}

// The session bus the way every D-Bus client finds it, except that no bus
// is launched just for us: without one every start runs on its own.
std::optional<std::string> session_bus_address()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return std::string(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

Result<GDBusConnection*> connect_session_bus()
{
    auto address = session_bus_address();
    if (!address)
        return fail("no session bus");
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address->c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection)
        return fail(take_message(error));
    return connection;
}

// The interfaces the object serves, null-terminated; null when the data is broken.
GDBusInterfaceInfo** interface_infos()
{
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return node ? node->interfaces : nullptr;
}

// D-Bus strings must be UTF-8; an argument or directory that is not keeps
// its valid parts rather than failing the whole call.
std::string valid_utf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

} // namespace

GdbusInstanceBus::~GdbusInstanceBus() { release(); }

Result<ClaimOutcome> GdbusInstanceBus::claim(const std::string& name, const std::string& path, CallHandler on_call)
{
    if (m_connection)
        return fail("the single-instance name is claimed already");
    GDBusInterfaceInfo** infos = interface_infos();
    if (!infos)
        return fail("invalid introspection data");
    KV_ASSIGN_OR_RETURN(m_connection, connect_session_bus());
    m_on_call = std::move(on_call);
    m_name = name;

    // Calls are dispatched to the context that is the thread default while
    // the object is registered: the service's own.
    m_context = g_main_context_new();
    static const GDBusInterfaceVTable vtable { on_method_call, nullptr, nullptr, {} };
    GError* error = nullptr;
    g_main_context_push_thread_default(m_context);
    for (GDBusInterfaceInfo** info = infos; *info && !error; ++info) {
        guint id = g_dbus_connection_register_object(m_connection, path.c_str(), *info, &vtable, this, nullptr, &error);
        if (id)
            m_registrations.push_back(id);
    }
    g_main_context_pop_thread_default(m_context);
    if (error) {
        close_connection();
        return fail(take_message(error));
    }

    GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), name_flag_do_not_queue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        close_connection();
        return fail(take_message(error));
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    if (code == name_reply_exists) {
        close_connection();
        return ClaimOutcome::OwnedElsewhere;
    }
    if (code != name_reply_primary_owner && code != name_reply_already_owner) {
        close_connection();
        return fail("unexpected reply " + std::to_string(code) + " to RequestName");
    }

    // Calls that arrived meanwhile wait in the context until the thread runs it.
    m_stopping = false;
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        while (!m_stopping)
            g_main_context_iteration(m_context, TRUE);
        g_main_context_pop_thread_default(m_context);
    });
    return ClaimOutcome::Claimed;
}

void GdbusInstanceBus::on_method_call(GDBusConnection* connection, const gchar* sender, const gchar*,
    const gchar* called_interface, const gchar* called_method, GVariant*, GDBusMethodInvocation* invocation,
    gpointer user_data) noexcept
{
    const bool with_token
        = g_strcmp0(called_interface, token_interface_name) == 0 && g_strcmp0(called_method, token_method_name) == 0;
    const bool plain = g_strcmp0(called_interface, interface_name) == 0 && g_strcmp0(called_method, method_name) == 0;
    if (!with_token && !plain) {
        g_dbus_method_invocation_return_error(
            invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method: %s", called_method);
        return;
    }
    // Other users may reach the session bus too (a bus opened up for them,
    // a misconfigured one): only a start of this user hands its arguments
    // over. The bus knows the caller's user; its answer comes back to this
    // thread, and the call is handled there.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender ? sender : ""), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_caller_user,
        new PendingCall { static_cast<GdbusInstanceBus*>(user_data), invocation });
}

void GdbusInstanceBus::on_caller_user(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    std::optional<guint32> caller;
    if (reply) {
        guint32 uid = 0;
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
        caller = uid;
    }
    if (!caller || *caller != ::geteuid()) {
        std::string reason = caller ? "user " + std::to_string(*caller) : take_message(error);
        g_printerr("Korvane Ops: a call on the single-instance name was refused: it came from %s\n", reason.c_str());
        g_dbus_method_invocation_return_error_literal(pending->invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
            "only the user who runs Korvane Ops may hand it arguments");
        return;
    }
    pending->bus->deliver(pending->invocation);
}

void GdbusInstanceBus::deliver(GDBusMethodInvocation* invocation)
{
    GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
    // on_method_call let through only the two calls; the interface tells them apart.
    const bool with_token
        = g_strcmp0(g_dbus_method_invocation_get_interface_name(invocation), token_interface_name) == 0;
    // GDBus has checked the signature against the introspection data.
    const gchar** argv = nullptr;
    const gchar* cwd = nullptr;
    const gchar* token = nullptr;
    if (with_token)
        g_variant_get(parameters, "(^a&s&s&s)", &argv, &cwd, &token);
    else
        g_variant_get(parameters, "(^a&s&s)", &argv, &cwd);
    // Before the handler: its bring-forward is what uses the token.
    if (token)
        m_tokens.offer(token);
    try {
        std::vector<std::string> args;
        for (const gchar** arg = argv; arg && *arg; ++arg)
            args.emplace_back(*arg);
        if (m_on_call)
            m_on_call(args, cwd ? cwd : "");
    } catch (...) {
        // The caller still gets its answer; the running copy stays up.
    }
    g_free(argv);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

Result<ForwardOutcome> GdbusInstanceBus::forward(
    const std::string& name, const std::string& path, const std::vector<std::string>& argv, const std::string& cwd)
{
    auto connection = connect_session_bus();
    if (!connection)
        return ForwardOutcome { Delivery::NoBus, connection.error().message };

    std::vector<std::string> texts;
    for (auto const& arg : argv)
        texts.push_back(valid_utf8(arg));
    std::vector<const gchar*> strv;
    for (auto const& text : texts)
        strv.push_back(text.c_str());
    strv.push_back(nullptr);
    std::string directory = valid_utf8(cwd);

    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (!m_own_token.empty()) {
        std::string token = valid_utf8(m_own_token);
        reply = g_dbus_connection_call_sync(*connection, name.c_str(), path.c_str(), token_interface_name,
            token_method_name, g_variant_new("(^asss)", strv.data(), directory.c_str(), token.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
        // A running copy that knows only the call without a token (an older
        // version) says so, as a method or an interface it does not have.
        if (!reply
            && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
                || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)))
            g_clear_error(&error);
    }
    if (!reply && !error)
        reply = g_dbus_connection_call_sync(*connection, name.c_str(), path.c_str(), interface_name, method_name,
            g_variant_new("(^ass)", strv.data(), directory.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
            nullptr, &error);
    Result<ForwardOutcome> outcome = ForwardOutcome {};
    if (reply) {
        g_variant_unref(reply);
    } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        outcome = ForwardOutcome { Delivery::NoOwner, take_message(error) };
    } else {
        outcome = fail(take_message(error));
    }
    g_dbus_connection_close_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
    return outcome;
}

void GdbusInstanceBus::release()
{
    if (!m_connection)
        return;
    for (guint id : std::exchange(m_registrations, {}))
        g_dbus_connection_unregister_object(m_connection, id);
    if (m_thread.joinable()) {
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", m_name.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        m_stopping = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
    }
    close_connection();
}

void GdbusInstanceBus::close_connection()
{
    for (guint id : std::exchange(m_registrations, {}))
        g_dbus_connection_unregister_object(m_connection, id);
    if (m_connection) {
        // Closing drops what is still queued: the answer to a call handled
        // just now (a "--quit" ends this copy from inside its call) must go
        // out first.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        m_connection = nullptr;
    }
    if (m_context) {
        g_main_context_unref(m_context);
        m_context = nullptr;
    }
}

} // namespace kv::platform
