// A private session bus and a real gnome-keyring-daemon on it for the
// secret-store tests. The bus has no service directories, so nothing is ever
// started behind the test's back: without our daemon there is no Secret
// Service, and without a prompter an unlock prompt fails at once instead of
// waiting for a user. Neither the bus nor the daemon sees a display.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace kv::test {

constexpr auto event_deadline = std::chrono::seconds(30);

inline std::string make_temp_dir(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Waits, driven by the bus's NameOwnerChanged signals, until `name` is owned
// (or released); false when the deadline passed first.
inline bool wait_for_name(GDBusConnection* bus, const char* name, bool owned)
{
    struct State {
        bool known = false;
        bool owned = false;
        bool timed_out = false;
    } state;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->known = s->owned = true;
        },
        [](GDBusConnection*, const char*, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->known = true;
            s->owned = false;
        },
        &state, nullptr);
    GSource* deadline = g_timeout_source_new_seconds(static_cast<guint>(event_deadline.count()));
    g_source_set_callback(
        deadline,
        [](gpointer data) {
            static_cast<State*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(deadline, context);
    while (!(state.known && state.owned == owned) && !state.timed_out)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_bus_unwatch_name(watch);
    while (g_main_context_iteration(context, FALSE)) { }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return state.known && state.owned == owned;
}

// The bus this process uses as its session bus from the first call on.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        m_dir = make_temp_dir("secret-bus");
        std::string config = m_dir + "/bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << m_dir << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        GError* error = nullptr;
        std::string config_arg = "--config-file=" + config;
        m_daemon = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", config_arg.c_str(),
            "--nofork", "--print-address=1", nullptr);
        if (!m_daemon)
            throw std::runtime_error(std::string("dbus-daemon: ") + error->message);
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_daemon));
        char* address = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
        g_object_unref(out);
        if (!address)
            throw std::runtime_error("dbus-daemon printed no address");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        g_free(address);
        m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_connection)
            throw std::runtime_error(std::string("session bus: ") + error->message);
        // The bus goes away before the process ends; that must not end it.
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
    }
    ~PrivateSessionBus()
    {
        secret_service_disconnect();
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        g_subprocess_send_signal(m_daemon, SIGTERM);
        g_subprocess_wait(m_daemon, nullptr, nullptr);
        g_object_unref(m_daemon);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    GDBusConnection* connection() const { return m_connection; }

private:
    std::string m_dir;
    GSubprocess* m_daemon = nullptr;
    GDBusConnection* m_connection = nullptr;
};

// gnome-keyring-daemon serving the Secret Service from `data_dir`, its login
// collection (alias "default") unlocked with the password on its stdin.
class Keyring {
public:
    static constexpr const char* password = "kvops-test-password";

    Keyring(GDBusConnection* bus, const std::string& data_dir)
        : m_bus(bus)
    {
        std::string runtime = make_temp_dir("keyring-run");
        ::chmod(runtime.c_str(), 0700);
        GSubprocessLauncher* launcher
            = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", data_dir.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
        GError* error = nullptr;
        m_daemon = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground", "--unlock",
            "--components=secrets", nullptr);
        g_object_unref(launcher);
        if (!m_daemon)
            throw std::runtime_error(std::string("gnome-keyring-daemon: ") + error->message);
        GOutputStream* in = g_subprocess_get_stdin_pipe(m_daemon);
        g_output_stream_write_all(in, password, std::char_traits<char>::length(password), nullptr, nullptr, nullptr);
        g_output_stream_close(in, nullptr, nullptr);
        if (!wait_for_name(m_bus, "org.freedesktop.secrets", true))
            throw std::runtime_error("gnome-keyring-daemon did not take org.freedesktop.secrets");
    }
    ~Keyring()
    {
        g_subprocess_send_signal(m_daemon, SIGTERM);
        g_subprocess_wait(m_daemon, nullptr, nullptr);
        g_object_unref(m_daemon);
        wait_for_name(m_bus, "org.freedesktop.secrets", false);
        // libsecret keeps its service object and session; the next daemon is a new service.
        secret_service_disconnect();
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

private:
    GDBusConnection* m_bus;
    GSubprocess* m_daemon = nullptr;
};

} // namespace kv::test
