// The login manager's sleep signals on a private system bus (python3-dbusmock's
// logind template): how long a sleep lasted, and a resume whose start was
// missed.
#include "platform/services/sleep_watch_logind.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// Bounds every wait in iterate_until, and serves as the upper limit on a reported sleep length.
constexpr auto deadline = 30s;

// CLOCK_BOOTTIME keeps counting while the machine is suspended, unlike the steady clock.
std::chrono::nanoseconds boot_clock()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs the default main context until `done` holds or the deadline passes.
template<class F> bool iterate_until(F done)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Wakes the iteration when nothing else does.
        guint wake = 0;
        // A 20 ms timeout makes g_main_context_iteration return even with no bus traffic, so
        // done() is checked again. The callback zeroes wake, which marks the source as already
        // gone.
        wake = g_timeout_add(
            20,
            [](gpointer data) noexcept -> gboolean {
                *static_cast<guint*>(data) = 0;
                return G_SOURCE_REMOVE;
            },
            &wake);
        g_main_context_iteration(nullptr, TRUE);
        // Only a source that has not fired is removed, since removing an id that no longer exists
        // makes GLib complain.
        if (wake)
            g_source_remove(wake);
    }
    return true;
}

// A system bus of the test's own with the login manager's stand-in on it;
// the process's system bus connection goes there.
class SystemBus {
public:
    SystemBus()
    {
        // --print-address=1 writes the bus address to the stdout pipe, and its first line is read
        // below.
        const char* daemon[] = { "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr };
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(daemon), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &m_daemon, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        std::string address;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out);
        // Set before any system-bus connection is made in this process, so the watch constructed
        // later connects to this daemon.
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
        // As a message-bus client the connection registers with the daemon, which lets it call bus
        // methods and own or query names.
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_bus) {
            ADD_FAILURE() << "system bus: " << error->message;
            g_error_free(error);
            return;
        }
        // Debian's python, which has dbusmock; PATH may lead to another one.
        const char* mock[] = { "/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", nullptr };
        if (!g_spawn_async(nullptr, const_cast<char**>(mock), nullptr,
                static_cast<GSpawnFlags>(
                    G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &m_mock, &error)) {
            ADD_FAILURE() << "dbusmock: " << error->message;
            g_error_free(error);
            return;
        }
        // Waits until the mocked login manager owns its name, since calls sent to it before then
        // would fail.
        if (!iterate_until([&] { return has_owner("org.freedesktop.login1"); }))
            ADD_FAILURE() << "the login manager did not appear on the system bus";
    }
    ~SystemBus()
    {
        // The mock is stopped before the daemon it is connected to; a pid of 0 means that spawn
        // never happened.
        for (GPid pid : { m_mock, m_daemon }) {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
                g_spawn_close_pid(pid);
            }
        }
        if (m_bus)
            g_object_unref(m_bus);
    }

    // Any error is discarded, and a null reply is the only sign of failure. With a reply type
    // given, a reply of any other type also comes back null.
    GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
        const char* reply)
    {
        return g_dbus_connection_call_sync(m_bus, name, path, interface, method, args,
            reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    }

    bool has_owner(const char* name)
    {
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), "(b)");
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // True once some connection listens for PrepareForSleep.
    bool followed()
    {
        // A null reply, for example when the daemon offers no stats interface, counts as nobody
        // listening.
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Debug.Stats",
            "GetAllMatchRules", nullptr, "(a{sas})");
        if (!reply)
            return false;
        gchar* text = g_variant_print(reply, FALSE);
        // The printed rules are searched for the member match that a PrepareForSleep subscription
        // adds.
        bool found = std::string(text).find("member='PrepareForSleep'") != std::string::npos;
        g_free(text);
        g_variant_unref(reply);
        return found;
    }

    void prepare_for_sleep(bool start)
    {
        GVariantBuilder args;
        // EmitSignal takes the signal's arguments as an array of variants, described by the
        // signature "b" passed below.
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_boolean(start));
        GVariant* reply
            = call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
                g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args), nullptr);
        ASSERT_TRUE(reply) << "EmitSignal PrepareForSleep";
        g_variant_unref(reply);
    }

private:
    GPid m_daemon = 0;
    GPid m_mock = 0;
    GDBusConnection* m_bus = nullptr;
};

TEST(LogindSleepWatch, ReportsHowLongTheComputerSlept)
{
    SystemBus bus;
    LogindSleepWatch watch;
    std::vector<std::chrono::seconds> resumes;
    watch.on_resume([&](std::chrono::seconds slept) { resumes.push_back(slept); });
    // Emitting before the watch's match rule is in place would lose the signal, so the test waits
    // for the subscription.
    ASSERT_TRUE(iterate_until([&] { return bus.followed(); })) << "nobody listens for PrepareForSleep";

    // A resume whose start was missed counts as no sleep at all.
    bus.prepare_for_sleep(false);
    ASSERT_TRUE(iterate_until([&] { return resumes.size() == 1; }));
    EXPECT_EQ(resumes[0], 0s);

    bus.prepare_for_sleep(true);
    auto asleep = boot_clock();
    // The length of this sleep is what is measured.
    ASSERT_TRUE(iterate_until([&] { return boot_clock() - asleep >= 2100ms; }));
    bus.prepare_for_sleep(false);
    ASSERT_TRUE(iterate_until([&] { return resumes.size() == 2; }));
    EXPECT_GE(resumes[1], 2s);
    // Anything this long could not have come from this sleep, because every wait is capped by the
    // deadline.
    EXPECT_LT(resumes[1], std::chrono::duration_cast<std::chrono::seconds>(deadline));
}

} // namespace
} // namespace kv::platform
