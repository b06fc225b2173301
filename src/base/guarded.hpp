// A value behind its own mutex, reachable only while the lock is held.
#pragma once

#include <mutex>
#include <utility>

namespace kv {

template<class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    // Runs `f` with the value under the lock; keep `f` short and never wait in it.
    template<class F>
    decltype(auto) with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }

private:
    std::mutex m_mutex;
    T m_value {};
};

} // namespace kv
