// The GTK main loop behind the core's MainLoop interface.
#pragma once

#include "app/platform.hpp"

#include <glib.h>
#include <optional>
#include <thread>

namespace kv::platform {

class GtkMainLoop final : public MainLoop {
public:
    GtkMainLoop();
    ~GtkMainLoop() override;
    GtkMainLoop(const GtkMainLoop&) = delete;
    GtkMainLoop& operator=(const GtkMainLoop&) = delete;
    bool on_main_thread() const override;
    void post(std::function<void()> task) override;
    int run() override;
    void exit(int code) override;
    Result<void> restart(const std::string& program, const std::vector<std::string>& args) override;
    Result<void> after_exit_work() override;

private:
    // Set once in the constructor and compared by on_main_thread().
    std::thread::id m_main_thread;
    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    // Set by the first exit(); run() then returns without running the loop.
    bool m_exit_requested = false;
    struct Restart {
        std::string program;
        std::vector<std::string> args;
    };
    // Set by restart(); after_exit_work() execs it, and does nothing while it is empty.
    std::optional<Restart> m_restart;
};

} // namespace kv::platform
