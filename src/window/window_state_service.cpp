// The window-state service: applying, tracking and saving window geometry.
#include "window/window_state_service.hpp"

#include "base/atomic_file.hpp"

namespace kv {
namespace {

// Half-open test: a monitor at x 0 with width 1920 covers x 0 to 1919, so x 1920 is off it.
bool point_on_monitor(int64_t x, int64_t y, const Monitor& monitor)
{
    const Rect& area = monitor.area;
    // The widening to int64 keeps x plus width from overflowing for monitors near the int32
    // limits.
    return area.x <= x && x < int64_t(area.x) + area.width && area.y <= y && y < int64_t(area.y) + area.height;
}

// Whether any corner of the saved rectangle lies on a connected monitor.
// 64-bit sums: a saved x near the 32-bit limit plus the width must not wrap.
bool rectangle_touches_a_monitor(const WindowStateEntry& entry, const std::vector<Monitor>& monitors)
{
    const int64_t left = entry.x, top = entry.y;
    // right and bottom are one past the last pixel. A saved window ending exactly at a monitor's
    // left edge therefore still counts as touching it through those corners.
    const int64_t right = left + entry.width, bottom = top + entry.height;
    const int64_t corners[4][2] = { { left, top }, { right, top }, { left, bottom }, { right, bottom } };
    for (auto const& monitor : monitors) {
        for (auto const& corner : corners) {
            if (point_on_monitor(corner[0], corner[1], monitor))
                return true;
        }
    }
    return false;
}

} // namespace

// The queries run in a fixed order. The maximised and minimised states must both be known before
// anything is stored.
void record_window_state(Window& window, WindowStateEntry& entry)
{
    auto maximized = window.is_maximized();
    if (!maximized)
        return;
    auto minimized = window.is_minimized();
    if (!minimized)
        return;
    // Flags are stored as soon as they are read, so an early return keeps the flags already
    // recorded.
    entry.maximized = *maximized;
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen)
        return;
    entry.fullscreen = *fullscreen;
    auto decorated = window.is_decorated();
    if (!decorated)
        return;
    entry.decorated = *decorated;
    auto visible = window.is_visible();
    if (!visible)
        return;
    entry.visible = *visible;
    // A maximised or minimised window's geometry is not the one to restore.
    if (*maximized || *minimized)
        return;
    auto size = window.inner_size();
    if (!size)
        return;
    // A zero width or height keeps the earlier size.
    if (size->width > 0 && size->height > 0) {
        entry.width = size->width;
        entry.height = size->height;
    }
    // Only reached for a normal window: size and position are recorded together or the position
    // not at all.
    auto position = window.outer_position();
    if (!position)
        return;
    entry.x = position->x;
    entry.y = position->y;
}

// Each KV_TRY returns the failing step's error at once, leaving later steps undone.
Result<void> apply_window_state(Window& window, const WindowStateEntry& entry)
{
    KV_TRY(window.set_decorated(entry.decorated));
    // The monitor list is only used to decide whether to restore the saved position.
    KV_ASSIGN_OR_RETURN(auto monitors, window.monitors());
    // Off every monitor (a screen that is gone): the desktop's placement wins.
    if (rectangle_touches_a_monitor(entry, monitors)) {
        // The Moved handler also follows a maximised window, so x holds where maximising put it
        // and prev_x the position before. The window is placed there, then maximised below.
        if (entry.maximized)
            KV_TRY(window.set_position(entry.prev_x, entry.prev_y));
        else
            KV_TRY(window.set_position(entry.x, entry.y));
    }
    // The saved size is set even when maximising follows.
    KV_TRY(window.set_inner_size(entry.width, entry.height));
    if (entry.maximized)
        KV_TRY(window.maximize());
    KV_TRY(window.set_fullscreen(entry.fullscreen));
    // A hidden entry leaves visibility as the window already has it; nothing here hides it.
    if (entry.visible) {
        KV_TRY(window.show());
        KV_TRY(window.set_focus());
    }
    return {};
}

// An empty path defers the lookup to start.
WindowStateService::WindowStateService(std::optional<std::filesystem::path> path)
    : m_path(std::move(path))
{
}

// Never fails: with no path, or an unreadable file, the service runs with no saved entries.
Result<ServiceStart> WindowStateService::start(App&)
{
    if (!m_path)
        m_path = window_state_path();
    if (m_path) {
        // Loaded outside the lock; only the swap into m_entries is guarded.
        WindowStates loaded = load_window_states(*m_path);
        std::lock_guard lock(m_mutex);
        m_entries = std::move(loaded);
    }
    return ServiceStart::Continue;
}

void WindowStateService::window_created(App& app, Window& window)
{
    const std::string label = window.label();
    // The handler captures this and app by reference, so both must outlive the window's events.
    // label is copied because the reference may not last.
    app.shell().on_window_event(label, [this, &app, label](const WindowEvent& event) { on_event(app, label, event); });

    // A copy is taken under the lock so the window calls below run without holding the mutex.
    std::optional<WindowStateEntry> saved;
    {
        std::lock_guard lock(m_mutex);
        // Registering the label lets exit_work record this window again at exit.
        m_labels.insert(label);
        if (auto it = m_entries.find(label); it != m_entries.end())
            saved = it->second;
    }
    // Raised before any window call so that the events these calls cause are ignored by on_event.
    ++m_applying;
    // An all-default entry counts as nothing saved.
    if (!saved || *saved == WindowStateEntry {}) {
        // Nothing worth restoring: keep what the window has and make sure
        // the user sees it, whatever the hidden-start flag said.
        WindowStateEntry entry;
        record_window_state(window, entry);
        {
            std::lock_guard lock(m_mutex);
            // The recorded entry replaces any default one, so later moves and resizes update a
            // real baseline.
            m_entries[label] = entry;
        }
        (void)window.show();
        (void)window.set_focus();
    } else {
        (void)apply_window_state(window, *saved);
    }
    // The moves and resizes of the applying arrive later, through the main
    // loop; the mark stays until they have been delivered.
    window.after_pending_events([this] { --m_applying; });
}

// Keeps the live entry in step with the user's moves, resizes and close requests.
void WindowStateService::on_event(App& app, const std::string& label, const WindowEvent& event)
{
    // While a saved state is being applied, every event kind is dropped, including close requests.
    if (m_applying > 0)
        return;
    // Looked up by label each time; a window already gone ends handling.
    Window* window = app.shell().find_window(label);
    if (!window)
        return;
    switch (event.kind) {
    case WindowEventKind::Resized: {
        auto maximized = window->is_maximized();
        auto minimized = window->is_minimized();
        // Only a size known to be neither maximised nor minimised is kept. A failed query also
        // drops the event.
        if (!maximized || !minimized || *maximized || *minimized)
            return;
        auto size = window->inner_size();
        if (!size)
            return;
        std::lock_guard lock(m_mutex);
        // operator[] creates a default entry for a label not yet tracked.
        WindowStateEntry& entry = m_entries[label];
        entry.width = size->width;
        entry.height = size->height;
        return;
    }
    case WindowEventKind::Moved: {
        auto minimized = window->is_minimized();
        // A maximised window's moves are still followed. This is what fills prev_x and prev_y for
        // apply_window_state.
        if (!minimized || *minimized)
            return;
        auto position = window->outer_position();
        if (!position)
            return;
        std::lock_guard lock(m_mutex);
        WindowStateEntry& entry = m_entries[label];
        // The old position shifts into prev before the new one is stored.
        entry.prev_x = entry.x;
        entry.prev_y = entry.y;
        entry.x = position->x;
        entry.y = position->y;
        return;
    }
    case WindowEventKind::CloseRequested: {
        // The entry is copied out so the window's queries do not run under the mutex.
        WindowStateEntry entry;
        {
            std::lock_guard lock(m_mutex);
            entry = m_entries[label];
        }
        // record_window_state only overwrites what it managed to read, so the tracked values fill
        // any gap.
        record_window_state(*window, entry);
        std::lock_guard lock(m_mutex);
        m_entries[label] = entry;
        return;
    }
    default:
        return;
    }
}

// Records every still-open window once more, then writes all entries, including those of windows
// closed earlier.
void WindowStateService::exit_work(App& app)
{
    std::set<std::string> labels;
    {
        std::lock_guard lock(m_mutex);
        // Iterating a copy keeps the mutex free during the window calls.
        labels = m_labels;
    }
    for (auto const& label : labels) {
        Window* window = app.shell().find_window(label);
        // A closed window keeps its last tracked entry.
        if (!window)
            continue;
        WindowStateEntry entry;
        {
            std::lock_guard lock(m_mutex);
            entry = m_entries[label];
        }
        record_window_state(*window, entry);
        std::lock_guard lock(m_mutex);
        m_entries[label] = entry;
    }
    // With no path, the state is tracked but never written.
    if (!m_path)
        return;
    std::string content;
    {
        std::lock_guard lock(m_mutex);
        // Serialised under the lock; the write itself happens outside it.
        content = serialize_window_states(m_entries);
    }
    // A failed write leaves the previous file in place; nobody is told.
    (void)write_file_atomically(*m_path, content);
}

// Returns a snapshot; later changes do not reach it.
WindowStates WindowStateService::entries()
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

} // namespace kv
