// The window-state service: applies the saved geometry to each new window,
// follows moves and resizes, and writes .window-state.json once at exit.
#pragma once

#include "app/app.hpp"
#include "window/window_state.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

namespace kv {

// Records the window's current state into `entry`. The first query that
// fails ends the recording; what was stored so far stays.
void record_window_state(Window& window, WindowStateEntry& entry);

// Applies a saved, non-default entry: decorations, position (only when a
// corner of the saved rectangle lies on a connected monitor), size,
// maximise, full screen, visibility. Stops at the first failing step.
Result<void> apply_window_state(Window& window, const WindowStateEntry& entry);

class WindowStateService final : public Service {
public:
    // With no path the file is looked up from the environment at start.
    explicit WindowStateService(std::optional<std::filesystem::path> path = std::nullopt);

    Result<ServiceStart> start(App& app) override;
    void window_created(App& app, Window& window) override;
    void exit_work(App& app) override;

    // A copy of the entries as they are now.
    WindowStates entries();

private:
    void on_event(App& app, const std::string& label, const WindowEvent& event);

    std::optional<std::filesystem::path> m_path;
    std::mutex m_mutex; // guards m_entries and m_labels
    WindowStates m_entries;
    std::set<std::string> m_labels; // windows this service has seen created
    // Held while a saved state is applied and until the events it causes have
    // been delivered: those moves and resizes are not the user's.
    std::atomic<int> m_applying { 0 };
};

} // namespace kv
