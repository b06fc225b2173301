// The D-Bus notifier against a Notifications server on the private session
// bus (python3-dbusmock's notification template): what Notify receives, which
// activation token an action is run with, and how desktop_notify fails when
// there is no session bus at all.
#include "platform/services/notifier_dbus.hpp"

#include "../support/fake_platform.hpp"
#include "bridge/handlers.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// Shared upper bound for every polling loop here (server start-up, wait_for_calls and run_until),
// so a server or signal that never comes fails the test instead of hanging it.
constexpr auto deadline = 30s;

// Returns a reference to the process's session connection that the caller must unref. On failure
// it records a non-fatal test failure and returns null, which each caller checks.
GDBusConnection* test_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "session bus: " << error->message;
        g_error_free(error);
    }
    return bus;
}

bool name_has_owner(GDBusConnection* bus, const char* name)
{
    // Asks the bus daemon itself. A failed call (null reply) counts as "not owned", so the
    // start-up loop keeps polling until the deadline.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// The server: dbusmock's notification daemon, started for the test and ended after it.
class NotificationServer {
public:
    // `capabilities`: what GetCapabilities answers, space-separated; by
    // default the template's list, which includes "body-markup".
    explicit NotificationServer(const char* capabilities = nullptr)
    {
        // Debian's python, which has dbusmock; PATH may lead to another one.
        std::string parameters = std::string("{\"capabilities\": \"") + (capabilities ? capabilities : "") + "\"}";
        // The argv vector stores the pointer from parameters.c_str(), so parameters must stay
        // alive until g_spawn_async has run. The list must end with the nullptr pushed below.
        std::vector<const char*> argv { "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon" };
        // With no capabilities the template keeps its own list. Otherwise "body icon-static"
        // becomes --parameters {"capabilities": "body icon-static"}.
        if (capabilities) {
            argv.push_back("--parameters");
            argv.push_back(parameters.c_str());
        }
        argv.push_back(nullptr);
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to this class, so the waitpid calls here and in
        // the destructor can see and collect the child's exit.
        if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &m_pid,
                &error)) {
            ADD_FAILURE() << "dbusmock: " << error->message;
            g_error_free(error);
            return;
        }
        // This is the test process's own connection, used to poll for the name and to call the
        // mock's control methods.
        m_bus = test_bus();
        auto until = std::chrono::steady_clock::now() + deadline;
        // Polls every 20 ms. If m_bus is null the loop is skipped, and the destructor still stops
        // the child.
        while (m_bus && !name_has_owner(m_bus, "org.freedesktop.Notifications")) {
            // With WNOHANG, waitpid returns the pid only if the child has already exited. m_pid is
            // then zeroed so the destructor does not signal or wait on a reaped process.
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                g_spawn_close_pid(m_pid);
                m_pid = 0;
                ADD_FAILURE() << "the notification server ended before it appeared on the bus";
                return;
            }
            // Start-up failures are non-fatal: the constructor just returns, and the test's later
            // assertions fail. m_pid stays set, so the destructor still ends the child.
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the notification server did not appear on the bus";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~NotificationServer()
    {
        // A zero m_pid means the child was never started or was already reaped. Otherwise send
        // SIGTERM, then block in waitpid until it is reaped.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            g_spawn_close_pid(m_pid);
        }
        if (m_bus)
            g_object_unref(m_bus);
    }

    // The arguments of every Notify call the server has seen, in order.
    std::vector<GVariant*> notify_calls()
    {
        std::vector<GVariant*> calls;
        // GetMethodCalls returns a(tav): for each call, a timestamp and its arguments as variants.
        // Only child 1, the argument list, is kept. Each returned GVariant is a new reference the
        // caller must unref. A failed call gives an empty vector.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetMethodCalls",
            g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return calls;
        GVariant* list = g_variant_get_child_value(reply, 0);
        // Each child value is a new reference, so the outer entry is released as soon as its
        // argument list has been taken out.
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* call = g_variant_get_child_value(list, i);
            calls.push_back(g_variant_get_child_value(call, 1));
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return calls;
    }

    // Waits until the server has seen `count` Notify calls.
    std::vector<GVariant*> wait_for_calls(size_t count)
    {
        // Can return fewer than count calls when the deadline passes, so callers check the size.
        // Snapshots that are thrown away are unrefed each round.
        auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            auto calls = notify_calls();
            if (calls.size() >= count || std::chrono::steady_clock::now() > until)
                return calls;
            for (GVariant* call : calls)
                g_variant_unref(call);
            std::this_thread::sleep_for(20ms);
        }
    }

    // The server sends a signal of its interface, as a desktop would.
    void emit(const char* signal, GVariant* arguments)
    {
        // Repacks a typed tuple into the (sssav) form EmitSignal takes: interface, signal name,
        // signature, and each argument boxed in a variant.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
        // g_variant_ref_sink takes over a floating g_variant_new result, so callers can build the
        // arguments inline. The reference is dropped after the call.
        GVariant* tuple = g_variant_ref_sink(arguments);
        for (gsize i = 0; i < g_variant_n_children(tuple); ++i) {
            GVariant* value = g_variant_get_child_value(tuple, i);
            g_variant_builder_add(&list, "v", value);
            g_variant_unref(value);
        }
        const char* signature = g_variant_get_type_string(tuple);
        // Strips the tuple's parentheses to get the signature. For "(us)", length 4 minus 2 leaves
        // "us", starting after the "(". The argument must therefore be a tuple.
        std::string inner(signature + 1, std::strlen(signature) - 2);
        GError* error = nullptr;
        // Passing &list for the av slot ends the builder inside g_variant_new, so it needs no
        // separate clear.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "EmitSignal",
            g_variant_new("(sssav)", "org.freedesktop.Notifications", signal, inner.c_str(), &list), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_variant_unref(tuple);
        if (!reply) {
            ADD_FAILURE() << "EmitSignal " << signal << ": " << error->message;
            g_error_free(error);
            return;
        }
        g_variant_unref(reply);
    }

private:
    // Zero while no child is running that the destructor must stop.
    GPid m_pid = 0;
    GDBusConnection* m_bus = nullptr;
};

// Argument `index` of a recorded call (each is wrapped in a variant).
GVariant* argument(GVariant* args, gsize index)
{
    // Each recorded argument is a v. Unwrapping it gives a new reference the caller must unref.
    GVariant* boxed = g_variant_get_child_value(args, index);
    GVariant* value = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return value;
}

std::string string_argument(GVariant* args, gsize index)
{
    GVariant* value = argument(args, index);
    // Valid only for string-typed values. Copying into std::string lets the variant be released at
    // once.
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

TEST(DbusNotifier, NotifySendsTheTextsWithTheProgramsDefaults)
{
    NotificationServer server;
    DbusNotifier notifier;
    struct Case {
        const char* name;
        std::string summary, body;
    } const cases[] = {
        { "plain texts", "Neue Fahrt", "Fahrt 42 wartet auf Freigabe" },
        { "umlauts and an astral character", "Änderung \xF0\x9F\x9B\xAB", "Größe: 12 mehr\nZeile 2" },
        { "empty body", "Nur Titel", "" },
    };
    // All notifications are sent before any is checked. Pairing calls[i] with cases[i] below
    // relies on the server recording Notify calls in the order they arrived.
    for (auto const& c : cases)
        ASSERT_TRUE(notifier.notify(c.summary, c.body)) << c.name;

    auto calls = server.wait_for_calls(std::size(cases));
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        auto const& c = cases[i];
        GVariant* args = calls[i];
        // Notify takes eight arguments: app name, replaces id, icon, summary, body, actions, hints
        // and timeout. Hints (index 6) are not checked.
        ASSERT_EQ(g_variant_n_children(args), 8u) << c.name;
        EXPECT_EQ(string_argument(args, 0), "Korvane Ops") << c.name;
        GVariant* replaces = argument(args, 1);
        // A replaces id of 0 asks for a new notification rather than replacing one.
        EXPECT_EQ(g_variant_get_uint32(replaces), 0u) << c.name;
        g_variant_unref(replaces);
        std::string icon = string_argument(args, 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(icon)) << c.name << ": icon " << icon;
        EXPECT_EQ(string_argument(args, 3), c.summary) << c.name;
        EXPECT_EQ(string_argument(args, 4), c.body) << c.name;
        GVariant* actions = argument(args, 5);
        // The plain notify call sends an empty action list. Only notify_with_action adds one.
        EXPECT_EQ(g_variant_n_children(actions), 0u) << c.name << ": no actions";
        g_variant_unref(actions);
        GVariant* timeout = argument(args, 7);
        // A timeout of -1 leaves the expiry to the server.
        EXPECT_EQ(g_variant_get_int32(timeout), -1) << c.name;
        g_variant_unref(timeout);
        g_variant_unref(args);
    }
}

TEST(DbusNotifier, BodiesAreEscapedForServersThatReadMarkup)
{
    // The body mixes tags, quotes and an ampersand, so each of &lt;, &gt;, &quot; and &amp;
    // appears in the escaped form.
    const std::string body = "Siehe <a href=\"https://evil.example/\">hier</a> <img src=\"file:///x\"/> & <b>mehr</b>";
    struct Case {
        const char* name;
        const char* capabilities;
        std::string expected_body;
    } const cases[] = {
        { "server with body-markup", "body body-markup icon-static",
            "Siehe &lt;a href=&quot;https://evil.example/&quot;&gt;hier&lt;/a&gt; &lt;img src=&quot;file:///x&quot;/&gt; "
            "&amp; &lt;b&gt;mehr&lt;/b&gt;" },
        { "server for plain text", "body icon-static", body },
    };
    // Each case gets its own server because capabilities are fixed when dbusmock is spawned. The
    // notifier is created only after that server is on the bus.
    for (auto const& c : cases) {
        NotificationServer server(c.capabilities);
        DbusNotifier notifier;
        ASSERT_TRUE(notifier.notify("Titel <b>", body)) << c.name;
        auto calls = server.wait_for_calls(1);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        // In both cases the summary arrives byte for byte, "<b>" included.
        EXPECT_EQ(string_argument(calls[0], 3), "Titel <b>") << c.name << ": the summary is never markup";
        EXPECT_EQ(string_argument(calls[0], 4), c.expected_body) << c.name;
        g_variant_unref(calls[0]);
    }
}

TEST(DbusNotifier, TheIconIsAPngOnlyThisUserCanReplace)
{
    NotificationServer server;
    DbusNotifier notifier;
    ASSERT_TRUE(notifier.notify("t", "b"));
    auto calls = server.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    std::filesystem::path icon = string_argument(calls[0], 2);
    g_variant_unref(calls[0]);
    int width = 0, height = 0;
    // gdk_pixbuf_get_file_info returns null for a file it cannot read as an image. Otherwise it
    // fills in the stored dimensions.
    ASSERT_TRUE(gdk_pixbuf_get_file_info(icon.c_str(), &width, &height)) << icon;
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    auto directory = std::filesystem::status(icon.parent_path()).permissions();
    // Masking with perms::all and comparing to owner_all requires the directory's mode to be
    // exactly 0700: no group or other bits.
    EXPECT_EQ(directory & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// Runs the default main context until `done` holds or the deadline passes.
template <typename Done>
bool run_until(Done done)
{
    // done is checked before each step. A non-blocking iteration that dispatched nothing is
    // followed by a 5 ms sleep, so waiting does not spin. Returns false once the deadline passes.
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Another client of the session bus sending the server's signals, to every
// listener at once.
class Stranger {
public:
    Stranger()
    {
        // A fresh, unshared connection to the same address gives the stranger its own unique name,
        // different from the server's, though it sends on the same path and interface.
        auto flags = static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        m_bus = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"), flags, nullptr, nullptr, nullptr);
    }
    ~Stranger()
    {
        if (m_bus)
            g_object_unref(m_bus);
    }
    void emit(const char* signal, GVariant* arguments)
    {
        ASSERT_NE(m_bus, nullptr);
        // A null destination broadcasts the signal to every connection with a matching rule.
        ASSERT_TRUE(g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", signal, arguments, nullptr));
        // Flushing writes the signal out before the test moves on to the server's next signal.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

private:
    GDBusConnection* m_bus = nullptr;
};

// Notifications 1.2: ActivationToken(id, token) comes just before
// ActionInvoked(id, key). A notification's action gets the token the server
// sent for it, once; a token for an id that is not the program's, or one
// whose notification closed or whose action ran, never reaches an action.
TEST(DbusNotifier, AnActionRunsWithTheActivationTokenOfItsClick)
{
    // A null text is only valid for NotificationClosed, which is sent as (uu) below.
    struct Signal {
        const char* name; // ActivationToken, ActionInvoked or NotificationClosed
        guint32 id;
        const char* text; // the token, the action key; unused for NotificationClosed
        bool from_stranger = false; // sent by another client of the bus, not the server
    };
    struct Case {
        const char* name;
        std::vector<Signal> signals; // the mock numbers its notifications from 1
        std::vector<std::string> expected; // "id:token" of each action run
    } const cases[] = {
        { "token, then the action",
            { { "ActivationToken", 1, "token-a" }, { "ActionInvoked", 1, "default" }, { "ActionInvoked", 1, "default" } },
            { "1:token-a" } },
        { "an action without a token", { { "ActionInvoked", 1, "default" } }, { "1:" } },
        { "the notification closed after its token",
            { { "ActivationToken", 1, "token-c" }, { "NotificationClosed", 1, nullptr }, { "ActionInvoked", 1, "default" } },
            {} },
        { "a token for another program's notification",
            { { "ActivationToken", 7, "token-d" }, { "ActionInvoked", 1, "default" } }, { "1:" } },
        { "a token for an id before the program had it",
            { { "ActivationToken", 2, "token-e" }, { "ActionInvoked", 1, "default" } }, { "1:" } },
        { "another action key uses the token up",
            { { "ActivationToken", 1, "token-f" }, { "ActionInvoked", 1, "Im Ordner zeigen" } }, {} },
        { "a stranger's token and click are ignored",
            { { "ActivationToken", 1, "token-g", true }, { "ActionInvoked", 1, "default", true },
                { "ActionInvoked", 1, "default" } },
            { "1:" } },
    };
    // One stranger serves all cases. Each case gets a fresh server, so the first notification is
    // always id 1.
    Stranger stranger;
    for (auto const& c : cases) {
        NotificationServer server;
        DbusNotifier notifier;
        std::vector<std::string> runs;
        // action(id) makes a callback that records "id:token". For the first case this yields
        // "1:token-a", with no entry for the second click on id 1.
        auto action = [&runs](guint32 id) {
            return [&runs, id](const std::string& token) { runs.push_back(std::to_string(id) + ":" + token); };
        };
        ASSERT_TRUE(notifier.notify_with_action("Download abgeschlossen", "a.csv", action(1))) << c.name;
        auto calls = server.wait_for_calls(1);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        g_variant_unref(calls[0]);
        for (auto const& signal : c.signals) {
            // NotificationClosed carries (id, reason). The other signals carry (id, text).
            if (signal.from_stranger)
                stranger.emit(signal.name, g_variant_new("(us)", signal.id, signal.text));
            else if (std::strcmp(signal.name, "NotificationClosed") == 0)
                server.emit(signal.name, g_variant_new("(uu)", signal.id, 2u)); // dismissed by the user
            else
                server.emit(signal.name, g_variant_new("(us)", signal.id, signal.text));
        }
        // A later notification, clicked without a token: its action runs
        // last (the server's messages arrive in order) and with no token.
        ASSERT_TRUE(notifier.notify_with_action("Download abgeschlossen", "b.csv", action(2))) << c.name;
        // The second notification is the mock's id 2.
        calls = server.wait_for_calls(2);
        ASSERT_EQ(calls.size(), 2u) << c.name;
        for (GVariant* call : calls)
            g_variant_unref(call);
        // Clicking id 2 marks the end of the case: once its run, with the prefix test rfind("2:",
        // 0) == 0, shows up, every earlier signal has been handled.
        server.emit("ActionInvoked", g_variant_new("(us)", 2u, "default"));
        ASSERT_TRUE(run_until([&] { return !runs.empty() && runs.back().rfind("2:", 0) == 0; })) << c.name;
        auto expected = c.expected;
        // Every case ends with the tokenless run of notification 2.
        expected.push_back("2:");
        EXPECT_EQ(runs, expected) << c.name;
    }
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        // The old value is saved before anything changes. A null value unsets the variable instead
        // of setting it.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Restores the saved value, or unsets the variable if it had none before.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object. The callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DbusNotifier, WithoutASessionBusDesktopNotifyRejectsWithTheBusError)
{
    // No address, no bus socket in the runtime directory, no display to autolaunch one.
    auto empty_runtime = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "no-bus-runtime";
    // XDG_RUNTIME_DIR must point at an existing directory that holds no bus socket.
    std::filesystem::create_directories(empty_runtime);
    // The three ScopedEnv objects are destroyed in reverse order when the test ends, restoring the
    // environment for later tests.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", empty_runtime.c_str());
    ScopedEnv display("DISPLAY", nullptr);

    DbusNotifier notifier;
    fake::FakePlatform platform;
    Platform real = platform.platform();
    // The real D-Bus notifier replaces the fake one, while every other platform service stays
    // fake.
    real.notifier = &notifier;
    App app(real);
    auto origin = url::Url::parse("https://www.korvane.example/");
    ASSERT_TRUE(app.state().manage<Shell>(*origin));

    CommandArgs args;
    args.set("title", std::string("Titel"));
    args.set("body", std::string("Text"));
    args.set("url", std::string("/operator/trips/42"));
    std::optional<std::string> rejection;
    // rejection is set only when the handler reports failure. A success leaves it empty.
    handle_desktop_notify(app, args, Responder([&](bool ok, const nlohmann::json&, const std::string& error) {
        if (!ok)
            rejection = error;
    }));
    // The rejection must already be there when handle_desktop_notify returns: the bus failure is
    // reported synchronously.
    ASSERT_TRUE(rejection);
    EXPECT_EQ(*rejection, "Cannot autolaunch D-Bus without X11 $DISPLAY");
    // A rejected request must leave the shell's notification target without a url or a posting
    // time.
    bool untouched = app.state_of<Shell>()->notification_target.with(
        [](NotificationTarget& target) { return !target.url && !target.posted_at; });
    EXPECT_TRUE(untouched);
}

TEST(DbusNotifier, ABusWithoutANotificationServerIsNoFailure)
{
    // The private session bus is up, but nobody serves the name: the request
    // is handed on and the page is answered with null, as for a server that
    // drops it. Only an unreachable bus is a failure (the fake does the same).
    DbusNotifier notifier;
    fake::FakePlatform platform;
    Platform real = platform.platform();
    // The notifier uses the private session bus as it is. No NotificationServer is started, so
    // org.freedesktop.Notifications has no owner.
    real.notifier = &notifier;
    App app(real);
    ASSERT_TRUE(app.state().manage<Shell>(*url::Url::parse("https://www.korvane.example/")));
    CommandArgs args;
    args.set("title", std::string("Titel"));
    args.set("body", std::string("Text"));
    std::optional<bool> ok;
    handle_desktop_notify(app, args, Responder([&](bool success, const nlohmann::json& value, const std::string& error) {
        ok = success;
        EXPECT_TRUE(value.is_null()) << error;
    }));
    // ok being set proves the responder ran before handle_desktop_notify returned.
    ASSERT_TRUE(ok);
    EXPECT_TRUE(*ok);
    notifier.flush();
}

TEST(DbusNotifier, AnUnreachableBusAddressIsReportedAtOnce)
{
    // Nothing ever creates this path, so connecting to it fails with ENOENT.
    auto socket = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "gone-bus";
    DbusNotifier notifier("unix:path=" + socket.string());
    // notify returns an error-carrying result, and the connect failure shows up in this call
    // itself.
    auto result = notifier.notify("t", "b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not connect: No such file or directory");
}

} // namespace
} // namespace kv::platform
