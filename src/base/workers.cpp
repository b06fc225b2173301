// Worker threads with stop requests.
#include "base/workers.hpp"

#include <condition_variable>

namespace kv {

Workers::~Workers() { shutdown(); }

void Workers::spawn(std::function<void(std::stop_token)> task)
{
    std::list<Task> finished;
    std::lock_guard lock(m_mutex);
    if (m_shut_down)
        return;
    // Threads whose task has ended are joined here (at once: they are done).
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        auto next = std::next(it);
        if (it->finished->load())
            finished.splice(finished.end(), m_tasks, it);
        it = next;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    m_tasks.push_back(Task { std::jthread([task = std::move(task), flag](std::stop_token stop) {
        task(stop);
        flag->store(true);
    }),
        flag });
}

void Workers::shutdown()
{
    std::list<Task> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task.thread.request_stop();
    // Destroying the list joins every thread.
}

bool Workers::sleep_for(std::stop_token stop, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

} // namespace kv
