// The single-instance bus on the private session bus: a later start hands
// its arguments and activation token to the running copy, or its arguments
// alone to a copy that takes no token; the call still gets its answer when
// the running copy gives the name up while the call's handler is at work, as
// it does when "--quit" ends the copy from inside the call; and only a caller
// of the program's own user is heard.
#include "minisign_tool.hpp"
#include "platform/links/instance_bus_gdbus.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// Every test here claims this name, so each case must give it up before the next one claims it.
const std::string name = "org.korvane.ops.Test.SingleInstance";
const std::string path = "/org/korvane/ops/Test/SingleInstance";

// A running copy that takes no token: it serves ExecuteCallback alone and
// answers the token call the way its bus library does, with a missing method
// (GDBus for an interface it does not serve) or a missing interface.
class CopyWithoutToken {
public:
    // Joins the session bus from tests/run-isolated on its own connection, serves the
    // ExecuteCallback object and takes the name. It then runs its own main context on a thread.
    explicit CopyWithoutToken(std::optional<GDBusError> token_refusal)
        : m_refusal(token_refusal)
    {
        GError* error = nullptr;
        // The address comes from the environment, as for every program on that bus.
        m_connection = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_connection) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        // interfaces[0] is ExecuteCallback; interfaces[1] is the token interface with no methods.
        m_node = g_dbus_node_info_new_for_xml(R"(<node>
              <interface name="org.SingleInstance.DBus">
                <method name="ExecuteCallback"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
              </interface>
              <interface name="org.korvane.ops.Activation"/>
            </node>)",
            nullptr);
        // Only the method-call slot is used; the object has no properties.
        static const GDBusInterfaceVTable vtable { on_call, nullptr, nullptr, {} };
        // GDBus dispatches an object's calls in the thread-default context current at
        // registration. Pushing m_context makes on_call run on m_thread.
        g_main_context_push_thread_default(m_context);
        g_dbus_connection_register_object(
            m_connection, path.c_str(), m_node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The token interface is served only when a refusal was chosen. Without one, the token
        // call meets GDBus's own answer for an interface this object does not serve.
        if (m_refusal)
            g_dbus_connection_register_object(
                m_connection, path.c_str(), m_node->interfaces[1], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(m_context);
        // Flag 4 is the D-Bus do-not-queue flag, so a name still held elsewhere is refused instead
        // of queued.
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
        // Reply 1 is the D-Bus primary-owner code; anything else means another holder kept the
        // name.
        EXPECT_EQ(code, 1u) << "the name is not ours";
        // Blocks in the context until woken, so the destructor's wakeup is needed to end the loop.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            while (!m_stopping)
                g_main_context_iteration(m_context, TRUE);
            g_main_context_pop_thread_default(m_context);
        });
    }
    // The thread is stopped first, so no handler runs while the connection and node are torn down.
    ~CopyWithoutToken()
    {
        m_stopping = true;
        g_main_context_wakeup(m_context);
        if (m_thread.joinable())
            m_thread.join();
        if (m_connection) {
            // Given up before the next copy claims it.
            GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply)
                g_variant_unref(reply);
            // Closing the connection also drops the objects registered on it.
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_node)
            g_dbus_node_info_unref(m_node);
        g_main_context_unref(m_context);
    }

    // What each call brought: its interface and method, then its arguments.
    std::vector<std::vector<std::string>> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Records ExecuteCallback calls for the test to read from the main thread and refuses anything
    // else.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept
    {
        auto* self = static_cast<CopyWithoutToken*>(data);
        // Only the token interface can reach this branch, and it is registered only when m_refusal
        // is set.
        if (g_strcmp0(interface, "org.SingleInstance.DBus") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, *self->m_refusal, "not here");
            return;
        }
        // The first element names the call; the arguments follow.
        std::vector<std::string> call { std::string(interface) + "." + method };
        const gchar** argv = nullptr;
        // ^a&s borrows the strings, so only the array is freed. The working directory is not
        // stored.
        g_variant_get(parameters, "(^a&s&s)", &argv, nullptr);
        for (const gchar** arg = argv; arg && *arg; ++arg)
            call.emplace_back(*arg);
        g_free(argv);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_calls.push_back(std::move(call));
        }
        // An empty reply completes the call for the caller.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::optional<GDBusError> m_refusal;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    GMainContext* m_context = g_main_context_new();
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_calls;
};

// Each case starts the running copy as this program or as a foreign copy, forwards the same
// arguments with or without a token, and checks who got what.
TEST(GdbusInstanceBus, ALaterStartHandsOverItsTokenWhereTheRunningCopyTakesOne)
{
    enum class Copy { This, UnknownMethod, UnknownInterface };
    struct Case {
        const char* name;
        Copy copy;
        // Passed to the later start; an empty string means no token.
        const char* token;
        std::optional<std::string> token_taken; // by a copy of this program
    } const cases[] = {
        { "this program, with a token", Copy::This, "launcher-token-1", "launcher-token-1" },
        { "this program, without a token", Copy::This, "", std::nullopt },
        { "a copy without the token call", Copy::UnknownMethod, "launcher-token-2", std::nullopt },
        { "a copy without the token interface", Copy::UnknownInterface, "launcher-token-3", std::nullopt },
    };
    const std::vector<std::string> args { "korvane-ops", "korvane-ops://open?path=/operator/a" };
    for (auto const& c : cases) {
        // Fresh per case, so a token taken in one case cannot leak into the next.
        ActivationTokens first_tokens;
        std::optional<GdbusInstanceBus> first;
        std::optional<CopyWithoutToken> other;
        std::vector<std::vector<std::string>> received;
        std::mutex mutex;
        if (c.copy == Copy::This) {
            // The running copy itself starts with no token of its own.
            first.emplace(first_tokens, "");
            auto claimed = first->claim(name, path, [&](const std::vector<std::string>& argv, const std::string&) {
                std::lock_guard lock(mutex);
                received.push_back(argv);
            });
            ASSERT_TRUE(claimed && *claimed == ClaimOutcome::Claimed) << c.name;
        } else {
            // UnknownInterface registers the token interface with that refusal; the other case
            // leaves the token call to GDBus.
            other.emplace(
                c.copy == Copy::UnknownInterface ? std::optional(G_DBUS_ERROR_UNKNOWN_INTERFACE) : std::nullopt);
        }

        ActivationTokens later_tokens;
        GdbusInstanceBus later(later_tokens, c.token);
        // "/" is the working directory handed over with the arguments.
        auto forwarded = later.forward(name, path, args, "/");
        ASSERT_TRUE(forwarded) << c.name << ": " << forwarded.error().message;
        // Delivered is expected even when the copy refuses the token call: the arguments still
        // arrive through ExecuteCallback.
        EXPECT_EQ(forwarded->delivery, Delivery::Delivered) << c.name << ": " << forwarded->reason;
        // forward returns only after the reply, and the reply follows the handler, so received can
        // be checked without waiting.
        if (first) {
            // The call is answered once the handler has run.
            std::lock_guard lock(mutex);
            EXPECT_EQ(received, std::vector<std::vector<std::string>> { args }) << c.name;
            // An empty token is not handed over, so nothing is there to take.
            EXPECT_EQ(first_tokens.take(), c.token_taken) << c.name;
            // Frees the name for the next case.
            first->release();
        } else {
            // Handed over once, without the token.
            std::vector<std::string> expected { "org.SingleInstance.DBus.ExecuteCallback" };
            expected.insert(expected.end(), args.begin(), args.end());
            // Exactly one call, and on ExecuteCallback: the foreign copy never saw the token.
            EXPECT_EQ(other->calls(), std::vector<std::vector<std::string>> { expected }) << c.name;
            // Destroying the copy releases the name before the next case claims it.
            other.reset();
        }
    }
}

// The handler sleeps 20 ms while the main thread releases the name. The forwarded call must still
// come back answered.
TEST(GdbusInstanceBus, ACallAnsweredWhileTheCopyEndsGetsItsAnswer)
{
    // The answer races the connection's close; rounds give the race its chances.
    for (int round = 0; round < 30; ++round) {
        ActivationTokens first_tokens;
        GdbusInstanceBus first(first_tokens, "");
        std::atomic<bool> called = false;
        auto claimed = first.claim(name, path, [&](const std::vector<std::string>&, const std::string&) {
            called = true;
            // The main thread gives the name up meanwhile.
            std::this_thread::sleep_for(20ms);
        });
        ASSERT_TRUE(claimed) << claimed.error().message;
        ASSERT_EQ(*claimed, ClaimOutcome::Claimed);

        std::optional<Result<ForwardOutcome>> forwarded;
        // forward blocks until answered, so it runs on its own thread while this one releases the
        // name.
        std::thread later([&] {
            ActivationTokens later_tokens;
            GdbusInstanceBus bus(later_tokens, "");
            forwarded = bus.forward(name, path, { "korvane-ops", "--quit" }, "/");
        });
        auto deadline = std::chrono::steady_clock::now() + 30s;
        // Polls until the handler has started; releasing earlier would not test the race.
        while (!called && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(called) << "round " << round << ": the call never arrived";
        // Runs while the handler is still sleeping, as with "--quit" ending the copy.
        first.release();
        later.join();
        ASSERT_TRUE(forwarded.has_value());
        // A transport error here means the answer was lost to the close.
        ASSERT_TRUE(*forwarded) << "round " << round << ": " << forwarded->error().message;
        EXPECT_EQ((*forwarded)->delivery, Delivery::Delivered) << "round " << round << ": " << (*forwarded)->reason;
    }
}

// A bus every user may connect to, as a shared or misconfigured session bus
// would be: D-Bus's own session configuration admits only the user who
// started it.
class OpenBus {
public:
    // Starts a dbus-daemon with the permissive policy and keeps its pid. An empty address means it
    // did not start.
    explicit OpenBus(const test::TempDir& dir)
    {
        test::write_file(dir / "open-bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        // --print-address=1 writes the address to standard output; its first line is read as the
        // address.
        m_address = test::spawn_reading_first_line(
            { "dbus-daemon", "--config-file=" + dir / "open-bus.conf", "--nofork", "--print-address=1" }, m_pid);
    }
    // The daemon is terminated and reaped so no process outlives the test.
    ~OpenBus()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

// Claims the name on a bus that admits every user, then calls it with gdbus as this user and as
// another one. Only this user's calls may reach the handler.
TEST(GdbusInstanceBus, OnlyACallerOfTheSameUserIsHeard)
{
    // setpriv can switch to another uid only with root.
    if (geteuid() != 0)
        GTEST_SKIP() << "a caller of another user needs root to become that user";
    test::TempDir dir;
    OpenBus bus(dir);
    ASSERT_FALSE(bus.address().empty()) << "the open bus did not start";
    // The adapter finds its bus as every start does.
    const char* own_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = own_bus ? own_bus : "";
    // The claim reads the bus address from the environment, so it is pointed at the open bus for
    // that call alone.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    ActivationTokens tokens;
    GdbusInstanceBus first(tokens, "");
    std::mutex lock;
    std::vector<std::vector<std::string>> calls;
    auto claimed = first.claim(name, path, [&](const std::vector<std::string>& argv, const std::string&) {
        std::lock_guard guard(lock);
        calls.push_back(argv);
    });
    // Restored only when a value was set before; otherwise the open bus's address stays set.
    if (own_bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    ASSERT_TRUE(claimed) << claimed.error().message;
    ASSERT_EQ(*claimed, ClaimOutcome::Claimed);

    // Prefixes the gdbus call so it runs with the uid and gid given here and no supplementary
    // groups.
    const std::vector<std::string> nobody { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    const std::string plain = "org.SingleInstance.DBus.ExecuteCallback";
    const std::string with_token = "org.korvane.ops.Activation.ExecuteCallbackWithActivationToken";
    struct Case {
        const char* name;
        std::vector<std::string> as_user; // how the caller becomes its user
        std::string method;
        bool heard;
    };
    const Case cases[] = {
        { "the same user", {}, plain, true },
        { "the same user, with a token", {}, with_token, true },
        { "another user", nobody, plain, false },
        { "another user, with a token", nobody, with_token, false },
    };
    for (const auto& c : cases) {
        // An empty as_user runs gdbus as the test's own user.
        std::vector<std::string> call = c.as_user;
        for (std::string part : { "gdbus", "call", "--address", bus.address().c_str(), "--dest", name.c_str(),
                 "--object-path", path.c_str(), "--method", c.method.c_str() })
            call.push_back(part);
        // The marker argument shows in calls which case a callback came from.
        call.push_back(std::string("['korvane-ops', '--from-") + (c.heard ? "us" : "them") + "']");
        call.push_back("/");
        // The token method takes the token as a third argument.
        if (c.method == with_token)
            call.push_back("token-1");
        {
            std::lock_guard guard(lock);
            // Cleared under the lock so each case sees only its own callbacks.
            calls.clear();
        }
        const std::string errors = dir / "errors.txt";
        // gdbus's error output is written to errors.txt, which is then read back into said.
        int status = test::run_tool(call, errors);
        std::string said = test::read_file(errors);
        std::lock_guard guard(lock);
        // A heard call must succeed and reach the handler exactly once with its arguments.
        if (c.heard) {
            EXPECT_EQ(status, 0) << c.name << ": " << said;
            ASSERT_EQ(calls.size(), 1u) << c.name;
            EXPECT_EQ(calls[0], (std::vector<std::string> { "korvane-ops", "--from-us" })) << c.name;
        } else {
            // A refused call must fail with AccessDenied and never reach the handler.
            EXPECT_NE(status, 0) << c.name;
            EXPECT_NE(said.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
                << c.name << ": " << said;
            EXPECT_TRUE(calls.empty()) << c.name;
        }
    }
    // Gives the name up before the open bus is shut down.
    first.release();
}

} // namespace
} // namespace kv::platform
