// The interfaces through which the core reaches the desktop. Each has one
// adapter in src/platform and one in-memory fake in tests/support; the core
// never sees GTK, WebKit or D-Bus types.
#pragma once

#include "app/commands.hpp"
#include "app/policy.hpp"
#include "base/result.hpp"
#include "url/url.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

namespace updater {
class HttpClient;
}

// The GUI main loop. post() may be called from any thread.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // True on the thread that runs the main loop.
    virtual bool on_main_thread() const = 0;
    // Queues a task to the main-loop thread; never runs it inline.
    virtual void post(std::function<void()> task) = 0;
    // Main thread: runs the loop until exit() and returns the exit code.
    virtual int run() = 0;
    // Main-loop thread: ends the loop; exit work of the services runs, then
    // the process ends with the code.
    virtual void exit(int code) = 0;
    // Main-loop thread: ends the loop like exit(0); once the services' exit
    // work has run, after_exit_work() starts `program` with `args` (program
    // name excluded) in place of this process.
    virtual Result<void> restart(const std::string& program, const std::vector<std::string>& args) = 0;
    // Main thread, after run() returned and the exit work ran: carries out a
    // requested restart (does not return then). Returns the reason when the
    // new program could not be started; success when none was requested.
    virtual Result<void> after_exit_work() = 0;
};

// Runs a task on the main-loop thread and waits for its result. From the
// main-loop thread itself the task runs at once. Never call it while holding
// a lock that main-loop code may take.
template<class T>
T run_on_main(MainLoop& loop, std::function<T()> task);

// Window geometry in physical pixels.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Monitor {
    Rect area;
};

// One top-level window with one web view. Main-loop thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    // Also on a window not shown yet: it then shows minimised.
    virtual Result<void> minimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> load_url(const std::string& url) = 0;
    // Loads `url` and runs `shown` once the view has committed it, so the
    // document before it is gone; also when that load fails or is replaced,
    // or the page's process ends: it runs once, unless the window closes.
    virtual void load_url_then(const std::string& url, std::function<void()> shown) = 0;
    // Loads the page it shows again.
    virtual Result<void> reload() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_visible() = 0;
    // Launcher badge: a count, or nullopt to remove it.
    virtual Result<void> set_badge_count(std::optional<uint32_t> count) = 0;
    // The address of the document the web view shows now.
    virtual std::string current_url() = 0;

    // Window state (saved and applied by the window-state service).
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<Rect> inner_size() = 0; // x and y unused
    virtual Result<Rect> outer_position() = 0; // width and height unused
    virtual Result<void> set_decorated(bool decorated) = 0;
    virtual Result<void> set_position(int32_t x, int32_t y) = 0;
    virtual Result<void> set_inner_size(uint32_t width, uint32_t height) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // Runs `task` on the main-loop thread once the events that this window's
    // earlier requests cause (moves, resizes, focus) have been delivered:
    // they come through the main loop, after the request has returned.
    virtual void after_pending_events(std::function<void()> task) = 0;
};

// What the shell does with a navigation. ProceedUntilFrameKnown: the hook
// cannot decide before it knows which frame navigates, which the engine does
// not tell in advance. The shell lets the navigation start but never lets
// its answer load (the request may reach the server); once the main frame's
// load takes it, the shell asks the hook again with the frame known (that
// answer ends the load whatever it says); a frame's load just ends. A shell
// that cannot do this takes it as Cancel.
enum class NavigationDecision { Proceed, Cancel, ProceedUntilFrameKnown };

// Which frame navigates, as far as the shell knows when it asks.
enum class NavigationFrame { Main, Sub, Unknown };

struct NavigationRequest {
    std::string url;
    NavigationFrame frame = NavigationFrame::Unknown;
    // The navigation comes from a click or key press of the user.
    bool user_gesture = false;
    // A step back or forward in the session history (a page can ask for one
    // without knowing where it leads).
    bool history_step = false;
};

// A page's request to open a new window: a link with a target, or window.open.
struct NewWindowRequest {
    std::string url;
    bool popup = false; // window.open with window features (no toolbar)
    bool user_gesture = false;
};
enum class NewWindowDecision {
    Ignore, // the hook has dealt with it (or refused it); no window opens
    OpenPopUp, // a child window of the requesting window shows the page
};

// Events of a window, delivered on the main-loop thread.
enum class WindowEventKind { CloseRequested, FocusGained, FocusLost, Moved, Resized, Destroyed };
struct WindowEvent {
    WindowEventKind kind;
    // For CloseRequested: set to true to keep the window open.
    bool* cancel_close = nullptr;
};

// A failed main-frame load: the address and the engine's error (its domain's
// name and code; a refused certificate comes as the TLS error domain).
struct LoadError {
    std::string url;
    std::string domain;
    int code = 0;
};

struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    uint32_t width = 800;
    uint32_t height = 600;
    uint32_t min_width = 0;
    uint32_t min_height = 0;
    bool visible = true;
    // Scripts run at the start of every top-level document, before its own.
    std::vector<std::string> main_frame_scripts;
    // Address patterns ("https://host/*") whose documents do not get them.
    std::vector<std::string> main_frame_scripts_excluded;
    // Called before every navigation of the web view, its document and its
    // frames, the window's own loads included; pop-ups of the window use it too.
    std::function<NavigationDecision(const NavigationRequest& request)> navigation_hook;
    // Software rendering only (no GPU compositing): less memory where there is
    // no GPU, and the remedy for blank windows on some GPU drivers.
    bool software_rendering = false;
    // Called for every new-window request of the window's pages; without it
    // no window opens.
    std::function<NewWindowDecision(const NewWindowRequest& request)> new_window_hook;
    // Called when a main-frame load fails: the address to load instead, or
    // nothing to leave the failure to the engine.
    std::function<std::optional<std::string>(const LoadError& error)> load_failure_hook;
    // Called when the reloads after the web process's deaths give up: the
    // address to show instead of the page at `address`; without it the view
    // stays blank.
    std::function<std::string(const std::string& address)> crashed_page_hook;
    // Page zoom at creation (1.0 is 100 %); told of every zoom the user sets.
    double zoom = 1.0;
    std::function<void(double zoom)> zoom_changed;
    // Hands an address to the desktop's default handler (the link menu's "open in browser").
    std::function<void(const std::string& url)> open_externally;
    // Client certificates: the pkcs11: URI the administrators picked for a
    // host ("host" or "host:port"), and the address to show instead of a
    // main-frame load of `url` whose server wants a certificate the computer
    // does not have (nothing: the load just fails).
    std::function<std::optional<std::string>(const std::string& host)> pinned_client_certificate;
    std::function<std::optional<std::string>(const std::string& url)> certificate_missing_hook;
};

// A menu item whose text, check mark and enabled state can change later.
// Any thread: the adapter carries the change out on the main-loop thread.
class TrayItem {
public:
    virtual ~TrayItem() = default;
    virtual Result<void> set_text(const std::string& text) = 0;
    virtual Result<void> set_checked(bool checked) = 0;
    virtual Result<void> set_enabled(bool enabled) = 0;
};

enum class TrayEntryKind { Plain, Check, Separator };
struct TrayEntrySpec {
    TrayEntryKind kind = TrayEntryKind::Plain;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayEntrySpec> entries;
    bool menu_on_left_click = true;
    // Called on the main-loop thread with the id of the chosen item.
    std::function<void(const std::string& id)> on_menu;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
    // Handle of a menu item by id (not separators); null when unknown.
    virtual std::shared_ptr<TrayItem> item(const std::string& id) = 0;
};

// Desktop notifications. Returns once the request is handed on; only
// failures found before that are reported.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> notify(const std::string& summary, const std::string& body) = 0;
    // Before the process ends on its own: waits until the requests handed on
    // have left the process.
    virtual void flush() { }
};

// Hands an address to the desktop's default handler for its scheme.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open(const std::string& url) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
};

// Names one item of the secret store: the item whose attributes `service`,
// `username` and `target` have these values.
struct SecretEntry {
    std::string service;
    std::string user;
    std::string target;
    bool operator==(const SecretEntry&) const = default;
};

// The desktop's secret store. Main-loop thread only; every call blocks until
// the store has answered, including any unlock prompt it shows the user.
// Error texts are the store's own and reach the page unchanged; they never
// contain a secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Names the entry for (service, user, target); an absent target is
    // "default". Touches no store; fails only on an attribute the store
    // cannot take.
    virtual Result<SecretEntry> open_entry(const std::string& service, const std::string& user,
                                           const std::optional<std::string>& target) = 0;
    // The entry's secret as UTF-8 text, or nullopt when no item matches. Fails
    // when the store is unreachable or refuses access, the secret is not
    // UTF-8, or more than one item matches.
    virtual Result<std::optional<std::string>> get_secret(const SecretEntry& entry) = 0;
    // Stores `secret` as text: replaces the secret of the one matching item,
    // or creates the item in the default collection. A failure leaves the
    // store as it was.
    virtual Result<void> set_secret(const SecretEntry& entry, const std::string& secret) = 0;
};

// What the web engine keeps of every site: cookies, storage, caches.
class SiteData {
public:
    virtual ~SiteData() = default;
    // Main-loop thread: removes all of it; `done` runs on the main-loop
    // thread once it is gone, or with the engine's error text.
    virtual void clear_all(std::function<void(Result<void>)> done) = 0;
};

// The windows, the tray and the main loop: the window shell the core drives.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual MainLoop& loop() = 0;
    // Main-loop thread.
    virtual Result<Window*> create_window(const WindowSpec& spec) = 0;
    virtual Window* find_window(const std::string& label) = 0;
    virtual void on_window_event(const std::string& label, std::function<void(const WindowEvent&)> handler) = 0;
    virtual Result<TrayIcon*> create_tray(const TraySpec& spec) = 0;
    virtual TrayIcon* find_tray(const std::string& id) = 0;
    // Startup, once, before the first window: the origin of the portal this
    // run shows; the shell's download rule uses its host.
    virtual void set_portal_origin(const url::Url&) { }
    // Startup, before the first window: the documents of the shell content
    // (built-in pages) by their address; nothing is "not found".
    using BuiltinContent = std::function<std::optional<std::string>(const std::string& address)>;
    virtual void set_builtin_content(BuiltinContent) { }
    // Startup, once: the shell hands every page call, as received, to
    // `receiver` on the main-loop thread; the core judges and answers it.
    using PageCallReceiver = std::function<void(const PageCall& call, Responder responder)>;
    virtual void set_page_call_receiver(PageCallReceiver) { }
    // Main-loop thread, when the program is about to replace itself: ends the
    // pages' processes at once, so that no page sees a call still open (the
    // one that asked for the restart) settle while the process goes.
    virtual void end_web_processes() { }
};

// The session-bus side of the single running copy. Main thread only, except
// that the call handler runs on the adapter's own thread.
enum class ClaimOutcome { Claimed, OwnedElsewhere };
// What a later start's call came to. Finding nobody to hand to is no error:
// no session bus (a new connection failed), or nobody owns the name.
enum class Delivery { Delivered, NoBus, NoOwner };
struct ForwardOutcome {
    Delivery delivery = Delivery::Delivered;
    std::string reason; // NoBus, NoOwner: the bus's own text
};
class InstanceBus {
public:
    // Receives the argument list (program path first) and working directory
    // of a later start; runs on the adapter's thread, never the main loop's.
    using CallHandler = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;
    virtual ~InstanceBus() = default;
    // At start: connects to the session bus, serves the call object at
    // `path` and claims `name` without queueing. OwnedElsewhere when another
    // process holds the name; an error for anything else (no bus, for one).
    virtual Result<ClaimOutcome> claim(const std::string& name, const std::string& path, CallHandler on_call) = 0;
    // A second start: over a new connection, calls the owner of `name` with
    // the arguments and working directory. An error is a call to an owner
    // that failed (it may have arrived: never call again).
    virtual Result<ForwardOutcome> forward(const std::string& name, const std::string& path,
        const std::vector<std::string>& argv, const std::string& cwd) = 0;
    // Exit work: stops serving and gives the name up. Safe to call twice.
    virtual void release() = 0;
};

// Whether the desktop shows tray icons now (a tray host is registered with
// the session's StatusNotifierWatcher). Hosts come and go while the program
// runs: a panel restarts, a desktop extension is switched on.
class TrayHostWatch {
public:
    virtual ~TrayHostWatch() = default;
    // Any thread: the last known answer; false when nothing could be asked.
    virtual bool host_present() = 0;
    // Setup, once: `handler` runs on the main-loop thread after each change.
    virtual void on_change(std::function<void(bool present)> handler) = 0;
};

// The login manager's sleep and resume. Without a system bus or a login
// manager it simply never reports.
class SleepWatch {
public:
    virtual ~SleepWatch() = default;
    // Setup, once: `handler` runs on the main-loop thread after each resume,
    // with how long the computer slept (suspended time included; zero when
    // the start of the sleep was missed).
    virtual void on_resume(std::function<void(std::chrono::seconds slept)> handler) = 0;
};

// The desktop's network monitor.
class NetworkWatch {
public:
    virtual ~NetworkWatch() = default;
    // Setup, once: `handler` runs on the main-loop thread when the network
    // comes back or changes (a new connection, a connection that now reaches
    // further), with whether a network is available now. Reports that come
    // together arrive as one.
    virtual void on_change(std::function<void(bool available)> handler) = 0;
};

// Facts about the process that the core reads but does not own.
struct ProcessInfo {
    std::vector<std::string> args; // program path first
    std::string executable; // path of the running executable
    std::optional<std::string> appimage; // APPIMAGE, when it is the image this program runs from
    std::string bundle_type; // the program file's mark: "appimage", "deb", "rpm" or "" (none)
};

// Everything the core needs from the desktop, gathered once at start.
struct Platform {
    WindowShell* shell = nullptr;
    Notifier* notifier = nullptr;
    Opener* opener = nullptr;
    Clock* clock = nullptr;
    SecretStore* secrets = nullptr;
    InstanceBus* instance_bus = nullptr; // null: no single-instance service
    SiteData* site_data = nullptr; // null: nothing to clear
    TrayHostWatch* tray_host = nullptr; // null: a tray host is taken as present
    SleepWatch* sleep = nullptr; // null: resumes are not reported
    NetworkWatch* network = nullptr; // null: network changes are not reported
    std::shared_ptr<updater::HttpClient> http; // the update engine's HTTPS client
    ProcessInfo process;
    // The policy as the platform read it before its web context existed (the
    // network keys act there); the startup reads the file itself when null.
    std::optional<LoadedPolicy> policy = std::nullopt;
};

template<class T>
T run_on_main(MainLoop& loop, std::function<T()> task)
{
    if (loop.on_main_thread())
        return task();
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    loop.post([slot, task = std::move(task)] {
        T value = task();
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    slot->done.wait(lock, [&] { return slot->value.has_value(); });
    return std::move(*slot->value);
}

} // namespace kv
