// The tray menu: what it shows at start and what each item does, on the
// in-memory platform with the settings, autostart and updater operations
// replaced by a small recording model.
#include "app/policy.hpp"
#include "app/shell_state.hpp"
#include "tray/tray_menu.hpp"
#include "fake_platform.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The stored close action, the start entry and the updater, as the menu sees them.
struct FakeSystem {
    bool close_action_quit = false;
    // Every written value in order, so tests can check both the count of writes and what was
    // written.
    std::vector<bool> close_writes;
    bool entry_exists = false;
    bool query_fails = false; // no home directory: every question about the entry fails
    // Only the creation fails; the question whether the entry exists still answers.
    bool enable_fails = false;
    // Both counters count every call, failed ones included.
    int enables = 0;
    int disables = 0;
    bool update_is_ready = false;
    // The message every install attempt returns; the tests only check it does not end the loop.
    std::string install_error = "pkexec failed";
    int installs = 0;
    int checks_spawned = 0;

    // The lambdas capture this, so the FakeSystem must outlive any tray built from these
    // operations.
    TrayOperations operations()
    {
        TrayOperations ops;
        ops.read_close_action_quit = [this](App&) { return close_action_quit; };
        ops.write_close_action = [this](App&, bool quit) {
            close_writes.push_back(quit);
            close_action_quit = quit;
        };
        ops.autostart_is_enabled = [this](App&) -> Result<bool> {
            if (query_fails)
                return fail("Failed to find home directory");
            return entry_exists;
        };
        ops.autostart_enable = [this](App&) -> Result<void> {
            // The call is counted before failing, so a failed creation still shows in enables.
            ++enables;
            // Creation fails when the question fails as well, keeping a home-less system
            // consistent; entry_exists is left unchanged.
            if (query_fails || enable_fails)
                return fail("Permission denied");
            entry_exists = true;
            return {};
        };
        ops.autostart_disable = [this](App&) -> Result<void> {
            ++disables;
            // Removal always succeeds.
            entry_exists = false;
            return {};
        };
        ops.update_ready = [this](App&) { return update_is_ready; };
        ops.install_ready_update = [this](App&) {
            ++installs;
            return install_error;
        };
        ops.spawn_update_check = [this](App&) { ++checks_spawned; };
        return ops;
    }
};

class TrayMenu : public ::testing::Test {
protected:
    // Builds the tray; the test sets `system` up first.
    fake::FakeTrayIcon& build()
    {
        // setup_tray returns a result; its message is printed when it failed.
        auto built = setup_tray(*app, system.operations());
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
        // The menu is looked up by the tray id "main".
        auto* tray = platform.shell.fake_tray("main");
        EXPECT_NE(tray, nullptr);
        return *tray;
    }
    // Reads the current mark of a menu item from the fake tray.
    bool checked(const std::string& id) { return platform.shell.fake_tray("main")->fake_item(id).checked; }

    fake::FakePlatform platform;
    // Members are built in order, so the platform exists before the app is made from it.
    std::unique_ptr<App> app = platform.make_app();
    FakeSystem system;
};

TEST_F(TrayMenu, EightEntriesInOrderWithTheirTextsAndStates)
{
    // The stored state is left at FakeSystem's defaults.
    auto& tray = build();
    EXPECT_EQ(tray.spec.id, "main");
    EXPECT_EQ(tray.tooltip, "Korvane Ops");
    // A left click on the icon opens the menu.
    EXPECT_TRUE(tray.spec.menu_on_left_click);

    struct Expected {
        TrayEntryKind kind;
        const char* id;
        const char* text;
        bool enabled;
    } const expected[] = {
        { TrayEntryKind::Plain, "open", "Korvane Ops öffnen", true },
        { TrayEntryKind::Plain, "status", "Verbinde \xE2\x80\xA6", false },
        { TrayEntryKind::Separator, "", "", true },
        { TrayEntryKind::Check, "keep", "Beim Schließen in der Menüleiste bleiben", true },
        { TrayEntryKind::Check, "autostart", "Mit dem Rechner starten", true },
        { TrayEntryKind::Plain, "update", "Nach Updates suchen", true },
        { TrayEntryKind::Separator, "", "", true },
        { TrayEntryKind::Plain, "quit", "Korvane Ops beenden", true },
    };
    // Eight entries in all, the two separators included.
    ASSERT_EQ(tray.spec.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        auto const& entry = tray.spec.entries[i];
        EXPECT_EQ(entry.kind, expected[i].kind) << "entry " << i;
        EXPECT_EQ(entry.id, expected[i].id) << "entry " << i;
        EXPECT_EQ(entry.text, expected[i].text) << "entry " << i;
        // Separators carry no enabled state worth checking.
        if (entry.kind != TrayEntryKind::Separator) {
            EXPECT_EQ(entry.enabled, expected[i].enabled) << "entry " << i;
        }
    }
    // One ellipsis character, not three full stops: 12 bytes of UTF-8.
    EXPECT_EQ(tray.spec.entries[1].text.size(), 12u);
}

TEST_F(TrayMenu, HandlesInShellAreTheMenusOwnItems)
{
    auto& tray = build();
    // The item handles kept in the shell state, copied out under its lock.
    auto handles = app->state_of<Shell>()->tray.with([](auto& t) { return t; });
    ASSERT_TRUE(handles);
    // Each handle is the very item the fake tray holds, not a copy.
    EXPECT_EQ(handles->status, tray.item("status"));
    EXPECT_EQ(handles->keep, tray.item("keep"));
    EXPECT_EQ(handles->autostart, tray.item("autostart"));
    EXPECT_EQ(handles->update, tray.item("update"));
    // A later status text reaches the menu through the handle.
    ASSERT_TRUE(handles->status->set_text("Offline"));
    EXPECT_EQ(tray.fake_item("status").text, "Offline");
}

TEST_F(TrayMenu, InitialCheckMarksFollowTheStoredState)
{
    // "keep" is checked when the stored close action is not quit; "autostart" follows the entry.
    struct Case {
        const char* name;
        bool close_action_quit;
        bool entry_exists;
        bool query_fails;
        bool keep;
        bool autostart;
    } const cases[] = {
        { "defaults", false, false, false, true, false },
        { "close action quit", true, false, false, false, false },
        { "start entry present", false, true, false, true, true },
        { "entry question fails", false, true, true, true, false },
    };
    // A fresh platform, app and system per case, since the fixture's app holds a single tray.
    for (auto const& c : cases) {
        fake::FakePlatform p;
        auto a = p.make_app();
        FakeSystem s;
        s.close_action_quit = c.close_action_quit;
        s.entry_exists = c.entry_exists;
        s.query_fails = c.query_fails;
        ASSERT_TRUE(setup_tray(*a, s.operations())) << c.name;
        auto* tray = p.shell.fake_tray("main");
        EXPECT_EQ(tray->fake_item("keep").checked, c.keep) << c.name;
        // When the question fails, the mark shows unchecked although entry_exists is true.
        EXPECT_EQ(tray->fake_item("autostart").checked, c.autostart) << c.name;
    }
}

TEST_F(TrayMenu, AFailedTrayFailsTheBuildAndLeavesNoHandles)
{
    // Making the tray fail.
    platform.shell.fail_create_tray = true;
    auto built = setup_tray(*app, system.operations());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "no tray implementation");
    // After the failure the shell state holds no tray handles.
    EXPECT_FALSE(app->state_of<Shell>()->tray.with([](auto& t) { return t.has_value(); }));
}

TEST_F(TrayMenu, KeepFlipsTheStoredCloseActionAndTheMark)
{
    system.close_action_quit = true;
    auto& tray = build();
    // A stored quit means the "keep" mark starts unchecked.
    EXPECT_FALSE(checked("keep"));

    // Each click writes the opposite of the stored close action and sets the mark to match.
    tray.click("keep");
    EXPECT_EQ(system.close_writes, std::vector<bool>({ false }));
    EXPECT_TRUE(checked("keep"));

    tray.click("keep");
    EXPECT_EQ(system.close_writes, std::vector<bool>({ false, true }));
    EXPECT_FALSE(checked("keep"));
}

TEST_F(TrayMenu, AutostartMarkFollowsTheEntryAfterEachClick)
{
    struct Case {
        const char* name;
        bool entry_exists;
        bool query_fails;
        bool enable_fails;
        int enables; // after one click
        int disables;
        bool mark;
    } const cases[] = {
        { "no entry: created", false, false, false, 1, 0, true },
        { "entry: removed", true, false, false, 0, 1, false },
        // The re-read answer wins over the intended value.
        { "creation fails", false, false, true, 1, 0, false },
        // Nothing can be read back: the mark shows the intent.
        { "question always fails", false, true, false, 1, 0, true },
    };
    // After one click the menu creates or removes the entry, then sets the mark from a fresh
    // question.
    for (auto const& c : cases) {
        fake::FakePlatform p;
        auto a = p.make_app();
        FakeSystem s;
        s.entry_exists = c.entry_exists;
        s.query_fails = c.query_fails;
        s.enable_fails = c.enable_fails;
        ASSERT_TRUE(setup_tray(*a, s.operations())) << c.name;
        auto* tray = p.shell.fake_tray("main");
        // A click with no entry calls enable; with an entry, disable.
        tray->click("autostart");
        EXPECT_EQ(s.enables, c.enables) << c.name;
        EXPECT_EQ(s.disables, c.disables) << c.name;
        EXPECT_EQ(tray->fake_item("autostart").checked, c.mark) << c.name;
    }
}

TEST_F(TrayMenu, AutostartTwiceCreatesThenRemoves)
{
    // Starts from the defaults: no entry, no failures.
    auto& tray = build();
    tray.click("autostart");
    EXPECT_TRUE(system.entry_exists);
    EXPECT_TRUE(checked("autostart"));
    tray.click("autostart");
    EXPECT_FALSE(system.entry_exists);
    EXPECT_FALSE(checked("autostart"));
}

TEST_F(TrayMenu, UpdateInstallsAReadyUpdateOrStartsOneCheckPerClick)
{
    auto& tray = build();
    // The update is not ready, so both clicks start a check and neither installs.
    tray.click("update");
    tray.click("update");
    // Each click hands one run to the updater, whose single-flight guard ends the second.
    EXPECT_EQ(system.checks_spawned, 2);
    EXPECT_EQ(system.installs, 0);

    system.update_is_ready = true;
    // Once an update is ready a click installs it and starts no new check.
    tray.click("update");
    EXPECT_EQ(system.installs, 1);
    EXPECT_EQ(system.checks_spawned, 2);
    EXPECT_FALSE(platform.shell.main_loop.m_exit_code); // the install error is dropped
}

TEST_F(TrayMenu, OpenBringsTheMainWindowForwardAndQuitEndsTheLoop)
{
    // A hidden main window, created before the tray.
    WindowSpec spec;
    spec.label = "main";
    spec.visible = false;
    ASSERT_TRUE(platform.shell.create_window(spec));
    auto& tray = build();

    // "open" shows and focuses the window without ending the loop.
    tray.click("open");
    auto* window = platform.shell.fake_window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(platform.shell.main_loop.m_exit_code);

    tray.click("quit");
    // "quit" ends the main loop with exit code 0.
    EXPECT_EQ(platform.shell.main_loop.m_exit_code, 0);
}

TEST_F(TrayMenu, WhatThePolicyFixesIsShownButCannotBeChosen)
{
    struct Case {
        const char* name;
        Policy policy;
        bool keep_enabled;
        bool autostart_enabled;
        bool update_shown;
    };
    // A fixed close action or autostart disables its item; updates off removes the update item,
    // while updates on keeps it as with no policy.
    const Case cases[] = {
        { "no policy", {}, true, true, true },
        { "close fixed", { .close_action_quit = true }, false, true, true },
        { "autostart fixed", { .autostart = true }, true, false, true },
        { "updates off", { .updates_on = false }, true, true, false },
        { "updates on", { .updates_on = true }, true, true, true },
        { "all three", { .close_action_quit = false, .autostart = false, .updates_on = false }, false, false, false },
        { "keys the menu does not show", { .reload_after_sleep_minutes = 1, .software_rendering = true }, true, true,
            true },
    };
    for (const Case& c : cases) {
        fake::FakePlatform p;
        auto a = p.make_app();
        // The policy is managed in the app state before setup_tray reads it.
        ASSERT_TRUE(a->state().manage<Policy>(c.policy));
        FakeSystem s;
        // The program's own close-action read gives the policy's value.
        s.close_action_quit = c.policy.close_action_quit.value_or(false);
        ASSERT_TRUE(setup_tray(*a, s.operations())) << c.name;
        auto* tray = p.shell.fake_tray("main");

        std::vector<std::string> ids;
        for (const auto& entry : tray->spec.entries)
            ids.push_back(entry.id);
        // Expected ids in order; both separators have an empty id.
        std::vector<std::string> expected { "open", "status", "", "keep", "autostart" };
        if (c.update_shown)
            expected.push_back("update");
        expected.insert(expected.end(), { "", "quit" });
        EXPECT_EQ(ids, expected) << c.name;
        EXPECT_EQ(tray->fake_item("keep").enabled, c.keep_enabled) << c.name;
        EXPECT_EQ(tray->fake_item("autostart").enabled, c.autostart_enabled) << c.name;
        // The marks show the values in force.
        EXPECT_EQ(tray->fake_item("keep").checked, !c.policy.close_action_quit.value_or(false)) << c.name;
        EXPECT_EQ(tray->fake_item("autostart").checked, c.policy.autostart.value_or(false)) << c.name;
        // The update handle is null exactly when the item is not shown.
        auto handles = a->state_of<Shell>()->tray.with([](auto& t) { return t; });
        ASSERT_TRUE(handles) << c.name;
        EXPECT_EQ(handles->update != nullptr, c.update_shown) << c.name;

        // A tray host that sends a fixed item's id anyway changes nothing, and
        // the mark the toolkit flipped on the click goes back.
        for (const char* id : { "keep", "autostart" })
            tray->fake_item(id).checked = !tray->fake_item(id).checked;
        for (const char* id : { "keep", "autostart", "update" })
            tray->click(id);
        // An enabled item handles exactly one click, a disabled or missing one none.
        EXPECT_EQ(s.close_writes.size(), c.keep_enabled ? 1u : 0u) << c.name;
        EXPECT_EQ(s.enables + s.disables, c.autostart_enabled ? 1 : 0) << c.name;
        EXPECT_EQ(s.checks_spawned, c.update_shown ? 1 : 0) << c.name;
        // A fixed item's mark goes back to the policy's value after the refused click.
        if (c.policy.close_action_quit) {
            EXPECT_EQ(tray->fake_item("keep").checked, !*c.policy.close_action_quit) << c.name;
        }
        if (c.policy.autostart) {
            EXPECT_EQ(tray->fake_item("autostart").checked, *c.policy.autostart) << c.name;
        }
    }
}

TEST_F(TrayMenu, OtherIdsDoNothing)
{
    auto& tray = build();
    // Ids differing only in case or a trailing space, the separators' empty id, the status id and
    // unknown ids.
    for (const char* id : { "status", "", "Quit", "OPEN", "keep ", "separator", "unknown" }) {
        tray.click(id);
        EXPECT_FALSE(platform.shell.main_loop.m_exit_code) << id;
        EXPECT_TRUE(system.close_writes.empty()) << id;
        // No operation on the system is called for any of them.
        EXPECT_EQ(system.enables + system.disables + system.installs + system.checks_spawned, 0) << id;
        // The status text still shows the starting text, and both marks keep their default state.
        EXPECT_EQ(tray.fake_item("status").text, "Verbinde \u2026") << id;
        EXPECT_TRUE(checked("keep")) << id;
        EXPECT_FALSE(checked("autostart")) << id;
    }
}

} // namespace
} // namespace kv
