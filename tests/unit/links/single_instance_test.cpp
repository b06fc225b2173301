// The single running copy: claiming the bus name, handing a second start's
// arguments over, and what the running copy does with them (the second-start
// callback and the start's own link).
#include "links/deep_links.hpp"
#include "window/main_window.hpp"
#include "links/single_instance.hpp"
#include "window/site_data.hpp"

#include "fake_command_runner.hpp"
#include "fake_platform.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kv {
namespace {

const std::string origin = "https://www.korvane.example/";
const std::string program = "/opt/korvane/korvane-ops";
// The three calls the window receives whenever it is brought forward.
const std::vector<std::string> forward_calls { "unminimize", "show", "focus" };

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (auto const& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<std::string> load(const std::string& path) { return { "load " + origin + path }; }

// The bus name is the identifier plus ".SingleInstance". The object path starts with "/", turns
// dots into slashes and hyphens into underscores, since D-Bus object path elements allow only
// letters, digits and underscores.
TEST(SingleInstanceNames, DerivedFromTheIdentifier)
{
    EXPECT_EQ(single_instance_bus_name("org.korvane.ops"), "org.korvane.ops.SingleInstance");
    EXPECT_EQ(single_instance_object_path("org.korvane.ops.SingleInstance"), "/org/korvane/ops/SingleInstance");
    EXPECT_EQ(single_instance_object_path("com.my-app.SingleInstance"), "/com/my_app/SingleInstance");
}

// A link is taken only when exactly one argument follows the program. The scheme is compared
// without regard to case, and the returned href has it in lower case. The scheme word without ":"
// is no link.
TEST(LinkArgument, ExactlyOneArgumentOfTheSchemeAfterTheProgram)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> link;
    } const cases[] = {
        { "program only", { program }, std::nullopt },
        { "one link", { program, "korvane-ops://open?path=/operator/a" }, "korvane-ops://open?path=/operator/a" },
        { "link and another argument", { program, "korvane-ops://open", "--hidden" }, std::nullopt },
        { "two links", { program, "korvane-ops://open", "korvane-ops://open" }, std::nullopt },
        { "other scheme", { program, "https://www.korvane.example/operator" }, std::nullopt },
        { "flag", { program, "--hidden" }, std::nullopt },
        { "scheme word alone", { program, "korvane-ops" }, std::nullopt },
        { "scheme in capitals is the same scheme", { program, "KORVANE-OPS://open" }, "korvane-ops://open" },
    };
    for (auto const& c : cases) {
        auto link = link_argument(c.args, { "korvane-ops" });
        EXPECT_EQ(link ? std::optional(link->href()) : std::nullopt, c.link) << c.name;
    }
}

// Having no owner or no bus both mean no running copy, and the start goes on. A failed call fails
// the start, with the message prefixed and no retry. "--automation" makes no call at all. Any call
// carries the whole argument list unchanged.
TEST(HandOver, ALaterStartHandsOverOnlyToACopyThatAnswers)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Result<ForwardOutcome> answer;
        std::optional<HandOver> outcome; // nullopt: the start fails
        size_t calls;
    } const cases[] = {
        { "a copy runs", { program, "korvane-ops://open" }, ForwardOutcome {}, HandOver::Handed, 1 },
        { "nobody owns the name", { program }, ForwardOutcome { Delivery::NoOwner, "no owner" }, HandOver::NoRunningCopy, 1 },
        { "no session bus", { program }, ForwardOutcome { Delivery::NoBus, "no bus" }, HandOver::NoRunningCopy, 1 },
        // The call may have reached the copy: never a second attempt.
        { "the running copy's call fails", { program }, fail("timeout"), std::nullopt, 1 },
        { "automation keeps to itself", { program, "--automation" }, ForwardOutcome {}, HandOver::NoRunningCopy, 0 },
    };
    for (auto const& c : cases) {
        fake::FakeInstanceBus bus;
        bus.forward_answer = c.answer;
        auto outcome = hand_over_to_running_copy(bus, c.args);
        EXPECT_EQ(outcome ? std::optional(*outcome) : std::nullopt, c.outcome) << c.name;
        ASSERT_EQ(bus.forwarded.size(), c.calls) << c.name;
        if (c.calls) {
            EXPECT_EQ(bus.forwarded[0].first, c.args) << c.name;
        }
        if (!outcome) {
            EXPECT_EQ(outcome.error().message, "failed to forward arguments to the running instance: timeout") << c.name;
        }
    }
}

// An App built the way the program builds it: single instance and deep
// links as the first two services, then Shell and a setup step with the
// main window and the deep-link setup.
class SingleInstanceTest : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME at a fresh temporary directory so scheme registration writes there, and
    // keeps the previous value for TearDown.
    void SetUp() override
    {
        char pattern[] = "/tmp/kvops-instance-XXXXXX";
        data_dir = ::mkdtemp(pattern);
        const char* saved = std::getenv("XDG_DATA_HOME");
        saved_data_home = saved ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
    }
    void TearDown() override
    {
        saved_data_home ? ::setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(data_dir);
    }

    // The service order mirrors the program's. Setup creates the main window first, and KV_TRY
    // returns on failure before deep links are set up.
    Result<AppBuilder::Built> build(std::vector<std::string> args = { program })
    {
        platform.process.args = std::move(args);
        auto context = make_start_context(origin + "operator", platform.process.args);
        AppBuilder builder;
        // handle_second_start is the callback the running copy applies to each later start's
        // arguments.
        builder.service(std::make_shared<SingleInstanceService>(handle_second_start));
        // The shared runner lets tests see which registration commands ran.
        builder.service(std::make_shared<DeepLinkService>(std::vector<std::string> { "korvane-ops" }, runner));
        builder.manage<Shell>(context->portal_origin);
        builder.setup([context = *context](App& app) -> Result<void> {
            KV_TRY(create_main_window(app, context));
            setup_deep_links(app);
            return {};
        });
        return builder.build(platform.platform());
    }

    // A later start's call, on a thread of its own as on the bus, then the
    // main loop runs what it queued.
    void second_start(const std::vector<std::string>& argv)
    {
        // Joining before run_pending ensures the bus call has queued its work; the by-reference
        // capture stays valid because of the join.
        std::thread([&] { platform.instance_bus.call(argv, "/home/op"); }).join();
        platform.shell.main_loop.run_pending();
    }

    fake::FakeWindow& window() { return *platform.shell.fake_window("main"); }

    fake::FakePlatform platform;
    std::shared_ptr<fake::FakeCommandRunner> runner = std::make_shared<fake::FakeCommandRunner>();
    std::filesystem::path data_dir;
    std::optional<std::string> saved_data_home;
};

// The first copy claims the name and path derived from the identifier. Running exit work twice
// releases the name only once.
TEST_F(SingleInstanceTest, FirstCopyClaimsTheNameAndGivesItUpAtExit)
{
    auto built = build();
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->app);
    EXPECT_EQ(platform.instance_bus.claimed_name, "org.korvane.ops.SingleInstance");
    EXPECT_EQ(platform.instance_bus.claimed_path, "/org/korvane/ops/SingleInstance");
    EXPECT_TRUE(platform.instance_bus.forwarded.empty());
    EXPECT_TRUE(built->app->service<SingleInstanceService>()->serving());
    built->app->run_exit_work();
    built->app->run_exit_work();
    EXPECT_EQ(platform.instance_bus.releases, 1);
}

// A later copy returns success with no app after forwarding the full argument list and its working
// directory. No window, tray or registration command exists, so setup never ran.
TEST_F(SingleInstanceTest, SecondCopyForwardsEverythingAndEndsBeforeAnyWindow)
{
    platform.instance_bus.owned_elsewhere = true;
    auto built = build({ program, "--hidden", "korvane-ops://open" });
    ASSERT_TRUE(built);
    EXPECT_EQ(built->app, nullptr);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(platform.instance_bus.forwarded.size(), 1u);
    EXPECT_EQ(platform.instance_bus.forwarded[0].first,
        (std::vector<std::string> { program, "--hidden", "korvane-ops://open" }));
    EXPECT_EQ(platform.instance_bus.forwarded[0].second, cwd);
    EXPECT_TRUE(platform.shell.windows.empty());
    EXPECT_TRUE(platform.shell.trays.empty());
    EXPECT_TRUE(runner->runs.empty());
}

// A failed call and the owner vanishing are both prefixed. A NoBus outcome keeps its own message.
// Any of the three fails the start.
TEST_F(SingleInstanceTest, FailedHandOverFailsTheStart)
{
    struct Case {
        const char* name;
        Result<ForwardOutcome> answer;
        std::string message;
    } const cases[] = {
        { "call fails", fail("GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: no such method"),
            "failed to forward arguments to the running instance: "
            "GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: no such method" },
        { "no new connection", ForwardOutcome { Delivery::NoBus, "Could not connect: Connection refused" },
            "Could not connect: Connection refused" },
        { "the copy ended before the call", ForwardOutcome { Delivery::NoOwner, "The name is not activatable" },
            "failed to forward arguments to the running instance: The name is not activatable" },
    };
    for (auto const& c : cases) {
        fake::FakePlatform fresh;
        fresh.instance_bus.owned_elsewhere = true;
        fresh.instance_bus.forward_answer = c.answer;
        AppBuilder builder;
        builder.service(std::make_shared<SingleInstanceService>(handle_second_start));
        auto built = builder.build(fresh.platform());
        ASSERT_FALSE(built) << c.name;
        EXPECT_EQ(built.error().message, c.message) << c.name;
    }
}

TEST_F(SingleInstanceTest, QuitEndsTheRunningCopyAndNeverOpensAWindow)
{
    // A second start with --quit hands it over like any other argument.
    platform.instance_bus.owned_elsewhere = true;
    auto second = build({ program, "--quit" });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->app, nullptr);
    ASSERT_EQ(platform.instance_bus.forwarded.size(), 1u);

    // In the running copy it ends the loop with 0 and brings nothing forward.
    platform.instance_bus.owned_elsewhere = false;
    auto first = build();
    ASSERT_TRUE(first && first->app);
    window().calls.clear();
    // "--quit" wins over the link beside it: the loop ends with exit code 0 and the window gets no
    // call.
    second_start({ program, "--quit", "korvane-ops://open?path=/operator/a" });
    EXPECT_EQ(platform.shell.main_loop.m_exit_code, std::optional<int>(0));
    EXPECT_TRUE(window().calls.empty());

    // With no copy to end (the name is free, or there is no bus) the start
    // ends at once, gives the name back and opens nothing.
    struct Case {
        const char* name;
        std::optional<std::string> claim_failure;
        int releases;
    } const cases[] = { { "name free", std::nullopt, 1 }, { "no session bus", "no session bus", 0 } };
    for (auto const& c : cases) {
        fake::FakePlatform fresh;
        fresh.instance_bus.claim_failure = c.claim_failure;
        fresh.process.args = { program, "--quit" };
        AppBuilder builder;
        builder.service(std::make_shared<SingleInstanceService>(handle_second_start));
        // A failing setup would make build fail, so the ASSERT_TRUE below shows setup never ran.
        builder.setup([](App&) -> Result<void> { return fail("setup must not run"); });
        auto built = builder.build(fresh.platform());
        ASSERT_TRUE(built) << c.name;
        EXPECT_EQ(built->app, nullptr) << c.name;
        EXPECT_EQ(fresh.instance_bus.releases, c.releases) << c.name;
        EXPECT_TRUE(fresh.shell.windows.empty()) << c.name;
    }
}

// Under "--automation" the app is built even though the name is owned elsewhere. It neither
// forwards nor claims, and is not serving.
TEST(AutomationSingleInstance, AnAutomationRunNeitherHandsOverNorClaims)
{
    fake::FakePlatform platform;
    platform.instance_bus.owned_elsewhere = true;
    platform.process.args = { program, "--automation" };
    AppBuilder builder;
    builder.service(std::make_shared<SingleInstanceService>(nullptr));
    auto built = builder.build(platform.platform());
    ASSERT_TRUE(built);
    ASSERT_NE(built->app, nullptr);
    EXPECT_TRUE(platform.instance_bus.forwarded.empty());
    EXPECT_TRUE(platform.instance_bus.claimed_name.empty());
    EXPECT_FALSE(built->app->service<SingleInstanceService>()->serving());
}

// A failed claim lets the start run alone with its main window; with nothing claimed, exit work
// releases nothing.
TEST_F(SingleInstanceTest, WithoutASessionBusTheStartRunsAlone)
{
    platform.instance_bus.claim_failure = "no session bus";
    auto built = build();
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->app);
    EXPECT_NE(platform.shell.fake_window("main"), nullptr);
    EXPECT_TRUE(platform.instance_bus.forwarded.empty());
    built->app->run_exit_work();
    EXPECT_EQ(platform.instance_bus.releases, 0);
}

// Every later start ends with one forward sequence. A single argument counts as a link however its
// scheme is written; among several arguments only those beginning with the lower-case scheme word
// count. Accepted links load in order, and a rejected one loads nothing.
TEST_F(SingleInstanceTest, SecondStartArgumentsReachTheHandlerInOrder)
{
    const std::string a = "korvane-ops://open?path=/operator/a";
    const std::string b = "korvane-ops://open?path=/operator/b";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> calls;
        std::string url_after;
    } const cases[] = {
        { "--hidden only brings the window forward", { program, "--hidden" }, forward_calls, "operator" },
        { "one link loads once", { program, a }, concat({ load("operator/a"), forward_calls }), "operator/a" },
        { "a one-time sign-in token is used once", { program, "korvane-ops://auth?link=" + std::string(16, 't') },
            concat({ load("auth/link/" + std::string(16, 't') + "?next=%2Foperator"), forward_calls }),
            "auth/link/" + std::string(16, 't') + "?next=%2Foperator" },
        { "two links load in order and the second stays", { program, a, b },
            concat({ load("operator/a"), load("operator/b"), forward_calls }), "operator/b" },
        // The desktop's one argument counts however its scheme is written;
        // among more arguments only those that begin with the scheme's name.
        { "one link in capitals", { program, "KORVANE-OPS://open?path=/operator/a" },
            concat({ load("operator/a"), forward_calls }), "operator/a" },
        { "a link in capitals beside another argument", { program, "--hidden", "KORVANE-OPS://open?path=/operator/a" },
            forward_calls, "operator" },
        { "the scheme word alone is handed over and ignored", { program, "korvane-ops" }, forward_calls, "operator" },
        { "a rejected link still brings the window forward", { program, "korvane-ops://open?path=/admin" },
            forward_calls, "operator" },
        { "the word must begin the argument", { program, "--url=korvane-ops://open?path=/operator/a" },
            forward_calls, "operator" },
    };
    for (auto const& c : cases) {
        // Cleared so each build creates a fresh main window on the fixture's shared platform.
        platform.shell.windows.clear();
        auto built = build();
        ASSERT_TRUE(built && built->app) << c.name;
        window().calls.clear();
        second_start(c.argv);
        EXPECT_EQ(window().calls, c.calls) << c.name;
        EXPECT_EQ(window().url, origin + c.url_after) << c.name;
    }
}

// Traced: the bus thread queues only. The loop loads about:blank and brings the window forward.
// The commit of that load starts the clear. Only when the clear completes, even on failure, do the
// links load in order, or origin + "operator" if none was accepted.
TEST(ClearSiteDataHandedOver, ThePageGoesThenTheDataThenTheLinksOrThePortalLoad)
{
    // The page shown is taken to the blank page and the data cleared only
    // once it is gone, so it cannot write its session back; nothing else
    // loads before the data is gone, so no request carries the old session.
    const std::string a = "korvane-ops://open?path=/operator/a";
    const std::string b = "korvane-ops://open?path=/operator/b";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool clear_fails;
        std::vector<std::string> loads; // once the data is gone
    } const cases[] = {
        { "the flag alone", { "--clear-site-data" }, false, load("operator") },
        { "a link", { "--clear-site-data", a }, false, load("operator/a") },
        { "two links, the second stays", { a, "--clear-site-data", b }, false,
            concat({ load("operator/a"), load("operator/b") }) },
        { "a rejected link", { "--clear-site-data", "korvane-ops://open?path=/admin" }, false, load("operator") },
        { "the clear fails", { "--clear-site-data", a }, true, load("operator/a") },
    };
    for (auto const& c : cases) {
        fake::FakePlatform platform;
        auto app = platform.make_app();
        WindowSpec spec;
        spec.label = main_window_label;
        spec.url = origin + "operator/flights";
        spec.visible = false;
        ASSERT_TRUE(app->shell().create_window(spec));
        fake::FakeWindow* window = platform.shell.fake_window(main_window_label);

        // The bus thread only queues the work.
        auto argv = c.args;
        // handle_second_start expects the program as the first argument, as a real start passes
        // it.
        argv.insert(argv.begin(), program);
        std::thread([&] { handle_second_start(*app, argv, "/"); }).join();
        EXPECT_TRUE(window->calls.empty()) << c.name;
        platform.shell.main_loop.run_pending();
        // In front at once, once.
        EXPECT_EQ(window->calls, concat({ { "load about:blank" }, forward_calls })) << c.name;
        EXPECT_TRUE(platform.site_data.pending.empty()) << c.name << ": cleared before the page was gone";
        ASSERT_EQ(window->uncommitted.size(), 1u) << c.name;
        window->commit();
        ASSERT_EQ(platform.site_data.pending.size(), 1u) << c.name;
        // Four calls are the blank load plus the three forward calls: nothing else loaded while
        // the clear was pending.
        EXPECT_EQ(window->calls.size(), 4u) << c.name << ": a load before the data was gone";
        window->calls.clear();
        platform.site_data.complete(c.clear_fails ? Result<void>(fail("busy")) : Result<void> {});
        EXPECT_EQ(window->calls, c.loads) << c.name;
    }
}

// Without "--clear-site-data", no clear is queued and no blank load is left waiting to commit.
TEST(ClearSiteDataHandedOver, OnlyTheFlagClears)
{
    fake::FakePlatform platform;
    auto app = platform.make_app();
    WindowSpec spec;
    spec.label = main_window_label;
    ASSERT_TRUE(app->shell().create_window(spec));
    handle_second_start(*app, { program, "--hidden", "korvane-ops://open?path=/operator/a" }, "/");
    platform.shell.main_loop.run_pending();
    EXPECT_TRUE(platform.site_data.pending.empty());
    EXPECT_TRUE(platform.shell.fake_window(main_window_label)->uncommitted.empty());
}

// The window is created at the portal address, then the start's own link loads during setup and
// the window comes forward. The service keeps that link.
TEST_F(SingleInstanceTest, LinkOfTheStartIsLoadedDuringSetup)
{
    auto built = build({ program, "korvane-ops://open?path=/operator/flights" });
    ASSERT_TRUE(built && built->app);
    EXPECT_EQ(window().spec.url, origin + "operator");
    EXPECT_EQ(window().calls, concat({ load("operator/flights"), forward_calls }));
    ASSERT_TRUE(built->app->service<DeepLinkService>()->start_link());
    EXPECT_EQ(built->app->service<DeepLinkService>()->start_link()->href(), "korvane-ops://open?path=/operator/flights");
}

// Two links are no link argument, so nothing loads and the window is not brought forward either.
TEST_F(SingleInstanceTest, StartWithTwoLinksLoadsNeither)
{
    auto built = build({ program, "korvane-ops://open?path=/operator/a", "korvane-ops://open?path=/operator/b" });
    ASSERT_TRUE(built && built->app);
    EXPECT_TRUE(window().calls.empty());
}

// Waits for registration before checking. The entry lands in the fixture's XDG_DATA_HOME and both
// commands run, xdg-mime second.
TEST_F(SingleInstanceTest, SetupRegistersTheSchemeInTheDataDirectory)
{
    auto built = build();
    ASSERT_TRUE(built && built->app);
    built->app->service<DeepLinkService>()->wait_for_registration();
    EXPECT_TRUE(std::filesystem::exists(data_dir / "applications" / "korvane-ops-handler.desktop"));
    ASSERT_EQ(runner->runs.size(), 2u);
    EXPECT_EQ(runner->runs[1],
        (std::vector<std::string> { "xdg-mime", "default", "korvane-ops-handler.desktop", "x-scheme-handler/korvane-ops" }));
}

// A failing xdg-mime does not fail the build, and the start's link still loads.
TEST_F(SingleInstanceTest, RegistrationFailureDoesNotStopTheStart)
{
    runner->failures["xdg-mime"] = "xdg-mime exited with status 4";
    auto built = build({ program, "korvane-ops://open?path=/operator/a" });
    ASSERT_TRUE(built && built->app);
    EXPECT_EQ(window().url, origin + "operator/a");
}

} // namespace
} // namespace kv
