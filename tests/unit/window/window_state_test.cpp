// The window-state service: the file format read strictly and written
// byte-exact, the order of applying a saved state, tracking, and the write
// at exit.
#include "window/window_state.hpp"
#include "window/window_state_service.hpp"
#include "fake_platform.hpp"
#include "file_io.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

// Tests the window-state file and WindowStateService. serialize_window_states writes two-space
// indentation with keys in a fixed order. parse_window_states accepts a file only if every entry
// has all ten keys, well typed and in range, and otherwise returns nothing. The service reads the
// file in start, applies the "main" entry when the window is created, updates the entry from move,
// resize and close events, and writes the file in exit_work. This text is the exact serialization
// of main_entry, so writing and reading are checked against one fixture.
constexpr const char* main_entry_text = R"({
  "main": {
    "width": 1000,
    "height": 700,
    "x": 100,
    "y": 80,
    "prev_x": 90,
    "prev_y": 70,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// The positional order matches the key order above: width, height, x, y, prev_x, prev_y,
// maximized, visible, decorated, fullscreen.
const WindowStateEntry main_entry { 1000, 700, 100, 80, 90, 70, false, true, true, false };

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-window-state-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is passed as writable
        // data.
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

using test::read_file;

TEST(WindowStateFile, WritesTheIndentedFormWithKeysInOrder)
{
    EXPECT_EQ(serialize_window_states({ { "main", main_entry } }), main_entry_text);
    // An empty map is written as a bare "{}" with no newline.
    EXPECT_EQ(serialize_window_states({}), "{}");
}

TEST(WindowStateFile, ExtremeValuesSurviveARoundTrip)
{
    // Width is the largest unsigned 32-bit value and x the smallest signed 32-bit value, written
    // as a subtraction because 2147483648 does not fit an int literal.
    WindowStates states {
        { "main", { 4294967295u, 0, -2147483647 - 1, 2147483647, -1, 0, true, false, false, true } },
        { "second", WindowStateEntry {} },
    };
    EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

TEST(WindowStateFile, ReadsOnlyCompleteWellTypedEntries)
{
    // Replaces the first occurrence only, and reports a text that is not found so a case cannot
    // silently test the unchanged form.
    auto with = [](const std::string& from, const std::string& to) {
        std::string text = main_entry_text;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Width and height must fit unsigned 32 bits and x and y signed 32 bits. A single bad entry
    // empties the whole result rather than being skipped.
    struct Case {
        const char* name;
        std::string text;
        bool read;
    } const cases[] = {
        { "the written form", main_entry_text, true },
        { "other keys are skipped", with("\"width\": 1000,", "\"width\": 1000, \"extra\": [1],"), true },
        { "keys in another order", R"({"main": {"fullscreen": false, "decorated": true, "visible": true,
            "maximized": false, "prev_y": 70, "prev_x": 90, "y": 80, "x": 100, "height": 700, "width": 1000}})", true },
        { "one key missing", with("\"prev_y\": 70,\n", ""), false },
        { "width as text", with("\"width\": 1000", "\"width\": \"1000\""), false },
        { "width negative", with("\"width\": 1000", "\"width\": -1"), false },
        { "width past 32 bits", with("\"width\": 1000", "\"width\": 4294967296"), false },
        { "width as a fraction", with("\"width\": 1000", "\"width\": 1000.5"), false },
        { "x past the signed range", with("\"x\": 100", "\"x\": 2147483648"), false },
        { "y under the signed range", with("\"y\": 80", "\"y\": -2147483649"), false },
        { "boolean as a number", with("\"visible\": true", "\"visible\": 1"), false },
        { "null value", with("\"decorated\": true", "\"decorated\": null"), false },
        { "one bad entry spoils the file",
            with("\n}", ",\n  \"other\": {\"width\": 1}\n}"), false },
        { "entry is not an object", R"({"main": [1000, 700]})", false },
        { "top level is an array", "[]", false },
        { "not JSON", "{\"main\": {", false },
        { "empty file", "", false },
    };
    for (auto const& c : cases) {
        auto states = parse_window_states(c.text);
        if (c.read) {
            ASSERT_EQ(states.size(), 1u) << c.name;
            EXPECT_EQ(states.at("main"), main_entry) << c.name;
        } else {
            EXPECT_TRUE(states.empty()) << c.name;
        }
    }
}

TEST(WindowStateFile, LivesInTheConfigurationDirectory)
{
    struct Case {
        const char* name;
        const char* config_home;
        const char* expected;
    } const cases[] = {
        { "XDG_CONFIG_HOME set", "/tmp/cfg", "/tmp/cfg/org.korvane.ops/.window-state.json" },
        { "XDG_CONFIG_HOME unset", nullptr, "/home/op/.config/org.korvane.ops/.window-state.json" },
        { "XDG_CONFIG_HOME empty", "", "/home/op/.config/org.korvane.ops/.window-state.json" },
    };
    // HOME and XDG_CONFIG_HOME are saved here and restored at the end, so later tests see the
    // original environment.
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::optional<std::string> saved_config;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"))
        saved_config = value;
    ::setenv("HOME", "/home/op", 1);
    for (auto const& c : cases) {
        if (c.config_home)
            ::setenv("XDG_CONFIG_HOME", c.config_home, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // An empty XDG_CONFIG_HOME is treated like an unset one and falls back to HOME/.config.
        auto path = window_state_path();
        ASSERT_TRUE(path) << c.name;
        EXPECT_EQ(path->string(), c.expected) << c.name;
    }
    ::setenv("HOME", saved_home.c_str(), 1);
    if (saved_config)
        ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(WindowStateFile, MissingOrUnreadableFileGivesNoEntries)
{
    TempDir dir;
    EXPECT_TRUE(load_window_states(dir.path() / "absent.json").empty());
    // A directory in place of the file also gives no entries, not an error.
    EXPECT_TRUE(load_window_states(dir.path()).empty()) << "a directory";
}

// A service with one fake "main" window: created, applied, tracked, saved.
class WindowStateServiceTest : public ::testing::Test {
protected:
    void SetUp() override { app = platform.make_app(); }

    // Starts the service on a file holding `saved`, then creates the window.
    fake::FakeWindow& create(std::optional<WindowStateEntry> saved, std::function<void(fake::FakeWindow&)> prepare = {})
    {
        if (saved)
            std::ofstream(file) << serialize_window_states({ { "main", *saved } });
        EXPECT_TRUE(service->start(*app));
        WindowSpec spec;
        spec.label = "main";
        spec.visible = false;
        auto created = platform.shell.create_window(spec);
        EXPECT_TRUE(created);
        auto& window = *platform.shell.fake_window("main");
        window.geometry = { 0, 0, 1440, 900 };
        if (prepare)
            prepare(window);
        service->window_created(*app, window);
        // The loop delivers the events of the applying, as GTK does.
        platform.shell.main_loop.run_pending();
        return window;
    }

    TempDir dir;
    std::filesystem::path file = dir.path() / ".window-state.json";
    fake::FakePlatform platform;
    std::unique_ptr<App> app;
    // Held by shared_ptr so a test can replace it with a service on another file before calling
    // create.
    std::shared_ptr<WindowStateService> service = std::make_shared<WindowStateService>(file);
};

// Steps run in the order decorated, move, size, maximize, fullscreen, show, focus; fullscreen is
// called even when false. With the default monitors, x 1920 counts as off-screen, while a window
// at -900,-600 sized 1000x700 still reaches the monitor. A maximised entry moves to prev_x, prev_y
// first, and a hidden one is neither shown nor focused.
TEST_F(WindowStateServiceTest, AppliesTheSavedStateInOrder)
{
    using Entry = WindowStateEntry;
    struct Case {
        const char* name;
        std::optional<Entry> saved;
        std::vector<Monitor> monitors;
        std::vector<std::string> calls;
    } const cases[] = {
        { "no saved state: shown and focused", std::nullopt, {}, { "show", "focus" } },
        { "default entry counts as none", Entry {}, {}, { "show", "focus" } },
        { "on the monitor", main_entry, {},
            { "decorated", "move 100,80", "size 1000x700", "fullscreen", "show", "focus" } },
        { "off every monitor keeps the desktop position but takes the size", Entry { 1000, 700, 5000, 5000, 0, 0, false, true, true, false },
            {}, { "decorated", "size 1000x700", "fullscreen", "show", "focus" } },
        { "left edge on the right border is off", Entry { 800, 600, 1920, 0, 0, 0, false, true, true, false }, {},
            { "decorated", "size 800x600", "fullscreen", "show", "focus" } },
        { "only the lower right corner on the monitor", Entry { 1000, 700, -900, -600, 0, 0, false, true, true, false },
            {}, { "decorated", "move -900,-600", "size 1000x700", "fullscreen", "show", "focus" } },
        { "on the second monitor", Entry { 800, 600, 2000, 100, 0, 0, false, true, true, false },
            { Monitor { { 0, 0, 1920, 1080 } }, Monitor { { 1920, 0, 1280, 1024 } } },
            { "decorated", "move 2000,100", "size 800x600", "fullscreen", "show", "focus" } },
        { "maximised moves to the previous position first", Entry { 1920, 1050, 0, 0, 30, 40, true, true, true, false },
            {}, { "decorated", "move 30,40", "size 1920x1050", "maximize", "fullscreen", "show", "focus" } },
        { "hidden stays as created", Entry { 1000, 700, 100, 80, 0, 0, false, false, false, true }, {},
            { "decorated", "move 100,80", "size 1000x700", "fullscreen" } },
    };
    for (auto const& c : cases) {
        fake::FakePlatform local;
        auto local_app = local.make_app();
        std::filesystem::path local_file = dir.path() / "cases.json";
        std::filesystem::remove(local_file);
        if (c.saved)
            std::ofstream(local_file) << serialize_window_states({ { "main", *c.saved } });
        WindowStateService local_service(local_file);
        ASSERT_TRUE(local_service.start(*local_app)) << c.name;
        WindowSpec spec;
        spec.label = "main";
        spec.visible = false;
        ASSERT_TRUE(local.shell.create_window(spec));
        auto& window = *local.shell.fake_window("main");
        if (!c.monitors.empty())
            window.monitor_list = c.monitors;
        local_service.window_created(*local_app, window);
        EXPECT_EQ(window.calls, c.calls) << c.name;
        // The window's flags are checked only when an entry was actually applied; a default entry
        // counts as none.
        if (c.saved && !(*c.saved == Entry {})) {
            EXPECT_EQ(window.decorated, c.saved->decorated) << c.name;
            EXPECT_EQ(window.fullscreen, c.saved->fullscreen) << c.name;
            EXPECT_EQ(window.visible, c.saved->visible) << c.name;
        }
    }
}

TEST_F(WindowStateServiceTest, AFailedStepStopsTheApplying)
{
    // The fake fails from the size call on, so no later step runs and the window, created hidden,
    // is never shown.
    auto& window = create(main_entry, [](fake::FakeWindow& w) { w.fail_from_call = "size"; });
    EXPECT_EQ(window.calls, (std::vector<std::string> { "decorated", "move 100,80", "size 1000x700" }));
    EXPECT_FALSE(window.visible);
}

TEST_F(WindowStateServiceTest, WithoutSavedStateTheCurrentStateIsRecorded)
{
    // With nothing saved, the entry is taken from the window as created: hidden, decorated, and
    // with prev at zero.
    create(std::nullopt, [](fake::FakeWindow& w) { w.geometry = { 12, 34, 1440, 900 }; });
    EXPECT_EQ(service->entries().at("main"), (WindowStateEntry { 1440, 900, 12, 34, 0, 0, false, false, true, false }))
        << "recorded before it is shown";
}

TEST(WindowStateApplying, MovesAndResizesItCausesAreNotRecorded)
{
    // The fake window reports them through the loop, after the applying
    // returned; a saved position must come back as it was, prev_x/prev_y too.
    struct Case {
        const char* name;
        WindowStateEntry saved;
    } const cases[] = {
        { "normal", { 1000, 700, 100, 80, 7, 9, false, true, true, false } },
        { "maximised", { 1000, 700, 100, 80, 7, 9, true, true, true, false } },
        { "hidden", { 1000, 700, 100, 80, 7, 9, false, false, true, false } },
    };
    for (auto const& c : cases) {
        TempDir dir;
        fake::FakePlatform platform;
        auto app = platform.make_app();
        auto file = dir.path() / ".window-state.json";
        std::ofstream(file) << serialize_window_states({ { "main", c.saved } });
        WindowStateService service(file);
        ASSERT_TRUE(service.start(*app)) << c.name;
        WindowSpec spec;
        spec.label = "main";
        spec.visible = false;
        ASSERT_TRUE(platform.shell.create_window(spec)) << c.name;
        service.window_created(*app, *platform.shell.fake_window("main"));
        // Checking that events did arrive keeps the test from passing only because nothing was
        // delivered.
        EXPECT_GT(platform.shell.main_loop.run_pending(), 0u) << c.name << ": events came through the loop";
        EXPECT_EQ(service.entries().at("main"), c.saved) << c.name;
        // Quit without touching the window.
        service.exit_work(*app);
        auto written = parse_window_states(read_file(file)).at("main");
        // Exit records the window again, and prev_x, prev_y must still be the saved ones.
        EXPECT_EQ(std::pair(written.prev_x, written.prev_y), std::pair(7, 9)) << c.name;
    }
}

TEST_F(WindowStateServiceTest, TracksMovesAndResizesOfANormalWindow)
{
    auto& window = create(main_entry);
    struct Case {
        const char* name;
        WindowEventKind kind;
        Rect geometry;
        bool minimized, maximized;
        WindowStateEntry expected;
    } const cases[] = {
        { "moved", WindowEventKind::Moved, { 200, 150, 1000, 700 }, false, false,
            { 1000, 700, 200, 150, 100, 80, false, true, true, false } },
        { "moved again: previous is the last position", WindowEventKind::Moved, { 210, 160, 1000, 700 }, false, false,
            { 1000, 700, 210, 160, 200, 150, false, true, true, false } },
        { "moved while minimised is ignored", WindowEventKind::Moved, { -32000, -32000, 1000, 700 }, true, false,
            { 1000, 700, 210, 160, 200, 150, false, true, true, false } },
        { "resized", WindowEventKind::Resized, { 210, 160, 1200, 800 }, false, false,
            { 1200, 800, 210, 160, 200, 150, false, true, true, false } },
        { "resized while maximised is ignored", WindowEventKind::Resized, { 0, 0, 1920, 1080 }, false, true,
            { 1200, 800, 210, 160, 200, 150, false, true, true, false } },
        { "resized while minimised is ignored", WindowEventKind::Resized, { 0, 0, 1, 1 }, true, false,
            { 1200, 800, 210, 160, 200, 150, false, true, true, false } },
    };
    // A move shifts the old x, y into prev. Moves while minimised and resizes while minimised or
    // maximised leave the entry as it was.
    for (auto const& c : cases) {
        window.geometry = c.geometry;
        window.minimized = c.minimized;
        window.maximized = c.maximized;
        platform.shell.send("main", c.kind);
        EXPECT_EQ(service->entries().at("main"), c.expected) << c.name;
    }
}

TEST_F(WindowStateServiceTest, CloseRequestRecordsAndExitWritesTheFile)
{
    auto& window = create(main_entry);
    window.geometry = { 300, 200, 1100, 750 };
    platform.shell.send("main", WindowEventKind::CloseRequested);
    // A close request records the new geometry but leaves prev at 90,70, unlike a move event.
    EXPECT_EQ(service->entries().at("main"), (WindowStateEntry { 1100, 750, 300, 200, 90, 70, false, true, true, false }));

    // Hidden to the tray, then quit: the exit records the window once more.
    window.visible = false;
    window.maximized = true;
    window.geometry = { 0, 0, 1920, 1080 };
    // While the window is maximised its 1920x1080 geometry is not taken; only the flags change in
    // the file.
    service->exit_work(*app);
    EXPECT_EQ(read_file(file), R"({
  "main": {
    "width": 1100,
    "height": 750,
    "x": 300,
    "y": 200,
    "prev_x": 90,
    "prev_y": 70,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})");
}

TEST_F(WindowStateServiceTest, AClosedWindowKeepsWhatItsCloseRequestRecorded)
{
    auto& window = create(main_entry);
    window.geometry = { 300, 200, 1100, 750 };
    platform.shell.send("main", WindowEventKind::CloseRequested);
    // With the window gone, exit writes what the close request recorded.
    platform.shell.windows.clear();
    service->exit_work(*app);
    EXPECT_EQ(parse_window_states(read_file(file)).at("main"),
        (WindowStateEntry { 1100, 750, 300, 200, 90, 70, false, true, true, false }));
}

TEST_F(WindowStateServiceTest, RecordingStopsAtTheFirstFailedQuery)
{
    auto& window = create(main_entry);
    // None of the new values, not even the hidden state, reaches the entry once a query fails.
    window.fail_queries = true;
    window.visible = false;
    platform.shell.send("main", WindowEventKind::CloseRequested);
    EXPECT_EQ(service->entries().at("main"), main_entry);
}

TEST_F(WindowStateServiceTest, ExitCreatesTheConfigurationDirectory)
{
    // The parent directories do not exist yet, so exit_work must create them before writing.
    file = dir.path() / "config" / "org.korvane.ops" / ".window-state.json";
    service = std::make_shared<WindowStateService>(file);
    create(std::nullopt);
    service->exit_work(*app);
    EXPECT_EQ(parse_window_states(read_file(file)).size(), 1u);
}

} // namespace
} // namespace kv
