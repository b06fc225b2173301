// Background work for the core: each task runs on a thread of its own and can
// be asked to stop; sleeps end early when a stop is requested, so leaving the
// program never waits for a schedule's pause.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kv {

class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();

    // Any thread: starts `task` on a new thread. After shutdown() the task is
    // dropped without running.
    void spawn(std::function<void(std::stop_token)> task);

    // Main-loop thread, at exit: asks every task to stop and waits for them.
    void shutdown();

    // Sleeps for `duration` unless stop is requested first; false when it was.
    static bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex m_mutex;
    std::list<Task> m_tasks;
    bool m_shut_down = false;
};

} // namespace kv
