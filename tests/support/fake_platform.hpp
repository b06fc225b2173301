// A complete in-memory platform for unit tests: every interface of
// app/platform.hpp, recording what the core asked of it.
#pragma once

#include "app/app.hpp"
#include "app/shell_state.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::fake {

// Posted tasks wait until the test runs them with run_pending().
class FakeMainLoop final : public MainLoop {
public:
    // Compares against the thread that constructed the loop, which m_main captured.
    bool on_main_thread() const override { return std::this_thread::get_id() == m_main; }
    void post(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    // Runs no tasks. It only returns the first code passed to exit(), or 0 if exit() was never
    // called.
    int run() override { return m_exit_code.value_or(0); }
    void exit(int code) override
    {
        // The first exit code wins; later calls, including the one restart() makes, leave it
        // unchanged.
        if (!m_exit_code)
            m_exit_code = code;
    }
    // Records the program and arguments and exits with 0 unless an exit code was already set. Any
    // planned failure shows only later, in after_exit_work().
    Result<void> restart(const std::string& program, const std::vector<std::string>& args) override
    {
        restarted_program = program;
        restarted_args = args;
        exit(0);
        return {};
    }
    Result<void> after_exit_work() override
    {
        if (restart_failure)
            return fail(*restart_failure);
        return {};
    }

    // Runs queued tasks (and those they queue) on the calling thread.
    size_t run_pending()
    {
        // The lock is dropped while each task runs, so a task can post more. Those are drained in
        // the same call and included in the returned count.
        size_t count = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty())
                    return count;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
            ++count;
        }
    }

    std::optional<int> m_exit_code;
    std::optional<std::string> restart_failure; // after_exit_work() fails with it
    std::string restarted_program;
    std::vector<std::string> restarted_args;

private:
    std::thread::id m_main = std::this_thread::get_id();
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

class FakeWindow final : public Window {
public:
    // visible and url start from the spec. Every other state field starts from its member default.
    explicit FakeWindow(WindowSpec window_spec)
        : spec(std::move(window_spec))
        , visible(this->spec.visible)
        , url(this->spec.url)
    {
    }
    const std::string& label() const override { return spec.label; }
    // Every action goes through record(): its name is appended to calls even when it then fails,
    // and its effect is applied only on success.
    Result<void> show() override { return record("show", [&] { visible = true; }); }
    Result<void> hide() override { return record("hide", [&] { visible = false; }); }
    Result<void> unminimize() override { return record("unminimize", [&] { minimized = false; }); }
    Result<void> minimize() override { return record("minimize", [&] { minimized = true; }); }
    // Like a real present, gaining the focus is reported through the loop.
    Result<void> set_focus() override
    {
        // FocusGained is queued only on a change from unfocused to focused. It reaches handlers
        // once the test runs the main loop.
        return record("focus", [&] {
            if (!focused)
                post_event(WindowEventKind::FocusGained);
            focused = true;
        });
    }
    Result<void> load_url(const std::string& target) override
    {
        return record("load " + target, [&] { url = target; });
    }
    // Held until the test says the view has committed (commit()).
    void load_url_then(const std::string& target, std::function<void()> shown) override
    {
        // On a failed load the shown callback is dropped and never runs.
        if (load_url(target))
            uncommitted.push_back(std::move(shown));
    }
    void commit()
    {
        // Runs the oldest held callback first, so a test needs one commit() per successful
        // load_url_then.
        auto shown = std::move(uncommitted.front());
        uncommitted.erase(uncommitted.begin());
        shown();
    }
    Result<void> reload() override { return record("reload", [] { }); }
    Result<bool> is_focused() override { return query(focused); }
    Result<bool> is_visible() override { return query(visible); }
    Result<void> set_badge_count(std::optional<uint32_t> count) override
    {
        // Recorded as, for example, "badge 3", or "badge none" for nullopt.
        return record("badge " + (count ? std::to_string(*count) : std::string("none")), [&] { badge = count; });
    }
    std::string current_url() override { return url; }
    Result<bool> is_maximized() override { return query(maximized); }
    Result<bool> is_minimized() override { return query(minimized); }
    Result<bool> is_fullscreen() override { return query(fullscreen); }
    Result<bool> is_decorated() override { return query(decorated); }
    // inner_size and outer_position both report the same geometry rect, so its position and its
    // size are read from one place.
    Result<Rect> inner_size() override
    {
        if (fail_queries)
            return fail("query failed");
        return geometry;
    }
    Result<Rect> outer_position() override
    {
        if (fail_queries)
            return fail("query failed");
        return geometry;
    }
    Result<void> set_decorated(bool value) override { return record("decorated", [&] { decorated = value; }); }
    // Geometry changes come back as events through the loop, after the call
    // has returned, as GTK delivers its configure events.
    Result<void> set_position(int32_t x, int32_t y) override
    {
        return record("move " + std::to_string(x) + "," + std::to_string(y), [&] {
            geometry.x = x;
            geometry.y = y;
            post_event(WindowEventKind::Moved);
        });
    }
    Result<void> set_inner_size(uint32_t width, uint32_t height) override
    {
        return record("size " + std::to_string(width) + "x" + std::to_string(height), [&] {
            geometry.width = width;
            geometry.height = height;
            post_event(WindowEventKind::Resized);
        });
    }
    Result<void> maximize() override
    {
        return record("maximize", [&] {
            maximized = true;
            // Takes the first monitor's area. With an empty monitor list the geometry stays as it
            // was, but Moved and Resized are still posted.
            geometry = monitor_list.empty() ? geometry : monitor_list.front().area;
            post_event(WindowEventKind::Moved);
            post_event(WindowEventKind::Resized);
        });
    }
    void after_pending_events(std::function<void()> task) override
    {
        // post_task is the same loop that events go to, so the task runs after events already
        // queued. A window not made by the fake shell has no post_task and drops the task.
        if (post_task)
            post_task(std::move(task));
    }
    Result<void> set_fullscreen(bool value) override { return record("fullscreen", [&] { fullscreen = value; }); }
    Result<std::vector<Monitor>> monitors() override { return monitor_list; }

    WindowSpec spec;
    bool visible = true;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool fail_actions = false;
    bool fail_queries = false;
    std::string url;
    std::optional<uint32_t> badge;
    // Smaller than the default monitor, so a maximize visibly changes the geometry to 1920x1080.
    Rect geometry { 0, 0, 1440, 900 };
    std::vector<Monitor> monitor_list { Monitor { Rect { 0, 0, 1920, 1080 } } };
    // Action names in call order, failed ones included.
    std::vector<std::string> calls;
    // What load_url_then runs once its load is committed, in order.
    std::vector<std::function<void()>> uncommitted;
    // Set by the fake shell: queues a task to its main loop.
    std::function<void(std::function<void()>)> post_task;
    // Actions fail from this call on (fail_actions fails them all).
    std::optional<std::string> fail_from_call;

    // Queues an event of this window to the shell's main loop.
    std::function<void(WindowEventKind)> post_event = [](WindowEventKind) { };

private:
    template<class F>
    Result<void> record(const std::string& call, F&& apply)
    {
        calls.push_back(call);
        // rfind(x, 0) == 0 is a starts-with test.
        if (fail_from_call && call.rfind(*fail_from_call, 0) == 0)
            fail_actions = true;
        if (fail_actions)
            return fail(call + " failed");
        apply();
        return {};
    }
    Result<bool> query(bool value)
    {
        // Both the boolean queries and the geometry queries fail while fail_queries is set.
        if (fail_queries)
            return fail("query failed");
        return value;
    }
};

// Like the indicator adapter, an item changes on the main-loop thread: at
// once when called there, else queued to the loop and waited for, so a
// worker's change shows only once the test runs the loop.
class FakeTrayItem final : public TrayItem {
public:
    // Copies the entry's starting text, checked and enabled state. The item keeps no reference to
    // the spec.
    FakeTrayItem(MainLoop& loop, TrayEntrySpec spec)
        : text(spec.text)
        , checked(spec.checked)
        , enabled(spec.enabled)
        , m_loop(loop)
    {
    }
    Result<void> set_text(const std::string& value) override
    {
        return on_main([this, value] { text = value; });
    }
    Result<void> set_checked(bool value) override
    {
        return on_main([this, value] { checked = value; });
    }
    Result<void> set_enabled(bool value) override
    {
        return on_main([this, value] { enabled = value; });
    }
    std::string text;
    bool checked;
    bool enabled;

private:
    Result<void> on_main(std::function<void()> change)
    {
        // The change is moved into the task, so it outlives this call if the loop runs it later.
        return run_on_main<Result<void>>(m_loop, [change = std::move(change)] {
            change();
            return Result<void> {};
        });
    }
    MainLoop& m_loop;
};

class FakeTrayIcon final : public TrayIcon {
public:
    FakeTrayIcon(MainLoop& loop, TraySpec tray_spec)
        : spec(std::move(tray_spec))
        , tooltip(spec.tooltip)
        , m_loop(loop)
    {
        // Separators get no item. If two entries share an id, the later one replaces the earlier.
        for (auto const& entry : spec.entries) {
            if (entry.kind != TrayEntryKind::Separator)
                items[entry.id] = std::make_shared<FakeTrayItem>(loop, entry);
        }
    }
    // On the main-loop thread, as the item changes.
    Result<void> set_tooltip(const std::string& text) override
    {
        return run_on_main<Result<void>>(m_loop, [this, text] {
            tooltip = text;
            return Result<void> {};
        });
    }
    std::shared_ptr<TrayItem> item(const std::string& id) override
    {
        auto it = items.find(id);
        // nullptr for an unknown id or a separator's id.
        return it == items.end() ? nullptr : it->second;
    }
    // at() throws for an id with no item.
    FakeTrayItem& fake_item(const std::string& id) { return *items.at(id); }
    // Calls the spec's menu handler directly on the calling thread, as a menu activation would,
    // without going through the loop.
    void click(const std::string& id) { spec.on_menu(id); }

    TraySpec spec;
    std::string tooltip;
    std::map<std::string, std::shared_ptr<FakeTrayItem>> items;

private:
    MainLoop& m_loop;
};

class FakeWindowShell final : public WindowShell {
public:
    MainLoop& loop() override { return main_loop; }
    Result<Window*> create_window(const WindowSpec& spec) override
    {
        if (fail_create_window)
            return fail("failed to create the window");
        auto window = std::make_unique<FakeWindow>(spec);
        // Both hooks post to main_loop, so window events reach the handlers through send() only
        // when the test runs run_pending().
        window->post_task = [this](std::function<void()> task) { main_loop.post(std::move(task)); };
        window->post_event = [this, label = spec.label](WindowEventKind kind) {
            main_loop.post([this, label, kind] { send(label, kind); });
        };
        Window* raw = window.get();
        // Windows are keyed by label.
        windows[spec.label] = std::move(window);
        return raw;
    }
    void end_web_processes() override { ++web_processes_ended; }
    Window* find_window(const std::string& label) override
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    void on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler) override
    {
        // Handlers accumulate in a multimap; send() calls every handler for the label in the order
        // they were registered.
        handlers.emplace(label, std::move(handler));
    }
    Result<TrayIcon*> create_tray(const TraySpec& spec) override
    {
        if (fail_create_tray)
            return fail("no tray implementation");
        auto tray = std::make_unique<FakeTrayIcon>(main_loop, spec);
        TrayIcon* raw = tray.get();
        trays[spec.id] = std::move(tray);
        return raw;
    }
    TrayIcon* find_tray(const std::string& id) override
    {
        auto it = trays.find(id);
        return it == trays.end() ? nullptr : it->second.get();
    }

    // Delivers an event to the handlers of a window; returns whether a
    // close request was cancelled.
    bool send(const std::string& label, WindowEventKind kind)
    {
        bool cancel = false;
        // Only a close request carries a cancel flag, which a handler sets to cancel it. For any
        // other kind this returns false.
        WindowEvent event { kind, kind == WindowEventKind::CloseRequested ? &cancel : nullptr };
        auto [begin, end] = handlers.equal_range(label);
        for (auto it = begin; it != end; ++it)
            it->second(event);
        return cancel;
    }

    FakeWindow* fake_window(const std::string& label)
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    FakeTrayIcon* fake_tray(const std::string& id)
    {
        auto it = trays.find(id);
        return it == trays.end() ? nullptr : it->second.get();
    }

    FakeMainLoop main_loop;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::multimap<std::string, std::function<void(const WindowEvent&)>> handlers;
    std::map<std::string, std::unique_ptr<FakeTrayIcon>> trays;
    bool fail_create_window = false;
    bool fail_create_tray = false;
    int web_processes_ended = 0;
};

// Like the real adapter, it hands requests on without waiting for a
// notification server: the only failure it reports is a session bus that
// cannot be reached (bus_unreachable, the bus's own text).
class FakeNotifier final : public Notifier {
public:
    Result<void> notify(const std::string& summary, const std::string& body) override
    {
        std::lock_guard lock(mutex);
        // The lock covers the planned failure and the record, since requests may come from worker
        // threads. When the bus is unreachable nothing is recorded.
        if (bus_unreachable)
            return fail(*bus_unreachable);
        sent.push_back({ summary, body });
        return {};
    }
    // Only counts calls; flush() neither clears nor sends anything.
    void flush() override { ++flushes; }
    std::mutex mutex;
    std::optional<std::string> bus_unreachable;
    int flushes = 0;
    std::vector<std::pair<std::string, std::string>> sent;
};

class FakeOpener final : public Opener {
public:
    Result<void> open(const std::string& url) override
    {
        // The URL is recorded even when opening then fails.
        opened.push_back(url);
        if (failure)
            return fail(*failure);
        return {};
    }
    std::optional<std::string> failure;
    std::vector<std::string> opened;
};

class FakeClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() override { return monotonic; }
    std::chrono::system_clock::time_point wall_now() override { return wall; }
    // Both clocks start at fixed points and never move unless the test assigns a new value.
    std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
};

// A secret store in memory. Items may share their attributes, as in a real
// store that another tool wrote to; a planned failure stops a call before it
// changes anything.
class FakeSecretStore final : public SecretStore {
public:
    struct Item {
        SecretEntry entry;
        std::string secret;
    };

    Result<SecretEntry> open_entry(const std::string& service, const std::string& user,
                                   const std::optional<std::string>& target) override
    {
        if (open_failure)
            return fail(*open_failure);
        // Without a target the entry gets the target "default".
        return SecretEntry { service, user, target.value_or("default") };
    }
    Result<std::optional<std::string>> get_secret(const SecretEntry& entry) override
    {
        if (get_failure)
            return fail(*get_failure);
        // An entry matched by more than one item fails here, before any other check.
        KV_ASSIGN_OR_RETURN(Item * item, find(entry));
        if (!item)
            return std::optional<std::string>();
        return std::optional<std::string>(item->secret);
    }
    Result<void> set_secret(const SecretEntry& entry, const std::string& secret) override
    {
        if (set_failure)
            return fail(*set_failure);
        KV_ASSIGN_OR_RETURN(Item * item, find(entry));
        // A single match is overwritten, no match appends a new item. writes counts only writes
        // that succeed.
        if (item)
            item->secret = secret;
        else
            items.push_back({ entry, secret });
        ++writes;
        return {};
    }

    std::vector<Item> items;
    size_t writes = 0;
    std::optional<std::string> open_failure;
    std::optional<std::string> get_failure;
    std::optional<std::string> set_failure;

private:
    // Two items with equal entries make this fail with "matched by 2 credentials"; no match gives
    // nullptr.
    Result<Item*> find(const SecretEntry& entry)
    {
        Item* found = nullptr;
        size_t count = 0;
        for (auto& item : items) {
            if (item.entry == entry) {
                found = &item;
                ++count;
            }
        }
        if (count > 1)
            return fail("Entry is matched by " + std::to_string(count) + " credentials: [fake items]");
        return found;
    }
};

// The session bus of the single running copy: claim() succeeds, reports
// another owner or fails as planned; call() stands for a later start's call
// (run it from another thread, as the bus does).
class FakeInstanceBus final : public InstanceBus {
public:
    Result<ClaimOutcome> claim(const std::string& name, const std::string& path, CallHandler on_call) override
    {
        // Name and path are recorded before the planned outcome, so tests can check them even when
        // the claim fails or the name is owned elsewhere.
        claimed_name = name;
        claimed_path = path;
        if (claim_failure)
            return fail(*claim_failure);
        if (owned_elsewhere)
            return ClaimOutcome::OwnedElsewhere;
        // The handler is kept only on a successful claim.
        handler = std::move(on_call);
        return ClaimOutcome::Claimed;
    }
    Result<ForwardOutcome> forward(const std::string&, const std::string&,
        const std::vector<std::string>& argv, const std::string& cwd) override
    {
        // Records each forward and returns forward_answer, which by default succeeds with a
        // default ForwardOutcome.
        forwarded.push_back({ argv, cwd });
        return forward_answer;
    }
    void release() override { ++releases; }
    void call(const std::vector<std::string>& argv, const std::string& cwd = "/") { handler(argv, cwd); }

    std::string claimed_name;
    std::string claimed_path;
    std::optional<std::string> claim_failure;
    bool owned_elsewhere = false;
    Result<ForwardOutcome> forward_answer = ForwardOutcome {};
    std::vector<std::pair<std::vector<std::string>, std::string>> forwarded;
    CallHandler handler;
    int releases = 0;
};

// Holds each clear request until the test finishes it with complete().
class FakeSiteData final : public SiteData {
public:
    // Nothing completes on its own; each callback waits in pending until complete().
    void clear_all(std::function<void(Result<void>)> done) override { pending.push_back(std::move(done)); }
    void complete(Result<void> outcome = {})
    {
        // Finishes the oldest pending request, with success by default.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(outcome));
    }
    std::vector<std::function<void(Result<void>)>> pending;
};

// The desktop's tray host: present or not as the test says; set() reports a
// change the way the adapter does.
class FakeTrayHostWatch final : public TrayHostWatch {
public:
    bool host_present() override { return present; }
    void on_change(std::function<void(bool)> handler) override { changed = std::move(handler); }
    void set(bool value)
    {
        // Calls the handler even when the value is unchanged.
        present = value;
        if (changed)
            changed(value);
    }
    bool present = true;
    std::function<void(bool)> changed;
};

// Resumes and network changes, reported when the test says so.
class FakeSleepWatch final : public SleepWatch {
public:
    void on_resume(std::function<void(std::chrono::seconds)> handler) override { resumed = std::move(handler); }
    std::function<void(std::chrono::seconds)> resumed;
};
class FakeNetworkWatch final : public NetworkWatch {
public:
    void on_change(std::function<void(bool)> handler) override { changed = std::move(handler); }
    std::function<void(bool)> changed;
};

// All fakes together, and an App on them with the Shell registered.
struct FakePlatform {
    FakeWindowShell shell;
    FakeNotifier notifier;
    FakeOpener opener;
    FakeClock clock;
    FakeInstanceBus instance_bus;
    FakeSecretStore secrets;
    FakeSiteData site_data;
    FakeTrayHostWatch tray_host;
    FakeSleepWatch sleep;
    FakeNetworkWatch network;
    ProcessInfo process { { "/opt/korvane/korvane-ops" }, "/opt/korvane/korvane-ops", std::nullopt, "" };

    // Platform holds pointers to these members, so it must not outlive this FakePlatform. process
    // is copied.
    Platform platform()
    {
        Platform p;
        p.shell = &shell;
        p.notifier = &notifier;
        p.opener = &opener;
        p.clock = &clock;
        p.instance_bus = &instance_bus;
        p.secrets = &secrets;
        p.site_data = &site_data;
        p.tray_host = &tray_host;
        p.sleep = &sleep;
        p.network = &network;
        p.process = process;
        return p;
    }

    // An App with Shell registered for the given origin.
    std::unique_ptr<App> make_app(const std::string& origin = "https://www.korvane.example/")
    {
        auto app = std::make_unique<App>(platform());
        // The parse result is dereferenced without a check, so origin must be a URL that parses.
        // The result of manage() is discarded.
        auto parsed = url::Url::parse(origin);
        (void)app->state().manage<Shell>(*parsed);
        return app;
    }
};

} // namespace kv::fake
